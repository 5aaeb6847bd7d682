#include "renderer/app/frame_driver.h"

#include <cstdint>
#include <string>

#include "renderer/app/frame_name.h"
#include "renderer/app/frame_time.h"
#include "renderer/app/tile_name.h"
#include "renderer/base/newest_first.h"
#include "renderer/base/sinks.h"
#include "renderer/platform/ticks.h"
#include "renderer/render/frame_renderer.h"
#include "renderer/render/image_formats.h"
#include "renderer/render/jitter.h"
#include "renderer/script/script.h"

namespace {
const char *const KeptFormat = "Kept %s: already complete";
} // namespace

TFrameDriver::TFrameDriver(TScript &script, TFrameRenderer &renderer, TJitter &jitter)
    : script(script), renderer(renderer), jitter(jitter) {}

void TFrameDriver::JumpToFrame(int frame) {
    currentFrame = frame;
    for (const auto &track : script.tracks)
        track->frame = frame;
}

void TFrameDriver::SetRegion(const std::optional<TFrameRegion> &region) {
    this->region = region;
    renderer.SetRegion(region);
}

bool TFrameDriver::RenderNextFrame() {
    // File name of this frame, or of its tile.
    std::string name = FrameName(script.filename, currentFrame);
    if (region)
        name = TileName(name, *region, script.width, script.height);

    // Camera, lights and objects into their state for this frame.
    for (const auto &track : NewestFirst(script.tracks))
        track->Step();

    // A complete frame (or tile) kept: the generator goes on past the draws
    // its render would have taken, the whole frame's.
    const TFrameRegion file = region ? *region : TFrameRegion::Whole(script.width, script.height);
    if (keepComplete && FrameFileComplete(name, file.Width(), file.Height())) {
        Log(Format(KeptFormat, name.c_str()));
        jitter.Skip(JitterDrawsForFrames(script.width, script.height, script.distribution, 1));
        SetProgressFrameKept(currentFrame);
        ++currentFrame;
        return true;
    }

    // Render, timed without the track steps.
    SetProgressFrame(currentFrame);
    const uint32_t start = TickCount();
    const bool written =
        renderer.RenderFrame(name, script.width, script.height, script.distribution, jitter);
    ++currentFrame;
    const uint32_t end = TickCount();
    Log(RenderedInText(ElapsedTicks(start, end)));
    SetProgressFrameDone(currentFrame - 1);
    return written;
}

uint64_t JitterDrawsForFrames(int width, int height, int distribution, int frames) {
    if (width < 1 || height < 1 || distribution < 1 || frames < 1)
        return 0;
    // Unsigned products wrap modulo 2^64, a multiple of the generator's
    // period 2^32, so even an overflowing count skips to the right state.
    const uint64_t side = static_cast<uint64_t>(distribution);
    return 2u * static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * side * side *
           static_cast<uint64_t>(frames);
}
