#include "renderer/base/sinks.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "renderer/base/recording_sinks.h"

TEST(Sinks, IndentNeverGoesBelowZero) {
    TRecordingSinks sinks;
    Indent(-4);
    EXPECT_EQ(LogIndent(), 0);
    Indent(8);
    Log("deep");
    Indent(-4);
    Log("less");
    Indent(-40);
    Log("none");
    EXPECT_EQ(sinks.lines, (std::vector<std::string>{"        deep", "    less", "none"}));
}

TEST(Sinks, IndentGuardLowersOnlyAfterANormalEnd) {
    TRecordingSinks sinks;
    {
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
        throw std::runtime_error("failed");
    } catch (const std::runtime_error &) {
        EXPECT_EQ(LogIndent(), 8);
    }
    Indent(-LogIndent());

    // A whole step taken while another exception unwinds (in a destructor)
    // ends normally.
    struct TStepOnUnwind {
        ~TStepOnUnwind() {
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
    const std::string name(500, 'n');
    EXPECT_EQ(Format("Fatal error: section %s not found", name.c_str()),
              "Fatal error: section " + name + " not found");
}
