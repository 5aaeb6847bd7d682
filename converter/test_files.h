#pragma once
// Helpers of the converter tests beside the common scratch folder and
// whole-file reads and writes.

#include <filesystem>
#include <string>

#include "common/test_folder.h"

inline bool Exists(const std::string &path) {
    return std::filesystem::exists(path);
}

// `text` with every LF turned into CR LF, as a DOS export has it.
inline std::string WithCrLf(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}
