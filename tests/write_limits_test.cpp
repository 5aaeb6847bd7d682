// Writes under the limits and signals of a batch scheduler, arranged rather
// than timed: a file size limit (ulimit -f) set in the child before it
// starts, and a folder moved or a signal sent at an exact moment of a
// write, where the program stops itself (ZYM3D_TEST_KILL=EVENT:K:stop).

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/test_process.h"
#include "tests/child_process.h"
#include "tests/process_support.h"

namespace {

const std::string Completed = "Rendering completed.\n";

// The farm test's scene: eight frames of 48x36 (5,238 bytes each) into
// frame%03d.bmp, no mesh.
std::string FarmScene() {
    return ReadText(fs::path(ZYM_TEST_DATA_DIR) / "farm" / "scene.scn");
}

// The mesh example (a torus with its tree cache, torus.bsp) at 8x6: frames
// of 198 bytes, far smaller than the cache.
void TorusFolder(const TFolder &folder) {
    for (const auto &entry : fs::directory_iterator(fs::path(ZYM_EXAMPLES_DIR) / "mesh"))
        fs::copy_file(entry.path(), folder.path / "run" / entry.path().filename());
    std::string scene = ReadText(folder.path / "run" / "scene.scn");
    const auto replace = [&scene](const std::string &from, const std::string &to) {
        const size_t at = scene.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        scene.replace(at, from.size(), to);
    };
    replace("Resolution = 320, 240", "Resolution = 8, 6");
    replace("frames = 8", "frames = 2");
    folder.Write("scene.scn", scene);
}

TProgramEnd Zym3d(const TFolder &folder, const std::vector<std::string> &args,
                  const TArrangement &how = {}) {
    return RunArranged(folder.path / "run", ZYM3D_PATH, args, how, folder.path / "stdout",
                       folder.path / "stderr");
}

// The names in `dir` that are this host's temporaries.
std::vector<std::string> Temporaries(const fs::path &dir) {
    std::vector<std::string> found;
    for (const auto &entry : fs::recursive_directory_iterator(dir))
        if (IsTemporaryOfThisHost(entry.path().filename().string()))
            found.push_back(entry.path().string());
    return found;
}

size_t FileCount(const fs::path &dir) {
    size_t count = 0;
    for (auto it = fs::directory_iterator(dir); it != fs::directory_iterator(); ++it)
        ++count;
    return count;
}

} // namespace

TEST(FileSizeLimit, FramesPastTheLimitAreReportedAndTheRenderGoesOn) {
    TFolder folder;
    folder.Write("scene.scn", FarmScene());
    TArrangement how;
    how.fileSizeLimit = 4096;
    const TProgramEnd end = Zym3d(folder, {"--batch", "--last-frame", "2"}, how);
    EXPECT_EQ(end.signal, 0) << "killed by signal " << end.signal;
    EXPECT_EQ(end.status, 1) << end.out;
    for (int frame = 0; frame <= 2; ++frame) {
        const std::string name = "frame00" + std::to_string(frame) + ".bmp";
        EXPECT_NE(end.out.find("->" + name + "\n"), std::string::npos) << end.out;
        EXPECT_NE(end.out.find("Cannot write " + name + ": File too large\n"), std::string::npos)
            << end.out;
    }
    EXPECT_EQ(end.out.rfind(Completed), end.out.size() - Completed.size()) << end.out;
    // Nothing but the script: no frame, no temporary.
    EXPECT_EQ(FileCount(folder.path / "run"), 1u);
}

TEST(FileSizeLimit, ACacheThatCannotBeWrittenIsNoErrorAndTheFramesAreAsWithout) {
    TFolder reference, limited;
    TorusFolder(reference);
    TorusFolder(limited);
    const TProgramEnd whole = Zym3d(reference, {"--batch"});
    ASSERT_EQ(whole.status, 0) << whole.out;
    // The limit holds for the log file too: above it and the frames, below
    // the cache.
    const uintmax_t limit = 4096;
    ASSERT_GT(fs::file_size(reference.path / "run" / "torus.bsp"), limit);
    ASSERT_LT(fs::file_size(reference.path / "run" / "torus00.bmp"), limit);
    ASSERT_LT(whole.out.size(), limit);

    TArrangement how;
    how.fileSizeLimit = static_cast<long long>(limit);
    const TProgramEnd end = Zym3d(limited, {"--batch"}, how);
    EXPECT_EQ(end.signal, 0);
    EXPECT_EQ(end.status, 0) << end.out;
    EXPECT_EQ(end.out.find("BSP-tree has been written to cache"), std::string::npos) << end.out;
    // The log of the whole run but for the cache's line.
    const std::string written = "    BSP-tree has been written to cache\n";
    std::string expected = WithoutTimes(whole.out);
    ASSERT_NE(expected.find(written), std::string::npos) << expected;
    expected.erase(expected.find(written), written.size());
    EXPECT_EQ(WithoutTimes(end.out), expected);
    EXPECT_FALSE(fs::exists(limited.path / "run" / "torus.bsp"));
    for (const char *name : {"torus00.bmp", "torus01.bmp"})
        EXPECT_EQ(ReadText(limited.path / "run" / name), ReadText(reference.path / "run" / name))
            << name;
    EXPECT_EQ(Temporaries(limited.path / "run"), std::vector<std::string>{});
}

TEST(MovedFolder, AFolderMovedWhileItsFrameIsWrittenTakesTheFrameAndNoTemporary) {
    TFolder folder;
    const fs::path run = folder.path / "run";
    folder.Write("scene.scn", FarmScene());
    ASSERT_EQ(Zym3d(folder, {"--batch", "--last-frame", "1"}).status, 0);
    fs::create_directory(run / "out");
    // Stopped when frame 0 has gone into its temporary (one write).
    TArrangement how;
    how.environment = {"ZYM3D_TEST_KILL=written:1:stop"};
    how.onStop = [&](pid_t) { fs::rename(run / "out", run / "moved"); };
    const TProgramEnd end =
        Zym3d(folder, {"--batch", "--last-frame", "1", "--output", "out/f%03d.bmp"}, how);
    EXPECT_EQ(end.status, 1) << end.out;
    EXPECT_NE(end.out.find("Cannot write out/f001.bmp: No such file or directory\n"),
              std::string::npos)
        << end.out;
    EXPECT_EQ(FileCount(run / "moved"), 1u);
    EXPECT_EQ(ReadText(run / "moved" / "f000.bmp"), ReadText(run / "frame000.bmp"));
    EXPECT_EQ(Temporaries(folder.path), std::vector<std::string>{});
}

TEST(MovedFolder, AnEndingSignalAfterTheMoveLeavesNoTemporaryInTheMovedFolder) {
    // The signal is handled on the thread that waits for the render, which
    // may take it only once the writer has gone on: the frame is then
    // renamed, complete, into the moved folder, or its temporary removed
    // from there by the handler. Either way none stays.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        TFolder folder;
        const fs::path run = folder.path / "run";
        folder.Write("scene.scn", FarmScene());
        ASSERT_EQ(Zym3d(folder, {"--batch", "--last-frame", "0"}).status, 0);
        fs::create_directory(run / "out");
        TArrangement how;
        // A frame this small goes into its temporary in one write.
        how.environment = {"ZYM3D_TEST_KILL=written:1:stop"};
        how.onStop = [&](pid_t child) {
            fs::rename(run / "out", run / "moved");
            EXPECT_EQ(Temporaries(run / "moved").size(), 1u);
            ::kill(child, signal);
        };
        const TProgramEnd end = Zym3d(folder, {"--batch", "--output", "out/f%03d.bmp"}, how);
        EXPECT_EQ(end.status, 128 + signal);
        EXPECT_EQ(end.err.rfind("zym3d: interrupted at frame ", 0), 0u) << end.err;
        EXPECT_EQ(Temporaries(folder.path), std::vector<std::string>{});
        if (FileCount(run / "moved") > 0) {
            EXPECT_EQ(FileCount(run / "moved"), 1u);
            EXPECT_EQ(ReadText(run / "moved" / "f000.bmp"), ReadText(run / "frame000.bmp"));
        }
    }
}

namespace {

// The torus export and its answers in `folder`'s run directory, with an
// older library and mesh file of the names the conversion writes.
void ConversionFolder(const TFolder &folder) {
    const fs::path example = fs::path(ZYM_EXAMPLES_DIR) / "mesh";
    fs::copy_file(example / "torus.asc", folder.path / "run" / "torus.asc");
    fs::copy_file(example / "material-answers.txt", folder.path / "answers.txt");
    folder.Write("material.lib", "an older library");
    folder.Write("torus.zym", "an older mesh file");
}

} // namespace

TEST(ConverterSignals, AnEndingSignalAtAQuestionEndsTheRunWithNothingWritten) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        TFolder folder;
        const fs::path run = folder.path / "run";
        ConversionFolder(folder);
        // Standard input a pipe that stays open and empty: the converter
        // waits at its first question.
        TChild child(run, ASC2ZYM_PATH, {"torus.asc", "torus.zym"});
        ASSERT_TRUE(child.WaitFor("ambient light:")) << child.out;
        ::kill(child.Pid(), signal);
        EXPECT_EQ(child.Wait(), 128 + signal);
        EXPECT_EQ(ReadText(run / "material.lib"), "an older library");
        EXPECT_EQ(ReadText(run / "torus.zym"), "an older mesh file");
        EXPECT_EQ(Temporaries(run), std::vector<std::string>{});
    }
}

TEST(ConverterSignals, Mesh2zymRemovesItsTemporariesOnAnEndingSignalDuringTheWrites) {
    // Stopped when the mesh file's bytes have gone into its temporary (the
    // library's was written first), then sent the signal.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        TFolder folder;
        const fs::path run = folder.path / "run";
        for (const char *name : {"box.obj", "box.mtl", "checker.bmp"})
            fs::copy_file(fs::path(ZYM_TEST_DATA_DIR) / "models" / name, run / name);
        folder.Write("material.lib", "");
        folder.Write("box.zym", "an older mesh file");
        TArrangement how;
        how.environment = {"ZYM3D_TEST_KILL=written:2:stop"};
        bool stopped = false;
        how.onStop = [&](pid_t child) {
            stopped = true;
            EXPECT_EQ(Temporaries(run).size(), 2u);
            ::kill(child, signal);
        };
        const TProgramEnd end =
            RunArranged(run, MESH2ZYM_PATH, {"--defaults", "box.obj", "box.zym"}, how,
                        folder.path / "stdout", folder.path / "stderr");
        EXPECT_TRUE(stopped);
        EXPECT_EQ(end.status, 128 + signal) << end.out << end.err;
        const std::string last = "mesh2zym: interrupted\n";
        EXPECT_EQ(end.err.substr(end.err.size() - std::min(end.err.size(), last.size())), last);
        EXPECT_EQ(ReadText(run / "material.lib"), "");
        EXPECT_EQ(ReadText(run / "box.zym"), "an older mesh file");
        EXPECT_EQ(Temporaries(run), std::vector<std::string>{});
    }
}
