#pragma once
// The command line of zym3d:
//   zym3d [--batch] [--quiet] [--first-frame N] [--last-frame M] [--threads N]
//         [--resolution W,H] [--distribution N] [--region X0,Y0,X1,Y1]
//         [--jitter-from-start] [--output PATTERN] [--resume] [--progress]
//         [--allow-writes-outside] [-C DIR] [PATH]
//   zym3d --check [--allow-writes-outside] [-C DIR] [PATH]
//   zym3d [-C DIR] --join OUT TILE...
//   zym3d --help | --version

#include <string>
#include <vector>

#include "renderer/app/render_job.h"

// Exit statuses of the program.
constexpr int ExitRendered = 0; // every frame was rendered (or --help, --version)
constexpr int ExitFailed = 1;   // an error ended the render job
constexpr int ExitUsage = 2;    // the command line could not be used, or asked
                                // for frames the animation does not have

struct TCommandLine {
    enum class TAction { Render, Check, Join, Help, Version, UsageError };
    TAction action = TAction::Render;
    bool batch = false;     // render in the terminal even where a window could open
    bool quiet = false;     // nothing on standard output; failures on standard error
    bool progress = false;  // a line per finished frame on standard error when it is no terminal
    TJobOptions job;        // frames, threads, jitter start, draft settings
    std::string directory;  // working directory to change to first; empty: stay
    std::string path;       // the scene: a folder or a script file; empty: scene.scn here
    std::string joinOutput; // for Join: the frame file to write
    std::vector<std::string> joinTiles; // for Join: the tiles to join into it
    std::string error;                  // what is wrong, for UsageError
};

// Reads the arguments (argv[0] is the program name). Later options override
// earlier ones; --help and --version win over everything but a usage error.
// An argument that does not start with '-' (or any after "--") is the scene.
// Every argument after --join is a file name: OUT, then the tiles.
TCommandLine ParseCommandLine(int argc, const char *const *argv);

// Where a render finds its scene from the command line's PATH.
struct TScenePlace {
    std::string folder; // to change to; empty: stay
    std::string script; // the script's name in that folder
};

// PATH as a scene folder (its scene.scn) or as a script file of any name
// (its folder and its name); empty: scene.scn in the current folder. A path
// ending in '/' names a folder, whether or not it exists.
TScenePlace ScenePlace(const std::string &path);

// The text --help prints.
std::string UsageText();
