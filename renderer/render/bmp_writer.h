#pragma once
// TBmpWriter: a frame as an uncompressed 24-bit Windows bitmap: 54 bytes of
// headers (the 14-byte file header and the 40-byte information header), then
// the rows, bottom row of the image first, each pixel blue, green, red, each
// row padded with zeros to a multiple of 4 bytes. The rows go to the
// temporary file as they are handed over (WriteRow), so that little is left
// to write once the last row is in: gathered in blocks of neighbouring rows,
// each written as soon as it is whole, since one write per row costs several
// times as much as the same bytes in a few large writes.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "renderer/render/image_writer.h"

class TAtomicFile;
class TInputFile;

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
    // True when `file` is what this writer makes of a frame of `width` ×
    // `height` pixels: exactly its 54 bytes of headers, and exactly the size
    // they give. A BMP file has no checksum: pixel bytes that have changed
    // since cannot be told apart.
    static bool IsComplete(const TInputFile &file, int width, int height);

    explicit TBmpWriter(const std::string &fileName);
    ~TBmpWriter() override;

    void WriteRow(const TFrameImage &image, int row) override;
    bool Finish(const TFrameImage &image, std::string &reason) override;

  private:
    // Creates the temporary file, writes the headers and lays out the blocks.
    void Open(const TFrameImage &image);
    // Writes block `block`, whole, to the file and releases its bytes.
    void WriteBlock(const TFrameImage &image, int block);

    std::string fileName;              // the target
    std::unique_ptr<TAtomicFile> file; // the temporary; none before the first row
    size_t rowSize = 0;                // bytes per row in the file
    int blockRows = 1;                 // image rows per block: block b holds b·blockRows onwards
    std::vector<uint8_t> rowTaken;     // per image row (0 = top), 1 once handed over
    // Per block, its rows in the file's layout (the image's lowest row
    // first), room for blockRows rows; empty before its first row arrives
    // and once written.
    std::vector<std::vector<uint8_t>> blocks;
    std::vector<int> blockFill;              // per block, rows handed over
    std::vector<std::vector<uint8_t>> spare; // written blocks' room, padding still 0
    int rowsSinceWriteback = 0;              // rows written since the last StartWriteback
};
