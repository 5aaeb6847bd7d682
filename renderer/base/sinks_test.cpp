#include "renderer/base/sinks.h"

#include <gtest/gtest.h>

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

TEST(Sinks, FormatKeepsLongTexts) {
    const std::string name(500, 'n');
    EXPECT_EQ(Format("Fatal error: section %s not found", name.c_str()),
              "Fatal error: section " + name + " not found");
}
