#pragma once
// Command lines for tests: the arguments after the program name, parsed as
// zym3d's main would parse them. Tests only.

#include <string>
#include <vector>

#include "renderer/app/command_line.h"

inline TCommandLine ParseArguments(const std::vector<const char *> &args) {
    std::vector<const char *> argv = {"zym3d"};
    argv.insert(argv.end(), args.begin(), args.end());
    return ParseCommandLine(static_cast<int>(argv.size()), argv.data());
}

// The arguments as one line, for the trace of a table case.
inline std::string JoinedArguments(const std::vector<const char *> &args) {
    std::string joined;
    for (const char *a : args)
        joined += std::string(" ") + a;
    return joined;
}
