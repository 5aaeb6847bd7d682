/*
 * Pins the first two draws to states worked out by hand, and checks that skipping ahead ends in
 * the same state as drawing step by step.
 */
#include "renderer/render/jitter.h"

#include <gtest/gtest.h>

TEST(Jitter, FirstDrawsFromStateOne) {
    TJitter j;
    // s1 = 22695478, s2 = 22695478·22695477 + 1 mod 2^32.
    EXPECT_EQ(j.Draw(), static_cast<int>((22695478u >> 16) & 0x7FFF));
    const uint32_t s2 = 22695478u * 22695477u + 1u;
    EXPECT_EQ(j.Draw(), static_cast<int>((s2 >> 16) & 0x7FFF));
}

TEST(Jitter, SkipEqualsThatManyDraws) {
    for (uint64_t n : {0ull, 1ull, 2ull, 7ull, 1000ull, 123457ull}) {
        SCOPED_TRACE(n);
        TJitter a, b;
        for (uint64_t i = 0; i < n; ++i)
            a.Draw();
        // For 7, binary 111, three doubling rounds replace seven steps; 0 runs none and keeps
        // state 1.
        b.Skip(n);
        EXPECT_EQ(a.State(), b.State());
    }
}
