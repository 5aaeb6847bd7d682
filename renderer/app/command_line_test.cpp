#include "renderer/app/command_line.h"
#include "renderer/app/command_line_test_support.h"

#include <gtest/gtest.h>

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
        {{"--check"}, A::Check, false, 0, "", ""},
        {{"-C", "dir", "--check"}, A::Check, false, 0, "dir", ""},
        {{"--check", "--help"}, A::Help, false, 0, "", ""},
        {{"--check", "--checks"}, A::UsageError, false, 0, "", "unknown option '--checks'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(JoinedArguments(c.args));
        const TCommandLine line = ParseArguments(c.args);
        EXPECT_EQ(line.action, c.action);
        EXPECT_EQ(line.error, c.error);
        if (c.action != A::UsageError) {
            EXPECT_EQ(line.batch, c.batch);
            EXPECT_EQ(line.job.firstFrame, c.firstFrame);
            EXPECT_EQ(line.directory, c.directory);
        }
    }
}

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
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.back());
        const TCommandLine line = ParseArguments(c.args);
        if (c.error) {
            EXPECT_EQ(line.action, TCommandLine::TAction::UsageError);
            EXPECT_EQ(line.error, c.error);
        } else {
            EXPECT_EQ(line.action, TCommandLine::TAction::Render);
            EXPECT_EQ(line.job.threads, c.threads);
        }
    }
}
