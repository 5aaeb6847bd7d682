// Replays every input that once made a fuzzer fail, kept (minimised) under
// tests/data/fuzz/<target>/, through the target's body: each must now run
// to its end. Under the sanitizer build the replay is checked as closely
// as the fuzzers checked it.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_bodies.h"

namespace {

using Body = void (*)(const uint8_t *, size_t);

// Runs `body` over every file stored for `target`, in name order.
void Replay(const std::string &target, Body body) {
    const std::filesystem::path folder = std::filesystem::path(ZYM_FUZZ_REGRESSION_DIR) / target;
    if (!std::filesystem::is_directory(folder))
        GTEST_SKIP() << "no stored findings for " << target;
    std::vector<std::filesystem::path> inputs;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file())
            inputs.push_back(entry.path());
    std::sort(inputs.begin(), inputs.end());
    for (const auto &path : inputs) {
        SCOPED_TRACE(path.filename().string());
        std::ifstream file(path, std::ios::binary);
        ASSERT_TRUE(file) << "cannot read " << path;
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        body(bytes.data(), bytes.size());
    }
}

} // namespace

TEST(FuzzRegression, TextureFile) { Replay("texture_file", FuzzTextureFile); }
TEST(FuzzRegression, SectionStore) { Replay("section_store", FuzzSectionStore); }
TEST(FuzzRegression, Scene) { Replay("scene", FuzzScene); }
TEST(FuzzRegression, Converter) { Replay("converter", FuzzConverter); }
TEST(FuzzRegression, MeshFile) { Replay("mesh_file", FuzzMeshFile); }
TEST(FuzzRegression, BspCache) { Replay("bsp_cache", FuzzBspCache); }
