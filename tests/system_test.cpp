// zym3d run as a real process: its standard output, standard error and exit
// status for the command lines and scripts a user meets first.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "tests/process_support.h"

namespace {

namespace fs = std::filesystem;

const std::string Using = "Using configuration from scene.scn.\n";
const std::string Completed = "Rendering completed.\n";

const std::string NoFrames = "[Render]\nResolution = 4, 3\nDistribution = 1\n"
                             "filename = frame%03d.bmp\nObjects = 0\nLights = 0\n"
                             "frames = 0\nsurfaces = 0\ntextures = 0\n"
                             "[Camera]\nAngle = 1, 1\nStart = 0, 0, 0, 0, 0, 1, 0, 1, 0\nNodes = 0\n";

} // namespace

TEST(System, BatchRuns) {
    struct Case {
        const char *name;
        const char *script; // nullptr: no scene.scn
        std::string args;
        int status;
        std::string out;
    };
    const Case cases[] = {
        {"empty folder", nullptr, "--batch", 1,
         Using + "Cannot open configuration file!\n" + Completed},
        {"syntax error", "[Render]\nResolution = 320 240\n", "--batch", 1,
         Using + "Script syntax error!\n" + Completed},
        {"no Render section", "[Camera]\nAngle = 1, 1\n", "--batch", 1,
         Using + "Fatal error: section Render not found\n" + Completed},
        {"missing key", "[Render]\nResolution = 320, 240\n", "--batch", 1,
         Using + "Fatal error: variable Distribution not found in section Render\n" + Completed},
        {"no frames", NoFrames.c_str(), "--batch", 0,
         Using + "Wrong first frame number: using 0\n" + Completed},
        {"first frame out of range", NoFrames.c_str(), "--batch --first-frame -3", 0,
         Using + "Wrong first frame number: using 0\n" + Completed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TFolder folder;
        if (c.script)
            folder.Write("scene.scn", c.script);
        const TRun run = folder.Run(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, "");
    }
}

TEST(System, ChangesDirectoryFirst) {
    TFolder folder;
    fs::create_directories(folder.path / "run" / "scene dir");
    std::ofstream(folder.path / "run" / "scene dir" / "scene.scn") << "[Render]\nx = 1\n";
    const TRun run = folder.Run("--batch -C 'scene dir'");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out,
              Using + "Fatal error: variable Resolution not found in section Render\n" + Completed);
}

TEST(System, WithoutDisplayRendersInTheTerminal) {
    TFolder folder;
    const TRun run = folder.Run("", "DISPLAY= WAYLAND_DISPLAY= ");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, ZYM_WINDOW_BUILT
                           ? "zym3d: no display available; rendering in the terminal as with --batch\n"
                           : "zym3d: this build has no window; rendering in the terminal as with --batch\n");
    EXPECT_EQ(run.out, Using + "Cannot open configuration file!\n" + Completed);
}

TEST(System, CommandLine) {
    struct Case {
        std::string args;
        int status;
        const char *outStart; // what standard output begins with
        const char *err;      // all of standard error
    };
    const Case cases[] = {
        {"--help", 0, "Usage: zym3d [--batch] [--first-frame N] [--threads N] [-C DIR]\n", ""},
        {"--version", 0, "zym3d ", ""},
        {"--bogus", 2, "", "zym3d: unknown option '--bogus'\nTry 'zym3d --help'.\n"},
        {"--batch --first-frame abc", 2, "",
         "zym3d: first frame is not an integer: 'abc'\nTry 'zym3d --help'.\n"},
        {"--batch --first-frame", 2, "",
         "zym3d: option --first-frame needs a frame number\nTry 'zym3d --help'.\n"},
        {"--batch -C", 2, "", "zym3d: option -C needs a directory\nTry 'zym3d --help'.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        TFolder folder;
        const TRun run = folder.Run(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out.rfind(c.outStart, 0), 0u) << run.out;
        EXPECT_EQ(run.err, c.err);
    }
}

TEST(System, MissingDirectoryIsAUsageError) {
    TFolder folder;
    const TRun run = folder.Run("--batch -C no-such-dir");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("zym3d: cannot change to directory 'no-such-dir': ", 0), 0u) << run.err;
}
