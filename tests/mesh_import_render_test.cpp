// mesh2zym's scene folders rendered by zym3d as they stand: the box fixture
// of tests/data/models in every format (glTF and 3DS written by their
// libraries at test time) converted with --defaults --scene and rendered at
// 32 x 24, against the frame stored beside it.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <string>

#include "tests/process_support.h"

namespace {

// Runs `command` in a shell; true when it exited with 0.
bool Succeeds(const std::string &command) {
    const int raw = std::system(command.c_str());
    return WIFEXITED(raw) && WEXITSTATUS(raw) == 0;
}

} // namespace

TEST(MeshImportRender, EachFormatsSceneRendersAsStored) {
    for (const char *format : {"obj", "ply", "stl", "gltf", "glb", "3ds"}) {
        SCOPED_TRACE(format);
        TFolder folder;
        const fs::path models = fs::path(ZYM_TEST_DATA_DIR) / "models";
        for (const char *name : {"box.obj", "box.mtl", "box.ply", "box.stl", "checker.bmp"})
            fs::copy_file(models / name, folder.path / name);
        ASSERT_TRUE(Succeeds(Quoted(WRITE_TEST_MODELS_PATH) + " " + Quoted(folder.path.string())));
        const std::string input = (folder.path / (std::string("box.") + format)).string();
        const std::string command = "cd " + Quoted((folder.path / "run").string()) + " && " +
                                    Quoted(MESH2ZYM_PATH) + " --defaults --scene scene " +
                                    Quoted(input) + " >/dev/null 2>&1";
        ASSERT_TRUE(Succeeds(command)) << command;

        const TRun run = folder.Run("--batch --quiet --resolution 32,24 -C scene");
        EXPECT_EQ(run.status, 0) << run.err;
        const fs::path frame = folder.path / "run" / "scene" / "box.png";
        ASSERT_TRUE(fs::exists(frame));
        EXPECT_TRUE(ReadBytes(frame) == ReadBytes(models / (std::string("box-") + format + ".png")))
            << frame << " differs from the stored frame";
    }
}
