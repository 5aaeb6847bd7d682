#pragma once
// Helpers of the converter tests beside the common scratch folder and
// whole-file reads and writes: a run of the converter core in-process.

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/test_folder.h"
#include "converter/converter.h"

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

// Answers to one material dialogue: eight coefficients, a colour, no texture.
inline const char *const Answers = "0.1 0.7 0.3 0 0 20 1 0 0.9 0.8 0.7\n\n";

struct TRun {
    int status;
    std::string printed; // the dialogue
    std::string notes;   // the lines beside it
};

// Runs the converter core on `args` with `answers`, the library in `dir`.
inline TRun Convert(const TScratchFolder &dir, const std::vector<std::string> &args,
                    const std::string &answers) {
    std::istringstream in(answers);
    std::ostringstream out, notes;
    const int status = RunConverter(args, in, out, dir.File("material.lib"), notes);
    return {status, out.str(), notes.str()};
}
