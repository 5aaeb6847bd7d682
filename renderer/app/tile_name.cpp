#include "renderer/app/tile_name.h"

#include "common/decimal_integer.h"

namespace {

const char *const TileMark = ".tile-";
const char *const SizeMark = "-of-";

// The file's own name starts after the last '/'.
size_t FileNameStart(const std::string &name) {
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

// Where the extension of `name` starts: its last dot, when the file's own
// name has it after its first character; otherwise the end.
size_t ExtensionStart(const std::string &name) {
    const size_t start = FileNameStart(name);
    const size_t dot = name.rfind('.');
    return dot != std::string::npos && dot > start ? dot : name.size();
}

// A whole number of 0 or more, digits only.
bool ParseCount(const std::string &text, int &value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    return ParseDecimalInteger(text, value);
}

// `text` split at `separator` into exactly `count` fields, each a count.
bool ParseCounts(const std::string &text, char separator, int *values, int count) {
    size_t at = 0;
    for (int i = 0; i < count; ++i) {
        const size_t end = i + 1 < count ? text.find(separator, at) : text.size();
        if (end == std::string::npos || !ParseCount(text.substr(at, end - at), values[i]))
            return false;
        at = end + 1;
    }
    return true;
}

} // namespace

std::string RegionText(const TFrameRegion &region) {
    return std::to_string(region.left) + "," + std::to_string(region.top) + "," +
           std::to_string(region.right) + "," + std::to_string(region.bottom);
}

bool ParseRegionText(const std::string &text, TFrameRegion &region) {
    int values[4];
    if (!ParseCounts(text, ',', values, 4))
        return false;
    region = {values[0], values[1], values[2], values[3]};
    return true;
}

std::string TileName(const std::string &frameName, const TFrameRegion &region, int width,
                     int height) {
    const size_t extension = ExtensionStart(frameName);
    return frameName.substr(0, extension) + TileMark + RegionText(region) + SizeMark +
           std::to_string(width) + "x" + std::to_string(height) + frameName.substr(extension);
}

bool ParseTileName(const std::string &name, TTileName &tile) {
    const size_t mark = name.rfind(TileMark);
    if (mark == std::string::npos || mark < FileNameStart(name))
        return false;
    const size_t fields = mark + std::string(TileMark).size();
    const size_t of = name.find(SizeMark, fields);
    if (of == std::string::npos)
        return false;
    const size_t size = of + std::string(SizeMark).size();
    size_t extension = name.find('.', size);
    if (extension == std::string::npos)
        extension = name.size();
    TTileName parsed;
    int sides[2];
    if (!ParseRegionText(name.substr(fields, of - fields), parsed.region) ||
        !ParseCounts(name.substr(size, extension - size), 'x', sides, 2))
        return false;
    parsed.width = sides[0];
    parsed.height = sides[1];
    parsed.frame = name.substr(0, mark) + name.substr(extension);
    // Only a name the rule gives: nothing else in it, no leading zeros, and
    // the frame's extension where the rule puts it.
    if (TileName(parsed.frame, parsed.region, parsed.width, parsed.height) != name)
        return false;
    tile = parsed;
    return true;
}
