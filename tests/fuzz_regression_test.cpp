// Replays every input that once made a fuzzer fail, kept (minimised) under
// tests/data/fuzz/<target>/, through that target's body: each must now run
// to its end. Under the sanitizer build the replay is checked as closely
// as the fuzzers checked it. A target's folder appears with its first
// finding; the table below already names every target.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_bodies.h"

namespace {

struct Target {
    const char *name; // folder under tests/data/fuzz, as bench/fuzz.sh names the target
    void (*body)(const uint8_t *, size_t);
};

const Target targets[] = {
    {"texture_file", FuzzTextureFile},
    {"png_texture", FuzzPngTexture},
    {"jpeg_texture", FuzzJpegTexture},
    {"section_store", FuzzSectionStore},
    {"scene", FuzzScene},
    {"mesh_file", FuzzMeshFile},
    {"bsp_cache", FuzzBspCache},
    {"bsp_cache_foreign", FuzzBspCacheForeign},
    {"converter", FuzzConverter},
    {"obj", FuzzObj},
    {"ply", FuzzPly},
    {"stl", FuzzStl},
    {"gltf", FuzzGltf},
    {"3ds", Fuzz3ds},
    {"render", FuzzRender},
};

// The stored inputs of `target`, in name order; none when it has no folder.
std::vector<std::filesystem::path> StoredInputs(const std::string &target) {
    const std::filesystem::path folder = std::filesystem::path(ZYM_FUZZ_REGRESSION_DIR) / target;
    std::vector<std::filesystem::path> inputs;
    if (std::filesystem::is_directory(folder))
        for (const auto &entry : std::filesystem::directory_iterator(folder))
            if (entry.is_regular_file())
                inputs.push_back(entry.path());
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

} // namespace

TEST(FuzzRegression, EveryStoredFindingRunsThrough) {
    int replayed = 0;
    for (const Target &target : targets)
        for (const auto &path : StoredInputs(target.name)) {
            SCOPED_TRACE(std::string(target.name) + "/" + path.filename().string());
            std::ifstream file(path, std::ios::binary);
            ASSERT_TRUE(file) << "cannot read " << path;
            const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                             std::istreambuf_iterator<char>());
            target.body(bytes.data(), bytes.size());
            ++replayed;
        }
    // The folder is found: an empty replay would pass whatever the code does.
    EXPECT_GT(replayed, 0);
}
