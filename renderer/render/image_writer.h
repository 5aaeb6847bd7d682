#pragma once
// TImageWriter: puts a frame image (frame_image.h) into a file of one format.
// One writer per file, made for its name. The image's rows may be handed over
// as they are finished, in any order, so that a format that can store rows
// out of order has most of its file written when the last one arrives;
// Finish writes what is left. The bytes go to a temporary file beside the
// target, renamed over it only when complete (common/atomic_file.h): a frame
// stopped midway never leaves a truncated file nor destroys the previous
// file of that name.

#include <string>

class TFrameImage;

class TImageWriter {
  public:
    TImageWriter() = default;
    TImageWriter(const TImageWriter &) = delete;
    TImageWriter &operator=(const TImageWriter &) = delete;
    // A writer destroyed before Finish leaves no file and the target as it was.
    virtual ~TImageWriter() = default;

    // True when the writer stores each pixel's mean rather than its bytes:
    // the frame image then keeps the means (TFrameImage::SetMean).
    virtual bool WantsMeans() const { return false; }
    // Why the format cannot hold a frame of `width` × `height` pixels, one
    // that fits the job's limit (TOutput::Fits), in words for a log line;
    // empty when it can.
    virtual std::string SizeProblem(int width, int height) const {
        (void)width;
        (void)height;
        return {};
    }

    // Row `row` (0 = top) of `image` has all its pixels and will not change:
    // a writer may store it now, or leave it for Finish. A row handed over
    // again is ignored.
    virtual void WriteRow(const TFrameImage &image, int row) {
        (void)image;
        (void)row;
    }
    // Writes the rest of `image` and puts the complete file under its name.
    // True when it is there; false with the reason, in words for a log line,
    // in `reason` (the target then holds what it held).
    virtual bool Finish(const TFrameImage &image, std::string &reason) = 0;
};
