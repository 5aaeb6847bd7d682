#pragma once
// TFrameRenderer: what the render job needs to render one frame. The ray
// tracer's TRender is the real one; job tests use a double of their own.

#include <optional>
#include <string>

#include "renderer/render/frame_region.h"

class TJitter;

class TFrameRenderer {
  public:
    virtual ~TFrameRenderer() = default;
    // Renders one frame into the file `name`: logs the heading line "Rendering
    // (%d*%d, %d*%d)->%s", drives the progress sink, writes the BMP file and
    // calls ShowPreview with `name`. Returns true when the file was written;
    // false when it could not be (the reason is logged and the job goes on).
    virtual bool RenderFrame(const std::string &name, int width, int height, int distribution,
                             TJitter &jitter) = 0;
    // Renders only `region` of every frame (inside the frame; empty: the
    // whole frame) into a file of the region's size, every pixel the bytes
    // it has in the whole frame, and leaves the jitter generator where the
    // whole frame leaves it. Ignored by renderers that make no pixels.
    virtual void SetRegion(const std::optional<TFrameRegion> & /*region*/) {}
};
