#pragma once
// TExrWriter: a frame as an OpenEXR file of linear, unclamped colour: one
// part of scan lines, the channels R, G and B as 32-bit floats holding each
// pixel's mean (TFrameImage::SetMean) as the tracer averaged it, before the
// clamp to 0..1 and the rounding to a byte. The data window and the display
// window are the frame, (0, 0) to (width − 1, height − 1); lines are stored
// from the top (increasing y), ZIP-compressed 16 lines at a time at a fixed
// zlib level. The header holds only the attributes every OpenEXR file must
// have, no time or other varying one, so the bytes depend only on the means
// (and the library's zlib): the same file every run and at every thread
// count.
//
// Rows go to the temporary file as soon as every row above them is in
// (WriteRow), so that little is left to compress once the last one is.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "renderer/render/image_writer.h"

class TInputFile;

class TExrWriter : public TImageWriter {
  public:
    // Widest row a file can hold: the 16 lines ZIP compresses together, 12
    // bytes a pixel, are kept within 1 GiB, well inside the 32-bit byte
    // counts of the file's chunks and of the library's buffers.
    static constexpr int MaxWidth = (1 << 30) / (16 * 12);

    // True when `file` is an OpenEXR file of a frame as this writer makes
    // them: one part of scan lines, both windows (0, 0) to (width − 1,
    // height − 1), the channels R, G and B as 32-bit floats, ZIP, lines from
    // the top; every chunk present, every line read back through the
    // library (a compressed chunk that changed fails zlib's checksum; one
    // stored uncompressed, because compression would not have made it
    // smaller, has none), and nothing after the last chunk.
    static bool IsComplete(const TInputFile &file, int width, int height);

    explicit TExrWriter(const std::string &fileName);
    ~TExrWriter() override;

    bool WantsMeans() const override { return true; }
    std::string SizeProblem(int width, int height) const override;
    void WriteRow(const TFrameImage &image, int row) override;
    bool Finish(const TFrameImage &image, std::string &reason) override;

  private:
    struct TOpenFile; // the temporary and the library's file on it

    // Creates the temporary file and starts the library's file on it.
    void Open(const TFrameImage &image);
    // Hands the rows from `written` on that are all in to the library.
    void WriteReadyRows();

    std::string fileName;            // the target
    std::unique_ptr<TOpenFile> open; // none before the first row
    std::vector<uint8_t> rowTaken;   // per image row (0 = top), 1 once handed over
    int written = 0;                 // rows the library has taken, from the top
    std::string failure;             // the first failure's reason; empty while none
};
