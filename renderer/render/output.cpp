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
} // namespace

bool TOutput::Fits(int width, int height) {
    return TBmpWriter::Fits(width, height);
}

TOutput::TOutput(const std::string &fileName, int width, int height)
    : fileName(fileName), image(0, 0) {
    if (!Fits(width, height)) {
        LogCannotWrite(fileName, "image size out of range");
        return;
    }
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
    if (writer)
        writer->WriteRow(image, row);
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
