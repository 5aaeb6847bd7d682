#include "renderer/render/image_formats.h"

#include <cstring>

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
};
const TFormat Formats[] = {
    {".png", Make<TPngWriter>},
    {".exr", Make<TExrWriter>},
};
// A name that ends in none of the extensions above.
const auto MakeOther = Make<TBmpWriter>;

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
} // namespace

std::unique_ptr<TImageWriter> WriterFor(const std::string &fileName) {
    for (const TFormat &format : Formats)
        if (EndsIn(fileName, format.extension))
            return format.make(fileName);
    return MakeOther(fileName);
}
