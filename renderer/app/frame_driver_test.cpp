#include "renderer/app/frame_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "renderer/app/frame_name.h"
#include "renderer/base/recording_sinks.h"
#include "renderer/render/frame_image.h"
#include "renderer/render/image_formats.h"
#include "renderer/render/jitter.h"
#include "renderer/script/job_test_support.h"
#include "renderer/script/script.h"

namespace {

// A track that records its steps in a shared list.
class TRecordingTrack : public TAnimation {
  public:
    TRecordingTrack(const char *name, std::vector<std::string> &steps) : name(name), steps(steps) {}
    // Records the frame number before raising it, so the first step after a jump to 3 is noted as
    // 3.
    void Step() override { steps.push_back(name + std::string(":") + std::to_string(frame++)); }
    const char *name;
    std::vector<std::string> &steps;
};

} // namespace

TEST(FrameDriver, JumpSetsEveryTrackWithoutStepping) {
    TScratchFolder dir;
    TScript script(dir.Write("scene.scn", RenderSection(5)));
    std::vector<std::string> steps;
    // The script's own tracks are removed, so that only the recording ones appear in the list of
    // steps.
    script.tracks.clear();
    for (const char *name : {"camera", "light", "object"})
        script.tracks.push_back(std::make_unique<TRecordingTrack>(name, steps));
    TFrameRendererDouble renderer;
    TJitter jitter;
    TFrameDriver frames(script, renderer, jitter);
    frames.JumpToFrame(3);
    EXPECT_EQ(frames.currentFrame, 3);
    EXPECT_TRUE(steps.empty());
    for (const auto &track : script.tracks)
        EXPECT_EQ(track->frame, 3);

    // Frames step the tracks newest first, before the frame is rendered.
    TRecordingSinks sinks;
    // The tracks were added as camera, light, object, so newest first means object, light, camera.
    EXPECT_TRUE(frames.RenderNextFrame());
    EXPECT_TRUE(frames.RenderNextFrame());
    EXPECT_EQ(steps, (std::vector<std::string>{"object:3", "light:3", "camera:3", "object:4",
                                               "light:4", "camera:4"}));
    ASSERT_EQ(renderer.calls.size(), 2u);
    EXPECT_EQ(renderer.calls[0].name, "frame003.bmp");
    EXPECT_EQ(renderer.calls[1].name, "frame004.bmp");
    EXPECT_EQ(renderer.calls[1].width, 4);
    EXPECT_EQ(renderer.calls[1].height, 3);
    EXPECT_EQ(renderer.calls[1].distribution, 2);
    EXPECT_EQ(renderer.calls[1].jitter, &jitter);
    // Two frames from 3 on leave 5 as the next one.
    EXPECT_EQ(frames.currentFrame, 5);
    EXPECT_EQ(sinks.progressFrames, (std::vector<int>{3, 4}));
}

TEST(FrameDriver, ACompleteFrameIsKeptAndEverythingMovesOnAsItsRenderWould) {
    // In the scratch folder: the script's words keep 99 characters, too few
    // for a pattern with the folder's path.
    TScratchFolder dir;
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path);
    struct TBack {
        std::filesystem::path to;
        ~TBack() { std::filesystem::current_path(to); }
    } back{before};
    const std::string pattern = "frame%03d.bmp";
    TScript script(dir.Write("scene.scn", RenderSection(5, pattern)));
    std::vector<std::string> steps;
    script.tracks.clear();
    script.tracks.push_back(std::make_unique<TRecordingTrack>("camera", steps));

    // Frame 1 complete (a 4 × 3 BMP file as the writer makes it), frame 2
    // cut short by a byte, frame 3 absent.
    TFrameImage image(4, 3);
    for (const int frame : {1, 2}) {
        std::string reason;
        ASSERT_TRUE(WriterFor(FrameName(pattern, frame))->Finish(image, reason)) << reason;
    }
    const std::string kept = FrameName(pattern, 1);
    std::vector<uint8_t> cut = ReadBytes(FrameName(pattern, 2));
    cut.pop_back();
    WriteBytes(FrameName(pattern, 2), cut);
    const std::vector<uint8_t> keptBytes = ReadBytes(kept);

    struct TRun {
        std::vector<std::string> steps, calls, names;
        std::vector<uint32_t> jitterAtCall;
        uint32_t jitterAfter = 0;
    };
    const auto run = [&](bool keepComplete) {
        steps.clear();
        TRecordingSinks sinks;
        TFrameRendererDouble renderer;
        TJitter jitter;
        TFrameDriver frames(script, renderer, jitter);
        frames.keepComplete = keepComplete;
        frames.JumpToFrame(1);
        TRun result;
        for (int frame = 1; frame <= 3; ++frame) {
            EXPECT_TRUE(frames.RenderNextFrame());
            result.jitterAtCall.push_back(jitter.State());
        }
        result.steps = steps;
        result.calls = sinks.calls;
        for (const auto &call : renderer.calls)
            result.names.push_back(call.name);
        result.jitterAfter = jitter.State();
        return result;
    };

    const TRun kept3 = run(true);
    EXPECT_EQ(ReadBytes(kept), keptBytes);
    // The tracks step for every frame, the kept one too.
    EXPECT_EQ(kept3.steps, (std::vector<std::string>{"camera:1", "camera:2", "camera:3"}));
    EXPECT_EQ(kept3.names,
              (std::vector<std::string>{FrameName(pattern, 2), FrameName(pattern, 3)}));
    ASSERT_FALSE(kept3.calls.empty());
    EXPECT_EQ(kept3.calls[0], "log:Kept " + kept + ": already complete");
    EXPECT_EQ(kept3.calls[1], "kept:1");
    EXPECT_EQ(std::count(kept3.calls.begin(), kept3.calls.end(), "done:2"), 1);
    EXPECT_EQ(std::count(kept3.calls.begin(), kept3.calls.end(), "done:3"), 1);
    // The kept frame moves the generator past the 4 · 3 · 2² samples its
    // render would have drawn two values for (the double draws nothing).
    TJitter expected;
    expected.Skip(2 * 4 * 3 * 4);
    EXPECT_EQ(kept3.jitterAtCall[0], expected.State());
    EXPECT_EQ(kept3.jitterAfter, expected.State());

    // Without keepComplete every frame is rendered, complete or not.
    const TRun all = run(false);
    EXPECT_EQ(all.names.size(), 3u);
    EXPECT_EQ(all.jitterAfter, 1u);
}
