#pragma once
// The render job: everything that happens once a render is started. It
// reads the scene script from the current directory, moves the animation to
// the first frame asked for, renders the frames of the range one after the
// other, times each one, and reports progress and errors through the sinks.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "renderer/render/frame_region.h"
#include "renderer/script/script.h"

class TFrameRenderer;

// What one render job is asked to do: the command line and the window fill
// it before the job starts; the job only reads it.
struct TJobOptions {
    // The scene script, in the current directory; the first log line names it.
    std::string script = "scene.scn";
    // Number of the first frame to render. Without lastFrame, one outside
    // the animation is logged and the job starts at frame 0.
    int firstFrame = 0;
    // Number of the last frame to render; empty: the animation's last frame.
    // Given, the range firstFrame to lastFrame must lie within the animation:
    // otherwise the job is refused before anything is rendered.
    std::optional<int> lastFrame;
    // The job's thread budget (platform/parallel.h): the threads that load
    // its meshes, build their trees and render its frames, the job's own
    // included; 0 or less: one per core. Every count gives the same bytes.
    int threads = 0;
    // True: the jitter generator starts where a job from frame 0 would have
    // it at the first frame, so a range of frames rendered on its own equals
    // the same frames of one whole run byte for byte. False: it starts at
    // state 1 whatever the first frame.
    bool jitterFromStart = false;
    // True: a frame of the range whose file is already complete is kept as
    // it is and not rendered, and the jitter goes on as if it had been, so
    // that a render resumed after an interruption gives the frames of one
    // whole render.
    bool resume = false;
    // Render settings in place of the script's, for this run only: a draft
    // at a lower resolution or with fewer samples, or another file pattern.
    TSettingOverrides overrides;
    // Only this region of every frame, each into a tile file named after
    // the frame (tile_name.h), its pixels those of the whole frame. It must
    // lie within the frame: otherwise the job is refused before anything is
    // rendered. Empty: whole frames.
    std::optional<TFrameRegion> region;
};

// How a render job ended.
enum class TJobEnd {
    Rendered, // every frame of the range was written
    Failed,   // an error (a raised message or any other failure) ended the
              // job, or a frame could not be written
    Refused,  // the frame range asked for is not in the animation, the
              // region not in the frame, or a setting the command line gave
              // cannot be rendered; no frame was rendered
};

// A job handed to the worker thread: what it is asked, and how it ended.
struct TWorkerJob {
    TJobOptions options;
    TJobEnd end = TJobEnd::Rendered; // written by the worker when the job ends
};

// The worker thread routine: runs the job `parameter` points to (a
// TWorkerJob, not owned) and records how it ended there; returns 0.
int RenderThreadProc(void *parameter);

// Makes the frame renderer for a freshly built script; job tests give one of
// their own in place of the ray tracer.
using TRendererFactory = std::function<std::unique_ptr<TFrameRenderer>(TScript &script)>;

// The job's steps on the calling thread. `makeRenderer`, when given, is
// called on the built script before the first-frame check; without it the
// frames are ray traced.
TJobEnd RunRenderJob(const TJobOptions &options, const TRendererFactory &makeRenderer = {});
