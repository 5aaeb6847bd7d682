// Renders and conversions killed (SIGKILL) at many moments: whatever the
// moment, every frame, BSP cache, mesh file and material library left behind
// is either the complete new file or the one that was there before. Some
// kills come at uniform moments of a run; the others land inside a write,
// at a byte chosen at random within the file, where the program has been
// made to stop itself (write_cut.cpp): arranged, whatever the machine's load.
// Temporary files a killed writer leaves beside its target are allowed: each
// carries its writer's host and process id (.zym3d-<host>-<pid>-<count>.tmp),
// so no later write uses or reads it; SIGKILL gives a process no moment to
// remove it, and the next render of this host removes it before its first
// frame.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/child_process.h"
#include "tests/process_support.h"

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using TClock = std::chrono::steady_clock;

#ifdef ZYM_SANITIZED_PROGRAMS
// The sanitized programs run several times slower; fewer kills keep the
// test within its time.
constexpr int KillDivisor = 2;
#else
constexpr int KillDivisor = 1;
#endif

// Every regular file of `dir` by name, with its bytes.
std::map<std::string, std::string> Snapshot(const fs::path &dir) {
    std::map<std::string, std::string> files;
    for (const auto &entry : fs::directory_iterator(dir))
        if (entry.is_regular_file())
            files[entry.path().filename().string()] = ReadText(entry.path());
    return files;
}

// The variables that make a program stop itself once `at` bytes have gone
// into the temporary of its write number `write` (from 0, in the order it
// writes its files): write_cut.cpp, preloaded.
std::vector<std::string> CutWrite(int write, uintmax_t at) {
    std::string preload = WRITE_CUT_PATH;
#ifdef ZYM_PRELOAD_FIRST
    preload = std::string(ZYM_PRELOAD_FIRST) + ":" + preload;
#endif
    return {"LD_PRELOAD=" + preload,
            "ZYM_TEST_CUT_WRITE=" + std::to_string(write) + ":" + std::to_string(at)};
}

// A byte at random inside a file of `size` bytes (at least 2): the count of
// bytes a cut leaves in it, at least one and fewer than all.
uintmax_t CutDepth(std::mt19937 &random, uintmax_t size) {
    return std::uniform_int_distribution<uintmax_t>(1, size - 1)(random);
}

// Waits until `child`, started in `dir` with CutWrite(write, at), has
// stopped at its cut, checks that the temporary is there and not yet the
// `complete` file (a writer that fills its file in order holds the `at`
// bytes alone; one that writes blocks at their places, as the frames' does,
// has holes where the rest goes) and kills the child there: the kill lands
// inside the write. True when it did.
bool KillAtCut(TChild &child, const fs::path &dir, int write, uintmax_t at,
               const std::string &complete) {
    const long pid = child.Pid();
    const bool stopped = child.WaitUntilStopped();
    EXPECT_TRUE(stopped) << "ended before byte " << at << " of its write " << write << "\n"
                         << child.out;
    const fs::path temporary = dir / TemporaryName(pid, write);
    const bool present = fs::exists(temporary);
    EXPECT_TRUE(present) << temporary;
    const std::string bytes = present ? ReadText(temporary) : "";
    const bool partial = bytes.size() <= complete.size() && bytes != complete;
    EXPECT_TRUE(partial) << temporary << " holds " << bytes.size() << " bytes";
    child.Kill();
    return stopped && present && partial;
}

// The bunny above a plane, turning over three small frames; its tree
// (69,451 faces) takes about a second to build and goes to bunny.bsp.
const std::string BunnyScene =
    "[Render]\nResolution = 48, 36\nDistribution = 1\nfilename = bunny%d.bmp\n"
    "Objects = 2\nLights = 1\nframes = 3\nsurfaces = 1\ntextures = 0\n"
    "[Surface0]\nambient = 0.1\ndiffuse = 0.7\nspecular = 0\nreflection = 0\n"
    "transparence = 0\ncolor = 0.6, 0.6, 0.6\np = 1\nattenuation = 0\nrefraction = 1\n"
    "[Camera]\nAngle = 0.87266463, 0.672869861\n"
    "Start = -0.368100151, 31.4308007, -52.3073998, 0, -0.294085849, 0.955779009, 0, 1, 0\n"
    "Nodes = 0\n"
    "[Light0]\nStart = -20.3681002, 55.4308007, -40.3073998, 1, 1, 1, 60\nNodes = 0\n"
    "[Object0]\ntype = plane\nMapped = 0\ncoord = 0, 1, 0, 0.00260019302\nsurface = 0\n"
    "Start = 0, 0, 0, 0, 0, 0\nNodes = 0\n"
    "[Object1]\ntype = triangulation\nfile = bunny.zym\nk = 200, 1\nsmoothing = 1\n"
    "cache = bunny.bsp\nStart = 3, -6.6, 0, 0, 0, 0\nNodes = 1\n"
    "node0 = 2, 3, -6.6, 0, 0, 40, 0\n";

// The textured sphere example at a size whose frames take a few
// milliseconds to write, so that kills can land inside a write.
std::string LargeSphereScene() {
    std::string scene = ReadText(fs::path(ZYM_EXAMPLES_DIR) / "sphere" / "scene.scn");
    const auto replace = [&scene](const std::string &from, const std::string &to) {
        const size_t at = scene.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        scene.replace(at, from.size(), to);
    };
    replace("Resolution = 320, 240", "Resolution = 640, 480");
    replace("Distribution = 2", "Distribution = 1");
    replace("frames = 10", "frames = 4");
    replace("node0 = 9,", "node0 = 3,");
    return scene;
}

// One scene to kill the renderer in: the folder's inputs, and what an
// uninterrupted run leaves there.
struct TRenderCase {
    const char *name;
    std::vector<std::string> frames; // frame file names of the whole run
    std::string cache;               // cache file name, or ""
    std::string startLine;           // uniform kills are timed from this log line
    std::string endLine;             // ... to this one
    int uniformKills;                // kills at uniform moments between the two lines
    int writeKills;                  // kills at a random byte of a frame's (or the cache's) write
};

class TInterruptedRender {
  public:
    TInterruptedRender(const TFolder &folder, const TRenderCase &c)
        : c(c), run(folder.path / "run") {}

    // Renders once without interruption for the reference outputs and the
    // length of the timed stretch.
    void Reference() {
        inputs = Snapshot(run);
        TChild child(run, ZYM3D_PATH, {"--batch"});
        ASSERT_TRUE(child.WaitFor(c.startLine));
        const auto start = TClock::now();
        ASSERT_TRUE(child.WaitFor(c.endLine));
        stretch = TClock::now() - start;
        ASSERT_EQ(child.Wait(), 0);
        reference = Snapshot(run);
        for (const std::string &frame : c.frames)
            ASSERT_TRUE(reference.count(frame)) << frame;
        if (!c.cache.empty()) {
            ASSERT_TRUE(reference.count(c.cache));
        }
        ClearOutputs();
    }

    // A render killed at a uniform moment of the timed stretch.
    void KillUniformly(std::mt19937 &random) {
        TChild child(run, ZYM3D_PATH, {"--batch"});
        ASSERT_TRUE(child.WaitFor(c.startLine));
        std::uniform_int_distribution<long> at(
            0, std::chrono::duration_cast<microseconds>(stretch).count());
        std::this_thread::sleep_for(microseconds(at(random)));
        child.Kill();
    }

    // A render killed at a random byte of its write number `write`, the
    // write of `target`.
    void KillDuringWrite(std::mt19937 &random, int write, const std::string &target) {
        const std::string &complete = reference.at(target);
        const uintmax_t at = CutDepth(random, complete.size());
        SCOPED_TRACE("cut after byte " + std::to_string(at) + " of " + target);
        TChild child(run, ZYM3D_PATH, {"--batch"}, CutWrite(write, at));
        if (KillAtCut(child, run, write, at, complete))
            ++tornTemporaries;
    }

    // Every output present is the complete reference file; a cache that is
    // present is then used by a full render that gives the reference frames.
    void Check(const std::string &moment) {
        SCOPED_TRACE(moment);
        for (const auto &[name, bytes] : Snapshot(run)) {
            if (inputs.count(name)) {
                EXPECT_TRUE(bytes == inputs.at(name)) << "input changed: " << name;
            } else if (reference.count(name)) {
                EXPECT_TRUE(bytes == reference.at(name)) << "torn or wrong file: " << name;
            } else {
                EXPECT_TRUE(IsTemporaryOfThisHost(name)) << "unexpected file: " << name;
            }
        }
        if (!c.cache.empty() && fs::exists(run / c.cache)) {
            TChild child(run, ZYM3D_PATH, {"--batch"});
            EXPECT_EQ(child.Wait(), 0);
            EXPECT_NE(child.out.find("BSP-tree has been loaded from cache\n"), std::string::npos)
                << child.out;
            for (const std::string &frame : c.frames)
                EXPECT_TRUE(ReadText(run / frame) == reference.at(frame)) << frame;
        }
    }

    // Removes the cache and, when `frames` is set, every frame; temporary
    // files stay, to show that they never get in the way.
    void ClearOutputs(bool frames = true) {
        if (!c.cache.empty())
            fs::remove(run / c.cache);
        if (!frames)
            return;
        for (const std::string &frame : c.frames)
            fs::remove(run / frame);
    }

    // A whole render over whatever the kills left: the folder then holds
    // exactly the reference files. The stale temporaries of killed runs
    // were never used, and the render removed them before its first frame.
    void FinishAfterKills() {
        ClearOutputs();
        std::set<std::string> stale;
        for (const auto &[name, bytes] : Snapshot(run))
            if (IsTemporaryOfThisHost(name))
                stale.insert(name);
        TChild child(run, ZYM3D_PATH, {"--batch"});
        EXPECT_EQ(child.Wait(), 0);
        if (!stale.empty()) {
            EXPECT_NE(child.out.find("temporary file"), std::string::npos) << child.out;
        }
        const auto now = Snapshot(run);
        EXPECT_EQ(now.size(), reference.size());
        for (const auto &[name, bytes] : reference)
            EXPECT_TRUE(now.count(name) && now.at(name) == bytes) << name;
        for (const std::string &name : stale)
            EXPECT_FALSE(now.count(name)) << "stale temporary " << name;
    }

    int tornTemporaries = 0; // write kills that left their write's temporary cut short

  private:
    const TRenderCase &c;
    fs::path run;
    std::map<std::string, std::string> inputs, reference;
    TClock::duration stretch{};
};

} // namespace

namespace {

// Kills the render of `c` at its uniform moments and then during writes,
// checking the folder after every kill.
void KillRenders(const TRenderCase &c) {
    std::mt19937 random(8);
    TFolder folder;
    const fs::path run = folder.path / "run";
    if (c.cache.empty()) {
        fs::copy_file(fs::path(ZYM_EXAMPLES_DIR) / "sphere" / "wood.bmp", run / "wood.bmp");
        folder.Write("scene.scn", LargeSphereScene());
    } else {
        ConvertBunny(run);
        fs::remove(run / "material.lib");
        folder.Write("scene.scn", BunnyScene);
    }
    TInterruptedRender render(folder, c);
    render.Reference();
    if (::testing::Test::HasFatalFailure())
        return;

    for (int i = 0; i < c.uniformKills / KillDivisor; ++i) {
        // Half the runs find the previous run's frames in place, which a
        // kill must not damage either.
        render.ClearOutputs(i % 2 == 0);
        render.KillUniformly(random);
        render.Check("uniform kill " + std::to_string(i));
    }
    const int kills = c.writeKills / KillDivisor;
    for (int i = 0; i < kills; ++i) {
        render.ClearOutputs(i % 2 == 0);
        // The frames are the run's writes in their order; the cache goes
        // first, before any frame.
        const size_t write = c.cache.empty() ? static_cast<size_t>(i) % c.frames.size() : 0;
        const std::string target = c.cache.empty() ? c.frames[write] : c.cache;
        render.KillDuringWrite(random, static_cast<int>(write), target);
        render.Check("kill while writing " + target);
    }
    render.FinishAfterKills();
    // Every write kill did land in the middle of its write.
    EXPECT_EQ(render.tornTemporaries, kills);
    std::cout << "[ " << c.name << ": " << render.tornTemporaries << " of " << kills
              << " write kills left a temporary file cut short ]\n";
}

} // namespace

TEST(InterruptedWrites, KilledRendersLeaveOnlyCompleteFrames) {
    KillRenders({"frames",
                 {"frame000.bmp", "frame001.bmp", "frame002.bmp", "frame003.bmp"},
                 "",
                 "Plane object created\n",
                 "Rendering completed.\n",
                 12,
                 8});
}

TEST(InterruptedWrites, KilledTreeBuildsLeaveNoTornCache) {
    KillRenders({"tree build with a cache",
                 {"bunny0.bmp", "bunny1.bmp", "bunny2.bmp"},
                 "bunny.bsp",
                 "building BSP-tree",
                 "Triangulation object created\n",
                 10,
                 4});
}

namespace {

// The converter's state in its folder: material.lib and the mesh file.
struct TConverterFiles {
    std::string library, mesh;
};

TConverterFiles ConverterFiles(const fs::path &dir) {
    return {fs::exists(dir / "material.lib") ? ReadText(dir / "material.lib") : "<none>",
            fs::exists(dir / "bunny.zym") ? ReadText(dir / "bunny.zym") : "<none>"};
}

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end + 1 - start));
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

// Starts the converter on the bunny; once it asks for the first material,
// the answers go in one line every `pause`. The converter is killed at
// `killAt` after its start, or left to finish when `killAt` is negative.
void ConvertWithSlowAnswers(const fs::path &dir, milliseconds pause, microseconds killAt) {
    TChild child(dir, ASC2ZYM_PATH, {BunnyAsc, "bunny.zym"});
    const bool kill = killAt.count() >= 0;
    const auto deadline = TClock::now() + killAt;
    // Sleeps until `until`; false (and the child killed) when the kill
    // moment comes first.
    const auto sleepUntil = [&](TClock::time_point until) {
        if (kill && deadline <= until) {
            std::this_thread::sleep_until(deadline);
            child.Kill();
            return false;
        }
        std::this_thread::sleep_until(until);
        return true;
    };
    const milliseconds promptLimit =
        kill ? std::chrono::duration_cast<milliseconds>(deadline - TClock::now())
             : milliseconds(std::chrono::seconds(60));
    if (!child.WaitFor("Enter material", promptLimit)) {
        ASSERT_TRUE(kill) << child.out;
        sleepUntil(deadline);
        return;
    }
    auto next = TClock::now();
    for (const std::string &line : Lines(ReadText(BunnyAnswers))) {
        next += pause;
        if (!sleepUntil(next))
            return;
        child.Write(line);
    }
    child.CloseInput();
    if (kill)
        sleepUntil(TClock::time_point::max());
    else
        EXPECT_EQ(child.Wait(), 0) << child.out;
}

} // namespace

TEST(InterruptedWrites, KilledConversionsKeepOldOrCompleteNewFiles) {
    TFolder folder;
    const fs::path run = folder.path / "run";
    // The old state: the library and a mesh file of an earlier conversion
    // under the name this one writes.
    const fs::path torus = fs::path(ZYM_EXAMPLES_DIR) / "mesh";
    ASSERT_EQ(RunAsc2zym(run, Quoted((torus / "torus.asc").string()) + " bunny.zym",
                         (torus / "material-answers.txt").string()),
              0);
    const TConverterFiles old = ConverterFiles(run);

    // The new state, from an uninterrupted conversion with slow answers.
    const milliseconds pause(15);
    const auto start = TClock::now();
    ConvertWithSlowAnswers(run, pause, microseconds(-1));
    const auto duration = TClock::now() - start;
    const TConverterFiles fresh = ConverterFiles(run);
    ASSERT_NE(fresh.library, old.library);
    ASSERT_NE(fresh.mesh, old.mesh);

    const auto restore = [&run, &old] {
        std::ofstream(run / "material.lib", std::ios::binary) << old.library;
        std::ofstream(run / "bunny.zym", std::ios::binary) << old.mesh;
    };
    const auto check = [&run, &old, &fresh](const std::string &moment) {
        SCOPED_TRACE(moment);
        const TConverterFiles now = ConverterFiles(run);
        const bool libraryNew = now.library == fresh.library;
        const bool meshNew = now.mesh == fresh.mesh;
        EXPECT_TRUE(libraryNew || now.library == old.library) << "torn material.lib";
        EXPECT_TRUE(meshNew || now.mesh == old.mesh) << "torn bunny.zym";
        // The library is written first: what the user typed is kept even
        // when the mesh file then fails.
        EXPECT_TRUE(libraryNew || !meshNew) << "new mesh file beside the old library";
        for (const auto &entry : fs::directory_iterator(run)) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name == "material.lib" || name == "bunny.zym" ||
                        IsTemporaryOfThisHost(name))
                << "unexpected file: " << name;
        }
    };

    std::mt19937 random(5);
    std::uniform_int_distribution<long> uniform(
        0, std::chrono::duration_cast<microseconds>(duration).count());
    for (int i = 0; i < 16; ++i) {
        restore();
        const microseconds at(uniform(random));
        ConvertWithSlowAnswers(run, pause, at);
        check("killed at " + std::to_string(at.count()) + " us");
    }

    // Kills at a random byte of the library's or the mesh's write, the
    // answers all given at once.
    constexpr int WriteKills = 8;
    int torn = 0;
    for (int i = 0; i < WriteKills; ++i) {
        restore();
        // The library's temporary is the converter's first, the mesh's its
        // second.
        const int write = i % 2;
        const std::string target = write == 0 ? "material.lib" : "bunny.zym";
        const std::string &complete = write == 0 ? fresh.library : fresh.mesh;
        const uintmax_t at = CutDepth(random, complete.size());
        SCOPED_TRACE("cut after byte " + std::to_string(at) + " of " + target);
        TChild child(run, ASC2ZYM_PATH, {BunnyAsc, "bunny.zym"}, CutWrite(write, at));
        child.Write(ReadText(BunnyAnswers));
        child.CloseInput();
        torn += KillAtCut(child, run, write, at, complete) ? 1 : 0;
        check("killed while writing " + target);
    }
    EXPECT_EQ(torn, WriteKills);

    // Files at the temporary names of other writers (stale ones, or the
    // names older versions used) do not disturb the next conversion, which
    // leaves them as they are.
    restore();
    std::ofstream(run / "bunny.zym.tmp") << "stale";
    std::ofstream(run / "material.lib.tmp") << "stale";
    ConvertWithSlowAnswers(run, milliseconds(0), microseconds(-1));
    const TConverterFiles last = ConverterFiles(run);
    EXPECT_TRUE(last.library == fresh.library);
    EXPECT_TRUE(last.mesh == fresh.mesh);
    EXPECT_EQ(ReadText(run / "bunny.zym.tmp"), "stale");
    EXPECT_EQ(ReadText(run / "material.lib.tmp"), "stale");
}
