// A thousand frames of a small animated scene with textures and a mesh run
// in flat memory: what the process holds after frame 1,000 is what it held
// after frame 10.

#include <gtest/gtest.h>

#include <string>

#include "tests/child_process.h"
#include "tests/process_support.h"

namespace {

// Growth allowed between the two readings: allocator noise, not a leak.
// The process holds about 8 MB; one leaked 16*12 pixel buffer a frame
// (576 bytes) would add over half a megabyte in 990 frames.
constexpr double AllowedGrowth = 0.03;

// Waits until the render starts on frame `frame` (all frames before it
// are done) and returns the resident set size then, in kB.
long ResidentBeforeFrame(TChild &child, int frame) {
    char name[16];
    std::snprintf(name, sizeof name, "->f%04d.bmp\n", frame);
    EXPECT_TRUE(child.WaitFor(name)) << child.out.substr(child.out.size() - 200);
    return child.ResidentKilobytes();
}

} // namespace

TEST(LongRun, ResidentMemoryStaysFlatOverAThousandFrames) {
#ifdef ZYM_SANITIZED_PROGRAMS
    GTEST_SKIP() << "zym3d is built with AddressSanitizer, whose quarantine of freed memory makes "
                    "resident memory grow; scripts/leak-check.sh checks this build for leaks";
#endif
    TFolder folder;
    const fs::path run = folder.path / "run";
    for (const char *file : {"mesh/torus.zym", "mesh/wood.bmp", "showcase/tiles.bmp"})
        fs::copy_file(fs::path(ZYM_EXAMPLES_DIR) / file, run / fs::path(file).filename());
    fs::copy_file(fs::path(ZYM_TEST_DATA_DIR) / "long_run.scn", run / "scene.scn");

    TChild child(run, ZYM3D_PATH, {"--batch"});
    const long after10 = ResidentBeforeFrame(child, 10);
    const long after1000 = ResidentBeforeFrame(child, 1000);
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_NE(child.out.find("->f1009.bmp\n"), std::string::npos);
    EXPECT_EQ(child.out.substr(child.out.size() - 21), "Rendering completed.\n");
    std::cout << "[ VmRSS after frame 10: " << after10 << " kB, after frame 1000: " << after1000
              << " kB ]\n";
    ASSERT_GT(after10, 0);
    EXPECT_LE(after1000, static_cast<long>(static_cast<double>(after10) * (1 + AllowedGrowth)));
}
