#include "renderer/app/frame_name.h"

#include <climits>
#include <cstdio>
#include <string_view>

#include "renderer/base/error.h"
#include "renderer/base/sinks.h"
#include "renderer/platform/folder_access.h"
#include "renderer/script/script_text.h"

namespace {

const char *const RefusedPatternFormat =
    "Wrong filename pattern: %s (allowed: one integer conversion such as %%03d, and %%%% for a "
    "percent sign)";
const char *const FrameOutsideFormat = "Cannot write %s: it lies outside the scene folder %s "
                                       "(--output or --allow-writes-outside allows it)";
const char *const NameTooLongFormat =
    "Frame file name longer than 255 characters from filename pattern: %s";

// The pattern split at its one conversion; `conversion` is empty when there
// is none. Literal parts already have "%%" turned into '%'.
struct TPatternParts {
    std::string prefix;
    std::string conversion; // "%" flags width precision letter, checked
    std::string suffix;
    bool unsignedConversion = false; // o, u, x, X take an unsigned argument
};

bool OneOf(char c, std::string_view set) {
    return set.find(c) != std::string_view::npos;
}

// Reads decimal digits at `i`; the value is held at a ceiling so that a
// huge width cannot overflow.
int ReadCount(const std::string &text, size_t &i) {
    int value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        if (value <= MaxFrameNameLength)
            value = value * 10 + (text[i] - '0');
        ++i;
    }
    return value;
}

// Splits `pattern`; false when it is refused. `tooLong` is set when a width
// or precision alone makes the name longer than MaxFrameNameLength.
bool SplitPattern(const std::string &pattern, TPatternParts &parts, bool &tooLong) {
    tooLong = false;
    // A NUL would silently cut the file name short.
    if (pattern.find('\0') != std::string::npos)
        return false;
    bool seenConversion = false;
    for (size_t i = 0; i < pattern.size();) {
        std::string &literal = seenConversion ? parts.suffix : parts.prefix;
        if (pattern[i] != '%') {
            literal.push_back(pattern[i++]);
            continue;
        }
        const size_t start = i++;
        if (i < pattern.size() && pattern[i] == '%') {
            literal.push_back('%');
            ++i;
            continue;
        }
        if (seenConversion)
            return false;
        while (i < pattern.size() && OneOf(pattern[i], "-+ #0"))
            ++i;
        const int width = ReadCount(pattern, i);
        int precision = 0;
        if (i < pattern.size() && pattern[i] == '.') {
            ++i;
            precision = ReadCount(pattern, i);
        }
        if (i >= pattern.size() || !OneOf(pattern[i], "diuoxX"))
            return false;
        parts.unsignedConversion = pattern[i] != 'd' && pattern[i] != 'i';
        ++i;
        parts.conversion = pattern.substr(start, i - start);
        tooLong = width > MaxFrameNameLength || precision > MaxFrameNameLength;
        seenConversion = true;
    }
    return true;
}

} // namespace

std::string FrameName(const std::string &pattern, int frame) {
    TPatternParts parts;
    bool tooLong = false;
    if (pattern.find('\0') != std::string::npos)
        throw TError(NulByteText("Wrong filename pattern:", pattern));
    if (!SplitPattern(pattern, parts, tooLong))
        throw TError(Format(RefusedPatternFormat, pattern.c_str()));
    if (tooLong)
        throw TError(Format(NameTooLongFormat, pattern.c_str()));

    std::string number;
    if (!parts.conversion.empty()) {
        // Width and precision are at most MaxFrameNameLength, so this holds
        // every number the checked conversion can print.
        char buffer[2 * MaxFrameNameLength + 32];
        const int n = parts.unsignedConversion
                          ? std::snprintf(buffer, sizeof buffer, parts.conversion.c_str(),
                                          static_cast<unsigned>(frame))
                          : std::snprintf(buffer, sizeof buffer, parts.conversion.c_str(), frame);
        if (n > 0)
            number.assign(buffer, static_cast<size_t>(n));
    }
    std::string name = parts.prefix + number + parts.suffix;
    if (name.size() > static_cast<size_t>(MaxFrameNameLength))
        throw TError(Format(NameTooLongFormat, pattern.c_str()));
    return name;
}

void CheckFramePattern(const std::string &pattern, int lastFrame) {
    FrameName(pattern, lastFrame > 0 ? lastFrame : 0);
}

bool FrameNumberInFolder(const std::string &pattern) {
    TPatternParts parts;
    bool tooLong = false;
    if (!SplitPattern(pattern, parts, tooLong))
        throw TError(Format(RefusedPatternFormat, pattern.c_str()));
    return !parts.conversion.empty() && parts.suffix.find('/') != std::string::npos;
}

std::optional<int> FrameNumberOfName(const std::string &pattern, const std::string &name) {
    TPatternParts parts;
    bool tooLong = false;
    if (!SplitPattern(pattern, parts, tooLong) || tooLong || name.size() < parts.prefix.size() ||
        name.size() - parts.prefix.size() < parts.suffix.size() ||
        name.compare(0, parts.prefix.size(), parts.prefix) != 0 ||
        name.compare(name.size() - parts.suffix.size(), parts.suffix.size(), parts.suffix) != 0)
        return std::nullopt;
    const std::string number =
        name.substr(parts.prefix.size(), name.size() - parts.prefix.size() - parts.suffix.size());
    // The digits the conversion printed, in its base, past the padding, a
    // sign and a 0x the flags may put in front of them; the name formed
    // again from them must be the name, whatever the flags did.
    const char letter = parts.conversion.empty() ? 'd' : parts.conversion.back();
    const int base = letter == 'o' ? 8 : letter == 'x' || letter == 'X' ? 16 : 10;
    size_t i = number.find_first_not_of(' ');
    if (i == std::string::npos)
        i = number.size();
    if (i < number.size() && number[i] == '+')
        ++i;
    if (base == 16 && number.compare(i, 2, letter == 'x' ? "0x" : "0X") == 0)
        i += 2;
    long long frame = 0;
    for (; i < number.size() && number[i] != ' '; ++i) {
        const char c = static_cast<char>(number[i] | 0x20); // ASCII lower case
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : 99;
        if (digit >= base)
            return std::nullopt;
        frame = frame * base + digit;
        if (frame > INT_MAX)
            return std::nullopt;
    }
    const int found = static_cast<int>(frame);
    try {
        if (FrameName(pattern, found) != name)
            return std::nullopt;
    } catch (const TError &) { // a name longer than any frame's
        return std::nullopt;
    }
    return found;
}

std::string FramesOutsideRefusal(const std::string &pattern, int first, int last) {
    // Most patterns put every frame into one folder; one with the number in
    // its folder part is judged frame by frame.
    const bool perFrame = FrameNumberInFolder(pattern);
    for (int frame = first; frame <= last; ++frame) {
        const std::string name = FrameName(pattern, frame);
        if (!LiesInsideCurrentFolder(name))
            return Format(FrameOutsideFormat, name.c_str(), RealCurrentFolder().c_str());
        if (!perFrame)
            break;
    }
    return {};
}
