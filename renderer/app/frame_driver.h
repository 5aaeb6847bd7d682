#pragma once
// TFrameDriver: the frame loop of a render job. It moves the script's
// animation tracks to the first frame and then renders the frames one after
// the other, each into the file its name pattern gives (or one region of
// each, into the tile file named after the frame's), timing each one.

#include <optional>

#include "renderer/render/frame_region.h"

#include <cstdint>

class TFrameRenderer;
class TJitter;
class TScript;

class TFrameDriver {
  public:
    // `script`, `renderer` and `jitter` (the job's sample generator) are not
    // owned and outlive the driver.
    TFrameDriver(TScript &script, TFrameRenderer &renderer, TJitter &jitter);

    // Makes `frame` the next frame to render and sets every track's frame to
    // it, without stepping any track.
    void JumpToFrame(int frame);
    // Renders only `region` of every frame from now on (inside the frame),
    // each into the tile file of its frame's name (tile_name.h); empty:
    // whole frames, into the files the pattern names.
    void SetRegion(const std::optional<TFrameRegion> &region);
    // Renders frame `currentFrame` into the file its name pattern gives,
    // logs the time it took, and advances `currentFrame` by one. Returns
    // true when the frame's file was written (the reason it was not is
    // logged). With keepComplete, a frame whose file is already complete
    // (image_formats.h) is kept instead: logged as kept, not rendered, its
    // file untouched, and everything moved on as its render would have
    // moved it (the tracks stepped, the jitter past the frame's draws), so
    // that the frames after it come out the same; true.
    bool RenderNextFrame();

    int currentFrame = 0;      // number of the next frame to render
    bool keepComplete = false; // keep the frames whose files are complete

  private:
    TScript &script;                    // not owned
    TFrameRenderer &renderer;           // not owned
    TJitter &jitter;                    // not owned
    std::optional<TFrameRegion> region; // of every frame; empty: all of it
};

// Draws the jitter generator makes for `frames` whole frames: two per
// sample, distribution² samples per pixel, none when distribution < 1.
// Exact modulo 2^64, which is all the generator needs (its period divides it).
uint64_t JitterDrawsForFrames(int width, int height, int distribution, int frames);
