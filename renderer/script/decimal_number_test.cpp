/*
 * Compares converted texts with the compiler's own literals, then runs a table of texts through
 * both the prefix reader and the whole-text check.
 */
#include "renderer/script/decimal_number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

TEST(DecimalNumber, ExactDecimalConversion) {
    // The conversion rounds correctly, as the C library's does: these are
    // the doubles nearest to the texts.
    EXPECT_EQ(DecimalPrefixValue("0.1"), 0.1);
    EXPECT_EQ(DecimalPrefixValue("0.7"), 0.7);
    // Below the smallest normal double, about 2.2e-308: a subnormal must come back, not 0.
    EXPECT_EQ(DecimalPrefixValue("1e-310"), 1e-310);
    EXPECT_EQ(DecimalPrefixValue("123456789012345678901234567890"),
              123456789012345678901234567890.0);
}

TEST(DecimalNumber, HowMuchOfTheTextIsTheNumber) {
    struct Case {
        const char *text;
        double value;
        size_t length;
        bool wholly;
    };
    // In " 7\t" the length 2 counts the leading space but not the tab, which still leaves the text
    // wholly a number.
    const Case cases[] = {
        {"1.5", 1.5, 3, true},  {"1.5m", 1.5, 3, false}, {"twenty", 0.0, 0, false},
        {"0,1", 0.0, 1, false}, {" 7\t", 7.0, 2, true},  {"-2.5e1", -25.0, 6, true},
        {"3e", 3.0, 1, false},  {"+.5", 0.5, 3, true},   {"-", 0.0, 0, false},
        {"", 0.0, 0, false},    {"0x10", 0.0, 1, false}, {"1e999", HUGE_VAL, 5, true},
    };
    for (const Case &c : cases) {
        // The rows share the same expectations, so a failure needs the text to tell which row it
        // was.
        SCOPED_TRACE(c.text);
        const TDecimalPrefix prefix = ReadDecimalPrefix(c.text);
        EXPECT_EQ(prefix.value, c.value);
        EXPECT_EQ(prefix.length, c.length);
        EXPECT_EQ(WhollyDecimal(c.text), c.wholly);
    }
}
