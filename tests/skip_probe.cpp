// Tests that only skip, each as GTEST_SKIP words it, for the test of
// scripts/run-ctest.sh's summary (tests/run_ctest_test.sh). Not part of the
// suite: their skips would be listed in every run.

#include <gtest/gtest.h>

TEST(Probe, SkipsWithAReason) {
    GTEST_SKIP() << "no pseudo-terminal can be opened here (No such device)";
}

TEST(Probe, SkipsWithAReasonOfTwoLines) {
    SCOPED_TRACE("free bytes: 0"); // printed after the message
    GTEST_SKIP() << "cannot mount a tmpfs\n(Operation not permitted)";
}

TEST(Probe, SkipsWithoutAReason) {
    GTEST_SKIP();
}
