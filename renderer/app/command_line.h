#pragma once
// The command line of zym3d:
//   zym3d [--batch] [--first-frame N] [--threads N] [-C DIR]
//   zym3d --check [-C DIR]
//   zym3d --help | --version
//   zym3d --batch --first-frame N --last-frame M --jitter-from-start [-C DIR]

#include <string>

#include "renderer/app/render_job.h"

// Exit statuses of the program.
constexpr int ExitRendered = 0; // every frame was rendered (or --help, --version)
constexpr int ExitFailed = 1;   // an error ended the render job
constexpr int ExitUsage = 2;    // the command line could not be used

struct TCommandLine {
    enum class TAction { Render, Check, Help, Version, UsageError };
    TAction action = TAction::Render;
    bool batch = false;    // render in the terminal even where a window could open
    TJobOptions job;       // first and last frame, threads, jitter start
    std::string directory; // working directory to change to first; empty: stay
    std::string error;     // what is wrong, for UsageError
};

// Reads the arguments (argv[0] is the program name). Later options override
// earlier ones; --help and --version win over everything but a usage error.
TCommandLine ParseCommandLine(int argc, const char *const *argv);

// The text --help prints.
std::string UsageText();
