#include "renderer/app/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

TEST(CommandLine, Parse) {
    using A = TCommandLine::TAction;
    struct Case {
        std::vector<const char *> args;
        A action;
        bool batch;
        int firstFrame;
        const char *directory;
        const char *error;
    };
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
        {{"--help", "scene.scn"}, A::UsageError, false, 0, "", "unknown option 'scene.scn'"},
    };
    for (const Case &c : cases) {
        std::vector<const char *> argv = {"zym3d"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string joined;
        for (const char *a : c.args)
            joined += std::string(" ") + a;
        SCOPED_TRACE(joined);
        const TCommandLine line = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(line.action, c.action);
        EXPECT_EQ(line.error, c.error);
        if (c.action != A::UsageError) {
            EXPECT_EQ(line.batch, c.batch);
            EXPECT_EQ(line.firstFrame, c.firstFrame);
            EXPECT_EQ(line.directory, c.directory);
        }
    }
}

TEST(CommandLine, LastFrameAndJitterStart) {
    struct Case {
        std::vector<const char *> args;
        std::optional<int> lastFrame;
        bool jitterFromStart;
        const char *error;
    };
    const Case cases[] = {
        {{}, std::nullopt, false, ""},
        {{"--last-frame", "7"}, 7, false, ""},
        {{"--last-frame=-2", "--jitter-from-start"}, -2, true, ""},
        {{"--first-frame", "4", "--last-frame", "9", "--last-frame", "5"}, 5, false, ""},
        {{"--jitter-from-start", "--batch"}, std::nullopt, true, ""},
        {{"--last-frame"}, std::nullopt, false, "option --last-frame needs a frame number"},
        {{"--last-frame", "x7"}, std::nullopt, false, "last frame is not an integer: 'x7'"},
        {{"--last-frame="}, std::nullopt, false, "last frame is not an integer: ''"},
        {{"--jitter-from-start=1"}, std::nullopt, false, "unknown option '--jitter-from-start=1'"},
    };
    for (const Case &c : cases) {
        std::vector<const char *> argv = {"zym3d"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string joined;
        for (const char *a : c.args)
            joined += std::string(" ") + a;
        SCOPED_TRACE(joined);
        const TCommandLine line = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(line.error, c.error);
        if (*c.error == '\0') {
            EXPECT_EQ(line.action, TCommandLine::TAction::Render);
            EXPECT_EQ(line.lastFrame, c.lastFrame);
            EXPECT_EQ(line.jitterFromStart, c.jitterFromStart);
        }
    }
}

TEST(CommandLine, UsageTextNamesTheFrameRangeOptions) {
    const std::string text = UsageText();
    for (const char *option : {"--first-frame N", "--last-frame M", "--jitter-from-start"}) {
        SCOPED_TRACE(option);
        EXPECT_NE(text.find(option), std::string::npos);
    }
}
