/*
 * Checks the log's indentation, the formatting, the path of detail lines and the copying of
 * TError. Most sink tests install a TRecordingSinks, which starts the indentation at 0 and puts
 * back the earlier back end and indentation at its end, so that tests sharing these globals don't
 * disturb one another.
 */
#include "renderer/base/sinks.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "renderer/base/error.h"
#include "renderer/base/recording_sinks.h"

TEST(Sinks, IndentNeverGoesBelowZero) {
    TRecordingSinks sinks;
    Indent(-4);
    EXPECT_EQ(LogIndent(), 0);
    Indent(8);
    Log("deep");
    Indent(-4);
    Log("less");
    // The indentation runs 0, 8, 4 and then 0 again, as 4 - 40 is cut off at 0.
    Indent(-40);
    Log("none");
    EXPECT_EQ(sinks.lines, (std::vector<std::string>{"        deep", "    less", "none"}));
}

TEST(Sinks, IndentGuardLowersOnlyAfterANormalEnd) {
    TRecordingSinks sinks;
    {
        // The default delta is 4, so the nested guard brings the indentation to 8 and its end
        // returns it to 4.
        const TIndentGuard outer;
        Log("step");
        {
            const TIndentGuard inner;
            Log("nested");
        }
        Log("step again");
    }
    Log("after");
    EXPECT_EQ(sinks.lines,
              (std::vector<std::string>{"    step", "        nested", "    step again", "after"}));

    // A step ended by an exception keeps the indentation it had there.
    try {
        const TIndentGuard outer;
        const TIndentGuard inner;
        // Both guards are destroyed with one more exception in flight than when they were made, so
        // neither lowers its 4 and 8 remains in the handler.
        throw std::runtime_error("failed");
    } catch (const std::runtime_error &) {
        EXPECT_EQ(LogIndent(), 8);
    }
    // Clears the 8 left behind, since the next part expects to start and end at 0.
    Indent(-LogIndent());

    // A whole step taken while another exception unwinds (in a destructor)
    // ends normally.
    struct TStepOnUnwind {
        ~TStepOnUnwind() {
            // This guard sees one exception in flight both when made and when destroyed; the equal
            // counts make it lower the indentation from 4 back to 0.
            const TIndentGuard step;
            Log("cleaning up");
        }
    };
    try {
        const TStepOnUnwind cleanUp;
        throw std::runtime_error("failed");
    } catch (const std::runtime_error &) {
        EXPECT_EQ(LogIndent(), 0);
    }
    EXPECT_EQ(sinks.lines.back(), "    cleaning up");
}

TEST(Sinks, FormatKeepsLongTexts) {
    // Long enough to show that the text is sized by measuring and not cut at a small fixed buffer.
    const std::string name(500, 'n');
    EXPECT_EQ(Format("Fatal error: section %s not found", name.c_str()),
              "Fatal error: section " + name + " not found");
}

TEST(Sinks, DetailLinesStandApartAndUnindented) {
    TRecordingSinks sinks;
    Indent(4);
    Log("Script syntax error!");
    LogDetail("scene.scn:1:1: here");
    Indent(-4);
    EXPECT_EQ(sinks.lines, (std::vector<std::string>{"    Script syntax error!"}));
    EXPECT_EQ(sinks.details, (std::vector<std::string>{"scene.scn:1:1: here"}));
    // The combined list proves the order of the two calls, which the separate lists cannot show.
    EXPECT_EQ(sinks.calls, (std::vector<std::string>{"log:    Script syntax error!",
                                                     "detail:scene.scn:1:1: here"}));
}

TEST(Sinks, BackEndWithoutADetailPlaceShowsItInTheLog) {
    // Leaves DetailLine alone, so the default in TSinks passes the detail on to LogLine.
    struct TLogOnly : TSinks {
        void LogLine(const std::string &line) override { lines.push_back(line); }
        void SetProgressMax(int) override {}
        void SetProgressPosition(int) override {}
        void ShowPreview(const std::string &) override {}
        std::vector<std::string> lines;
    } sinks;
    SetSinks(&sinks);
    Log("Wrong parameter index!");
    LogDetail("scene.scn:3:1: 'color' in section [Surface0] has 2 values, but the 3rd is needed");
    // The back end is a local object that SetSinks does not own, so it must be taken out before it
    // goes out of scope.
    SetSinks(nullptr);
    EXPECT_EQ(sinks.lines, (std::vector<std::string>{"Wrong parameter index!",
                                                     "scene.scn:3:1: 'color' in section "
                                                     "[Surface0] has 2 values, but the 3rd is "
                                                     "needed"}));
}

TEST(Error, CarriesItsDetailThroughCopies) {
    const TError plain("Cannot open configuration file!");
    EXPECT_EQ(plain.Detail(), "");
    try {
        throw TError("Script syntax error!", "scene.scn:2:1: here");
    } catch (const TError &e) {
        // The copy shares the detail text through its shared_ptr, with no new string allocated.
        const TError copy = e;
        EXPECT_STREQ(copy.what(), "Script syntax error!");
        EXPECT_EQ(copy.Detail(), "scene.scn:2:1: here");
    }
    // An exception type whose copy could throw might end the program while it is being thrown or
    // caught by value.
    static_assert(std::is_nothrow_copy_constructible_v<TError>);
}
