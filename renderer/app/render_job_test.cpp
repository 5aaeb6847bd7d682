/*
 * Runs whole render jobs on small scripts in scratch folders and compares the log, the errors, the
 * way the job ended and the frame names with what is expected. Most tests hand RunRenderJob a
 * factory that makes a frame renderer double, so failures can be placed at a chosen frame or
 * inside the factory; a job run without a factory uses the ray tracer. The sinks are not passed to
 * the job, so a recorder must be alive while the job runs and is read afterwards. Tests that use
 * the default script name or relative frame names change the process's current folder around the
 * job and put it back, so they cannot run side by side in one process.
 */
#include "renderer/app/render_job.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <set>
#include <thread>

#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "renderer/base/error.h"
#include "renderer/base/recording_sinks.h"
#include "renderer/geometry/bsp_tree.h"
#include "renderer/geometry/mesh_fixtures.h"
#include "renderer/platform/parallel_test_support.h"
#include "renderer/platform/thread.h"
#include "renderer/render/frame_image.h"
#include "renderer/render/image_formats.h"
#include "renderer/script/job_test_support.h"
#include "renderer/script/script.h"

namespace {

// Log lines with the measured time of each frame replaced by "<t>".
std::vector<std::string> WithoutTimes(const std::vector<std::string> &lines) {
    // The pattern is matched against the whole line, so an indented time line or one with text
    // after it would stay as it is and show up as a difference.
    static const std::regex time("^rendered in [0-9]+s[0-9]+ms$");
    std::vector<std::string> out;
    // A time line is replaced and not dropped, so the expected lists also check that each time is
    // logged, and where.
    for (const std::string &line : lines)
        out.push_back(std::regex_match(line, time) ? "rendered in <t>" : line);
    return out;
}

const char *const Using = "Using configuration from scene.scn.";
const char *const Completed = "Rendering completed.";
const char *const WrongFirst = "Wrong first frame number: using 0";
const char *const Time = "rendered in <t>";

// Size and samples are those of the scripts these tests build without overrides. Heading(1) gives
// "Rendering (4*3, 2*2)->frame001.bmp".
std::string Heading(int frame) {
    return Format("Rendering (4*3, 2*2)->frame%03d.bmp", frame);
}

// The options of a job on `dir`'s scene.scn from `firstFrame`.
TJobOptions InDirectory(const TScratchFolder &dir, int firstFrame = 0) {
    // The script is given by its full path, so the current folder need not change. The log still
    // says "scene.scn", because the job names only the file part of the path.
    TJobOptions options;
    options.script = (dir.path / "scene.scn").string();
    options.firstFrame = firstFrame;
    return options;
}

// Runs the job on `dir`'s scene.scn with a frame renderer double; `before`
// runs once the double is made.
struct TJobRun {
    bool succeeded = false;
    std::vector<std::string> lines;
    std::vector<std::string> previews;
};

// A `failOnCall` of 0 makes no call fail; calls are counted from 1, so 2 means the second frame
// rendered.
TJobRun RunJob(const TScratchFolder &dir, int firstFrame, int failOnCall = 0,
               const std::function<void()> &before = {}) {
    TRecordingSinks sinks;
    TJobRun run;
    // Refused and Failed both count as not succeeded here; a test that has to tell them apart
    // calls RunRenderJob itself.
    run.succeeded = RunRenderJob(InDirectory(dir, firstFrame), [&](TScript &) {
                        auto renderer = std::make_unique<TFrameRendererDouble>();
                        renderer->failOnCall = failOnCall;
                        // This runs inside the factory, which the job calls within its try block
                        // after the script is built. Whatever `before` throws is therefore caught
                        // by the job's own handlers and does not reach the test.
                        if (before)
                            before();
                        return renderer;
                    }) == TJobEnd::Rendered;
    run.lines = WithoutTimes(sinks.lines);
    run.previews = sinks.previews;
    return run;
}

} // namespace

// No last frame is given in these cases, so a first frame outside the animation is not an error:
// the job logs it, starts at frame 0 and still succeeds.
TEST(RenderJob, FrameSequences) {
    struct Case {
        const char *name;
        int frames, firstFrame;
        std::vector<std::string> lines;
    };
    // With 3 frames and first frame 1 the range is 1 to 2: one jump line, then a heading and a
    // time for each of the two frames. With 2 frames, first frame 2 is already outside, since the
    // last one is 1. With 0 frames or fewer the range becomes 0 to -1 and the loop does not run.
    const Case cases[] = {
        {"from frame 0",
         3,
         0,
         {Using, Heading(0), Time, Heading(1), Time, Heading(2), Time, Completed}},
        {"from the last frame", 3, 2, {Using, "Jumping to frame 2", Heading(2), Time, Completed}},
        {"from a middle frame",
         3,
         1,
         {Using, "Jumping to frame 1", Heading(1), Time, Heading(2), Time, Completed}},
        {"negative first frame",
         2,
         -1,
         {Using, WrongFirst, Heading(0), Time, Heading(1), Time, Completed}},
        {"first frame equal to frames",
         2,
         2,
         {Using, WrongFirst, Heading(0), Time, Heading(1), Time, Completed}},
        {"no frames", 0, 0, {Using, WrongFirst, Completed}},
        {"negative frames", -3, 0, {Using, WrongFirst, Completed}},
        // frames - 1 would overflow here.
        {"frames at the lowest int", INT_MIN, 0, {Using, WrongFirst, Completed}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each case keeps the script and files of one case out of the next.
        TScratchFolder dir;
        dir.Write("scene.scn", RenderSection(c.frames));
        const TJobRun run = RunJob(dir, c.firstFrame);
        EXPECT_TRUE(run.succeeded);
        EXPECT_EQ(run.lines, c.lines);
    }
}

// Each case ends in a different place: while the script is read, in the checks before the first
// frame, in the factory, or in a frame's render. Whatever the place, "Rendering completed." must
// still be the last line.
TEST(RenderJob, Failures) {
    struct Case {
        const char *name;
        const char *script; // nullptr: no scene.scn
        int failOnCall;
        // Run by the factory, so it is reached only when the script has been read without error.
        std::function<void()> before;
        std::vector<std::string> lines;
    };
    const std::string threeFrames = RenderSection(3);
    const std::string badPattern = RenderSection(3, "frame%s.bmp");
    // The number is padded to 256 digits, which with the leading "f" makes a name of 257
    // characters, above the limit of 255 in the message.
    const std::string longPattern = RenderSection(3, "f%0256d");
    // In "a frame fails" the second call raises, which ends the job: frame 1 has a heading but no
    // time, and frame 2 is not started. The pattern cases show no heading because the pattern is
    // checked before the first frame. A TError's text is logged as it stands, while other standard
    // exceptions get the "Render failed: " prefix and a thrown int falls through to the unknown
    // error.
    const Case cases[] = {
        {"no scene.scn", nullptr, 0, {}, {Using, "Cannot open configuration file!", Completed}},
        {"syntax error",
         "[Render]\nResolution = 320 240\n",
         0,
         {},
         {Using, "Script syntax error!", Completed}},
        {"no Render section",
         "[Camera]\n",
         0,
         {},
         {Using, "Fatal error: section Render not found", Completed}},
        {"a frame fails",
         threeFrames.c_str(),
         2,
         {},
         {Using, Heading(0), Time, Heading(1), "frame failed", Completed}},
        {"refused pattern",
         badPattern.c_str(),
         0,
         {},
         {Using,
          "Wrong filename pattern: frame%s.bmp (allowed: one integer conversion such as %03d, "
          "and %% for a percent sign)",
          Completed}},
        {"name too long",
         longPattern.c_str(),
         0,
         {},
         {Using, "Frame file name longer than 255 characters from filename pattern: f%0256d",
          Completed}},
        {"out of memory",
         threeFrames.c_str(),
         0,
         [] { throw std::bad_alloc(); },
         {Using, "Render failed: out of memory", Completed}},
        {"standard exception",
         threeFrames.c_str(),
         0,
         [] { throw std::runtime_error("disk on fire"); },
         {Using, "Render failed: disk on fire", Completed}},
        {"anything else",
         threeFrames.c_str(),
         0,
         [] { throw 42; },
         {Using, "Render failed: unknown error", Completed}},
        {"indentation is kept after a failure",
         threeFrames.c_str(),
         0,
         [] {
             // The indentation is raised and not lowered before the throw. Both the error and the
             // closing line must carry the 4 spaces, so the job must not reset the indentation
             // when it catches an error.
             Indent(4);
             throw TError("nested failure");
         },
         {Using, "    nested failure", "    Rendering completed."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TScratchFolder dir;
        if (c.script)
            dir.Write("scene.scn", c.script);
        // The strings behind `c.script` belong to the locals above the table, which must outlive
        // this loop.
        const TJobRun run = RunJob(dir, 0, c.failOnCall, c.before);
        EXPECT_FALSE(run.succeeded);
        EXPECT_EQ(run.lines, c.lines);
    }
}

TEST(RenderJob, FrameThatCannotBeWrittenFailsTheJobAfterTheLastFrame) {
    // Frame 1 of three cannot be written: it is logged, frame 2 is still
    // rendered, and the job reports failure.
    TScratchFolder dir;
    dir.Write("scene.scn", RenderSection(3));
    TRecordingSinks sinks;
    const TJobEnd end = RunRenderJob(InDirectory(dir), [](TScript &) {
        auto renderer = std::make_unique<TFrameRendererDouble>();
        // Unlike `failOnCall`, this makes the second call report failure without raising, so the
        // job's loop goes on.
        renderer->unwrittenOnCall = 2;
        return renderer;
    });
    EXPECT_EQ(end, TJobEnd::Failed);
    // Frame 1 still gets its time line after the error, which is how the log differs from that of
    // a frame that raised.
    EXPECT_EQ(WithoutTimes(sinks.lines),
              (std::vector<std::string>{Using, Heading(0), Time, Heading(1),
                                        "Cannot write frame001.bmp: no room", Time, Heading(2),
                                        Time, Completed}));
}

TEST(RenderJob, ScriptErrorsHandTheirDetailLineOnRightAfterTheErrorLine) {
    // The worker on the current folder's scene.scn: the detail names the
    // script as the job opened it.
    TScratchFolder dir;
    // A default TWorkerJob asks for plain "scene.scn", so the script is found only through the
    // current folder. The full path must not be used here, as the detail line repeats the name the
    // job opened.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path);
    // The comma between the two values is missing. In the second line "320" takes columns 14 to 16
    // and "240" starts at column 18, hence 2:18 in the detail line.
    dir.Write("scene.scn", "[Render]\nResolution = 320 240\n");
    TRecordingSinks sinks;
    TWorkerJob job;
    // Called directly on this thread: the routine needs only a pointer to the job, and `job.end`
    // can be read as soon as it returns.
    RenderThreadProc(&job);
    std::filesystem::current_path(before);
    // Failed and not Refused, because the faulty setting comes from the script and not from the
    // command line.
    EXPECT_EQ(job.end, TJobEnd::Failed);
    // `calls` keeps the different sinks' calls in one order, so it can show that the detail comes
    // after its error and before the closing log line.
    EXPECT_EQ(sinks.calls, (std::vector<std::string>{
                               std::string("log:") + Using,
                               "error:Script syntax error!",
                               "detail:scene.scn:2:18: expected ',' or the end of the line after "
                               "the 1st value of 'Resolution', found the word '240'",
                               std::string("log:") + Completed,
                           }));
}

TEST(RenderJob, ErrorsWithoutADetailGiveNoDetailLine) {
    TScratchFolder dir;
    dir.Write("scene.scn", RenderSection(3));
    // One recorder takes both jobs, so their lines follow each other in a single list.
    TRecordingSinks sinks;
    // The return type is spelled out because a lambda that only throws would be deduced to return
    // void, which does not fit the factory type.
    RunRenderJob(InDirectory(dir), [](TScript &) -> std::unique_ptr<TFrameRenderer> {
        throw TError("nested failure");
    });
    TJobOptions missing;
    missing.script = (dir.path / "missing.scn").string();
    // No factory is needed: building the script fails before a renderer would be made.
    RunRenderJob(missing);
    EXPECT_EQ(sinks.lines,
              (std::vector<std::string>{Using, "nested failure", Completed,
                                        "Using configuration from missing.scn.",
                                        "Cannot open configuration file!", Completed}));
    EXPECT_TRUE(sinks.details.empty());
}

TEST(RenderJob, PatternWithoutConversionWritesOneFile) {
    TScratchFolder dir;
    // "%%" prints a single percent sign and there is no conversion for the number, so the three
    // frames share the name "100%.bmp".
    dir.Write("scene.scn", RenderSection(3, "100%%.bmp"));
    const TJobRun run = RunJob(dir, 0);
    EXPECT_TRUE(run.succeeded);
    // Three previews show that each frame is rendered although they share one file; nothing is
    // kept unless resuming is asked for.
    EXPECT_EQ(run.previews, (std::vector<std::string>{"100%.bmp", "100%.bmp", "100%.bmp"}));
}

TEST(RenderJob, WorkerReadsSceneFromCurrentDirectory) {
    TScratchFolder dir;
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path);
    TRecordingSinks sinks;
    TWorkerJob job;
    // Outside an animation of any length up to 5, so the second job below logs the wrong first
    // frame.
    job.options.firstFrame = 5;

    // No scene.scn: the job fails, the routine still returns 0.
    TWorkerThread worker;
    worker.Start(RenderThreadProc, &job);
    // Join must come before `job.end` is read, since the worker writes it just before its routine
    // ends. The routine's 0 says nothing about success; that is told by `job.end` alone.
    EXPECT_EQ(worker.Join(), 0);
    EXPECT_EQ(job.end, TJobEnd::Failed);

    // A scene without frames renders nothing and succeeds.
    dir.Write("scene.scn", RenderSection(0));
    // The same job object is used again, on this thread: `end` goes from Failed to Rendered, so an
    // earlier result does not linger.
    EXPECT_EQ(RenderThreadProc(&job), 0);
    EXPECT_EQ(job.end, TJobEnd::Rendered);

    std::filesystem::current_path(before);
    EXPECT_EQ(sinks.lines, (std::vector<std::string>{Using, "Cannot open configuration file!",
                                                     Completed, Using, WrongFirst, Completed}));
}

namespace {

// A recorder whose progress bar fails like memory running out when the
// tree build reports its whole count: the end of a one-leaf tree.
class TTreeBuildOutOfMemory : public TRecordingSinks {
  public:
    // The position is recorded first, so the recorder's state includes the call that fails.
    void SetProgressPosition(int n) override {
        TRecordingSinks::SetProgressPosition(n);
        if (n == BspProgressTotal)
            throw std::bad_alloc();
    }
};

} // namespace

// Loading a mesh indents the log while it works. A failure leaves the indentation as it was at
// that point, and the job's last lines show it.
TEST(RenderJob, MeshFailureKeepsTheIndentationInForce) {
    // One triangle with one material; the 180-byte material is the file's end.
    TMeshFixture mesh;
    mesh.AddVertex(0, 0, 0);
    mesh.AddVertex(1, 0, 0);
    mesh.AddVertex(0, 1, 0);
    mesh.AddFace(0, 1, 2);
    mesh.AddMaterial({1, 1, 1});
    const std::vector<uint8_t> whole = mesh.Bytes();
    // One byte short, so the faces are read in full and the fault is met only in the material.
    const std::vector<uint8_t> cut(whole.begin(), whole.end() - 1);
    // The lines a load logs up to the materials; each case takes as many of them as it gets
    // through.
    const std::string loaded[] = {
        "Loading object from mesh.zym:", "    Loading faces...", "    3 vertices, 1 faces loaded",
        "    Computating smoothing normals...", "    Loading materials..."};
    struct Case {
        const char *name;
        const std::vector<uint8_t> *bytes; // nullptr: no mesh file
        bool outOfMemory;                  // in the tree build
        std::vector<std::string> lines;    // after "Using configuration ..."
    };
    // The closing line's indentation tells the depth reached: 4 spaces when the file cannot be
    // opened, 8 inside the materials, and 4 again in the tree build, which starts after the
    // materials are done.
    const Case cases[] = {
        {"missing mesh file",
         nullptr,
         false,
         {loaded[0], "    Mesh file mesh.zym: cannot open the file", "    Rendering completed."}},
        {"cut inside the material",
         &cut,
         false,
         {loaded[0], loaded[1], loaded[2], loaded[3], loaded[4],
          "        Mesh file mesh.zym: the file is cut short", "        Rendering completed."}},
        {"out of memory in the tree build",
         &whole,
         true,
         {loaded[0], loaded[1], loaded[2], loaded[3], loaded[4],
          "    building BSP-tree (DEPTH_MAX=21, TRIANG_MIN=15)...",
          "    Render failed: out of memory", "    Rendering completed."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TScratchFolder dir;
        // The object names a cache file, mesh.bsp. The folder is new for each case, so the tree
        // has to be built, which the last case depends on.
        dir.Write("scene.scn",
                  "[Render]\nResolution = 4, 3\nDistribution = 1\nfilename = frame%03d.bmp\n"
                  "Objects = 1\nLights = 0\nframes = 1\nsurfaces = 0\ntextures = 0\n" +
                      CameraSection() +
                      "[Object0]\ntype = triangulation\ncache = mesh.bsp\nsmoothing = 0\nk = 1, 1\n"
                      "file = mesh.zym\nStart = 0, 0, 0, 0, 0, 0\nNodes = 0\n");
        if (c.bytes)
            WriteBytes((dir.path / "mesh.zym").string(), *c.bytes);
        const std::filesystem::path before = std::filesystem::current_path();
        std::filesystem::current_path(dir.path);
        // The recorder is chosen at run time and held through its base type; the job reaches the
        // override because SetProgressPosition is virtual.
        std::unique_ptr<TRecordingSinks> sinks = c.outOfMemory
                                                     ? std::make_unique<TTreeBuildOutOfMemory>()
                                                     : std::make_unique<TRecordingSinks>();
        // Run without a factory, and with the default script name, since the mesh is named
        // relative to the current folder.
        EXPECT_EQ(RunRenderJob(TJobOptions{}), TJobEnd::Failed);
        std::filesystem::current_path(before);
        std::vector<std::string> lines = {Using};
        lines.insert(lines.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(sinks->lines, lines);
    }
}

namespace {

// A smoothed sheet of 2 · 100 · 100 faces on a grid of shared vertices: large
// enough that its faces, its smoothing normals and its tree are each shared
// out among threads, as is a frame of it.
std::vector<uint8_t> SheetMesh() {
    // 100 cells a side need 101 × 101 = 10201 vertices and give 20000 faces.
    constexpr int Cells = 100;
    TMeshFixture mesh;
    for (int j = 0; j <= Cells; ++j)
        for (int i = 0; i <= Cells; ++i)
            mesh.AddVertex(static_cast<float>(i - Cells / 2), static_cast<float>(j - Cells / 2),
                           static_cast<float>(2.0 * std::sin(0.3 * i) * std::cos(0.2 * j)));
    // Must follow the order in which the vertices were added, with i running fastest: at(1, 0) is
    // 1 and at(0, 1) is 101.
    const auto at = [](int i, int j) { return j * (Cells + 1) + i; };
    for (int j = 0; j < Cells; ++j)
        for (int i = 0; i < Cells; ++i) {
            // Each cell is cut along the diagonal from (i, j) to (i + 1, j + 1). Both triangles
            // list their corners in the same turning direction, so the sheet has one consistent
            // side.
            mesh.AddFace(at(i, j), at(i + 1, j), at(i + 1, j + 1), {1});
            mesh.AddFace(at(i, j), at(i + 1, j + 1), at(i, j + 1), {1});
        }
    mesh.AddMaterial({0.8, 0.8, 0.8});
    return mesh.Bytes();
}

} // namespace

TEST(RenderJob, TheThreadsOptionBoundsEveryThreadOfTheJob) {
    const std::vector<uint8_t> sheet = SheetMesh();
    // The budget is shared by the whole process and the job leaves its own in force, so without
    // this the tests that run later would inherit the last count tried here.
    const TThreadBudgetScope restored(ThreadBudget()); // the job sets its own
    for (const int threads : {1, 2, 3}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        // A fresh folder each time: the tree is built, not read from its cache.
        TScratchFolder dir;
        WriteBytes((dir.path / "sheet.zym").string(), sheet);
        // Smoothing is on and a light is set, so the job goes through the mesh load, the normals,
        // the tree build and a lit frame under one budget.
        dir.Write("scene.scn", "[Render]\nResolution = 24, 16\nDistribution = 2\n"
                               "filename = frame%03d.bmp\nObjects = 1\nLights = 1\nframes = 1\n"
                               "surfaces = 0\ntextures = 0\n" +
                                   CameraSection() +
                                   "[Light0]\nStart = 0, 20, -10, 1, 1, 1, 5\nNodes = 0\n"
                                   "[Object0]\ntype = triangulation\ncache = sheet.bsp\n"
                                   "smoothing = 1\nk = 1, 1\nfile = sheet.zym\n"
                                   "Start = 0, 0, 80, 0, 0, 0\nNodes = 0\n");
        TJobOptions options;
        options.threads = threads;
        TRecordingSinks sinks;
        const std::filesystem::path before = std::filesystem::current_path();
        std::filesystem::current_path(dir.path);
        // The count runs on across jobs, so only its growth during this job is compared.
        const int64_t started = PoolThreadsStarted();
        const TThreadsSeen seen;
        EXPECT_EQ(RunRenderJob(options), TJobEnd::Rendered)
            << ::testing::PrintToString(sinks.lines);
        std::filesystem::current_path(before);
        // Also shows that the option reached the pool; otherwise the two upper bounds below could
        // hold for another budget.
        EXPECT_EQ(ThreadBudget(), threads);
        // An upper bound and not an equality: a thread of the budget may get no share of the work.
        EXPECT_LE(seen.Count(), static_cast<size_t>(threads));
        // The calling thread is part of the budget, so a budget of 3 lets the pool start at most 2
        // threads, and a budget of 1 none.
        EXPECT_LE(PoolThreadsStarted() - started, threads - 1);
        if (threads == 1) {
            // With a budget of 1 the work must stay on the thread that called the job, not merely
            // on one thread somewhere.
            EXPECT_EQ(seen.Seen(), std::set<std::thread::id>{std::this_thread::get_id()});
        }
    }
}

TEST(RenderJob, ScriptOfAnyNameAndDraftSettings) {
    TScratchFolder dir;
    TJobOptions options;
    options.script = dir.Write("draft.scn", RenderSection(3));
    options.firstFrame = 1;
    // The overrides stand in for the script's 4*3 pixels and 2*2 samples, while the file pattern
    // and the frame count still come from the script.
    options.overrides.resolution = TResolution{2, 1};
    options.overrides.distribution = 1;
    TRecordingSinks sinks;
    EXPECT_EQ(
        RunRenderJob(options, [](TScript &) { return std::make_unique<TFrameRendererDouble>(); }),
        TJobEnd::Rendered);
    // The heading lines show the size and samples the renderer was given.
    EXPECT_EQ(WithoutTimes(sinks.lines),
              (std::vector<std::string>{"Using configuration from draft.scn.", "Jumping to frame 1",
                                        "Rendering (2*1, 1*1)->frame001.bmp", Time,
                                        "Rendering (2*1, 1*1)->frame002.bmp", Time, Completed}));
    // The progress line learns the range before the first frame.
    const auto range = std::find(sinks.calls.begin(), sinks.calls.end(), "range:1..2");
    const auto first = std::find(sinks.calls.begin(), sinks.calls.end(), "frame:1");
    // Both iterators point into the same list, so the comparison is one of call order. If the
    // range was not reported, `range` is the end of the list and the check fails.
    EXPECT_TRUE(range < first);
}

TEST(RenderJob, TheOutputPatternAndResumingOverOneSharedFile) {
    // In the folder: the frames are named relative to it.
    TScratchFolder dir;
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path);
    dir.Write("scene.scn", RenderSection(3));
    std::string reason;
    // A complete 4*3 frame is put there by the real writer before any job runs, so a resumed job
    // finds a file it could keep.
    ASSERT_TRUE(WriterFor("still.bmp")->Finish(TFrameImage(4, 3), reason)) << reason;
    // `last` left empty runs to the animation's end, while 0 makes a range of frame 0 alone. The
    // three runs share the folder, so what one leaves there is seen by the next.
    const auto run = [](const std::string &output, bool resume, std::optional<int> last) {
        TRecordingSinks sinks;
        TJobOptions options;
        options.overrides.filename = output;
        options.resume = resume;
        options.lastFrame = last;
        EXPECT_EQ(RunRenderJob(options,
                               [](TScript &) { return std::make_unique<TFrameRendererDouble>(); }),
                  TJobEnd::Rendered);
        return WithoutTimes(sinks.lines);
    };
    // The pattern in place of the script's.
    EXPECT_EQ(run("out%d.bmp", false, std::nullopt),
              (std::vector<std::string>{Using, "Rendering (4*3, 2*2)->out0.bmp", Time,
                                        "Rendering (4*3, 2*2)->out1.bmp", Time,
                                        "Rendering (4*3, 2*2)->out2.bmp", Time, Completed}));
    // A file every frame writes holds the last one written, which need not
    // be the range's last: nothing is kept, and the log says why.
    const std::string shared = "Rendering (4*3, 2*2)->still.bmp";
    // Frames 0 and 1 of the range have the same name, which is how the job detects a shared file.
    // Resuming is then switched off for the whole range, and the three frames are rendered
    // although still.bmp is complete.
    EXPECT_EQ(run("still.bmp", true, std::nullopt),
              (std::vector<std::string>{
                  Using,
                  "Keeping no frame: every frame of the range is written to the same file "
                  "still.bmp",
                  shared, Time, shared, Time, shared, Time, Completed}));
    // A range of one frame has the file to itself.
    EXPECT_EQ(run("still.bmp", true, 0),
              (std::vector<std::string>{Using, "Kept still.bmp: already complete", Completed}));
    std::filesystem::current_path(before);
}

TEST(RenderJob, FailuresAreToldApartFromTheRestOfTheLog) {
    // What a quiet terminal still shows: the text that ended the job, and
    // each frame that could not be written (by the real writer).
    struct Case {
        const char *name;
        const char *script;   // nullptr: no scene.scn
        const char *inTheWay; // a folder made in a frame's place; nullptr: none
        std::vector<std::string> errors;
    };
    // The folder "missing" is not created, so this is refused by the folder check, before frame 0.
    const std::string unwritable = RenderSection(2, "missing/f%d.bmp");
    // Here the folder itself takes files; only the name f1.bmp is occupied, by a directory. Frame
    // 0 is therefore written and the fault shows only when frame 1 is.
    const std::string twoFrames = RenderSection(2, "f%d.bmp");
    const std::string fine = RenderSection(1);
    const Case cases[] = {
        {"no script", nullptr, nullptr, {"Cannot open configuration file!"}},
        {"an output folder that is not there",
         unwritable.c_str(),
         nullptr,
         {"Cannot write frames into folder missing: No such file or directory"}},
        {"a frame that cannot be written",
         twoFrames.c_str(),
         "f1.bmp",
         {"Cannot write f1.bmp: Is a directory"}},
        {"a render without a fault", fine.c_str(), nullptr, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TScratchFolder dir;
        if (c.script)
            dir.Write("scene.scn", c.script);
        if (c.inTheWay)
            std::filesystem::create_directories(dir.path / c.inTheWay);
        const std::filesystem::path before = std::filesystem::current_path();
        std::filesystem::current_path(dir.path);
        TRecordingSinks sinks;
        // The expected end follows from the list: a case with an error must fail, and one without
        // must render.
        EXPECT_EQ(RunRenderJob(TJobOptions{}),
                  c.errors.empty() ? TJobEnd::Rendered : TJobEnd::Failed);
        std::filesystem::current_path(before);
        // Compares only what went to the error sink, so ordinary log lines such as headings and
        // times do not matter here.
        EXPECT_EQ(sinks.errors, c.errors);
    }
}

TEST(RenderJob, AnOutputFolderThatTakesNoFileIsRefusedBeforeTheFirstFrame) {
    // No frame is rendered (the double would log its heading): the folder
    // is named once, after the range's lines, and the job fails.
    struct Case {
        const char *name;
        std::string pattern;
        std::vector<std::string> folders; // made first
        int firstFrame;
        std::vector<std::string> lines; // between "Using ..." and "Rendering completed."
    };
    // The range's lines come first because the jump is made before the folders are checked. In the
    // last case the range is 1 to 3: shot1 exists, shot2 is the first one missing and is named,
    // and the missing shot0 is not mentioned because frame 0 is outside the range.
    const Case cases[] = {
        {"a missing folder",
         "nodir/f%03d.bmp",
         {},
         0,
         {"Cannot write frames into folder nodir: No such file or directory"}},
        {"a missing folder, after the jump",
         "out/sub/f%03d.bmp",
         {"out"},
         2,
         {"Jumping to frame 2",
          "Cannot write frames into folder out/sub: No such file or directory"}},
        {"a folder per frame, one of the range missing",
         "shot%d/f.bmp",
         {"shot1", "shot3"},
         1,
         {"Jumping to frame 1",
          "Cannot write frames into folder shot2: No such file or directory"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TScratchFolder dir;
        // Four frames, numbered 0 to 3; no last frame is given, so each range ends at 3.
        dir.Write("scene.scn", RenderSection(4, c.pattern.c_str()));
        for (const std::string &folder : c.folders)
            std::filesystem::create_directories(dir.path / folder);
        const std::filesystem::path before = std::filesystem::current_path();
        std::filesystem::current_path(dir.path);
        TRecordingSinks sinks;
        TJobOptions options;
        options.firstFrame = c.firstFrame;
        const TJobEnd end = RunRenderJob(
            options, [](TScript &) { return std::make_unique<TFrameRendererDouble>(); });
        std::filesystem::current_path(before);
        // Failed and not Refused, although no frame was rendered: Refused is kept for a range, a
        // region or a command line setting that cannot be rendered.
        EXPECT_EQ(end, TJobEnd::Failed);
        std::vector<std::string> lines = {Using};
        lines.insert(lines.end(), c.lines.begin(), c.lines.end());
        lines.push_back(Completed);
        EXPECT_EQ(sinks.lines, lines);
    }
}

TEST(RenderJob, TheCurrentFolderIsNamedByItsPath) {
    // Only a user without root's rights is refused a folder without the
    // write right.
    if (geteuid() == 0)
        GTEST_SKIP() << "running as root, which may write into any folder";
    TScratchFolder dir;
    dir.Write("scene.scn", RenderSection(1));
    const std::filesystem::path locked = dir.path / "locked";
    std::filesystem::create_directories(locked);
    // The script has to be in place before the write right is taken away, as no file can be added
    // afterwards.
    std::filesystem::copy_file(dir.path / "scene.scn", locked / "scene.scn");
    // The right to execute lets the job enter the folder and open the script; only the write right
    // is missing, so the folder check is what fails.
    std::filesystem::permissions(locked, std::filesystem::perms::owner_read |
                                             std::filesystem::perms::owner_exec);
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(locked);
    TRecordingSinks sinks;
    const TJobEnd end = RunRenderJob(TJobOptions{});
    std::filesystem::current_path(before);
    // Given back before the checks, so that the folder's contents can be deleted again even when a
    // check fails.
    std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
    EXPECT_EQ(end, TJobEnd::Failed);
    // The frame names have no folder part, so the folder to report is empty; the job puts the
    // current folder's full path in its place, so that the message names a real folder.
    EXPECT_EQ(sinks.errors, std::vector<std::string>{"Cannot write frames into folder " +
                                                     locked.string() + ": Permission denied"});
}
