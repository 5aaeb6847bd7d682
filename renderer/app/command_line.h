#pragma once
// The command line of zym3d:
//   zym3d [--batch] [--first-frame N] [--threads N] [-C DIR]
//   zym3d --help | --version
//   zym3d --batch --first-frame N --last-frame M --jitter-from-start [-C DIR]

#include <optional>
#include <string>

// Exit statuses of the program.
constexpr int ExitRendered = 0; // every frame was rendered (or --help, --version)
constexpr int ExitFailed = 1;   // an error ended the render job
constexpr int ExitUsage = 2;    // the command line could not be used

struct TCommandLine {
    enum class TAction { Render, Help, Version, UsageError };
    TAction action = TAction::Render;
    bool batch = false;    // render in the terminal even where a window could open
    int firstFrame = 0;    // first frame to render
    int threads = 0;       // threads per frame, 1 or more; 0: every core
    std::string directory; // working directory to change to first; empty: stay
    std::string error;     // what is wrong, for UsageError

    std::optional<int> lastFrame; // last frame to render; empty: the animation's last
    bool jitterFromStart = false; // start the jitter where a run from frame 0 has it
};

// Reads the arguments (argv[0] is the program name). Later options override
// earlier ones; --help and --version win over everything but a usage error.
TCommandLine ParseCommandLine(int argc, const char *const *argv);

// The text --help prints.
std::string UsageText();
