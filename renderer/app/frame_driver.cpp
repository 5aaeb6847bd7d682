/*
 * Runs a render job one frame per call. JumpToFrame sets the driver's counter and the tracks'
 * counters to the same number; each RenderNextFrame then forms the file name, steps the tracks,
 * renders and logs the time.
 */
#include "renderer/app/frame_driver.h"

#include <cstdint>
#include <string>

#include "renderer/app/frame_name.h"
#include "renderer/app/frame_time.h"
#include "renderer/base/newest_first.h"
#include "renderer/base/sinks.h"
#include "renderer/platform/ticks.h"
#include "renderer/render/frame_renderer.h"
#include "renderer/script/script.h"

TFrameDriver::TFrameDriver(TScript &script, TFrameRenderer &renderer, TJitter &jitter)
    : script(script), renderer(renderer), jitter(jitter) {}

void TFrameDriver::JumpToFrame(int frame) {
    currentFrame = frame;
    for (const auto &track : script.tracks)
        track->frame = frame;
}

// A refused name pattern throws before a track is stepped or the counter moves.
bool TFrameDriver::RenderNextFrame() {
    // File name of this frame.
    const std::string name = FrameName(script.filename, currentFrame);

    // Camera, lights and objects into their state for this frame.
    for (const auto &track : NewestFirst(script.tracks))
        track->Step();

    // Render, timed without the track steps.
    SetProgressFrame(currentFrame);
    const uint32_t start = TickCount();
    const bool written =
        renderer.RenderFrame(name, script.width, script.height, script.distribution, jitter);
    // Advances even when the file was not written, so a failed frame is not tried again.
    ++currentFrame;
    const uint32_t end = TickCount();
    Log(RenderedInText(ElapsedTicks(start, end)));
    return written;
}
