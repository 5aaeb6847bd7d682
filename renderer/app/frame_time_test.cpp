/*
 * Checks tick subtraction and its text together, for plain, zero and wrapped counters.
 */
#include "renderer/app/frame_time.h"

#include <gtest/gtest.h>

TEST(FrameTime, RenderedInText) {
    struct Case {
        uint32_t start, end;
        const char *text;
    };
    // Unsigned subtraction wraps, so 0x100 - 0xFFFFFF00 gives 0x200, which is 512 ms. 60000 ms
    // stays 60s, as there is no minutes part.
    const Case cases[] = {
        {1000, 2234, "rendered in 1s234ms"},
        {0, 45, "rendered in 0s45ms"},
        {5, 60005, "rendered in 60s0ms"},
        {7, 12014, "rendered in 12s7ms"},
        {0, 0, "rendered in 0s0ms"},
        {0xFFFFFF00u, 0x00000100u, "rendered in 0s512ms"}, // across the wrap
        {0xFFFFFFFFu, 1233u, "rendered in 1s234ms"},       // across the wrap
        {0u, 0xFFFFFFFFu, "rendered in 4294967s295ms"},    // longest measurable
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(RenderedInText(ElapsedTicks(c.start, c.end)), c.text);
    }
}
