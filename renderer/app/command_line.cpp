#include "renderer/app/command_line.h"

#include "common/decimal_integer.h"

namespace {

// The value of option `name` given as "NAME VALUE" or "NAME=VALUE" at
// argv[i]; advances i past a separate value. False when there is none.
bool OptionValue(const std::string &name, int argc, const char *const *argv, int &i,
                 std::string &value) {
    const std::string arg = argv[i];
    if (arg != name) {
        value = arg.substr(name.size() + 1);
        return true;
    }
    if (i + 1 >= argc)
        return false;
    value = argv[++i];
    return true;
}

TCommandLine UsageError(const std::string &error) {
    TCommandLine line;
    line.action = TCommandLine::TAction::UsageError;
    line.error = error;
    return line;
}

} // namespace

TCommandLine ParseCommandLine(int argc, const char *const *argv) {
    TCommandLine line;
    bool help = false, version = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            help = true;
        } else if (arg == "--version") {
            version = true;
        } else if (arg == "--batch") {
            line.batch = true;
        } else if (arg == "--first-frame" || arg.rfind("--first-frame=", 0) == 0) {
            std::string value;
            if (arg == "--first-frame") {
                if (i + 1 >= argc)
                    return UsageError("option --first-frame needs a frame number");
                value = argv[++i];
            } else {
                value = arg.substr(sizeof "--first-frame=" - 1);
            }
            if (!ParseDecimalInteger(value, line.job.firstFrame))
                return UsageError("first frame is not an integer: '" + value + "'");
        } else if (arg == "--threads" || arg.rfind("--threads=", 0) == 0) {
            std::string value;
            if (arg == "--threads") {
                if (i + 1 >= argc)
                    return UsageError("option --threads needs a thread count");
                value = argv[++i];
            } else {
                value = arg.substr(sizeof "--threads=" - 1);
            }
            if (!ParseDecimalInteger(value, line.job.threads) || line.job.threads < 1)
                return UsageError("thread count is not a positive integer: '" + value + "'");
        } else if (arg == "-C") {
            if (i + 1 >= argc)
                return UsageError("option -C needs a directory");
            line.directory = argv[++i];
            if (line.directory.empty())
                return UsageError("option -C needs a directory");
        } else if (arg == "--last-frame" || arg.rfind("--last-frame=", 0) == 0) {
            std::string value;
            int frame = 0;
            if (!OptionValue("--last-frame", argc, argv, i, value))
                return UsageError("option --last-frame needs a frame number");
            if (!ParseDecimalInteger(value, frame))
                return UsageError("last frame is not an integer: '" + value + "'");
            line.job.lastFrame = frame;
        } else if (arg == "--jitter-from-start") {
            line.job.jitterFromStart = true;
        } else if (arg == "--check") {
            line.action = TCommandLine::TAction::Check;
        } else {
            return UsageError("unknown option '" + arg + "'");
        }
    }
    if (help)
        line.action = TCommandLine::TAction::Help;
    else if (version)
        line.action = TCommandLine::TAction::Version;
    return line;
}

std::string UsageText() {
    return "Usage: zym3d [--batch] [--first-frame N] [--threads N] [-C DIR]\n"
           "       zym3d --check [-C DIR]\n"
           "       zym3d --help | --version\n"
           "       zym3d --batch --first-frame N --last-frame M --jitter-from-start [-C DIR]\n"
           "\n"
           "Renders the animation described by the scene script scene.scn in the\n"
           "current directory, one image file per frame: PNG when the script's file\n"
           "name ends in .png, BMP otherwise. The last form renders frames N to M\n"
           "exactly as one whole render would: one piece of an animation shared out\n"
           "over many processes or machines.\n"
           "\n"
           "  --batch          render in the terminal: the log goes to standard output,\n"
           "                   a progress bar to standard error when it is a terminal\n"
           "  --first-frame N  start at frame N (default 0); a number outside the\n"
           "                   animation starts at frame 0\n"
           "  --threads N      share each frame out among N threads (default: one per\n"
           "                   core); the frames are the same for every N\n"
           "  -C DIR           change to directory DIR first; scene.scn and every\n"
           "                   relative path are read and written there\n"
           "  --last-frame M   stop after frame M (default: the animation's last frame);\n"
           "                   a number before the first frame or past the animation\n"
           "                   renders to the animation's last frame\n"
           "  --jitter-from-start\n"
           "                   start the sample jitter where a render from frame 0 has\n"
           "                   it at the first frame, so frames rendered in pieces (on\n"
           "                   many machines) equal one whole render byte for byte;\n"
           "                   without it the jitter starts afresh at the first frame\n"
           "  --check          check the scene instead of rendering it: build it as a\n"
           "                   render would (textures and meshes loaded, no tree, no\n"
           "                   cache, no frame) and list every error and warning on\n"
           "                   standard output as FILE:LINE:COLUMN: KIND: TEXT, then a\n"
           "                   summary line; the log is not printed\n"
           "  --help           show this text\n"
           "  --version        show the version\n"
           "\n"
           "Exit status: 0 when every frame was rendered, 1 when an error ended the\n"
           "render, 2 when the command line could not be used. With --check: 0 for\n"
           "a clean scene, 1 when it has an error, 3 when it has warnings only.\n";
}
