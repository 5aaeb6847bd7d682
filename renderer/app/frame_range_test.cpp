// The render job's frame range (--last-frame) and its jitter start
// (--jitter-from-start): a piece asked for lies in the animation, and pieces
// rendered on their own equal the same frames of one whole run.

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "renderer/app/command_line.h"
#include "renderer/app/command_line_test_support.h"
#include "renderer/app/frame_driver.h"
#include "renderer/app/render_job.h"
#include "renderer/base/recording_sinks.h"
#include "renderer/render/render.h"
#include "renderer/script/job_test_support.h"
#include "renderer/script/script.h"

namespace {

// These texts are compared whole. The completion line is expected after a refused range too, so it
// does not show that frames were rendered.
const char *const Using = "Using configuration from scene.scn.";
const char *const Completed = "Rendering completed.";
// Expected only where no last frame is given; with one, a wrong first frame refuses the job
// instead of falling back to 0.
const char *const WrongFirst = "Wrong first frame number: using 0";

std::string Jumping(int frame) {
    return Format("Jumping to frame %d", frame);
}

// Log lines with each frame's heading and time replaced by "frame N".
std::vector<std::string> Outline(const std::vector<std::string> &lines) {
    // The captured digits go through stoi, which drops the padding: a heading ending in
    // frame003.bmp becomes "frame 3". Time lines are dropped because their values differ from run
    // to run. Any other line is kept, so an unexpected message makes the comparison fail.
    static const std::regex heading("^Rendering \\(.*\\)->frame([0-9]+)\\.bmp$");
    static const std::regex time("^rendered in [0-9]+s[0-9]+ms$");
    std::vector<std::string> out;
    std::smatch m;
    for (const std::string &line : lines) {
        if (std::regex_match(line, m, heading))
            out.push_back("frame " + std::to_string(std::stoi(m[1])));
        else if (!std::regex_match(line, time))
            out.push_back(line);
    }
    return out;
}

TEST(CommandLine, LastFrameAndJitterStart) {
    struct Case {
        std::vector<const char *> args;
        std::optional<int> lastFrame;
        bool jitterFromStart;
        // An empty text means the arguments must be accepted.
        const char *error;
    };
    // A repeated option takes its last value, so 9 followed by 5 gives 5. A negative last frame
    // passes the parser, because whether a range fits can be judged only once the script's frame
    // count is known.
    const Case cases[] = {
        {{}, std::nullopt, false, ""},
        {{"--last-frame", "7"}, 7, false, ""},
        {{"--last-frame=-2", "--jitter-from-start"}, -2, true, ""},
        {{"--first-frame", "4", "--last-frame", "9", "--last-frame", "5"}, 5, false, ""},
        {{"--jitter-from-start", "--batch"}, std::nullopt, true, ""},
        {{"--last-frame"}, std::nullopt, false, "option --last-frame needs a frame number"},
        {{"--last-frame", "x7"}, std::nullopt, false, "last frame is not an integer: 'x7'"},
        {{"--last-frame="}, std::nullopt, false, "last frame is not an integer: ''"},
        {{"--jitter-from-start=1"}, std::nullopt, false, "unknown option '--jitter-from-start=1'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(JoinedArguments(c.args));
        const TCommandLine line = ParseArguments(c.args);
        EXPECT_EQ(line.error, c.error);
        // After an error only the message is checked; the action and job fields are compared for
        // accepted arguments alone.
        if (*c.error == '\0') {
            EXPECT_EQ(line.action, TCommandLine::TAction::Render);
            EXPECT_EQ(line.job.lastFrame, c.lastFrame);
            EXPECT_EQ(line.job.jitterFromStart, c.jitterFromStart);
        }
    }
}

TEST(CommandLine, UsageTextNamesTheFrameRangeAndDraftOptions) {
    const std::string text = UsageText();
    for (const char *option : {"--first-frame N", "--last-frame M", "--jitter-from-start",
                               "--resolution W,H", "--distribution N", "--quiet", "[PATH]"}) {
        SCOPED_TRACE(option);
        EXPECT_NE(text.find(option), std::string::npos);
    }
}

TEST(FrameRange, ARangeAskedForLiesInTheAnimationOrIsRefused) {
    const std::string lastBeforeFirst = "the last frame comes before the first; ";
    struct Case {
        const char *name;
        int frames, firstFrame;
        std::optional<int> lastFrame;
        TJobEnd end;
        // The full outline of the log in order, so a frame rendered before a refusal would show up
        // as an extra line.
        std::vector<std::string> lines;
    };
    // The rows without a last frame show the lenient rule: a first frame of 5 in a two-frame
    // animation restarts at 0. With a last frame both ends must lie in the animation, and nothing
    // is clipped: 3 to 5 of five frames is refused although 3 and 4 exist. The lowest int is there
    // because taking 1 from it to find the last frame would overflow; it must read as no frames.
    const Case cases[] = {
        {"no last frame: to the end",
         3,
         1,
         std::nullopt,
         TJobEnd::Rendered,
         {Using, Jumping(1), "frame 1", "frame 2", Completed}},
        {"no last frame, a first frame past the end: from frame 0",
         2,
         5,
         std::nullopt,
         TJobEnd::Rendered,
         {Using, WrongFirst, "frame 0", "frame 1", Completed}},
        {"from the start",
         5,
         0,
         2,
         TJobEnd::Rendered,
         {Using, "frame 0", "frame 1", "frame 2", Completed}},
        {"a middle piece",
         5,
         1,
         3,
         TJobEnd::Rendered,
         {Using, Jumping(1), "frame 1", "frame 2", "frame 3", Completed}},
        {"one frame", 5, 2, 2, TJobEnd::Rendered, {Using, Jumping(2), "frame 2", Completed}},
        {"the animation's last frame",
         5,
         3,
         4,
         TJobEnd::Rendered,
         {Using, Jumping(3), "frame 3", "frame 4", Completed}},
        {"a piece wholly past the animation",
         10,
         50,
         59,
         TJobEnd::Refused,
         {Using, "Wrong frame range 50 to 59: the animation has frames 0 to 9", Completed}},
        {"a piece that runs past the animation",
         5,
         3,
         5,
         TJobEnd::Refused,
         {Using, "Wrong frame range 3 to 5: the animation has frames 0 to 4", Completed}},
        {"last frame before the first",
         5,
         3,
         2,
         TJobEnd::Refused,
         {Using, "Wrong frame range 3 to 2: " + lastBeforeFirst + "the animation has frames 0 to 4",
          Completed}},
        {"negative last frame",
         2,
         0,
         -1,
         TJobEnd::Refused,
         {Using,
          "Wrong frame range 0 to -1: " + lastBeforeFirst + "the animation has frames 0 to 1",
          Completed}},
        {"negative first frame: no fallback with a last frame",
         4,
         -2,
         1,
         TJobEnd::Refused,
         {Using, "Wrong frame range -2 to 1: the animation has frames 0 to 3", Completed}},
        {"an animation of one frame",
         1,
         0,
         1,
         TJobEnd::Refused,
         {Using, "Wrong frame range 0 to 1: the animation has only frame 0", Completed}},
        {"no frames at all",
         0,
         0,
         0,
         TJobEnd::Refused,
         {Using, "Wrong frame range 0 to 0: the animation has no frames", Completed}},
        {"a frame count at the lowest int",
         INT_MIN,
         0,
         0,
         TJobEnd::Refused,
         {Using, "Wrong frame range 0 to 0: the animation has no frames", Completed}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TScratchFolder dir;
        dir.Write("scene.scn", RenderSection(c.frames));
        // The sinks are not handed to the job, so they have to exist before it runs in order to
        // collect its lines.
        TRecordingSinks sinks;
        TJobOptions options;
        options.script = (dir.path / "scene.scn").string();
        options.firstFrame = c.firstFrame;
        options.lastFrame = c.lastFrame;
        // The factory ignores the script and returns a test double, since this test looks at the
        // range logic and the log, not at pictures.
        EXPECT_EQ(RunRenderJob(options,
                               [](TScript &) { return std::make_unique<TFrameRendererDouble>(); }),
                  c.end);
        EXPECT_EQ(Outline(sinks.lines), c.lines);
        // A refused range is what ended the job.
        if (c.end == TJobEnd::Refused) {
            EXPECT_EQ(sinks.errors, std::vector<std::string>{c.lines[1]});
        }
    }
}

TEST(JitterDraws, TwoPerSampleAndNoneWithoutSamples) {
    struct Case {
        int width, height, distribution, frames;
        // 64 bits wide, because the largest row expects 2^34 draws.
        uint64_t draws;
    };
    // The count is 2 · width · height · distribution² · frames. For 4 by 3 pixels, distribution 3
    // and two frames that is 2 · 12 · 9 · 2 = 432. A distribution or frame count of zero or less
    // gives 0.
    const Case cases[] = {
        {4, 3, 2, 1, 2 * 12 * 4},
        {4, 3, 1, 5, 2 * 12 * 5},
        {4, 3, 3, 2, 2 * 12 * 9 * 2},
        {4, 3, 0, 5, 0},
        {4, 3, -2, 5, 0}, // a negative side would square to samples that are never drawn
        {4, 3, 2, 0, 0},
        {4, 3, 2, -1, 0},
        // 2 · 65536² · 2 draws = 2^34: a whole number of periods of the
        // 32-bit generator, so modulo 2^64 the count is exact.
        {65536, 65536, 1, 2, uint64_t{1} << 34},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " d" << c.distribution
                                        << " frames " << c.frames);
        EXPECT_EQ(JitterDrawsForFrames(c.width, c.height, c.distribution, c.frames), c.draws);
    }
}

// Wraps the job's ray tracer and notes the generator's state as each frame
// starts.
class TStateNoter : public TFrameRenderer {
  public:
    // Takes over the inner renderer but only refers to the vector, which must therefore outlive
    // this object.
    TStateNoter(std::unique_ptr<TFrameRenderer> inner, std::vector<uint32_t> &states)
        : inner(std::move(inner)), states(states) {}
    bool RenderFrame(const std::string &name, int width, int height, int distribution,
                     TJitter &jitter) override {
        // Noted before the inner renderer draws anything; afterwards it would be the starting
        // state of the next frame. The same generator is then passed on, so noting does not
        // disturb the sequence.
        states.push_back(jitter.State());
        return inner->RenderFrame(name, width, height, distribution, jitter);
    }

  private:
    std::unique_ptr<TFrameRenderer> inner; // owned: the ray tracer
    std::vector<uint32_t> &states;
};

// A small lit scene whose sphere moves every frame; `distribution` samples
// per pixel side, four frames.
std::string MovingSphereScene(int distribution) {
    // The frame count of 4 and the filename pattern must agree with the loop in RenderPiece that
    // collects the files. The sphere moves so that a picture rendered for the wrong frame number
    // can be told from the right one, and the resolution is small because the real ray tracer
    // renders this scene many times.
    return "[Render]\nResolution = 12, 9\nDistribution = " + std::to_string(distribution) +
           "\nfilename = frame%03d.bmp\nObjects = 2\nLights = 1\nframes = 4\nsurfaces = 1\n"
           "textures = 0\n"
           "[Surface0]\nambient = 0.1\ndiffuse = 0.7\nspecular = 0.3\nreflection = 0.2\n"
           "transparence = 0\ncolor = 1, 0.5, 0.2\np = 20\nattenuation = 0\nrefraction = 1\n"
           "[Camera]\nAngle = 0.8, 0.6\nStart = 0, 0, -10, 0, 0, 1, 0, 1, 0\nNodes = 0\n"
           "[Light0]\nStart = 5, 5, -5, 1, 1, 1, 10\nNodes = 0\n"
           "[Object0]\ntype = sphere\nMapped = 0\ncoord = 0, 0, 0, 1.5\nsurface = 0\n"
           "Start = -1, 0, 0, 0, 0, 0\nNodes = 1\nnode0 = 3, 2, 0.5, 0, 0, 0, 0\n"
           "[Object1]\ntype = plane\nMapped = 0\ncoord = 0, 1, 0, 2\nsurface = 0\n"
           "Start = 0, 0, 0, 0, 0, 0\nNodes = 0\n";
}

// One job with the real ray tracer in `dir`: the frames it wrote, by number,
// and the generator's state as each frame started.
struct TPiece {
    // A frame without a file has no entry, so the size tells how many frames were written.
    std::map<int, std::string> frames;
    // Indexed from the first frame of the piece: for frames 1 to 2, entry 0 belongs to frame 1.
    std::vector<uint32_t> states;
};

// Runs one job in a folder of its own below `dir`. The script is copied there and found through
// the current folder, as options.script is left at its default.
TPiece RenderPiece(const TScratchFolder &dir, int first, std::optional<int> last, bool fromStart) {
    // The "j" keeps the whole run from frame 0 and the piece from frame 0 apart. copy_file throws
    // when its target exists, so a pair of `first` and `fromStart` can be used once per scratch
    // folder.
    const std::filesystem::path out = dir.path / (std::to_string(first) + (fromStart ? "j" : ""));
    std::filesystem::create_directories(out);
    std::filesystem::copy_file(dir.path / "scene.scn", out / "scene.scn");
    // The current folder belongs to the whole process, so it is put back after the job for the
    // tests that follow.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(out); // frames are written beside the script
    TRecordingSinks sinks;
    TJobOptions options;
    options.firstFrame = first;
    options.lastFrame = last;
    options.jitterFromStart = fromStart;
    TPiece piece;
    // An EXPECT, because the ASSERT macros need a function returning void. After a failure the
    // piece is still returned, and the callers check its sizes before they index into it.
    EXPECT_EQ(RunRenderJob(options,
                           [&](TScript &script) {
                               // Captures by reference so that the states land in `piece`, which
                               // outlives the job.
                               return std::make_unique<TStateNoter>(
                                   std::make_unique<TRender>(script.scene.get()), piece.states);
                           }),
              TJobEnd::Rendered);
    std::filesystem::current_path(before);
    // Looks for all four frames, not just the requested ones, so a file written outside the range
    // makes the count wrong.
    for (int frame = 0; frame < 4; ++frame) {
        const std::filesystem::path file = out / Format("frame%03d.bmp", frame);
        if (std::filesystem::exists(file))
            piece.frames[frame] = ReadText(file);
    }
    return piece;
}

TEST(FrameRange, PiecesWithJitterFromStartEqualTheWholeRun) {
    // Distribution 2 takes 2 · 12 · 9 · 4 = 864 draws a frame, so a piece starting at frame 1 has
    // to begin 864 draws in. With 0 and -1 the draw count is 0 and the state should stay where it
    // started.
    for (int distribution : {2, 1, 0, -1}) {
        SCOPED_TRACE(testing::Message() << "distribution " << distribution);
        TScratchFolder dir;
        dir.Write("scene.scn", MovingSphereScene(distribution));
        // The reference: all four frames in one run, with one generator carried from frame to
        // frame.
        const TPiece whole = RenderPiece(dir, 0, std::nullopt, false);
        ASSERT_EQ(whole.frames.size(), 4u);
        ASSERT_EQ(whole.states.size(), 4u);
        // The first frame starts from state 1; the later states are compared with this run, not
        // with fixed numbers.
        EXPECT_EQ(whole.states[0], 1u);

        struct Range {
            int first, last;
        };
        // One piece at the start, one in the middle and one at the end. The first has no draws to
        // skip, the last has those of three frames.
        for (const Range r : {Range{0, 0}, Range{1, 2}, Range{3, 3}}) {
            SCOPED_TRACE(testing::Message() << "frames " << r.first << ".." << r.last);
            const TPiece piece = RenderPiece(dir, r.first, r.last, true);
            // Has to stop the test on a mismatch, since the loop below indexes the states and
            // calls at() on the frames.
            ASSERT_EQ(piece.frames.size(), static_cast<size_t>(r.last - r.first + 1));
            for (int frame = r.first; frame <= r.last; ++frame) {
                // The states are compared as well as the pictures, so a wrong number of skipped
                // draws is reported even if the pictures happen to match.
                EXPECT_EQ(piece.states[static_cast<size_t>(frame - r.first)],
                          whole.states[static_cast<size_t>(frame)]);
                // EXPECT_TRUE on a comparison, because EXPECT_EQ would print the raw bytes of both
                // images on failure.
                EXPECT_TRUE(piece.frames.at(frame) == whole.frames.at(frame))
                    << "frame " << frame << " differs";
            }
        }
    }
}

TEST(FrameRange, WithoutJitterFromStartTheGeneratorStartsAtOne) {
    TScratchFolder dir;
    dir.Write("scene.scn", MovingSphereScene(2));
    const TPiece whole = RenderPiece(dir, 0, std::nullopt, false);
    // The counterpart of the test above: without the option, a piece begins with the generator at
    // its starting state, whatever its first frame.
    const TPiece piece = RenderPiece(dir, 2, 3, false);
    // Frame 2 draws what frame 0 of the whole run drew, frame 3 what frame 1 drew.
    ASSERT_EQ(piece.states.size(), 2u);
    EXPECT_EQ(piece.states[0], whole.states[0]);
    // Holds because the draws per frame depend on resolution and distribution, not on the frame
    // number: the second frame of either run starts 864 draws in.
    EXPECT_EQ(piece.states[1], whole.states[1]);
}

} // namespace
