#pragma once
// TBmpWriter: a frame as an uncompressed 24-bit Windows bitmap: 54 bytes of
// headers (the 14-byte file header and the 40-byte information header), then
// the rows, bottom row of the image first, each pixel blue, green, red, each
// row padded with zeros to a multiple of 4 bytes. Every row goes to the
// temporary file as soon as it is handed over (WriteRow), so that little is
// left to write once the last row is in.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "renderer/render/image_writer.h"

class TAtomicFile;

class TBmpWriter : public TImageWriter {
  public:
    static constexpr int HeaderSize = 54; // both headers

    // Bytes per stored row: width · 3 rounded up to a multiple of 4, in 64
    // bits (a width near 2^31 needs more than 32).
    static int64_t RowSize(int width);
    // True when an image of `width` × `height` pixels can be stored: both at
    // least 1, and the file (54 + row size × height bytes) no larger than
    // its 32-bit size field can tell.
    static bool Fits(int width, int height);

    explicit TBmpWriter(const std::string &fileName);
    ~TBmpWriter() override;

    void WriteRow(const TFrameImage &image, int row) override;
    bool Finish(const TFrameImage &image, std::string &reason) override;

  private:
    // Creates the temporary file and writes the headers.
    void Open(const TFrameImage &image);

    std::string fileName;              // the target
    std::unique_ptr<TAtomicFile> file; // the temporary; none before the first row
    std::vector<uint8_t> rowWritten;   // per image row (0 = top), 1 once written
    std::vector<uint8_t> fileRow;      // one row in the file's layout, padding 0
    int rowsSinceWriteback = 0;        // rows written since the last StartWriteback
};
