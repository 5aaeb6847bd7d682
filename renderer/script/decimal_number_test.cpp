#include "renderer/script/decimal_number.h"

#include <gtest/gtest.h>

TEST(DecimalNumber, ExactDecimalConversion) {
    // The conversion rounds correctly, as the C library's does: these are
    // the doubles nearest to the texts.
    EXPECT_EQ(DecimalPrefixValue("0.1"), 0.1);
    EXPECT_EQ(DecimalPrefixValue("0.7"), 0.7);
    EXPECT_EQ(DecimalPrefixValue("1e-310"), 1e-310);
    EXPECT_EQ(DecimalPrefixValue("123456789012345678901234567890"),
              123456789012345678901234567890.0);
}
