// The same scene rendered from different working directories, reached in
// different ways, gives the same files byte for byte.

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/child_process.h"
#include "tests/process_support.h"

namespace {

// Every regular file of `dir` by name, with its bytes.
std::map<std::string, std::string> Snapshot(const fs::path &dir) {
    std::map<std::string, std::string> files;
    for (const auto &entry : fs::directory_iterator(dir))
        if (entry.is_regular_file())
            files[entry.path().filename().string()] = ReadText(entry.path());
    return files;
}

// A copy of an example in `dir`, its frames made small.
void PlaceExample(const std::string &name, const fs::path &dir) {
    fs::create_directories(dir);
    for (const auto &entry : fs::directory_iterator(fs::path(ZYM_EXAMPLES_DIR) / name))
        fs::copy_file(entry.path(), dir / entry.path().filename());
    std::string scene = ReadText(dir / "scene.scn");
    const std::string from = "Resolution = 320, 240";
    scene.replace(scene.find(from), from.size(), "Resolution = 80, 60");
    std::ofstream(dir / "scene.scn", std::ios::binary) << scene;
}

struct TRendered {
    std::string log;
    std::map<std::string, std::string> files;
};

TRendered Render(const fs::path &cwd, const std::vector<std::string> &args,
                 const fs::path &sceneDir) {
    TChild child(cwd, ZYM3D_PATH, args);
    EXPECT_EQ(child.Wait(), 0) << child.out;
    return {WithoutTimes(child.out), Snapshot(sceneDir)};
}

} // namespace

TEST(Determinism, SameFramesFromEveryWorkingDirectory) {
    for (const char *example : {"mesh", "showcase"}) {
        SCOPED_TRACE(example);
        TFolder folder;
        // Three copies at paths of different lengths and depths.
        const fs::path plain = folder.path / "run" / "a";
        const fs::path deep = folder.path / "run" / "b" / "a much longer path" / "with spaces";
        const fs::path absolute = folder.path / "run" / "c" / "x";
        for (const fs::path &dir : {plain, deep, absolute})
            PlaceExample(example, dir);

        const TRendered fromInside = Render(plain, {"--batch"}, plain);
        const TRendered relative = Render(
            folder.path / "run" / "b", {"--batch", "-C", "a much longer path/with spaces"}, deep);
        const TRendered fromRoot = Render("/", {"--batch", "-C", absolute.string()}, absolute);

        // The frames (and the mesh's cache) were written.
        const auto inputs = std::distance(
            fs::directory_iterator(fs::path(ZYM_EXAMPLES_DIR) / example), fs::directory_iterator());
        EXPECT_GE(fromInside.files.size(), static_cast<size_t>(inputs) + 8);
        for (const TRendered *other : {&relative, &fromRoot}) {
            EXPECT_EQ(other->log, fromInside.log);
            ASSERT_EQ(other->files.size(), fromInside.files.size());
            for (const auto &[name, bytes] : fromInside.files) {
                ASSERT_TRUE(other->files.count(name)) << name;
                EXPECT_TRUE(other->files.at(name) == bytes) << name << " differs";
            }
        }
    }
}
