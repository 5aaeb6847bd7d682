// Every example and benchmark scene rendered by the real program with 1, 2
// and 3 threads and with the default (every core): the frames, the BSP
// caches and the log (frame times aside) are the same bytes every time.
// The frames are drafts of 80 × 60 pixels with the scripts' own samples:
// still more rows than threads, every pixel's samples searched together,
// and the meshes loaded and their trees built in full at every count.

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <thread>

#include "tests/process_support.h"

namespace {

void CopyFolder(const fs::path &from, const fs::path &to) {
    for (const auto &entry : fs::directory_iterator(from))
        if (entry.is_regular_file())
            fs::copy_file(entry.path(), to / entry.path().filename());
}

// The written frames and caches of a run directory, by file name.
std::map<std::string, std::string> Outputs(const fs::path &run, const std::string &pattern) {
    const std::regex wanted(pattern);
    std::map<std::string, std::string> files;
    for (const auto &entry : fs::directory_iterator(run)) {
        const std::string name = entry.path().filename().string();
        if (std::regex_match(name, wanted))
            files[name] = ReadText(entry.path());
    }
    return files;
}

struct TScene {
    const char *name;
    fs::path folder;     // copied into a fresh run directory for every render
    const char *args;    // besides --batch, the draft's resolution and --threads
    const char *outputs; // file names the render writes
    bool bunny;          // the mesh file made from the shared export goes in too
};

constexpr const char *DraftResolution = "--resolution 80,60";

} // namespace

TEST(Threads, EveryCountRendersTheSameBytes) {
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    // The bunny's mesh file, converted once for every render.
    TFolder converted;
    const fs::path bunnyMesh = converted.path / "run" / "bunny.zym";
    ConvertBunny(converted.path / "run");
    const TScene scenes[] = {
        {"sphere", fs::path(ZYM_EXAMPLES_DIR) / "sphere", "--first-frame 4", R"(frame\d+\.bmp)",
         false},
        {"showcase", fs::path(ZYM_EXAMPLES_DIR) / "showcase", "--first-frame 9",
         R"(showcase\d+\.bmp)", false},
        {"mesh", fs::path(ZYM_EXAMPLES_DIR) / "mesh", "--first-frame 5", R"(torus(\d+\.bmp|\.bsp))",
         false},
        {"primitives", fs::path(ZYM_BENCH_DIR) / "peers" / "primitives", "",
         R"(primitives\d+\.bmp)", false},
        {"bunny", fs::path(ZYM_BENCH_DIR) / "peers" / "bunny", "", R"(bunny(\d+\.bmp|\.bsp))",
         true},
    };
    for (const TScene &scene : scenes) {
        SCOPED_TRACE(scene.name);
        std::map<std::string, std::string> reference;
        std::string referenceLog;
        for (const int threads : {1, 2, 3, 0}) {
            SCOPED_TRACE(threads == 0 ? "every core (" + std::to_string(cores) + ")"
                                      : std::to_string(threads) + " threads");
            TFolder folder;
            const fs::path run = folder.path / "run";
            CopyFolder(scene.folder, run);
            if (scene.bunny)
                fs::copy_file(bunnyMesh, run / "bunny.zym");
            std::string args = std::string("--batch ") + DraftResolution + " " + scene.args;
            if (threads > 0)
                args += " --threads " + std::to_string(threads);
            const TRun result = folder.Run(args);
            ASSERT_EQ(result.status, 0) << result.err;
            const auto outputs = Outputs(run, scene.outputs);
            ASSERT_FALSE(outputs.empty());
            if (threads == 1) {
                reference = outputs;
                referenceLog = WithoutTimes(result.out);
                continue;
            }
            EXPECT_EQ(WithoutTimes(result.out), referenceLog);
            ASSERT_EQ(outputs.size(), reference.size());
            for (const auto &[name, bytes] : outputs)
                EXPECT_TRUE(bytes == reference[name])
                    << name << " differs from the one-thread render";
        }
    }
}
