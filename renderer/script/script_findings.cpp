/*
 * Converts between a place with its text and the one-line compiler form; both directions show the
 * script's name through ShownScriptName, so the prefixes agree.
 */
#include "renderer/script/script_findings.h"

bool SplitDetailLine(const std::string &line, const std::string &scriptName, TScriptLocation &at,
                     std::string &text) {
    // "NAME:LINE:COLUMN: text", NAME as DetailLine shows it.
    const std::string name = ShownScriptName(scriptName) + ":";
    if (line.compare(0, name.size(), name) != 0)
        return false;
    size_t i = name.size();
    uint64_t numbers[2] = {0, 0};
    for (uint64_t &number : numbers) {
        const size_t first = i;
        while (i < line.size() && line[i] >= '0' && line[i] <= '9')
            number = number * 10 + static_cast<uint64_t>(line[i++] - '0');
        // Each number needs at least one digit and a colon right after it, so "12:x:" fails at the
        // column.
        if (i == first || i >= line.size() || line[i] != ':')
            return false;
        ++i;
    }
    // At the very end of the line this compares unequal rather than throwing, so a missing space
    // is simply refused.
    if (line.compare(i, 1, " ") != 0)
        return false;
    at = {numbers[0], numbers[1]};
    text = line.substr(i + 1);
    return true;
}

std::string FindingLine(const std::string &scriptName, const std::optional<TScriptLocation> &at,
                        const std::string &kind, const std::string &text) {
    std::string line = ShownScriptName(scriptName) + ":";
    if (at)
        line += std::to_string(at->line) + ":" + std::to_string(at->column) + ":";
    return line + " " + (kind.empty() ? "" : kind + ": ") + text;
}
