/*
 * Runs tables of command lines through ParseCommandLine and compares the resulting TCommandLine
 * with the values in each row. ParseArguments puts the program name in front of a row's arguments,
 * and every row gets a fresh result, so rows do not depend on their order. Refused lines are
 * compared by their exact message, so a change of wording in the parser has to be made here too.
 * ScenePlace is tested apart from the parser and needs a real folder on disk, because its answer
 * depends on what exists there.
 */
#include "renderer/app/command_line.h"
#include "renderer/app/command_line_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

TEST(CommandLine, Parse) {
    using A = TCommandLine::TAction;
    // In rows that expect UsageError, batch, firstFrame and directory are only fillers: the loop
    // does not compare them.
    struct Case {
        std::vector<const char *> args;
        A action;
        bool batch;
        int firstFrame;
        const char *directory;
        const char *error;
    };
    // A value may follow its option or be joined to it with '=', and a sign is accepted.
    // 99999999999 does not fit a 32-bit int and is refused like text, not clamped. A missing value
    // and an empty one get different messages. A bad option after --help still ends in UsageError,
    // while --help after --version or --check wins. '--checks' must not pass as a longer spelling
    // of --check.
    const Case cases[] = {
        {{}, A::Render, false, 0, "", ""},
        {{"--batch"}, A::Render, true, 0, "", ""},
        {{"--batch", "--first-frame", "12", "-C", "dir"}, A::Render, true, 12, "dir", ""},
        {{"--first-frame=-3"}, A::Render, false, -3, "", ""},
        {{"--first-frame", "+4", "--first-frame", "5"}, A::Render, false, 5, "", ""},
        {{"--help"}, A::Help, false, 0, "", ""},
        {{"--batch", "--version"}, A::Version, true, 0, "", ""},
        {{"--version", "--help"}, A::Help, false, 0, "", ""},
        {{"--first-frame", "abc"},
         A::UsageError,
         false,
         0,
         "",
         "first frame is not an integer: 'abc'"},
        {{"--first-frame", "1.5"},
         A::UsageError,
         false,
         0,
         "",
         "first frame is not an integer: '1.5'"},
        {{"--first-frame=99999999999"},
         A::UsageError,
         false,
         0,
         "",
         "first frame is not an integer: '99999999999'"},
        {{"--first-frame", ""}, A::UsageError, false, 0, "", "first frame is not an integer: ''"},
        {{"--first-frame"},
         A::UsageError,
         false,
         0,
         "",
         "option --first-frame needs a frame number"},
        {{"-C"}, A::UsageError, false, 0, "", "option -C needs a directory"},
        {{"--window"}, A::UsageError, false, 0, "", "unknown option '--window'"},
        {{"--help", "-x"}, A::UsageError, false, 0, "", "unknown option '-x'"},
        {{"--check"}, A::Check, false, 0, "", ""},
        {{"-C", "dir", "--check"}, A::Check, false, 0, "dir", ""},
        {{"--check", "--help"}, A::Help, false, 0, "", ""},
        {{"--check", "--checks"}, A::UsageError, false, 0, "", "unknown option '--checks'"},
    };
    for (const Case &c : cases) {
        // The checks below are the same lines for every row, so the trace is what tells which row
        // failed.
        SCOPED_TRACE(JoinedArguments(c.args));
        const TCommandLine line = ParseArguments(c.args);
        EXPECT_EQ(line.action, c.action);
        // Compared for accepted rows as well: a usable command line must leave the error empty.
        EXPECT_EQ(line.error, c.error);
        if (c.action != A::UsageError) {
            EXPECT_EQ(line.batch, c.batch);
            EXPECT_EQ(line.job.firstFrame, c.firstFrame);
            EXPECT_EQ(line.directory, c.directory);
        }
    }
}

// Zero threads is what a line without the option gives. As '0' is refused when typed, an accepted
// line with 0 can only mean that no count was asked for.
TEST(CommandLine, Threads) {
    struct Case {
        std::vector<const char *> args;
        int threads;       // when accepted
        const char *error; // null when accepted
    };
    const Case cases[] = {
        {{}, 0, nullptr},
        {{"--threads", "3"}, 3, nullptr},
        {{"--threads=1", "--threads", "16"}, 16, nullptr},
        {{"--threads", "0"}, 0, "thread count is not a positive integer: '0'"},
        {{"--threads=-2"}, 0, "thread count is not a positive integer: '-2'"},
        {{"--threads", "two"}, 0, "thread count is not a positive integer: 'two'"},
        {{"--threads"}, 0, "option --threads needs a thread count"},
    };
    for (const Case &c : cases) {
        // Calling back() on an empty vector is undefined, so the row without arguments needs a
        // label of its own.
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.back());
        const TCommandLine line = ParseArguments(c.args);
        // The null test has to come first: comparing a std::string with a null const char pointer
        // is undefined.
        if (c.error) {
            EXPECT_EQ(line.action, TCommandLine::TAction::UsageError);
            EXPECT_EQ(line.error, c.error);
        } else {
            EXPECT_EQ(line.action, TCommandLine::TAction::Render);
            EXPECT_EQ(line.job.threads, c.threads);
        }
    }
}

TEST(CommandLine, DraftSettingsQuietAndTheScene) {
    struct Case {
        std::vector<const char *> args;
        // Zero can stand for "not given" because the parser refuses a zero width, height or
        // distribution, so no accepted row could mean it literally.
        int width, height; // 0: no resolution given
        int distribution;  // 0: none given
        bool quiet;
        const char *path;
    };
    // A repeated --resolution replaces the whole pair: 1,1 and then 2,3 gives 2 by 3. The '--' row
    // shows how a scene whose name starts with '-' can be given.
    const Case cases[] = {
        {{}, 0, 0, 0, false, ""},
        {{"--resolution", "160,120", "--distribution", "1"}, 160, 120, 1, false, ""},
        {{"--resolution=8,+6", "--distribution=3", "--quiet"}, 8, 6, 3, true, ""},
        {{"--resolution", "1,1", "--resolution", "2,3"}, 2, 3, 0, false, ""},
        {{"--batch", "scenes/draft.scn", "--quiet"}, 0, 0, 0, true, "scenes/draft.scn"},
        {{"--", "-odd.scn"}, 0, 0, 0, false, "-odd.scn"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(JoinedArguments(c.args));
        const TCommandLine line = ParseArguments(c.args);
        EXPECT_EQ(line.action, TCommandLine::TAction::Render);
        const TSettingOverrides &o = line.job.overrides;
        EXPECT_EQ(o.resolution.has_value(), c.width != 0);
        // EXPECT_EQ goes on after a failure, so this test keeps a missing resolution from being
        // dereferenced.
        if (o.resolution) {
            EXPECT_EQ(o.resolution->width, c.width);
            EXPECT_EQ(o.resolution->height, c.height);
        }
        EXPECT_EQ(o.distribution.value_or(0), c.distribution);
        EXPECT_EQ(line.quiet, c.quiet);
        EXPECT_EQ(line.path, c.path);
    }
}

TEST(CommandLine, BadDraftValuesAndScenes) {
    struct Case {
        std::vector<const char *> args;
        const char *error;
    };
    // The sample limit is 2^40 = 1099511627776 for a whole frame. 1048576 is 2^20, whose square is
    // exactly the limit, so 1048577 is the first value over it even for one pixel. At 1000*1000
    // pixels, 1048 gives 1098304000000 samples and still fits, while 1049 gives 1100401000000 and
    // does not. In that row the resolution comes after the distribution, so the product can be
    // judged only once both options are read. An empty scene argument is refused, though leaving
    // the scene out is fine.
    const Case cases[] = {
        {{"--resolution"}, "option --resolution needs a width and a height"},
        {{"--resolution", "640x480"}, "resolution is not two positive integers W,H: '640x480'"},
        {{"--resolution", "640,"}, "resolution is not two positive integers W,H: '640,'"},
        {{"--resolution", "0,480"}, "resolution is not two positive integers W,H: '0,480'"},
        {{"--resolution", "1,2,3"}, "resolution is not two positive integers W,H: '1,2,3'"},
        {{"--resolution=100000,100000"},
         "resolution is too large for a frame file: '100000,100000'"},
        {{"--distribution"}, "option --distribution needs a number of samples"},
        {{"--distribution", "0"}, "distribution is not a positive integer: '0'"},
        {{"--distribution", "1.5"}, "distribution is not a positive integer: '1.5'"},
        // No frame of these samples could finish, whatever the script's
        // resolution: one pixel of them passes 2^40 samples.
        {{"--distribution", "1048577"},
         "distribution is too large: '1048577' (1048577*1048577 samples in each of 1*1 pixels "
         "make more than 2^40 samples, a frame that would never finish)"},
        {{"--distribution", "2147483647"},
         "distribution is too large: '2147483647' (2147483647*2147483647 samples in each of 1*1 "
         "pixels make more than 2^40 samples, a frame that would never finish)"},
        {{"--distribution=1049", "--resolution=1000,1000"},
         "distribution is too large: '1049' (1049*1049 samples in each of 1000*1000 pixels make "
         "more than 2^40 samples, a frame that would never finish)"},
        {{"--quiet=yes"}, "unknown option '--quiet=yes'"},
        {{"one", "two"}, "more than one scene: 'one' and 'two'"},
        {{""}, "the scene path is empty"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(JoinedArguments(c.args));
        const TCommandLine line = ParseArguments(c.args);
        EXPECT_EQ(line.action, TCommandLine::TAction::UsageError);
        EXPECT_EQ(line.error, c.error);
    }
}

TEST(CommandLine, OutputResumeAndProgress) {
    const std::string allowed =
        " (allowed: one integer conversion such as %03d, and %% for a percent sign)";
    // One pattern exactly at the limit and one a character over it. The table keeps their c_str()
    // pointers, so both strings must be declared before it and stay unchanged while it is used.
    const std::string longest(MaxFilenameLength, 'a');
    const std::string tooLong = longest + "b";
    struct Case {
        std::vector<const char *> args;
        std::optional<std::string> output; // the pattern in place of filename
        bool resume, progress;
        std::string error; // empty: accepted
    };
    // Accepted patterns are stored as typed: '100%%_%x' keeps both percent signs, as nothing is
    // expanded yet. The length of the expanded name counts too: 'f%0300d.bmp' has only 11
    // characters, but gives at least 1 + 300 + 4 = 305, above the 255 allowed.
    const Case cases[] = {
        {{}, std::nullopt, false, false, ""},
        {{"--output", "drafts/f%03d.png"}, "drafts/f%03d.png", false, false, ""},
        {{"--output=a.bmp", "--output", "b%d.bmp"}, "b%d.bmp", false, false, ""},
        {{"--output", "100%%_%x"}, "100%%_%x", false, false, ""},
        {{"--resume", "--progress", "--batch"}, std::nullopt, true, true, ""},
        {{"--output", longest.c_str()}, longest, false, false, ""},
        {{"--output"}, std::nullopt, false, false, "option --output needs a file name pattern"},
        {{"--output="}, std::nullopt, false, false, "option --output needs a file name pattern"},
        // The script's rules, refused with the render's own message.
        {{"--output", "f%s.png"},
         std::nullopt,
         false,
         false,
         "Wrong filename pattern: f%s.png" + allowed},
        {{"--output", "%d_%d.bmp"},
         std::nullopt,
         false,
         false,
         "Wrong filename pattern: %d_%d.bmp" + allowed},
        {{"--output", "f%0300d.bmp"},
         std::nullopt,
         false,
         false,
         "Frame file name longer than 255 characters from filename pattern: f%0300d.bmp"},
        {{"--output", tooLong.c_str()},
         std::nullopt,
         false,
         false,
         "output pattern is longer than 199 characters: '" + tooLong + "'"},
        {{"--resume=yes"}, std::nullopt, false, false, "unknown option '--resume=yes'"},
        {{"--progress=1"}, std::nullopt, false, false, "unknown option '--progress=1'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(JoinedArguments(c.args));
        const TCommandLine line = ParseArguments(c.args);
        EXPECT_EQ(line.error, c.error);
        if (!c.error.empty()) {
            EXPECT_EQ(line.action, TCommandLine::TAction::UsageError);
            // A refused line has nothing more to compare; its output, resume and progress entries
            // are fillers.
            continue;
        }
        // Both sides are optionals, so an absent pattern equals only an absent one, and an empty
        // string in its place would fail.
        EXPECT_EQ(line.job.overrides.filename, c.output);
        EXPECT_EQ(line.job.resume, c.resume);
        EXPECT_EQ(line.progress, c.progress);
    }
}

TEST(CommandLine, Region) {
    struct Case {
        std::vector<const char *> args;
        TFrameRegion region; // when accepted
        const char *error;   // null when accepted
    };
    // X1 and Y1 lie just outside the region: 5,7,6,8 is 6-5 = 1 by 8-7 = 1, a single pixel, while
    // 5,0,5,4 has no width and is refused. A repeated option replaces all four numbers.
    const Case cases[] = {
        {{"--region", "0,0,320,240"}, {0, 0, 320, 240}, nullptr},
        {{"--region=5,7,6,8", "--resolution", "10,9"}, {5, 7, 6, 8}, nullptr},
        {{"--region", "1,1,2,2", "--region", "3,0,9,1"}, {3, 0, 9, 1}, nullptr},
        {{"--region"}, {}, "option --region needs a region X0,Y0,X1,Y1"},
        {{"--region", "0,0,320"}, {}, "region is not four whole numbers X0,Y0,X1,Y1: '0,0,320'"},
        {{"--region", "0,0,1,1,"}, {}, "region is not four whole numbers X0,Y0,X1,Y1: '0,0,1,1,'"},
        {{"--region", "-1,0,1,1"}, {}, "region is not four whole numbers X0,Y0,X1,Y1: '-1,0,1,1'"},
        {{"--region", "a,b,c,d"}, {}, "region is not four whole numbers X0,Y0,X1,Y1: 'a,b,c,d'"},
        {{"--region", "0 0 1 1"}, {}, "region is not four whole numbers X0,Y0,X1,Y1: '0 0 1 1'"},
        {{"--region", "5,0,5,4"},
         {},
         "region holds no pixel (X1 must be above X0, Y1 above Y0): '5,0,5,4'"},
        {{"--region", "0,4,5,2"},
         {},
         "region holds no pixel (X1 must be above X0, Y1 above Y0): '0,4,5,2'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(JoinedArguments(c.args));
        const TCommandLine line = ParseArguments(c.args);
        if (c.error) {
            EXPECT_EQ(line.action, TCommandLine::TAction::UsageError);
            EXPECT_EQ(line.error, c.error);
        } else {
            EXPECT_EQ(line.action, TCommandLine::TAction::Render);
            // ASSERT leaves the test at once, since the next line would dereference an empty
            // optional.
            ASSERT_TRUE(line.job.region.has_value());
            EXPECT_EQ(*line.job.region, c.region);
        }
    }
    // Without the option the region stays absent, which is different from a region of zeros.
    EXPECT_FALSE(ParseArguments({"--batch"}).job.region.has_value());
    EXPECT_NE(UsageText().find("[--region X0,Y0,X1,Y1]"), std::string::npos);
    EXPECT_NE(UsageText().find("zym3d [-C DIR] --join OUT TILE..."), std::string::npos);
}

TEST(CommandLine, Join) {
    using A = TCommandLine::TAction;
    struct Case {
        std::vector<const char *> args;
        A action;
        const char *output;
        std::vector<std::string> tiles;
        const char *error;
    };
    const std::string needs =
        "option --join needs the frame's file and its tiles: --join OUT TILE...";
    // Only -C may come before --join in a line that joins. After it, even '--threads' and '-C' are
    // tile names, so -C has no effect there. The --help row still fills in the output and tiles,
    // although Help wins as the action. One tile is enough, none is an error.
    const Case cases[] = {
        {{"--join", "f.png", "a", "b"}, A::Join, "f.png", {"a", "b"}, ""},
        {{"-C", "dir", "--join", "f.png", "a"}, A::Join, "f.png", {"a"}, ""},
        // After --join every argument is a file's name.
        {{"--join", "f.png", "--threads", "-C"}, A::Join, "f.png", {"--threads", "-C"}, ""},
        {{"--help", "--join", "f.png", "a"}, A::Help, "f.png", {"a"}, ""},
        {{"--join"}, A::UsageError, "", {}, needs.c_str()},
        {{"--join", "f.png"}, A::UsageError, "", {}, needs.c_str()},
        {{"--batch", "--join", "f.png", "a"},
         A::UsageError,
         "",
         {},
         "--join takes no other option but -C: '--batch'"},
        {{"scene", "--join", "f.png", "a"},
         A::UsageError,
         "",
         {},
         "--join takes no other option but -C: 'scene'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(JoinedArguments(c.args));
        const TCommandLine line = ParseArguments(c.args);
        EXPECT_EQ(line.action, c.action);
        EXPECT_EQ(line.error, c.error);
        if (c.action != A::UsageError) {
            EXPECT_EQ(line.joinOutput, c.output);
            EXPECT_EQ(line.joinTiles, c.tiles);
        }
    }
}

TEST(CommandLine, ScenePlace) {
    // The random number keeps test runs that share the temporary directory from using the same
    // folder.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("zym3d-scene-place-" + std::to_string(std::random_device{}()));
    // The folder has to exist before the cases run: the path 'shots' has no trailing '/', so only
    // its presence on disk makes it a scene folder instead of a script's name.
    std::filesystem::create_directories(folder / "shots");
    const std::string shots = (folder / "shots").string();
    struct Case {
        std::string path, folder, script;
    };
    // A path that is no folder is split at its last '/': 'scenes/draft.scn' gives 'scenes' and
    // 'draft.scn'. For '/draft.scn' the folder must be '/', because an empty one would mean
    // staying in the current folder. 'missing/' keeps its final slash.
    const Case cases[] = {
        {"", "", "scene.scn"},
        {"draft.scn", "", "draft.scn"},
        {"scenes/draft.scn", "scenes", "draft.scn"},
        {shots, shots, "scene.scn"},
        {shots + "/take2", shots, "take2"}, // not there: a script of that name
        {"missing/", "missing/", "scene.scn"},
        {"/draft.scn", "/", "draft.scn"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const TScenePlace place = ScenePlace(c.path);
        EXPECT_EQ(place.folder, c.folder);
        EXPECT_EQ(place.script, c.script);
    }
    // The loop uses EXPECT, which does not leave the test, so a failed row still reaches this
    // removal.
    std::filesystem::remove_all(folder);
}

TEST(CommandLine, WritesOutsideTheSceneFolder) {
    struct Case {
        std::vector<const char *> args;
        TCommandLine::TAction action;
        bool writesOutside;
    };
    // Writing outside is off unless asked for, and the permission must reach the job for --check
    // as well as for a render.
    const Case cases[] = {
        {{}, TCommandLine::TAction::Render, false},
        {{"--allow-writes-outside"}, TCommandLine::TAction::Render, true},
        {{"--check", "--allow-writes-outside", "scene"}, TCommandLine::TAction::Check, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(JoinedArguments(c.args));
        const TCommandLine line = ParseArguments(c.args);
        EXPECT_EQ(line.action, c.action);
        EXPECT_EQ(line.job.overrides.writesOutside, c.writesOutside);
    }
}
