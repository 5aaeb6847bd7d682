/*
 * Checks the exact text TConsoleSinks puts on its output and error streams, with temporary files
 * standing in for them. Calls reach the sinks either directly or through free functions such as
 * Log and Indent once SetSinks has installed the object. Where the destructor's output matters,
 * the sinks live in an inner block, so a progress line is cleared before the files are read; the
 * files, which the sinks do not own, are declared outside and outlive them. Where times are shown,
 * a fake clock reads a variable or a constant, so the expected texts are exact.
 */
#include "renderer/app/console_sinks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

using TFile = std::unique_ptr<std::FILE, int (*)(std::FILE *)>;

// Rewinding is more than going back to the start: C requires a positioning call between writing a
// stream and reading it. `c` stays an int so that EOF differs from a byte of 0xFF.
std::string Contents(std::FILE *file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    for (int c = std::getc(file); c != EOF; c = std::getc(file))
        text.push_back(static_cast<char>(c));
    return text;
}

} // namespace

TEST(ConsoleSinks, OutputIsExactlyTheLog) {
    TFile out(std::tmpfile(), &std::fclose), err(std::tmpfile(), &std::fclose);
    {
        TConsoleSinks sinks(out.get(), err.get(), true);
        SetSinks(&sinks);
        Log("first");
        Indent(4);
        SetProgressFrame(3);
        SetProgressMax(10);
        SetProgressPosition(5);
        Log("nested");
        Indent(-4);
        ShowPreview("frame.bmp");
        // Uninstalled before the block ends, since the installed pointer would otherwise outlive
        // the sinks object.
        SetSinks(nullptr);
    }
    EXPECT_EQ(Contents(out.get()), "first\n    nested\n");
    const std::string bar = Contents(err.get());
    // No range was set, so the line has the frame but neither place nor times. 5 of 10 fills 10 of
    // the 20 cells.
    EXPECT_NE(bar.find("[##########..........] 50%  frame 3"), std::string::npos);
    EXPECT_EQ(bar.find("nested"), std::string::npos);
}

TEST(ConsoleSinks, NoBarWhenNotATerminal) {
    TFile out(std::tmpfile(), &std::fclose), err(std::tmpfile(), &std::fclose);
    {
        TConsoleSinks sinks(out.get(), err.get(), false);
        sinks.SetProgressMax(10);
        sinks.SetProgressPosition(3);
        sinks.LogLine("line");
    }
    EXPECT_EQ(Contents(out.get()), "line\n");
    EXPECT_EQ(Contents(err.get()), "");
}

TEST(ConsoleSinks, BarText) {
    struct Case {
        int max, position, frame;
        const char *text;
    };
    // Filled cells are cut down, not rounded: 1 of 3 is 6.67 cells and shows 6. A position past
    // the maximum counts as the maximum and a negative one as 0. A maximum of 0 shows 0%, and
    // frame -1 leaves the frame text out.
    const Case cases[] = {
        {0, 0, -1, "[....................] 0%"},
        {200, 0, 0, "[....................] 0%  frame 0"},
        {200, 100, 12, "[##########..........] 50%  frame 12"},
        {3, 1, 1, "[######..............] 33%  frame 1"},
        {200, 200, 2, "[####################] 100%  frame 2"},
        {200, 500, 2, "[####################] 100%  frame 2"},
        {200, -5, 2, "[....................] 0%  frame 2"},
    };
    TFile out(std::tmpfile(), &std::fclose), err(std::tmpfile(), &std::fclose);
    TConsoleSinks sinks(out.get(), err.get(), false);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        sinks.SetProgressFrame(c.frame);
        sinks.SetProgressMax(c.max);
        sinks.SetProgressPosition(c.position);
        EXPECT_EQ(sinks.BarText(), c.text);
    }
}

TEST(ConsoleSinks, DetailLinesGoToTheErrorStream) {
    TFile out(std::tmpfile(), &std::fclose), err(std::tmpfile(), &std::fclose);
    {
        TConsoleSinks sinks(out.get(), err.get(), false);
        SetSinks(&sinks);
        Indent(4);
        Log("Script syntax error!");
        LogDetail("scene.scn:2:18: expected ',' or the end of the line");
        Indent(-4);
        Log("Rendering completed.");
        SetSinks(nullptr);
    }
    EXPECT_EQ(Contents(out.get()), "    Script syntax error!\nRendering completed.\n");
    // As it is, without the log's indentation.
    EXPECT_EQ(Contents(err.get()), "scene.scn:2:18: expected ',' or the end of the line\n");
}

TEST(ConsoleSinks, DetailLineTakesTheBarAwayFirst) {
    TFile out(std::tmpfile(), &std::fclose), err(std::tmpfile(), &std::fclose);
    size_t barSize = 0;
    {
        TConsoleSinks sinks(out.get(), err.get(), true);
        sinks.SetProgressMax(10);
        sinks.SetProgressPosition(5);
        // Taken while the bar is on screen; without a range the text holds no times, so its length
        // is that of the line drawn.
        barSize = sinks.BarText().size();
        sinks.DetailLine("scene.scn:1:1: here");
    }
    const std::string text = Contents(err.get());
    const std::string blank = "\r" + std::string(barSize, ' ') + "\r";
    const size_t detail = text.find("scene.scn:1:1: here\n");
    ASSERT_NE(detail, std::string::npos) << text;
    // The bar was blanked right before, and nothing follows the line.
    EXPECT_EQ(text.compare(detail - blank.size(), blank.size(), blank), 0) << text;
    // DetailLine does not draw the bar again, and with nothing on screen the destructor has
    // nothing to clear, so the detail line ends the file.
    EXPECT_EQ(detail + std::string("scene.scn:1:1: here\n").size(), text.size()) << text;
}

TEST(ConsoleSinks, ProgressLineShowsThePlaceInTheRangeAndTheTimeLeft) {
    // The time left is the pace so far over the whole range: frames done
    // and the share of the frame under way.
    struct Case {
        const char *name;
        int first, last; // the range
        uint32_t start;  // clock when the range is set
        int frame, max, position;
        uint32_t now; // clock when the line is made
        const char *text;
    };
    // Time left is elapsed × frames to go / frames done, with the share of the current frame
    // counted as done. Frame 140 at 50% in 100 to 399 makes 40.5 frames in 81 s, or 2 s each; the
    // 259.5 to go take 519 s, shown as 8:39. With nothing done there is no pace and so no
    // estimate. Across the wrap, unsigned subtraction still gives 0x1000 - 0xFFFFF000 = 0x2000, or
    // 8192 ms.
    const Case cases[] = {
        {"nothing done yet: no estimate", 0, 9, 1000, 0, 100, 0, 6000,
         "[....................] 0%  frame 0, 1 of 10  0:05 elapsed"},
        {"a middle frame of a range that does not start at 0", 100, 399, 1000, 140, 200, 100, 82000,
         "[##########..........] 50%  frame 140, 41 of 300  1:21 elapsed, 8:39 left"},
        {"hours", 7, 7, 0, 7, 4, 1, 3600000,
         "[#####...............] 25%  frame 7, 1 of 1  1:00:00 elapsed, 3:00:00 left"},
        {"across a wrap of the counter", 0, 1, 0xFFFFF000u, 1, 10, 0, 0x1000u,
         "[....................] 0%  frame 1, 2 of 2  0:08 elapsed, 0:08 left"},
        {"a frame outside the range", 100, 399, 0, 500, 10, 5, 1000,
         "[##########..........] 50%  frame 500"},
        {"an empty range", 5, 4, 0, 5, 10, 5, 1000, "[##########..........] 50%  frame 5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t now = c.start;
        TFile out(std::tmpfile(), &std::fclose), err(std::tmpfile(), &std::fclose);
        TConsoleSinks sinks(out.get(), err.get(), false, false, [&] { return now; });
        // Reads the clock as the start of the range, so `now` must still hold `c.start` here; it
        // moves on only afterwards.
        sinks.SetProgressRange(c.first, c.last);
        sinks.SetProgressFrame(c.frame);
        sinks.SetProgressMax(c.max);
        sinks.SetProgressPosition(c.position);
        now = c.now;
        EXPECT_EQ(sinks.BarText(), c.text);
    }
}

TEST(ConsoleSinks, ALinePerFinishedFrameForALogFile) {
    // Frames 10 to 14: 10 and 11 kept, 12 and 13 rendered in 20 s each, 14
    // rendered too. The time left is the pace of the rendered frames over
    // those still to come.
    uint32_t now = 5000;
    TFile out(std::tmpfile(), &std::fclose), err(std::tmpfile(), &std::fclose);
    {
        TConsoleSinks sinks(out.get(), err.get(), false, false, [&] { return now; });
        sinks.SetFrameLines(true);
        SetSinks(&sinks);
        SetProgressRange(10, 14);
        // Kept frames count for the place but not for the pace. After frame 12 one rendered frame
        // took 20 s and two are to come: 3 of 5, 0:40 left. After frame 13 two took 40 s and one
        // is to come: 0:20 left.
        for (int frame = 10; frame <= 14; ++frame) {
            if (frame < 12) {
                SetProgressFrameKept(frame);
                continue;
            }
            SetProgressFrame(frame);
            SetProgressMax(100);
            SetProgressPosition(100);
            now += 20000;
            Log("rendered in 20s0ms");
            SetProgressFrameDone(frame);
        }
        // A frame outside the range has no place in it.
        SetProgressFrameDone(20);
        SetSinks(nullptr);
    }
    EXPECT_EQ(Contents(out.get()), "rendered in 20s0ms\nrendered in 20s0ms\nrendered in 20s0ms\n");
    EXPECT_EQ(Contents(err.get()), "frame 12 finished, 3 of 5, 0:20 elapsed, 0:40 left\n"
                                   "frame 13 finished, 4 of 5, 0:40 elapsed, 0:20 left\n"
                                   "frame 14 finished, 5 of 5, 1:00 elapsed, 0:00 left\n"
                                   "frame 20 finished\n");
}

TEST(ConsoleSinks, KeptFramesLeaveThePaceOfTheProgressLine) {
    // Five frames, the first two kept: half of the third after 10 s leaves
    // two and a half frames of 20 s each.
    uint32_t now = 0;
    TFile out(std::tmpfile(), &std::fclose), err(std::tmpfile(), &std::fclose);
    TConsoleSinks sinks(out.get(), err.get(), false, false, [&] { return now; });
    sinks.SetProgressRange(0, 4);
    sinks.SetProgressFrameKept(0);
    sinks.SetProgressFrameKept(1);
    // If it counted, three kept frames would be taken from the 2.5 passed, leaving fewer than none
    // to measure the pace by.
    sinks.SetProgressFrameKept(7); // outside the range: no frame of it
    sinks.SetProgressFrame(2);
    sinks.SetProgressMax(10);
    sinks.SetProgressPosition(5);
    now = 10000;
    EXPECT_EQ(sinks.BarText(),
              "[##########..........] 50%  frame 2, 3 of 5  0:10 elapsed, 0:50 left");
    // No line per frame unless asked for.
    sinks.SetProgressFrameDone(2);
    EXPECT_EQ(Contents(err.get()), "");
}

TEST(ConsoleSinks, QuietKeepsTheOutputEmptyAndShowsFailures) {
    TFile out(std::tmpfile(), &std::fclose), err(std::tmpfile(), &std::fclose);
    {
        // When quiet, LogError lines go to the error stream with their indentation kept, while
        // plain Log lines are dropped.
        TConsoleSinks sinks(out.get(), err.get(), false, true);
        SetSinks(&sinks);
        Log("Using configuration from scene.scn.");
        Indent(4);
        LogError("Mesh file mesh.zym: cannot open the file");
        Log("Rendering completed.");
        Indent(-4);
        SetSinks(nullptr);
    }
    EXPECT_EQ(Contents(out.get()), "");
    EXPECT_EQ(Contents(err.get()), "    Mesh file mesh.zym: cannot open the file\n");
}

TEST(ConsoleSinks, FailuresAreLogLinesWhenNotQuiet) {
    TFile out(std::tmpfile(), &std::fclose), err(std::tmpfile(), &std::fclose);
    {
        TConsoleSinks sinks(out.get(), err.get(), false);
        sinks.LogLine("first");
        sinks.LogErrorLine("Cannot write f.bmp: No space left on device");
    }
    EXPECT_EQ(Contents(out.get()), "first\nCannot write f.bmp: No space left on device\n");
    EXPECT_EQ(Contents(err.get()), "");
}

TEST(ConsoleSinks, ProgressLineFitsTheTerminalWidth) {
    TProgressParts parts;
    parts.done = 100;
    parts.total = 200;
    parts.frame = "frame 140";
    parts.place = "41 of 300";
    parts.elapsed = "1:21 elapsed";
    parts.left = "8:39 left";
    const std::string whole =
        "[##########..........] 50%  frame 140, 41 of 300  1:21 elapsed, 8:39 left";
    struct Case {
        int columns;
        std::string text;
    };
    // A line must be shorter than `columns`. The whole one has 73 characters, so it needs 74;
    // without the elapsed time it has 59 and needs 60. Once only bar and percent remain, the bar
    // gets columns - 8 cells, at most 20: one column stays free, and the brackets, the space and a
    // percent as long as "100%" take seven. So 27 columns give 19 cells although 20 would fit
    // beside "50%", and the bar keeps its width as the percent grows. Five cells, at 13 columns,
    // is the narrowest bar shown.
    const Case cases[] = {
        {0, whole},
        {-1, whole},
        {200, whole},
        {static_cast<int>(whole.size()) + 1, whole},
        {static_cast<int>(whole.size()),
         "[##########..........] 50%  frame 140, 41 of 300  8:39 left"},
        {60, "[##########..........] 50%  frame 140, 41 of 300  8:39 left"},
        {59, "[##########..........] 50%  frame 140  8:39 left"},
        {49, "[##########..........] 50%  frame 140  8:39 left"},
        {48, "[##########..........] 50%  frame 140"},
        {38, "[##########..........] 50%  frame 140"},
        {37, "[##########..........] 50%"},
        {28, "[##########..........] 50%"},
        {27, "[#########..........] 50%"},
        {26, "[#########.........] 50%"},
        {20, "[######......] 50%"},
        {13, "[##...] 50%"},
        {12, "50%"},
        {4, "50%"},
        {3, ""},
        {1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.columns);
        EXPECT_EQ(FitProgressLine(parts, c.columns), c.text);
    }
}

TEST(ConsoleSinks, ProgressLineWithoutATimeOrAFrame) {
    TProgressParts parts;
    parts.done = 3;
    parts.total = 3;
    EXPECT_EQ(FitProgressLine(parts, 0), "[####################] 100%");
    EXPECT_EQ(FitProgressLine(parts, 13), "[#####] 100%");
    // Four cells would be left for the bar, below the least of five, so it goes. The percent alone
    // needs one column more than its own length: "100%" fits in 5 but not in 4.
    EXPECT_EQ(FitProgressLine(parts, 12), "100%");
    EXPECT_EQ(FitProgressLine(parts, 5), "100%");
    EXPECT_EQ(FitProgressLine(parts, 4), "");
    parts.frame = "frame 2";
    parts.left = "0:01 left";
    EXPECT_EQ(FitProgressLine(parts, 0), "[####################] 100%  frame 2  0:01 left");
}

TEST(ConsoleSinks, ADrawFollowsTheWidthAndNeverBlanksPastIt) {
    // The terminal narrows from 80 to 30 columns between two values: the
    // second line is fitted to 30, and the blank over the end of the first
    // stops at the new width (a longer blank would wrap).
    TFile out(std::tmpfile(), &std::fclose), err(std::tmpfile(), &std::fclose);
    // Declared outside the block because the sinks read it through the lambda until their
    // destructor has run.
    int columns = 80;
    {
        // The clock stands at 0, so the time texts stay 0:00 and only the width and the position
        // change between draws.
        TConsoleSinks sinks(
            out.get(), err.get(), true, false, [] { return 0u; }, [&] { return columns; });
        sinks.SetProgressRange(0, 9);
        sinks.SetProgressFrame(4);
        sinks.SetProgressMax(10);
        sinks.SetProgressPosition(5);
        columns = 30;
        sinks.SetProgressPosition(6);
        columns = 0; // the destructor's clear: no width known, the whole line
    }
    const std::string times = "  frame 4, 5 of 10  0:00 elapsed, 0:00 left";
    const std::string second = "[############........] 60%";
    // The first lines have 69 characters, the second 26. Going from one to the other, the new text
    // is written, padded with 3 spaces to 29, one less than the width, and then written again so
    // that the cursor ends right behind it. The destructor then blanks just those 26 characters.
    EXPECT_EQ(Contents(err.get()), "\r[....................] 0%" + times +
                                       "\r[##########..........] 50%" + times + "\r" + second +
                                       std::string(29 - second.size(), ' ') + "\r" + second + "\r" +
                                       std::string(second.size(), ' ') + "\r");
}
