/*
 * Turns the program's arguments into one TCommandLine, splits a scene path into a folder and a
 * script name, and holds the help text. ParseCommandLine walks argv once, from left to right, with
 * a single index that OptionValue also moves when a value stands in its own argument. The first
 * problem found ends the walk with a usage error; checks that need more than one option wait until
 * the loop is over. Nothing here opens the scene, so frame ranges, regions and the script's own
 * settings are judged elsewhere.
 */
#include "renderer/app/command_line.h"

#include <filesystem>
#include <system_error>

#include "common/decimal_integer.h"
#include "renderer/app/frame_name.h"
#include "renderer/app/tile_name.h"
#include "renderer/base/error.h"
#include "renderer/base/sinks.h"
#include "renderer/render/output.h"
#include "renderer/render/render.h"

namespace {

// Stands in both when no path is given and when the path is a folder. UsageText spells the same
// name out by hand, so a change here needs one there too.
const char *const DefaultScript = "scene.scn";

// The value of option `name` given as "NAME VALUE" or "NAME=VALUE" at
// argv[i]; advances i past a separate value. False when there is none.
bool OptionValue(const std::string &name, int argc, const char *const *argv, int &i,
                 std::string &value) {
    // The caller must have matched argv[i] with IsOption for the same name. Anything other than
    // the bare name is then known to be "NAME=VALUE", which is why the next test need not look for
    // the "=".
    const std::string arg = argv[i];
    if (arg != name) {
        // The 1 skips the "=": for "--threads=4" the name has 9 characters, so the value starts at
        // index 10 and is "4". "--threads=" gives an empty value and still returns true, so
        // callers must judge an empty value themselves.
        value = arg.substr(name.size() + 1);
        return true;
    }
    // Reached for a bare name only; when it is the last argument there is nothing left to take.
    if (i + 1 >= argc)
        return false;
    // The next argument is taken whatever it looks like: "--output --quiet" makes "--quiet" the
    // pattern. Moving i keeps the caller's loop from seeing the value again as a scene path.
    value = argv[++i];
    return true;
}

// True when `arg` is option `name`, alone or with "=VALUE".
bool IsOption(const std::string &arg, const std::string &name) {
    // rfind with position 0 can match only at the start, so this is a prefix test. The "=" belongs
    // to the prefix, which keeps a longer word such as "--regional" from passing as "--region".
    return arg == name || arg.rfind(name + "=", 0) == 0;
}

// "W,H": two whole numbers of at least 1 with a comma between them.
bool ParseResolution(const std::string &text, TResolution &resolution) {
    // For "640,480" the comma is at index 3, giving "640" and "480". Only the first comma splits;
    // a later one stays in the height's text.
    const size_t comma = text.find(',');
    if (comma == std::string::npos)
        return false;
    // Filled apart from the result, so the caller's resolution is left as it was when either half
    // is refused.
    TResolution parsed;
    if (!ParseDecimalInteger(text.substr(0, comma), parsed.width) ||
        !ParseDecimalInteger(text.substr(comma + 1), parsed.height) || parsed.width < 1 ||
        parsed.height < 1)
        return false;
    resolution = parsed;
    return true;
}

// Why `pattern` cannot stand for the script's filename; empty when it can.
// The rules are the script's (frame_name.h), refused with the job's own
// message here, before the scene is read; whether the name of the
// animation's last frame fits is known only then, and the job checks it.
std::string OutputProblem(const std::string &pattern) {
    // "--output=" arrives here as an empty value and gets the same message as an --output with
    // nothing after it.
    if (pattern.empty())
        return "option --output needs a file name pattern";
    // Never cut short, as the script's value would be: the frames would
    // go to another name than the one typed.
    if (pattern.size() > static_cast<size_t>(MaxFilenameLength))
        return "output pattern is longer than " + std::to_string(MaxFilenameLength) +
               " characters: '" + pattern + "'";
    // A trial run: the name made for frame 0 is thrown away, and only whether FrameName throws
    // matters. A number with more digits can make a longer name, so passing at frame 0 does not
    // settle the later frames.
    try {
        FrameName(pattern, 0);
    } catch (const TError &error) {
        return error.what();
    }
    return {};
}

// Builds a fresh TCommandLine, so nothing read from earlier arguments goes along with the error.
TCommandLine UsageError(const std::string &error) {
    TCommandLine line;
    line.action = TCommandLine::TAction::UsageError;
    line.error = error;
    return line;
}

} // namespace

// Takes argv as main gets it, with the program's name at index 0. An option given twice keeps its
// last value ("--threads 2 --threads 4" gives 4), but a second scene path is an error.
TCommandLine ParseCommandLine(int argc, const char *const *argv) {
    TCommandLine line;
    bool help = false, version = false, optionsEnded = false, join = false;
    std::string renderArgument; // the first argument a join cannot take
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Looks at options and scene paths, not at values: the value of -C and the names after
        // --join are consumed further down before the loop comes back here. The list must hold
        // exactly what may stand before --join; help and version are in it because they override
        // the join in the end.
        if (renderArgument.empty() && arg != "-C" && arg != "--join" && arg != "--help" &&
            arg != "-h" && arg != "--version")
            renderArgument = arg;
        // The empty test must come before arg[0] is read, and it also sends an empty argument to
        // the path branch, which has its own message for it. After "--" even "-scene.scn" is a
        // path, while a lone "-" before it is an unknown option.
        if (optionsEnded || arg.empty() || arg[0] != '-') {
            // An empty line.path means that no scene has been seen yet. That holds because an
            // empty path is refused just below and so can never be stored.
            if (!line.path.empty())
                return UsageError("more than one scene: '" + line.path + "' and '" + arg + "'");
            if (arg.empty())
                return UsageError("the scene path is empty");
            line.path = arg;
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help" || arg == "-h") {
            // Only noted here, not acted on, so a mistake later on the line is still reported:
            // "--help --bogus" is a usage error.
            help = true;
        } else if (arg == "--version") {
            version = true;
        } else if (arg == "--batch") {
            line.batch = true;
        } else if (arg == "--quiet") {
            line.quiet = true;
        } else if (IsOption(arg, "--first-frame")) {
            std::string value;
            if (!OptionValue("--first-frame", argc, argv, i, value))
                return UsageError("option --first-frame needs a frame number");
            if (!ParseDecimalInteger(value, line.job.firstFrame))
                return UsageError("first frame is not an integer: '" + value + "'");
        } else if (IsOption(arg, "--threads")) {
            std::string value;
            if (!OptionValue("--threads", argc, argv, i, value))
                return UsageError("option --threads needs a thread count");
            // The number is written into the job before its sign is checked. A refused value goes
            // no further, since UsageError returns a new object.
            if (!ParseDecimalInteger(value, line.job.threads) || line.job.threads < 1)
                return UsageError("thread count is not a positive integer: '" + value + "'");
        } else if (arg == "-C") {
            // Unlike the long options, -C takes its value only as a separate argument; "-C=dir"
            // ends up as an unknown option.
            if (i + 1 >= argc)
                return UsageError("option -C needs a directory");
            line.directory = argv[++i];
            if (line.directory.empty())
                return UsageError("option -C needs a directory");
        } else if (IsOption(arg, "--last-frame")) {
            std::string value;
            int frame = 0;
            if (!OptionValue("--last-frame", argc, argv, i, value))
                return UsageError("option --last-frame needs a frame number");
            if (!ParseDecimalInteger(value, frame))
                return UsageError("last frame is not an integer: '" + value + "'");
            line.job.lastFrame = frame;
        } else if (arg == "--jitter-from-start") {
            line.job.jitterFromStart = true;
        } else if (arg == "--allow-writes-outside") {
            line.job.overrides.writesOutside = true;
        } else if (arg == "--resume") {
            line.job.resume = true;
        } else if (arg == "--progress") {
            line.progress = true;
        } else if (IsOption(arg, "--output")) {
            std::string value;
            if (!OptionValue("--output", argc, argv, i, value))
                return UsageError("option --output needs a file name pattern");
            const std::string problem = OutputProblem(value);
            if (!problem.empty())
                return UsageError(problem);
            line.job.overrides.filename = value;
        } else if (IsOption(arg, "--region")) {
            std::string value;
            TFrameRegion region;
            if (!OptionValue("--region", argc, argv, i, value))
                return UsageError("option --region needs a region X0,Y0,X1,Y1");
            if (!ParseRegionText(value, region))
                return UsageError("region is not four whole numbers X0,Y0,X1,Y1: '" + value + "'");
            // The region is half open: 0,0,320,480 means columns 0 to 319 and rows 0 to 479, so
            // equal edges hold no pixel. Whether it lies in the frame cannot be told here, as the
            // script may set the resolution.
            if (region.right <= region.left || region.bottom <= region.top)
                return UsageError("region holds no pixel (X1 must be above X0, Y1 above Y0): '" +
                                  value + "'");
            line.job.region = region;
        } else if (arg == "--join") {
            join = true;
            // Takes everything to the end of the line, even words that look like options, so -C
            // must come before --join. The outer loop then finds i past the end and stops.
            for (++i; i < argc; ++i)
                line.joinTiles.push_back(argv[i]);
            if (line.joinTiles.size() < 2)
                return UsageError("option --join needs the frame's file and its tiles: "
                                  "--join OUT TILE...");
            // The output was collected along with the tiles and is now taken off the front:
            // "--join out.png a.png b.png" leaves out.png as the output and two tiles. The size
            // test above guarantees that a front exists and that at least one tile remains.
            line.joinOutput = line.joinTiles.front();
            line.joinTiles.erase(line.joinTiles.begin());
        } else if (arg == "--check") {
            line.action = TCommandLine::TAction::Check;
        } else if (IsOption(arg, "--resolution")) {
            std::string value;
            TResolution resolution;
            if (!OptionValue("--resolution", argc, argv, i, value))
                return UsageError("option --resolution needs a width and a height");
            if (!ParseResolution(value, resolution))
                return UsageError("resolution is not two positive integers W,H: '" + value + "'");
            // Refused here, not after the script has been read and its
            // meshes built.
            if (!TOutput::Fits(resolution.width, resolution.height))
                return UsageError("resolution is too large for a frame file: '" + value + "'");
            line.job.overrides.resolution = resolution;
        } else if (IsOption(arg, "--distribution")) {
            std::string value;
            int distribution = 0;
            if (!OptionValue("--distribution", argc, argv, i, value))
                return UsageError("option --distribution needs a number of samples");
            if (!ParseDecimalInteger(value, distribution) || distribution < 1)
                return UsageError("distribution is not a positive integer: '" + value + "'");
            line.job.overrides.distribution = distribution;
        } else {
            return UsageError("unknown option '" + arg + "'");
        }
    }
    // Since --join swallows all that follows it, whatever conflicts with it stood before it:
    // "--batch --join OUT TILE" is refused and names "--batch".
    if (join) {
        if (!renderArgument.empty())
            return UsageError("--join takes no other option but -C: '" + renderArgument + "'");
        line.action = TCommandLine::TAction::Join;
    }
    // Samples no frame may have are refused here, for any resolution when
    // none is given: a frame of one pixel is the least a script can ask.
    if (const auto &distribution = line.job.overrides.distribution) {
        const TResolution size = line.job.overrides.resolution.value_or(TResolution{1, 1});
        if (!TRender::SamplesFit(size.width, size.height, *distribution))
            return UsageError(
                Format("distribution is too large: '%d' (%d*%d samples in each of %d*%d pixels "
                       "make more than 2^40 samples, a frame that would never finish)",
                       *distribution, *distribution, *distribution, size.width, size.height));
    }
    // Set last so that help, and after it version, wins over a check or a join chosen earlier.
    // Usage errors have already returned by now and so come before both.
    if (help)
        line.action = TCommandLine::TAction::Help;
    else if (version)
        line.action = TCommandLine::TAction::Version;
    return line;
}

// Returns the folder and the script's name within it; an empty folder means the current directory.
// A relative path is looked up from the current directory, so a change of directory asked for with
// -C has to happen before this call.
TScenePlace ScenePlace(const std::string &path) {
    if (path.empty())
        return {"", DefaultScript};
    const std::filesystem::path given(path);
    std::error_code error;
    // A path ending in a slash, such as "scenes/", has no filename and counts as a folder even
    // when it does not exist. The error_code overload keeps is_directory from throwing; a path
    // that cannot be examined counts as a script file.
    if (!given.has_filename() || std::filesystem::is_directory(given, error))
        return {path, DefaultScript};
    // "scenes/a.scn" gives "scenes" and "a.scn"; a bare "a.scn" gives an empty folder, as when no
    // path is given.
    return {given.parent_path().string(), given.filename().string()};
}

// The adjacent literals join into one string, so each line needs its own "\n". The text holds a
// literal "%03d" and must be printed as plain text, never used as a format string. Options,
// defaults and limits are written out by hand, so a change in ParseCommandLine has to be repeated
// here.
std::string UsageText() {
    return "Usage: zym3d [--batch] [--quiet] [--first-frame N] [--last-frame M] [--threads N]\n"
           "             [--resolution W,H] [--distribution N] [--region X0,Y0,X1,Y1]\n"
           "             [--jitter-from-start] [--output PATTERN] [--resume] [--progress]\n"
           "             [--allow-writes-outside] [-C DIR] [PATH]\n"
           "       zym3d --check [--allow-writes-outside] [-C DIR] [PATH]\n"
           "       zym3d [-C DIR] --join OUT TILE...\n"
           "       zym3d --help | --version\n"
           "\n"
           "Renders the animation described by a scene script, one image file per\n"
           "frame: PNG when the script's file name ends in .png, OpenEXR of linear,\n"
           "unclamped colour when it ends in .exr, BMP otherwise. The script is\n"
           "scene.scn in the current directory, or PATH: a scene folder (its\n"
           "scene.scn) or a script file of any name, whose folder becomes the\n"
           "current directory.\n"
           "\n"
           "  --batch          render in the terminal: the log goes to standard output,\n"
           "                   a progress line (the frame's share, the frame and its\n"
           "                   place in the range, the time taken and the time left)\n"
           "                   to standard error when it is a terminal, fitted to its\n"
           "                   width\n"
           "  --quiet          nothing on standard output; an error that ends the\n"
           "                   render, and a frame that cannot be written, are still\n"
           "                   told on standard error (the exit status is the same)\n"
           "  --progress       when standard error is not a terminal (a log file), one\n"
           "                   line there per finished frame: the frame, its place in\n"
           "                   the range, the time taken and the time left\n"
           "  --first-frame N  start at frame N (default 0); without --last-frame, a\n"
           "                   number outside the animation starts at frame 0\n"
           "  --last-frame M   stop after frame M (default: the animation's last frame);\n"
           "                   the range from the first frame to M must lie within the\n"
           "                   animation, or nothing is rendered (exit status 2)\n"
           "  --threads N      share each frame out among N threads (default: one per\n"
           "                   core); the frames are the same for every N\n"
           "  --resolution W,H render W by H pixels in place of the script's Resolution,\n"
           "                   for this run only (a quick draft)\n"
           "  --distribution N take N by N samples per pixel in place of the script's\n"
           "                   Distribution, for this run only; a frame may have at most\n"
           "                   2^40 samples (more would never finish: exit status 2)\n"
           "  --output PATTERN write the frames to PATTERN in place of the script's\n"
           "                   filename, for this run only: the same rules (one integer\n"
           "                   conversion such as %03d) and formats (.png, .exr),\n"
           "                   relative to the scene's folder\n"
           "  --region X0,Y0,X1,Y1\n"
           "                   render only columns X0 to X1 - 1 and rows Y0 to Y1 - 1 of\n"
           "                   each frame (X1 and Y1 not included; column 0 is the left\n"
           "                   edge, row 0 the top, as the log counts pixels), each into\n"
           "                   a tile file named after the frame's: frame007.png of a\n"
           "                   640*480 frame gives frame007.tile-X0,Y0,X1,Y1-of-640x480.png.\n"
           "                   Every pixel has the bytes it has in the whole frame; a\n"
           "                   region outside the frame renders nothing (exit status 2)\n"
           "  --jitter-from-start\n"
           "                   start the sample jitter where a render from frame 0 has\n"
           "                   it at the first frame, so frames rendered in pieces (on\n"
           "                   many machines) equal one whole render byte for byte;\n"
           "                   without it the jitter starts afresh at the first frame\n"
           "  --resume         keep every frame of the range whose file is already\n"
           "                   complete (right format, size and structure) and render\n"
           "                   the rest; the frames equal those of one whole render\n"
           "  --allow-writes-outside\n"
           "                   let the script write its frames and tree caches outside\n"
           "                   the scene's folder; without it, and without --output,\n"
           "                   a name that leads out of the folder (through '..', an\n"
           "                   absolute path or a symbolic link) is refused before the\n"
           "                   first frame (exit status 1)\n"
           "  --check          check the scene instead of rendering it: build it as a\n"
           "                   render would (textures and meshes loaded, no tree, no\n"
           "                   cache, no frame) and list every error and warning on\n"
           "                   standard output as FILE:LINE:COLUMN: KIND: TEXT, then a\n"
           "                   summary line; the log is not printed\n"
           "  --join OUT TILE...\n"
           "                   join the tiles of one frame into the frame's file OUT\n"
           "                   (its format by its name, as for frames; EXR tiles into\n"
           "                   an EXR frame only): the tiles must cover the frame\n"
           "                   exactly once; joined into the format they were rendered\n"
           "                   in, they give the whole frame's bytes\n"
           "  -C DIR           change to directory DIR first; the script and every\n"
           "                   relative path are read and written there\n"
           "  --help           show this text\n"
           "  --version        show the version\n"
           "\n"
           "Exit status: 0 when every frame was rendered, 1 when an error ended the\n"
           "render (an output folder that takes no file among them, told before the\n"
           "first frame) or a frame could not be written, 2 when the command line\n"
           "could not be used, its frame range is not in the animation or its\n"
           "region not in the frame, 128 + N when signal N (SIGINT, SIGTERM,\n"
           "SIGHUP) ended the render. With --check:\n"
           "0 for a clean scene, 1 when it has an error, 3 when it has warnings only.\n"
           "With --join: 0 when the frame was written, 1 when the tiles do not make\n"
           "the frame (a gap, an overlap, a tile of another size or frame) or it\n"
           "cannot be written.\n";
}
