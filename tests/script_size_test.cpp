// Scripts that are large where a farm does not expect it, run through the
// real program with its address space and its time held far below what a
// per-frame table or a per-statement fixed array would need: a hundred
// million frames, ten megabytes of statements, a hundred thousand sections.

#include <gtest/gtest.h>

#include <string>

#include "tests/process_support.h"

namespace {

// What the program may take. A sound one needs well under 64 MB and a
// second for each of these scripts.
constexpr long MemoryLimitKilobytes = 512 * 1024;
constexpr int TimeLimitSeconds = 60;

const std::string Using = "Using configuration from scene.scn.\n";
const std::string Completed = "Rendering completed.\n";

// Runs zym3d in `folder` on one thread, its address space and its time
// limited; a run past the time limit is killed.
TRun RunLimited(const TFolder &folder, const std::string &args) {
    return folder.Run("--batch --threads 1 " + args,
                      Limits("-v", MemoryLimitKilobytes, TimeLimitSeconds));
}

// A 4×4 scene of one sphere, lit by the light sections `lights` (with
// `lightCount` in Render), with `frames` frames; `cameraNode` and
// `sphereNode` are the one node of each track. `renderExtra` goes at the
// start of the Render section.
std::string Scene(const std::string &frames, int lightCount, const std::string &lights,
                  const std::string &cameraNode, const std::string &sphereNode,
                  const std::string &renderExtra = "") {
    return "[Render]\n" + renderExtra +
           "Resolution = 4, 4\nDistribution = 1\nfilename = f%d.bmp\nObjects = 1\n"
           "Lights = " +
           std::to_string(lightCount) + "\nframes = " + frames +
           "\nsurfaces = 1\ntextures = 0\n"
           "[Surface0]\nambient = 0.1\ndiffuse = 0.7\nspecular = 0.3\nreflection = 0\n"
           "transparence = 0\ncolor = 1, 0.5, 0.2\np = 20\nattenuation = 0\nrefraction = 1\n"
           "[Camera]\nAngle = 0.8, 0.8\nStart = 0, 0, -10, 0, 0, 1, 0, 1, 0\nNodes = 1\n"
           "node0 = " +
           cameraNode + ", 1, 0, -8, 0, 0, 1, 0, 1, 0\n" + lights +
           "[Object0]\ntype = sphere\nMapped = 0\ncoord = 0, 0, 0, 2\nsurface = 0\n"
           "Start = 0, 0, 0, 0, 0, 0\nNodes = 1\nnode0 = " +
           sphereNode + ", 0.5, 0, 0, 0, 90, 0\n";
}

std::string Light(int number, const std::string &start, const std::string &node) {
    return "[Light" + std::to_string(number) + "]\nStart = " + start +
           "\nNodes = 1\nnode0 = " + node + "\n";
}

// The log of one frame, `jump` the line of a first frame other than 0.
std::string Frame(const std::string &name, const std::string &jump = "") {
    return Using + "Sphere object created\n" + jump + "Rendering (4*4, 1*1)->" + name +
           "\nrendered in T\n";
}

} // namespace

TEST(ScriptSize, HundredMillionFramesRenderAtOnce) {
    // Forty lights and every other track move over the whole animation.
    auto scene = [](const std::string &frames, const std::string &last, const std::string &mid) {
        std::string lights;
        for (int l = 0; l < 40; ++l)
            lights += Light(l, std::to_string(l) + ", 5, -5, 1, 1, 1, 1",
                            last + ", 5, " + std::to_string(l) + ", -5, 0.5, 1, 0.5, 2");
        return Scene(frames, 40, lights, last, mid);
    };
    // The same motion in two frames: frame 0 is the start, frame 1 where
    // every node has brought its track. Each frame is rendered alone, the
    // jitter starting afresh, as in the long animation.
    TFolder small, large;
    small.Write("scene.scn", scene("2", "1", "1"));
    large.Write("scene.scn", scene("100000000", "99999999", "50000000"));
    struct Case {
        std::string args, frame, jump, smallArgs, sameAs;
    };
    const Case cases[] = {
        {"--last-frame 0", "f0.bmp", "", "--last-frame 0", "f0.bmp"},
        {"--first-frame 99999999", "f99999999.bmp", "Jumping to frame 99999999\n",
         "--first-frame 1", "f1.bmp"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        ASSERT_EQ(RunLimited(small, c.smallArgs).status, 0);
        const TRun run = RunLimited(large, c.args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(WithoutTimes(run.out), Frame(c.frame, c.jump) + Completed);
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(ReadText(large.path / "run" / c.frame) ==
                    ReadText(small.path / "run" / c.sameAs));
    }
}

TEST(ScriptSize, TenMegabytesOfStatementsReadInProportion) {
    // 2.6 million statements of one name before the settings of Render:
    // all are kept, the settings after them are found.
    std::string statements;
    for (int i = 0; i < 10 * 1024 * 1024 / 4; ++i)
        statements += "a=1\n";
    TFolder folder;
    folder.Write("scene.scn",
                 Scene("1", 1, Light(0, "5, 5, -5, 1, 1, 1, 1", "0, 5, 5, -5, 1, 1, 1, 1"), "0",
                       "0", statements));
    const TRun run = RunLimited(folder, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(WithoutTimes(run.out), Frame("f0.bmp") + Completed);
    EXPECT_EQ(run.err, "");
}

TEST(ScriptSize, HundredThousandSectionsResolve) {
    // A hundred thousand lights, all dark but the last; an earlier section
    // of the last one's name, in other letter case, is hidden by it.
    const int count = 100000;
    std::string lights =
        "[LIGHT" + std::to_string(count - 1) + "]\nStart = 0, 9, -9, 1, 0, 0, 50\nNodes = 0\n";
    for (int l = 0; l < count; ++l)
        lights += Light(l, l == count - 1 ? "5, 5, -5, 1, 1, 1, 1" : "0, 0, -5, 1, 1, 1, 0",
                        "0, 0, 0, -5, 1, 1, 1, 0");
    TFolder many;
    many.Write("scene.scn", Scene("1", count, lights, "0", "0"));
    const TRun run = RunLimited(many, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(WithoutTimes(run.out), Frame("f0.bmp") + Completed);
    EXPECT_EQ(run.err, "");

    // Dark lights add nothing: the frame is that of the one bright light.
    TFolder one;
    one.Write("scene.scn",
              Scene("1", 1, Light(0, "5, 5, -5, 1, 1, 1, 1", "0, 0, 0, -5, 1, 1, 1, 0"), "0", "0"));
    ASSERT_EQ(RunLimited(one, "").status, 0);
    EXPECT_TRUE(ReadText(many.path / "run" / "f0.bmp") == ReadText(one.path / "run" / "f0.bmp"));
}
