#include "renderer/platform/thread_stacks.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

// The stack the calling thread has reserved, in bytes; 0 when it cannot be
// told.
std::size_t OwnStackBytes() {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0)
        return 0;
    std::size_t bytes = 0;
    if (pthread_attr_getstacksize(&attributes, &bytes) != 0)
        bytes = 0;
    pthread_attr_destroy(&attributes);
    return bytes;
}

} // namespace

TEST(ThreadStacks, ThreadsStartedAfterwardsReserveTheSetStack) {
    // In a child process of its own: the setting holds for the whole process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            SetThreadStacks();
            std::size_t bytes = 0;
            std::thread([&bytes] { bytes = OwnStackBytes(); }).join();
            std::fprintf(stderr, "stack of %zu bytes", bytes);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "^stack of " + std::to_string(ThreadStackBytes) + " bytes$");
}
