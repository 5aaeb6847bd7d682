/*
 * Ties a frame, or a region of one, to the file it goes to. The constructor checks the size, picks
 * the writer and makes the image; finished rows are then passed on, and Save completes the file.
 * An empty `writer` marks an output that was refused or already saved, and later calls then do
 * nothing.
 */
#include "renderer/render/output.h"

#include "renderer/base/sinks.h"
#include "renderer/render/bmp_writer.h"
#include "renderer/render/image_formats.h"

namespace {
// Files that cannot be written do not stop the render; the user learns why.
constexpr const char *CannotWriteFormat = "Cannot write %s: %s";

void LogCannotWrite(const std::string &fileName, const std::string &reason) {
    LogError(Format(CannotWriteFormat, fileName.c_str(), reason.c_str()));
}

// A region a file can hold: no edge below 0, and a size that fits.
bool RegionFits(const TFrameRegion &region) {
    // The edges are compared first, so Fits sees the size of an ordered region only.
    return region.left >= 0 && region.top >= 0 && region.right > region.left &&
           region.bottom > region.top && TOutput::Fits(region.Width(), region.Height());
}
} // namespace

bool TOutput::Fits(int width, int height) {
    // The BMP limit holds for every format; a writer can narrow it through SizeProblem.
    return TBmpWriter::Fits(width, height);
}

TOutput::TOutput(const std::string &fileName, int width, int height)
    : TOutput(fileName, TFrameRegion::Whole(width, height)) {}

TOutput::TOutput(const std::string &fileName, const TFrameRegion &region)
    : fileName(fileName), left(region.left), top(region.top), image(0, 0) {
    if (!RegionFits(region)) {
        LogCannotWrite(fileName, "image size out of range");
        return;
    }
    const int width = region.Width(), height = region.Height();
    writer = WriterFor(fileName);
    const std::string problem = writer->SizeProblem(width, height);
    if (!problem.empty()) {
        writer.reset();
        LogCannotWrite(fileName, problem);
        return;
    }
    image = TFrameImage(width, height, writer->WantsMeans());
}

TOutput::~TOutput() = default;

void TOutput::FinishRow(int row) {
    // Rows count from the top of the frame, the image's from the region: with `top` 10, row 12 is
    // image row 2. The 64-bit difference cannot overflow, and rows outside the region are ignored.
    const int64_t y = int64_t{row} - top;
    if (writer && y >= 0 && y < image.Height())
        writer->WriteRow(image, static_cast<int>(y));
}

void TOutput::Save() {
    if (!writer)
        return;
    std::string reason;
    stored = writer->Finish(image, reason);
    writer.reset(); // a failed file is not tried again
    if (!stored)
        LogCannotWrite(fileName, reason);
}
