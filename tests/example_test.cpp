// The bundled example scenes rendered end to end by the real program.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/process_support.h"

namespace {

// The log with every frame time replaced by "T", which varies run to run.
std::string WithoutTimes(const std::string &log) {
    static const std::regex time("rendered in [0-9]+s[0-9]+ms");
    return std::regex_replace(log, time, "rendered in T");
}

void CopyExample(const TFolder &folder, const std::string &name) {
    for (const auto &entry : fs::directory_iterator(fs::path(ZYM_EXAMPLES_DIR) / name))
        fs::copy_file(entry.path(), folder.path / "run" / entry.path().filename());
}

} // namespace

TEST(Examples, TexturedSphereAnimation) {
    TFolder folder;
    CopyExample(folder, "sphere");
    const TRun run = folder.Run("--batch");
    EXPECT_EQ(run.status, 0) << run.err;

    std::string expected = "Using configuration from scene.scn.\n"
                           "Loaded texture wood.bmp, 128x128, 24-bit\n"
                           "Sphere object created\n"
                           "Plane object created\n";
    for (int f = 0; f < 10; ++f)
        expected += "Rendering (320*240, 2*2)->frame00" + std::to_string(f) +
                    ".bmp\nrendered in T\n";
    expected += "Rendering completed.\n";
    EXPECT_EQ(WithoutTimes(run.out), expected);

    for (int f = 0; f < 10; ++f) {
        const fs::path frame = folder.path / "run" / ("frame00" + std::to_string(f) + ".bmp");
        ASSERT_TRUE(fs::exists(frame)) << frame;
        EXPECT_EQ(fs::file_size(frame), 54u + 320 * 3 * 240);
    }
    // The sphere has turned by 45 degrees in frame 5.
    EXPECT_TRUE(ReadFile(folder.path / "run" / "frame005.bmp") ==
                ReadFile(fs::path(ZYM_TEST_DATA_DIR) / "sphere_frame005.bmp"))
        << "frame005.bmp differs from the stored regression frame";
}

TEST(Examples, ShowcaseFromAJumpedFrame) {
    TFolder folder;
    CopyExample(folder, "showcase");
    const TRun run = folder.Run("--batch --first-frame 10");
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string expected = "Using configuration from scene.scn.\n"
                                 "Loaded texture wood.bmp, 128x128, 24-bit\n"
                                 "Loaded texture tiles.bmp, 128x128, 8-bit\n"
                                 "Plane object created\n"
                                 "Sphere object created\n"
                                 "Sphere object created\n"
                                 "Sphere object created\n"
                                 "Rect object created\n"
                                 "Sphere object created\n"
                                 "Jumping to frame 10\n"
                                 "Rendering (320*240, 2*2)->showcase10.bmp\nrendered in T\n"
                                 "Rendering (320*240, 2*2)->showcase11.bmp\nrendered in T\n"
                                 "Rendering completed.\n";
    EXPECT_EQ(WithoutTimes(run.out), expected);
    EXPECT_FALSE(fs::exists(folder.path / "run" / "showcase09.bmp"));
    EXPECT_TRUE(fs::exists(folder.path / "run" / "showcase11.bmp"));
}
