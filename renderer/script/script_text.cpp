#include "renderer/script/script_text.h"

#include "renderer/base/sinks.h"

const char *const WrongParameterIndexText = "Wrong parameter index!";
const char *const DefaultScriptName = "scene.scn";

namespace {

// Every byte that is not printable ASCII written as an escape, so that a
// detail stays one line and shows what an editor hides: a byte-order mark
// in the middle of the text, a no-break space, a tab where a space was
// meant. With `onlyControls`, bytes above ASCII are kept.
std::string Shown(std::string_view word, bool onlyControls) {
    std::string shown;
    for (const char c : word) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '\n')
            shown += "\\n";
        else if (c == '\r')
            shown += "\\r";
        else if (c == '\t')
            shown += "\\t";
        else if (byte < 0x20 || byte == 0x7f || (byte > 0x7f && !onlyControls))
            shown += Format("\\x%02X", byte);
        else
            shown.push_back(c);
    }
    return shown;
}

} // namespace

std::string ShownInDetail(std::string_view word) {
    return Shown(word, false);
}

std::string ShownScriptName(std::string_view name) {
    return Shown(name, true);
}

std::string ShownSection(std::string_view name) {
    return "[" + ShownInDetail(name) + "]";
}

std::string ShownVariable(std::string_view name) {
    return "'" + ShownInDetail(name) + "'";
}

std::string NulByteText(std::string_view what, std::string_view name) {
    return std::string(what) + " " + ShownInDetail(name) + " holds a NUL byte";
}

std::string DetailLine(std::string_view scriptName, TScriptLocation at, const std::string &text) {
    return ShownScriptName(scriptName) + ":" + std::to_string(at.line) + ":" +
           std::to_string(at.column) + ": " + text;
}

std::string Ordinal(long long n) {
    const long long lastTwo = n % 100, last = n % 10;
    const char *suffix = "th";
    if (lastTwo < 11 || lastTwo > 13)
        suffix = last == 1 ? "st" : last == 2 ? "nd" : last == 3 ? "rd" : "th";
    return std::to_string(n) + suffix;
}
