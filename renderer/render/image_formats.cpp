#include "renderer/render/image_formats.h"

#include <cstring>

#include "common/atomic_file.h"
#include "common/input_file.h"
#include "renderer/render/bmp_writer.h"
#include "renderer/render/exr_writer.h"
#include "renderer/render/png_writer.h"

namespace {
template <class TWriter> std::unique_ptr<TImageWriter> Make(const std::string &fileName) {
    return std::make_unique<TWriter>(fileName);
}

struct TFormat {
    const char *extension; // with its dot, lower case; matched in any letter case
    std::unique_ptr<TImageWriter> (*make)(const std::string &fileName);
    // True when the open file holds a complete frame of that size.
    bool (*complete)(const TInputFile &file, int width, int height);
};
const TFormat Formats[] = {
    {".png", Make<TPngWriter>, TPngWriter::IsComplete},
    {".exr", Make<TExrWriter>, TExrWriter::IsComplete},
};
// A name that ends in none of the extensions above.
const TFormat Other = {"", Make<TBmpWriter>, TBmpWriter::IsComplete};

// True when `name` ends in `extension` (lower case), ASCII letters in any case.
bool EndsIn(const std::string &name, const char *extension) {
    const size_t length = std::strlen(extension);
    if (name.size() < length)
        return false;
    for (size_t i = 0; i < length; ++i) {
        const char c = name[name.size() - length + i];
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != extension[i])
            return false;
    }
    return true;
}

const TFormat &FormatOf(const std::string &fileName) {
    for (const TFormat &format : Formats)
        if (EndsIn(fileName, format.extension))
            return format;
    return Other;
}
} // namespace

std::unique_ptr<TImageWriter> WriterFor(const std::string &fileName) {
    return FormatOf(fileName).make(fileName);
}

bool FrameFileComplete(const std::string &fileName, int width, int height) {
    // Only what the frame's own write would replace counts as the frame: a
    // link, a device or an input under its name is left to that write,
    // which refuses it with its reason.
    if (!ReplaceProblem(fileName).empty())
        return false;
    TInputFile file;
    if (file.Open(fileName) != TInputOpen::Opened)
        return false;
    return FormatOf(fileName).complete(file, width, height);
}
