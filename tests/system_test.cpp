// zym3d run as a real process: its standard output, standard error and exit
// status for the command lines and scripts a user meets first.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/process_support.h"

namespace {

namespace fs = std::filesystem;

// The first and last lines that most of these logs must hold when the script is scene.scn. A run
// that fails on its script still ends with Completed, so that line is no sign of success: the exit
// status is what tells the two apart.
const std::string Using = "Using configuration from scene.scn.\n";
const std::string Completed = "Rendering completed.\n";

// An empty scene: `frames` frames of `width` × `height` into `filename`.
std::string EmptyScene(int frames, const std::string &filename = "frame%03d.bmp", int width = 4,
                       int height = 3) {
    return "[Render]\nResolution = " + std::to_string(width) + ", " + std::to_string(height) +
           "\nDistribution = 1\nfilename = " + filename +
           "\nObjects = 0\nLights = 0\nframes = " + std::to_string(frames) +
           "\nsurfaces = 0\ntextures = 0\n"
           "[Camera]\nAngle = 1, 1\nStart = 0, 0, 0, 0, 0, 1, 0, 1, 0\nNodes = 0\n";
}

// With zero frames even frame 0 is outside the animation, so the program logs that it uses 0,
// renders nothing and ends with status 0. These strings stay at namespace scope because the
// BatchRuns table holds plain pointers from c_str() into them.
const std::string NoFrames = EmptyScene(0);
const std::string TenFrames = EmptyScene(10);
// 100000 × 100000 pixels of 3 bytes come to about 30 GB, far beyond what the 32-bit size fields of
// a BMP file can state. The run is refused before any frame, so nothing of that size is allocated
// or written by the test.
const std::string TooLarge = EmptyScene(1, "frame%03d.bmp", 100000, 100000);

// The same script after a UTF-8 byte-order mark, at its start and on the
// second line.
const std::string MarkedNoFrames = "\xEF\xBB\xBF" + NoFrames;
// The added line end moves the mark from the start of the file to 2:1. There it no longer counts
// as a byte-order mark but becomes part of a word, which the error shows with its bytes escaped.
const std::string LateMarkNoFrames = "\n" + MarkedNoFrames;

} // namespace

// Both streams are compared whole, without WithoutTimes, because no case here gets as far as
// rendering a frame. A new case that renders one would bring a varying time into the log.
TEST(System, BatchRuns) {
    // In this table a script that cannot be read or used gives status 1, and a frame range outside
    // the animation gives status 2. The range message goes to the log, or to standard error when
    // --quiet silences the log.
    struct Case {
        const char *name;
        const char *script; // nullptr: no scene.scn
        std::string args;
        int status;
        std::string out;
        // Still compared when left out: a case without this field demands that standard error stay
        // empty.
        std::string err = "";
    };
    // Positions in the expected details are line:column, both counted from 1. In "Resolution = 320
    // 240" the name takes columns 1 to 10, '=' is column 12, 320 takes 14 to 16, and so the
    // unexpected 240 is reported at 2:18.
    const Case cases[] = {
        {"empty folder", nullptr, "--batch", 1,
         Using + "Cannot open configuration file!\n" + Completed},
        {"syntax error", "[Render]\nResolution = 320 240\n", "--batch", 1,
         Using + "Script syntax error!\n" + Completed,
         "scene.scn:2:18: expected ',' or the end of the line after the 1st value of "
         "'Resolution', found the word '240'\n"},
        {"no Render section", "[Camera]\nAngle = 1, 1\n", "--batch", 1,
         Using + "Fatal error: section Render not found\n" + Completed,
         "scene.scn:1:1: the script has no section [Render]\n"},
        {"missing key", "[Render]\nResolution = 320, 240\n", "--batch", 1,
         Using + "Fatal error: variable Distribution not found in section Render\n" + Completed,
         "scene.scn:1:1: section [Render] has no variable 'Distribution'\n"},
        {"no frames", NoFrames.c_str(), "--batch", 0,
         Using + "Wrong first frame number: using 0\n" + Completed},
        {"first frame out of range", NoFrames.c_str(), "--batch --first-frame -3", 0,
         Using + "Wrong first frame number: using 0\n" + Completed},
        {"a piece outside the animation", TenFrames.c_str(),
         "--batch --first-frame 50 --last-frame 59", 2,
         Using + "Wrong frame range 50 to 59: the animation has frames 0 to 9\n" + Completed},
        {"a piece outside the animation, quiet", TenFrames.c_str(),
         "--batch --quiet --first-frame 50 --last-frame 59", 2, "",
         "Wrong frame range 50 to 59: the animation has frames 0 to 9\n"},
        {"frame too large for a BMP file", TooLarge.c_str(), "--batch", 1,
         Using + "Wrong resolution 100000*100000: a frame of this size does not fit a BMP file\n" +
             Completed,
         "scene.scn:2:1: 'Resolution' in section [Render] gives 100000*100000; expected a frame "
         "that fits a BMP file\n"},
        {"byte-order mark", MarkedNoFrames.c_str(), "--batch", 0,
         Using + "Wrong first frame number: using 0\n" + Completed},
        {"byte-order mark after the start", LateMarkNoFrames.c_str(), "--batch", 1,
         Using + "Script syntax error!\n" + Completed,
         "scene.scn:2:1: expected a section header such as [Render] before the first variable, "
         "found the word '\\xEF\\xBB\\xBF[Render]'\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder per case, so that no scene.scn or frame of an earlier case can be picked up
        // by the next.
        TFolder folder;
        if (c.script)
            folder.Write("scene.scn", c.script);
        const TRun run = folder.Run(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
}

TEST(System, ScriptErrorsSayWhereOnStandardError) {
    // Standard output is the log exactly as without the detail lines; each
    // error's detail line is all that standard error holds.
    const std::string head = EmptyScene(1).substr(0, EmptyScene(1).find("[Camera]"));
    auto objects = [&](int n, int surfaces) {
        std::string text = head;
        text.replace(text.find("Objects = 0"), 11, "Objects = " + std::to_string(n));
        text.replace(text.find("surfaces = 0"), 12, "surfaces = " + std::to_string(surfaces));
        return text + "[Camera]\nAngle = 1, 1\nStart = 0, 0, 0, 0, 0, 1, 0, 1, 0\nNodes = 0\n";
    };
    const std::string surface0 = "[Surface0]\nambient = 0\ndiffuse = 1\nspecular = 0\n"
                                 "reflection = 0\ntransparence = 0\ncolor = 1, 1, 1\np = 1\n"
                                 "attenuation = 0\nrefraction = 1\n";
    std::string crlf;
    for (char c : std::string("[Render]\nResolution = 4, 3\nframes =\n"))
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    struct Case {
        const char *name;
        std::string script, error, err;
    };
    // The text in `error` may span log lines: with Objects = 2 the first object is created, and
    // logged, before the section of the second is found to be absent. In the last case the
    // byte-order mark takes up no column, so the word after it is still at 1:1.
    const Case cases[] = {
        {"surface = 7 with one surface",
         objects(1, 1) + surface0 + "[Object0]\ntype = sphere\nMapped = 0\ncoord = 0, 0, 5, 1\n" +
             "surface = 7\n",
         "Wrong parameter index!",
         "scene.scn:28:1: 'surface' in section [Object0] selects entry 7 of the surface table, "
         "which has 1 entry (0)\n"},
        {"Objects = 2 with one object section",
         objects(2, 1) + surface0 + "[Object0]\ntype = sphere\nMapped = 0\ncoord = 0, 0, 5, 1\n" +
             "surface = 0\nStart = 0, 0, 0, 0, 0, 0\nNodes = 0\n",
         "Sphere object created\nFatal error: section Object1 not found",
         "scene.scn:5:1: 'Objects' in section [Render] asks for section [Object1], which the "
         "script does not have\n"},
        {"unclosed quote", "[Render]\nfilename = \"frame%03d.bmp\nframes = 3\n",
         "Script syntax error!",
         "scene.scn:2:12: the quoted word that begins here is not closed: expected '\"' before "
         "the end of the file\n"},
        {"carriage returns and line feeds", crlf, "Script syntax error!",
         "scene.scn:3:9: expected a value after '=', found the end of the line (the values of a "
         "variable stand on its line)\n"},
        {"byte-order mark", "\xEF\xBB\xBFp: 20\n", "Script syntax error!",
         "scene.scn:1:1: expected a section header such as [Render] before the first variable, "
         "found the word 'p:'\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TFolder folder;
        folder.Write("scene.scn", c.script);
        const TRun run = folder.Run("--batch");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, Using + c.error + "\n" + Completed);
        EXPECT_EQ(run.err, c.err);
    }
}

TEST(System, AFrameThatCannotBeWrittenEndsWithStatusOne) {
    // A folder stands where frame 1 would go: frame 0 is written, frame 1 is
    // told, and the run ends with status 1.
    TFolder folder;
    // Two frames, so that the failure falls on the last one while the first shows that the frames
    // before it are kept.
    folder.Write("scene.scn", EmptyScene(2));
    // A folder under the frame's own name stops the file whoever runs the test; a read-only folder
    // would not stop root.
    fs::create_directories(folder.path / "run" / "frame001.bmp");
    const TRun run = folder.Run("--batch");
    EXPECT_EQ(run.status, 1);
    // The failed frame still gets its "rendered in T" line, and the log closes as usual. Only the
    // "Cannot write" line and the exit status tell that a frame is lost.
    EXPECT_EQ(WithoutTimes(run.out), Using +
                                         "Rendering (4*3, 1*1)->frame000.bmp\nrendered in T\n"
                                         "Rendering (4*3, 1*1)->frame001.bmp\n"
                                         "Cannot write frame001.bmp: Is a directory\n"
                                         "rendered in T\n" +
                                         Completed);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(fs::exists(folder.path / "run" / "frame000.bmp"));
}

TEST(System, AnOutputFolderThatTakesNoFileStopsTheRunBeforeTheFirstFrame) {
    // The scene has two frames in each case, so a pattern with the frame number in its folder part
    // needs both shot0 and shot1.
    struct Case {
        const char *name;
        std::string filename;
        std::vector<std::string> folders; // made under run/ first
        const char *file;                 // a file made under run/; nullptr: none
        int status;
        std::string out; // after "Using configuration ..."
    };
    // In the case where just shot1 is absent, the expected log has no "Rendering" line although
    // frame 0 could have been written: the folders of the whole range are looked at before the
    // first frame is begun.
    const Case cases[] = {
        {"a missing folder",
         "nodir/f%03d.bmp",
         {},
         nullptr,
         1,
         "Cannot write frames into folder nodir: No such file or directory\n"},
        {"a file in the folder's place",
         "notes/f%03d.bmp",
         {},
         "notes",
         1,
         "Cannot write frames into folder notes: Not a directory\n"},
        {"a folder per frame, the second one missing",
         "shot%d/f.bmp",
         {"shot0"},
         nullptr,
         1,
         "Cannot write frames into folder shot1: No such file or directory\n"},
        {"a folder per frame, all there",
         "shot%d/f.bmp",
         {"shot0", "shot1"},
         nullptr,
         0,
         "Rendering (4*3, 1*1)->shot0/f.bmp\nrendered in T\n"
         "Rendering (4*3, 1*1)->shot1/f.bmp\nrendered in T\n"},
        {"a folder that is there",
         "out/f%03d.bmp",
         {"out"},
         nullptr,
         0,
         "Rendering (4*3, 1*1)->out/f000.bmp\nrendered in T\n"
         "Rendering (4*3, 1*1)->out/f001.bmp\nrendered in T\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TFolder folder;
        folder.Write("scene.scn", EmptyScene(2, c.filename));
        // The folders and the file have to stand before the program starts, since its check of the
        // output folders comes ahead of the rendering.
        for (const std::string &made : c.folders)
            fs::create_directories(folder.path / "run" / made);
        if (c.file)
            folder.Write(c.file, "notes\n");
        const TRun run = folder.Run("--batch");
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(WithoutTimes(run.out), Using + c.out + Completed);
        EXPECT_EQ(run.err, "");
    }
}

TEST(System, TreeCacheThatCannotBeWrittenKeepsStatusZero) {
    // The torus example, one small frame, its cache in a missing folder.
    TFolder folder;
    // copy_file takes regular files and throws on a folder, so the mesh example has to stay a flat
    // folder for this loop.
    for (const auto &entry : fs::directory_iterator(fs::path(ZYM_EXAMPLES_DIR) / "mesh"))
        fs::copy_file(entry.path(), folder.path / "run" / entry.path().filename());
    std::string scene = ReadText(folder.path / "run" / "scene.scn");
    // Each setting is looked for in the example's exact wording. If the example is reworded, find
    // gives npos and replace throws std::out_of_range, which fails the test rather than letting it
    // run with the large frame or the usual cache path.
    for (const auto &[from, to] :
         {std::pair<std::string, std::string>{"Resolution = 320, 240", "Resolution = 8, 6"},
          {"cache = torus.bsp", "cache = missing/torus.bsp"}})
        scene.replace(scene.find(from), from.size(), to);
    folder.Write("scene.scn", scene);
    const TRun run = folder.Run("--batch --first-frame 7");
    EXPECT_EQ(run.status, 0);
    // The 2*2 comes from the example's own script, since the loop above changes just the
    // resolution and the cache path.
    EXPECT_NE(run.out.find("Rendering (8*6, 2*2)->torus07.bmp\n"), std::string::npos) << run.out;
    // A tree that is stored is logged as "BSP-tree has been written to cache". The word must not
    // occur at all here, so neither that line nor a complaint about the cache may be in the log.
    EXPECT_EQ(run.out.find("cache"), std::string::npos) << run.out;
    EXPECT_TRUE(fs::exists(folder.path / "run" / "torus07.bmp"));
}

TEST(System, ChangesDirectoryFirst) {
    // The run folder itself gets no scene.scn. Had the program looked there, the log would say
    // that it cannot open the configuration file; the complaint about Resolution proves that the
    // script in the subfolder was read.
    TFolder folder;
    fs::create_directories(folder.path / "run" / "scene dir");
    // The unnamed stream is destroyed at the end of this statement, which writes out and closes
    // the file before the program reads it.
    std::ofstream(folder.path / "run" / "scene dir" / "scene.scn") << "[Render]\nx = 1\n";
    const TRun run = folder.Run("--batch -C 'scene dir'");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out,
              Using + "Fatal error: variable Resolution not found in section Render\n" + Completed);
}

TEST(System, WithoutDisplayRendersInTheTerminal) {
    TFolder folder;
    // No --batch here: both display variables are emptied for this run, so the program has to fall
    // back to the terminal by itself. The folder has no script either, which ends the run at once
    // with status 1.
    const TRun run = folder.Run("", "DISPLAY= WAYLAND_DISPLAY= ");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              ZYM_WINDOW_BUILT
                  ? "zym3d: no display available; rendering in the terminal as with --batch\n"
                  : "zym3d: this build has no window; rendering in the terminal as with --batch\n");
    EXPECT_EQ(run.out, Using + "Cannot open configuration file!\n" + Completed);
}

TEST(System, CommandLine) {
    // Wrong options give status 2 and a hint on standard error. For --help and --version just the
    // beginning of the output is fixed, so the rest of the help text and the version number can
    // change freely.
    struct Case {
        std::string args;
        int status;
        const char *outStart; // what standard output begins with
        const char *err;      // all of standard error
    };
    const Case cases[] = {
        {"--help", 0,
         "Usage: zym3d [--batch] [--quiet] [--first-frame N] [--last-frame M] [--threads N]\n", ""},
        {"--version", 0, "zym3d ", ""},
        {"--bogus", 2, "", "zym3d: unknown option '--bogus'\nTry 'zym3d --help'.\n"},
        {"--batch --first-frame abc", 2, "",
         "zym3d: first frame is not an integer: 'abc'\nTry 'zym3d --help'.\n"},
        {"--batch --first-frame", 2, "",
         "zym3d: option --first-frame needs a frame number\nTry 'zym3d --help'.\n"},
        {"--batch -C", 2, "", "zym3d: option -C needs a directory\nTry 'zym3d --help'.\n"},
        {"--batch --resolution 640", 2, "",
         "zym3d: resolution is not two positive integers W,H: '640'\nTry 'zym3d --help'.\n"},
        {"--batch --distribution -1", 2, "",
         "zym3d: distribution is not a positive integer: '-1'\nTry 'zym3d --help'.\n"},
        {"--batch one.scn two.scn", 2, "",
         "zym3d: more than one scene: 'one.scn' and 'two.scn'\nTry 'zym3d --help'.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        TFolder folder;
        const TRun run = folder.Run(c.args);
        EXPECT_EQ(run.status, c.status);
        // rfind with position 0 can match nowhere but at the start, so this is a test for a
        // prefix; an empty outStart matches whatever was printed.
        EXPECT_EQ(run.out.rfind(c.outStart, 0), 0u) << run.out;
        EXPECT_EQ(run.err, c.err);
    }
}

TEST(System, MissingDirectoryIsAUsageError) {
    TFolder folder;
    const TRun run = folder.Run("--batch -C no-such-dir");
    EXPECT_EQ(run.status, 2);
    // The folder is entered before the log begins, so even its first line is absent.
    EXPECT_EQ(run.out, "");
    // Compared up to the colon; the reason that follows is left open.
    EXPECT_EQ(run.err.rfind("zym3d: cannot change to directory 'no-such-dir': ", 0), 0u) << run.err;
}

namespace {

// Width and height from the info header of the BMP file at `path`.
std::pair<int32_t, int32_t> BmpSize(const fs::path &path) {
    const std::string bytes = ReadText(path);
    // The height field takes bytes 22 to 25, so 26 bytes are the least that hold both numbers. A
    // shorter file gives 0 × 0, which equals no size a test asks for.
    if (bytes.size() < 26)
        return {0, 0};
    // Reads four bytes, lowest first, as a signed number: 08 00 00 00 gives 8. Going through
    // uint8_t keeps a byte of 0x80 or more from being extended with its sign, and the top byte is
    // widened to uint32_t because shifting it by 24 as an int could overflow.
    const auto at = [&](size_t i) {
        return static_cast<int32_t>(
            static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8 |
            static_cast<uint8_t>(bytes[i + 2]) << 16 |
            static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 3])) << 24);
    };
    return {at(18), at(22)};
}

} // namespace

TEST(System, SceneByPath) {
    // A scene folder, or a script of any name whose folder becomes the
    // working folder: frames are written beside the script.
    struct Case {
        const char *name;
        std::string args;
        std::string firstLine;
        const char *frameFolder; // under run/
    };
    // Relative paths are taken from the folder the program is in at that moment: after -C shots,
    // the path ../shots leads back to the same folder. Both scripts render the same scene, so the
    // first line of the log is what shows which of them was used.
    const Case cases[] = {
        {"a folder", "--batch shots", Using, "shots"},
        {"a folder, its slash", "--batch shots/", Using, "shots"},
        {"a script of another name", "--batch shots/draft.scn",
         "Using configuration from draft.scn.\n", "shots"},
        {"a script beside", "--batch -C shots draft.scn", "Using configuration from draft.scn.\n",
         "shots"},
        {"after -C", "--batch -C shots ../shots", Using, "shots"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TFolder folder;
        // Both scripts are present in each case, so a wrong choice between them shows in the log
        // instead of ending in a file that cannot be opened.
        fs::create_directories(folder.path / "run" / "shots");
        std::ofstream(folder.path / "run" / "shots" / "scene.scn") << EmptyScene(1);
        std::ofstream(folder.path / "run" / "shots" / "draft.scn") << EmptyScene(1);
        const TRun run = folder.Run(c.args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(WithoutTimes(run.out), c.firstLine +
                                             "Rendering (4*3, 1*1)->frame000.bmp\n"
                                             "rendered in T\n" +
                                             Completed);
        EXPECT_TRUE(fs::exists(folder.path / "run" / c.frameFolder / "frame000.bmp"));
    }
    {
        // A check reports under the script's bare name, without its folder, and must leave no
        // frame behind.
        SCOPED_TRACE("a check of a script of another name");
        TFolder folder;
        fs::create_directories(folder.path / "run" / "shots");
        std::ofstream(folder.path / "run" / "shots" / "draft.scn") << EmptyScene(1);
        const TRun run = folder.Run("--check shots/draft.scn");
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "draft.scn: 0 errors, 0 warnings\n");
        EXPECT_FALSE(fs::exists(folder.path / "run" / "shots" / "frame000.bmp"));
    }
    {
        // A script that does not exist is an error of the run: the log begins and closes as usual
        // and the status is 1.
        SCOPED_TRACE("a script that is not there");
        TFolder folder;
        const TRun run = folder.Run("--batch nowhere.scn");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "Using configuration from nowhere.scn.\n"
                           "Cannot open configuration file!\n" +
                               Completed);
    }
    {
        // The slash at the end makes the path a folder. Failing to enter it is a usage error, with
        // status 2 and no log, unlike the script that is not there.
        SCOPED_TRACE("a folder that is not there");
        TFolder folder;
        const TRun run = folder.Run("--batch nowhere/");
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("zym3d: cannot change to directory 'nowhere/': ", 0), 0u)
            << run.err;
    }
}

TEST(System, DraftRenderReplacesResolutionAndSamples) {
    TFolder folder;
    // The script asks for 320 × 240 and one sample, so both numbers in the log line below can come
    // only from the options.
    folder.Write("scene.scn", EmptyScene(1, "frame%03d.bmp", 320, 240));
    const TRun run = folder.Run("--batch --resolution 8,6 --distribution 3");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(WithoutTimes(run.out),
              Using + "Rendering (8*6, 3*3)->frame000.bmp\nrendered in T\n" + Completed);
    // The log could name a size that the file does not have, so the header of the written frame is
    // read as well.
    EXPECT_EQ(BmpSize(folder.path / "run" / "frame000.bmp"), (std::pair<int32_t, int32_t>{8, 6}));
}

TEST(System, QuietKeepsStandardOutputEmpty) {
    // With --quiet the error line that otherwise stands in the log moves to standard error, ahead
    // of its detail line if there is one. "Using configuration" and "Rendering completed." are
    // dropped altogether.
    struct Case {
        const char *name;
        const char *script; // nullptr: no scene.scn
        int status;
        std::string err;
        const char *written;            // a frame file that must exist; nullptr: none
        const char *inTheWay = nullptr; // a folder made in a frame's place first
    };
    // These three are named variables because the table below keeps pointers into them; a
    // temporary string would be gone before the loop runs.
    const std::string fine = EmptyScene(2);
    const std::string unwritable = EmptyScene(2, "missing/f%d.bmp");
    const std::string oneUnwritable = EmptyScene(2, "f%d.bmp");
    const Case cases[] = {
        {"a render without a fault", fine.c_str(), 0, "", "frame001.bmp"},
        {"no script", nullptr, 1, "Cannot open configuration file!\n", nullptr},
        {"a script error, with its detail line", "[Render]\nResolution = 320 240\n", 1,
         "Script syntax error!\nscene.scn:2:18: expected ',' or the end of the line after the "
         "1st value of 'Resolution', found the word '240'\n",
         nullptr},
        {"an output folder that is not there", unwritable.c_str(), 1,
         "Cannot write frames into folder missing: No such file or directory\n", nullptr},
        {"a frame that cannot be written", oneUnwritable.c_str(), 1,
         "Cannot write f1.bmp: Is a directory\n", "f0.bmp", "f1.bmp"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TFolder folder;
        if (c.script)
            folder.Write("scene.scn", c.script);
        if (c.inTheWay)
            fs::create_directories(folder.path / "run" / c.inTheWay);
        const TRun run = folder.Run("--batch --quiet");
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
        // The case with f1.bmp blocked checks f0.bmp: a failed frame does not undo the one before
        // it.
        if (c.written) {
            EXPECT_TRUE(fs::exists(folder.path / "run" / c.written));
        }
    }
}

TEST(System, ProgressLineInATerminal) {
    // Standard error on a pseudo-terminal: the progress line shows each
    // frame's place in the range and the time; standard output stays the log.
    // --progress changes nothing there: its lines are for a log file.
    for (const char *progress : {"--batch", "--progress"}) {
        SCOPED_TRACE(progress);
        TFolder folder;
        // Frames 0 to 3 exist and the run takes 1 and 2. The progress line therefore has to show
        // two different numbers, the frame and its place in the range: frame 2 is "2 of 2".
        folder.Write("scene.scn", EmptyScene(4, "frame%03d.bmp", 64, 48));
        int terminal = -1, slave = -1;
        if (::openpty(&terminal, &slave, nullptr, nullptr, nullptr) != 0)
            GTEST_SKIP() << "no pseudo-terminal can be opened here (" << std::strerror(errno)
                         << ")";
        // The paths are built before the fork, so the child has little more to do than system
        // calls before it becomes the program.
        const std::string run = (folder.path / "run").string();
        const std::string out = (folder.path / "stdout").string();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child's log goes to a file and its standard error to the pseudo-terminal, so the
            // two can be checked apart. If any step fails it leaves through _exit(127), which
            // skips the exit handlers and buffered output copied from the test process.
            const int log = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int none = ::open("/dev/null", O_RDONLY);
            if (log < 0 || none < 0 || ::chdir(run.c_str()) != 0 || ::dup2(none, 0) < 0 ||
                ::dup2(log, 1) < 0 || ::dup2(slave, 2) < 0)
                ::_exit(127);
            ::close(terminal);
            ::execl(ZYM3D_PATH, "zym3d", "--batch", "--first-frame", "1", "--last-frame", "2",
                    progress, static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ::close(slave);
        // Read until the program has closed its end (EIO).
        std::string shown;
        char buffer[4096];
        // The output is drained before the wait below: with nobody reading, a full terminal buffer
        // could block the program and the wait would not return. The read ends with EIO once no
        // process holds the other end, which is why the parent has closed its own copy; an
        // interrupted read is tried again.
        for (;;) {
            const ssize_t n = ::read(terminal, buffer, sizeof buffer);
            if (n > 0)
                shown.append(buffer, static_cast<size_t>(n));
            else if (!(n < 0 && errno == EINTR))
                break;
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::close(terminal);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        for (const char *text : {"%  frame 1, 1 of 2  ", "%  frame 2, 2 of 2  ", " elapsed, "}) {
            SCOPED_TRACE(text);
            EXPECT_NE(shown.find(text), std::string::npos) << shown;
        }
        // This wording belongs to the lines that --progress writes into a log file; it must stay
        // out of a terminal.
        EXPECT_EQ(shown.find(" finished, "), std::string::npos) << shown;
        EXPECT_EQ(WithoutTimes(ReadText(out)),
                  Using +
                      "Jumping to frame 1\nRendering (64*48, 1*1)->frame001.bmp\nrendered in T\n"
                      "Rendering (64*48, 1*1)->frame002.bmp\nrendered in T\n" +
                      Completed);
    }
}

namespace {

// The progress lines drawn in `shown` (what a terminal received): the texts
// between carriage returns, line ends and the end.
std::vector<std::string> DrawnLines(const std::string &shown) {
    // A piece is stored at each '\r' or '\n', and what remains is stored at the end even if empty:
    // "ab\rcd" gives "ab" and "cd", while "ab\r\n" gives "ab" and two empty pieces. The empty ones
    // do no harm to the length checks this is used for.
    std::vector<std::string> lines;
    std::string line;
    for (const char c : shown) {
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    lines.push_back(line);
    return lines;
}

} // namespace

TEST(System, ProgressLineFitsTheTerminalFollowsAResizeAndAnInterruptEndsIt) {
    // Frames enough that the run is still going when it is interrupted; all
    // of them into one file.
    TFolder folder;
    // The name has no frame number, so the many frames overwrite one file instead of filling the
    // folder until the interrupt comes.
    folder.Write("scene.scn", EmptyScene(1000000, "frame.bmp", 64, 48));
    // The size is handed to openpty, so the width of 50 is in force before the program draws its
    // first line.
    winsize size = {};
    size.ws_col = 50;
    size.ws_row = 24;
    int terminal = -1, slave = -1;
    if (::openpty(&terminal, &slave, nullptr, nullptr, &size) != 0)
        GTEST_SKIP() << "no pseudo-terminal can be opened here (" << std::strerror(errno) << ")";
    const std::string run = (folder.path / "run").string();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Opened for reading and writing because it serves as both standard input and standard
        // output.
        const int none = ::open("/dev/null", O_RDWR);
        if (none < 0 || ::chdir(run.c_str()) != 0 || ::dup2(none, 0) < 0 || ::dup2(none, 1) < 0 ||
            ::dup2(slave, 2) < 0)
            ::_exit(127);
        ::close(terminal);
        ::execl(ZYM3D_PATH, "zym3d", "--batch", "--quiet", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(slave);

    // Reads what the program shows until `enough` holds for it (true) or
    // the program has closed its end (false).
    std::string shown;
    // The condition is tested before each read, so one that already holds returns without waiting.
    // Reads come in blocks, so `shown` may run past the point that was waited for; it only grows,
    // which keeps positions taken in it valid.
    const auto readUntil = [&](const std::function<bool()> &enough) {
        char buffer[4096];
        while (!enough()) {
            const ssize_t n = ::read(terminal, buffer, sizeof buffer);
            if (n > 0)
                shown.append(buffer, static_cast<size_t>(n));
            else if (!(n < 0 && errno == EINTR))
                return false;
        }
        return true;
    };

    // At 50 columns, a few frames' lines.
    const bool drawn = readUntil([&] { return shown.find("frame 3") != std::string::npos; });
    // Narrowed to 30 columns: the lines lose the frame number. Each line is
    // fitted to the width asked just before it is drawn, so once one is
    // fitted to 30, every later one is too.
    size.ws_col = 30;
    ASSERT_EQ(::ioctl(terminal, TIOCSWINSZ, &size), 0);
    // Text after this position may still be wide, drawn before the resize but not yet read, so it
    // cannot simply be held to the new width.
    const size_t resized = shown.size();
    // A wide line goes on after its percentage with the frame number, while a narrow one stops
    // there, so "%\r" marks the end of the first narrow line. A further '\r' with no "frame" in
    // between or after it shows that at least one more line was drawn in full and that the wide
    // form has not come back.
    const auto narrow = [&] {
        const std::string after = shown.substr(resized);
        const size_t at = after.find("%\r");
        return at != std::string::npos && after.find("frame", at) == std::string::npos &&
               after.find('\r', at + 2) != std::string::npos;
    };
    const bool followed = drawn && readUntil(narrow);
    // The position of the '\r' that ends the first narrow line. If none was found, npos + 1 wraps
    // to 0 and this equals `resized`; the value is then not used, because the assertion on
    // `followed` stops the test first.
    const size_t narrowed = resized + shown.substr(resized).find("%\r") + 1;
    // At 29 characters and a '\r' a line takes up at most 30 bytes, so 200 more bytes bring at
    // least six further lines to check.
    const bool more = followed && readUntil([&] { return shown.size() > narrowed + 200; });

    // Interrupted: the progress line is ended and the run says where it was.
    ::kill(child, SIGINT);
    // This condition is never met, so the call reads until the program has closed the terminal,
    // taking in its last words and leaving it nothing to block on.
    readUntil([] { return false; });
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(terminal);
    // Checked only now, so that the child has been interrupted and waited for even when the
    // reading above ended early.
    ASSERT_TRUE(drawn && followed && more) << shown;
    ASSERT_TRUE(WIFEXITED(status));
    // 130, the shell's convention for SIGINT. The program has to catch the signal and exit by
    // itself; being ended by it would fail the WIFEXITED check above.
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);

    // (The terminal shows each line end as "\r\n".)
    const std::string mark = "\r\nzym3d: interrupted at frame ";
    const size_t said = shown.rfind(mark);
    ASSERT_NE(said, std::string::npos) << shown;
    // The message must follow the narrow lines. This also guarantees that `narrowed` lies within
    // `before`, where substr would otherwise throw.
    ASSERT_GT(said, narrowed);
    // The last line of all, after a progress line still on screen.
    EXPECT_EQ(shown.find_first_not_of("0123456789", said + mark.size()), shown.size() - 2);
    EXPECT_EQ(shown.substr(shown.size() - 2), "\r\n");
    // A '\r' here would mean that the cursor was already back at the start of the line; another
    // character shows that the text of a progress line stood there to be ended.
    EXPECT_NE(shown[said - 1], '\r');
    const std::string before = shown.substr(0, said);
    // The limits are one less than the widths, 49 for 50 columns and 29 for 30, which leaves the
    // last column free. Text between `resized` and `narrowed` is held to neither limit, as it may
    // have been drawn on either side of the resize.
    const std::vector<std::string> wide = DrawnLines(before.substr(0, resized));
    const std::vector<std::string> narrowLines = DrawnLines(before.substr(narrowed));
    for (const std::string &line : wide)
        EXPECT_LE(line.size(), 49u) << line;
    for (const std::string &line : narrowLines)
        EXPECT_LE(line.size(), 29u) << line;
    // Only progress lines: nothing before the interrupt started a new line.
    EXPECT_EQ(before.find('\n'), std::string::npos);
}
