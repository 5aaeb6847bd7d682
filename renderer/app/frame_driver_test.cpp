/*
 * Runs TFrameDriver on a real script whose tracks are replaced by recording ones and whose
 * renderer is a double that keeps its calls. This shows the order of the steps and the arguments
 * of each frame without rendering an image.
 */
#include "renderer/app/frame_driver.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "renderer/base/recording_sinks.h"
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
