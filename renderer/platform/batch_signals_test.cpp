#include "renderer/platform/batch_signals.h"

#include <gtest/gtest.h>

#include <signal.h>

// Each case ends a child process by the signal, as a farm's scheduler or the
// keyboard would, and reads what it said on standard error.
TEST(BatchSignals, AnInterruptSaysWhereTheRunWasAndEndsWith128PlusTheSignal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char *name;
        bool terminal;
        int frame; // noted before the signal; -1: none
        int signal;
        const char *said; // all of standard error, as a regular expression
    };
    const Case cases[] = {
        {"a frame under way", false, 7, SIGTERM, "^zym3d: interrupted at frame 7\n$"},
        {"on a terminal: the progress line is ended first", true, 12, SIGINT,
         "^\nzym3d: interrupted at frame 12\n$"},
        {"before the first frame", false, -1, SIGHUP,
         "^zym3d: interrupted before the first frame\n$"},
        {"a large frame number", false, 2147483646, SIGINT,
         "^zym3d: interrupted at frame 2147483646\n$"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                SetUpBatchSignals(c.terminal);
                NoteFrameInProgress(c.frame);
                raise(c.signal);
            },
            testing::ExitedWithCode(128 + c.signal), c.said);
    }
}

TEST(BatchSignals, AnInterruptInsideAWriteStillEnds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The signal lands while a write of the sinks is under way on the
    // handler's own thread, which can never finish it: the handler's wait
    // for it is bounded, and its line still comes.
    EXPECT_EXIT(
        {
            SetUpBatchSignals(false);
            NoteFrameInProgress(3);
            if (BeginOutput())
                raise(SIGTERM);
        },
        testing::ExitedWithCode(128 + SIGTERM), "^zym3d: interrupted at frame 3\n$");
}
