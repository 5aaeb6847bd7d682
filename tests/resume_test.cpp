// Renders resumed with --resume after a kill, and the temporaries of killed
// renders. A render is killed (SIGKILL) at exact moments of its writes,
// arranged through ZYM3D_TEST_KILL (common/fault_injection.h)
// rather than timed: at every creation of a temporary, every write into
// one, just before and just after every rename, of the tree cache and of
// each frame. Resumed, the folder then holds every frame and the cache
// byte for byte as one whole render leaves them, the complete frames kept
// as they were, and no temporary.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/process_support.h"

namespace {

#ifdef ZYM_SANITIZED_PROGRAMS
// The sanitized programs run several times slower: every other moment of
// the many writes is enough there.
constexpr int WriteStride = 2;
#else
constexpr int WriteStride = 1;
#endif

// How a run of zym3d ended.
struct TEnd {
    bool killed = false; // by SIGKILL
    int status = -1;     // the exit status when it exited
    std::string out, err;
};

// Runs zym3d in `folder`'s run directory with `args`, ZYM3D_TEST_KILL set
// to `kill` (unset when empty).
TEnd RunZym3d(const TFolder &folder, const std::vector<std::string> &args,
              const std::string &kill = "") {
    const fs::path run = folder.path / "run", out = folder.path / "stdout",
                   err = folder.path / "stderr";
    const pid_t child = ::fork();
    if (child == 0) {
        if (::chdir(run.c_str()) != 0)
            ::_exit(127);
        if (kill.empty())
            ::unsetenv("ZYM3D_TEST_KILL");
        else
            ::setenv("ZYM3D_TEST_KILL", kill.c_str(), 1);
        const int outFile = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int errFile = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int none = ::open("/dev/null", O_RDONLY);
        if (outFile < 0 || errFile < 0 || none < 0)
            ::_exit(127);
        ::dup2(none, 0);
        ::dup2(outFile, 1);
        ::dup2(errFile, 2);
        std::vector<char *> argv{const_cast<char *>(ZYM3D_PATH)};
        for (const std::string &arg : args)
            argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(ZYM3D_PATH, argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    TEnd end;
    end.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    end.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    end.out = ReadText(out);
    end.err = ReadText(err);
    return end;
}

// Every regular file of `dir` by name, with its bytes.
std::map<std::string, std::string> Files(const fs::path &dir) {
    std::map<std::string, std::string> files;
    for (const auto &entry : fs::directory_iterator(dir))
        if (entry.is_regular_file())
            files[entry.path().filename().string()] = ReadText(entry.path());
    return files;
}

// The names of the temporaries of this host in `dir`.
std::set<std::string> Temporaries(const fs::path &dir) {
    std::set<std::string> found;
    for (const auto &entry : fs::directory_iterator(dir))
        if (IsTemporaryOfThisHost(entry.path().filename().string()))
            found.insert(entry.path().filename().string());
    return found;
}

// The farm test's scene, three frames wide enough that a BMP frame goes to
// its file in two blocks of rows (three writes with the headers), and a
// two-face mesh whose tree goes to a cache file first.
std::string KillScene() {
    std::string scene = ReadText(fs::path(ZYM_TEST_DATA_DIR) / "farm" / "scene.scn");
    const auto replace = [&scene](const std::string &from, const std::string &to) {
        const size_t at = scene.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        scene.replace(at, from.size(), to);
    };
    replace("Resolution = 48, 36", "Resolution = 1400, 100");
    replace("Distribution = 2", "Distribution = 1");
    replace("frames = 8", "frames = 3");
    replace("Objects = 3", "Objects = 4");
    return scene + "\n[Object3]\ntype = triangulation\nfile = quad.zym\nk = 3, 1\nsmoothing = 0\n"
                   "cache = quad.bsp\nStart = 0, 1, 6, 0, 0, 0\nNodes = 0\n";
}

const std::vector<std::string> BmpFrames = {"frame000.bmp", "frame001.bmp", "frame002.bmp"};

// A folder with the kill scene's inputs: the script, the quad mesh and its
// texture.
void SetUpKillScene(const TFolder &folder) {
    const fs::path run = folder.path / "run";
    fs::copy_file(fs::path(ZYM_TEST_DATA_DIR) / "quad.asc", run / "quad.asc");
    fs::copy_file(fs::path(ZYM_TEST_DATA_DIR) / "quad.bmp", run / "quad.bmp");
    ASSERT_EQ(RunAsc2zym(run, "quad.asc quad.zym", ZYM_TEST_DATA_DIR "/quad-answers.txt"), 0);
    fs::remove(run / "material.lib");
    fs::remove(run / "quad.asc");
    folder.Write("scene.scn", KillScene());
}

struct TKillCase {
    const char *name;
    std::vector<std::string> args;   // of the killed and the resumed run
    std::vector<std::string> wanted; // the frames of the run
    std::vector<std::string> whole;  // the whole render the frames must equal
    int files;                       // written by a run: its frames and the cache
};

// Kills the render of `c` at every moment of each kind in turn, resumes
// it each time and checks the folder against one whole render.
void KillAndResume(const TKillCase &c) {
    TFolder folder;
    const fs::path run = folder.path / "run";
    SetUpKillScene(folder);
    if (::testing::Test::HasFatalFailure())
        return;
    const std::map<std::string, std::string> inputs = Files(run);

    // The reference: one whole render, then the folder as it was.
    const TEnd whole = RunZym3d(folder, c.whole);
    ASSERT_EQ(whole.status, 0) << whole.out;
    const std::map<std::string, std::string> reference = Files(run);
    for (const std::string &frame : c.wanted)
        ASSERT_TRUE(reference.count(frame)) << frame;
    ASSERT_TRUE(reference.count("quad.bsp"));
    const auto clear = [&] {
        for (const auto &[name, bytes] : Files(run))
            if (!inputs.count(name))
                fs::remove(run / name);
    };

    int kills = 0;
    for (const char *event : {"created", "written", "renaming", "renamed"}) {
        // The k-th moment for k = 1, 2, ... until a run has fewer: then
        // every one of them has been met.
        for (int k = 1;; k += std::string(event) == "written" ? WriteStride : 1) {
            const std::string moment = std::string(event) + ":" + std::to_string(k);
            SCOPED_TRACE(moment);
            clear();
            const TEnd killed = RunZym3d(folder, c.args, moment);
            if (!killed.killed) {
                ASSERT_EQ(killed.status, 0) << killed.out << killed.err;
                ASSERT_GT(k, 1) << "no such moment at all";
                break;
            }
            ++kills;
            // What the kill left: complete files or none, and at most
            // one temporary (a write in progress).
            const std::map<std::string, std::string> left = Files(run);
            const std::set<std::string> temporaries = Temporaries(run);
            EXPECT_LE(temporaries.size(), 1u);
            std::vector<std::string> complete;
            for (const auto &[name, bytes] : left) {
                if (inputs.count(name) || temporaries.count(name))
                    continue;
                EXPECT_TRUE(reference.count(name) && reference.at(name) == bytes)
                    << "torn " << name;
                if (name != "quad.bsp")
                    complete.push_back(name);
            }

            std::vector<std::string> resumedArgs = c.args;
            resumedArgs.push_back("--resume");
            const TEnd resumed = RunZym3d(folder, resumedArgs);
            EXPECT_EQ(resumed.status, 0) << resumed.out << resumed.err;
            EXPECT_EQ(resumed.err, "");
            // Every frame and the cache as the whole render has them,
            // nothing else beside the inputs.
            const std::map<std::string, std::string> now = Files(run);
            for (const std::string &frame : c.wanted)
                EXPECT_TRUE(now.count(frame) && now.at(frame) == reference.at(frame)) << frame;
            EXPECT_TRUE(now.count("quad.bsp") && now.at("quad.bsp") == reference.at("quad.bsp"));
            EXPECT_EQ(now.size(), inputs.size() + c.wanted.size() + 1);
            // The log tells what was kept and what was removed.
            for (const std::string &frame : c.wanted) {
                const bool kept =
                    std::find(complete.begin(), complete.end(), frame) != complete.end();
                EXPECT_EQ(resumed.out.find("Kept " + frame + ": already complete\n") !=
                              std::string::npos,
                          kept)
                    << frame << "\n"
                    << resumed.out;
                EXPECT_EQ(resumed.out.find(")->" + frame + "\n") != std::string::npos, !kept)
                    << frame << "\n"
                    << resumed.out;
            }
            EXPECT_EQ(resumed.out.find("Removed 1 temporary file left by an ended render of "
                                       "this host\n") != std::string::npos,
                      temporaries.size() == 1)
                << resumed.out;
        }
    }
    // Each file created, written at least once and renamed.
    EXPECT_GE(kills, 4 * c.files / WriteStride);
    std::cout << "[ " << c.name << ": " << kills << " arranged kills, each resumed ]\n";
}

} // namespace

TEST(Resume, KilledBmpRendersResumedEqualOneWholeRender) {
    KillAndResume({"BMP frames, the whole animation",
                   {"--batch", "--threads", "2"},
                   BmpFrames,
                   {"--batch"},
                   4});
}

TEST(Resume, KilledPngPiecesResumedEqualOneWholeRender) {
    // From frame 1, its jitter from the start, as a farm's piece.
    KillAndResume({"PNG frames, a piece",
                   {"--batch", "--threads", "2", "--output", "f%02d.png", "--first-frame", "1",
                    "--jitter-from-start"},
                   {"f01.png", "f02.png"},
                   {"--batch", "--output", "f%02d.png"},
                   3});
}

TEST(Resume, KilledExrRendersResumedEqualOneWholeRender) {
    KillAndResume({"EXR frames, the whole animation",
                   {"--batch", "--threads", "2", "--output", "f%d.exr"},
                   {"f0.exr", "f1.exr", "f2.exr"},
                   {"--batch", "--output", "f%d.exr"},
                   4});
}

namespace {

// The modification time of `file`, to the nanosecond.
timespec ModificationTime(const fs::path &file) {
    struct stat info {};
    EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
    return info.st_mtim;
}

// Sets the modification time of `file` to a moment long past.
void AgeFile(const fs::path &file) {
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, file.c_str(), old, 0), 0) << file;
}

// The id of a process that has ended (a child, reaped).
pid_t EndedProcess() {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

} // namespace

TEST(Resume, DamagedFramesAreRenderedAgainAndCompleteOnesKeptUntouched) {
    struct TFrameDamage {
        const char *name;
        int frame;
        std::function<void(const fs::path &)> damage;
    };
    const auto cut = [](const fs::path &file) { fs::resize_file(file, fs::file_size(file) - 1); };
    const auto flip = [](size_t at) {
        return [at](const fs::path &file) {
            std::string bytes = ReadText(file);
            bytes[at] = static_cast<char>(bytes[at] ^ 0x40);
            WriteText(file, bytes);
        };
    };
    struct TFormatCase {
        const char *name;
        std::string output; // --output, or "" for the script's BMP frames
        std::vector<TFrameDamage> damages;
    };
    const TFormatCase formats[] = {
        {"BMP",
         "",
         {
             {"cut by a byte", 1, cut},
             {"its width field changed", 3, flip(18)},
             {"gone", 4, [](const fs::path &file) { fs::remove(file); }},
             // A draft of another size under the frame's name.
             {"another size", 6, {}},
         }},
        {"PNG",
         "f%d.png",
         {
             {"cut by a byte", 0, cut},
             {"a byte of its pixels changed", 2, flip(60)},
             {"another size", 5, {}},
         }},
    };
    for (const TFormatCase &format : formats) {
        SCOPED_TRACE(format.name);
        TFolder folder;
        const fs::path run = folder.path / "run";
        folder.Write("scene.scn", ReadText(fs::path(ZYM_TEST_DATA_DIR) / "farm" / "scene.scn"));
        const std::string output = format.output.empty() ? "" : " --output " + format.output;
        const std::string pattern = format.output.empty() ? "frame%03d.bmp" : format.output;
        const auto frameName = [&pattern](int frame) {
            char name[64];
            std::snprintf(name, sizeof name, pattern.c_str(), frame);
            return std::string(name);
        };
        ASSERT_EQ(folder.Run("--batch" + output).status, 0);
        std::map<std::string, std::string> reference = Files(run);

        // The damages; every other frame aged, to show it is not written again.
        std::set<int> damaged;
        for (const TFrameDamage &d : format.damages) {
            damaged.insert(d.frame);
            if (d.damage)
                d.damage(run / frameName(d.frame));
            else
                ASSERT_EQ(folder
                              .Run("--batch --resolution 24,18 --first-frame " +
                                   std::to_string(d.frame) + " --last-frame " +
                                   std::to_string(d.frame) + output)
                              .status,
                          0);
        }
        std::map<int, timespec> aged;
        for (int frame = 0; frame < 8; ++frame)
            if (!damaged.count(frame)) {
                AgeFile(run / frameName(frame));
                aged[frame] = ModificationTime(run / frameName(frame));
            }

        const TRun resumed = folder.Run("--batch --resume" + output);
        EXPECT_EQ(resumed.status, 0) << resumed.out;
        for (int frame = 0; frame < 8; ++frame) {
            const std::string name = frameName(frame);
            SCOPED_TRACE(name);
            EXPECT_TRUE(ReadText(run / name) == reference.at(name));
            const bool kept = !damaged.count(frame);
            EXPECT_EQ(resumed.out.find("Kept " + name + ": already complete\n") !=
                          std::string::npos,
                      kept)
                << resumed.out;
            EXPECT_EQ(resumed.out.find(")->" + name + "\n") != std::string::npos, !kept);
            if (kept) {
                const timespec now = ModificationTime(run / name);
                EXPECT_EQ(now.tv_sec, aged[frame].tv_sec);
                EXPECT_EQ(now.tv_nsec, aged[frame].tv_nsec);
            }
        }
    }
}

TEST(Resume, OnlyTheTemporariesOfThisHostsKilledRendersInTheRunsFoldersAreRemoved) {
    // Into out/ with --output, the script's own frames elsewhere; a mesh
    // whose cache is beside the script. No --resume: every render removes
    // them. A temporary's name does not tell which file it stands for: in
    // the folders the render writes into, every one of this host's ended
    // writers goes.
    TFolder folder;
    const fs::path run = folder.path / "run";
    SetUpKillScene(folder);
    fs::create_directory(run / "out");
    fs::create_directory(run / "elsewhere");
    const std::string dead = std::to_string(EndedProcess());
    const long self = ::getpid(); // this test runs
    struct TPlanted {
        fs::path file;
        bool removed;
    };
    const TPlanted planted[] = {
        {run / "out" / TemporaryName(std::stol(dead)), true},
        {run / "out" / TemporaryName(std::stol(dead), 7), true},
        {run / TemporaryName(std::stol(dead)), true},                      // the cache's folder
        {run / "out" / TemporaryName(self), false},                        // its writer may run
        {run / "out" / TemporaryName(std::stol(dead), 1, "other"), false}, // another host's
        {run / "elsewhere" / TemporaryName(std::stol(dead)), false},       // not written into
        {run / "out" / ("f001.bmp." + ThisHost() + "." + dead + ".0.tmp"), false},
        {run / "out" / (".zym3d-" + ThisHost() + "-" + dead + ".tmp"), false},
    };
    for (const TPlanted &p : planted)
        WriteText(p.file, "partial");

    const TEnd end = RunZym3d(folder, {"--batch", "--output", "out/f%03d.bmp"});
    EXPECT_EQ(end.status, 0) << end.out;
    EXPECT_NE(end.out.find("Triangulation object created\n"
                           "Removed 3 temporary files left by ended renders of this host\n"
                           "Rendering (1400*100, 1*1)->out/f000.bmp\n"),
              std::string::npos)
        << end.out;
    for (const TPlanted &p : planted) {
        SCOPED_TRACE(p.file.string());
        EXPECT_EQ(fs::exists(p.file), !p.removed);
    }
    // Nothing left to remove: no such line.
    const TEnd again = RunZym3d(folder, {"--batch", "--output", "out/f%03d.bmp"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out.find("Removed"), std::string::npos) << again.out;
}
