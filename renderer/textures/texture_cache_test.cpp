/*
 * Loads two real files and one missing path through a single cache, deletes one file, asks again,
 * and compares the shared pointers and the recorded log lines.
 */
#include "renderer/textures/texture_cache.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "renderer/base/recording_sinks.h"
#include "renderer/textures/texture_test_bmp.h"

TEST(TextureCache, OneImagePerFileNameAndItsLineEveryTime) {
    const TTempFile red(EncodeBmp(CodedImage(3, 2)));
    const TTempFile blue(EncodeBmp(CodedImage(1, 1)));
    const std::string missing = red.path + ".missing.bmp";
    // Set up before the first load, since all five requests must appear in the comparison at the
    // end.
    TRecordingSinks sinks;
    TTextureCache cache;
    const auto first = cache.Load(red.path);
    const auto other = cache.Load(blue.path);
    const auto failed = cache.Load(missing);
    // The file is gone: a second request must not open it again.
    std::remove(red.path.c_str());
    const auto again = cache.Load(red.path);
    const auto failedAgain = cache.Load(missing);

    // Compares pointers, not pixels: a second object with equal contents would not pass.
    EXPECT_EQ(again, first);
    EXPECT_FALSE(again->Failed());
    // The last column of the upper row, still answered from memory after the file was removed.
    EXPECT_EQ(again->Texel(2, 1), Rgb(2, 1, 0));
    EXPECT_NE(other, first);
    EXPECT_EQ(failedAgain, failed);
    EXPECT_TRUE(failed->Failed());
    // Each request logs what a load of its own would have logged.
    const std::string loaded = "Loaded texture " + red.path + ", 3x2, 24-bit";
    const std::string fault = "Fault to load texture " + missing;
    EXPECT_EQ(sinks.lines,
              (std::vector<std::string>{loaded, "Loaded texture " + blue.path + ", 1x1, 24-bit",
                                        fault, loaded, fault}));
}
