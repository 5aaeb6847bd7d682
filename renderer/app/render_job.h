#pragma once
// The render job: everything that happens once a render is started. It
// reads scene.scn from the current directory, moves the animation to the
// first frame asked for, renders the remaining frames one after the other,
// times each one, and reports progress and errors through the sinks.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class TScript;

// Number of the first frame to render. Written before the worker starts;
// afterwards read, and possibly reset to 0, by the job only.
extern int FirstFrame;

// Threads each frame is shared out among; 0 or less: every core. Written
// before the worker starts (the window leaves it at 0); the frames are the
// same bytes for every count.
extern int RenderThreads;

// The worker thread routine: runs the job on "scene.scn"; ignores its
// parameter and returns 0.
int RenderThreadProc(void *parameter);

// True when the last job that ran was ended by an error (a raised message
// or any other failure) or could not write a frame; false when it rendered
// and wrote every frame it had.
bool RenderJobFailed();

// The job's steps on the calling thread with the script at `path`.
// `prepare`, when given, is called on the freshly built script before the
// first-frame check; job tests give the script a frame renderer there.
// Returns true when the job ended without an error and wrote every frame.
bool RunRenderJob(const std::string &path, const std::function<void(TScript &)> &prepare = {});

// Number of the last frame to render; empty: the animation's last frame.
// A number outside FirstFrame to frames - 1 is logged and the job renders
// to the animation's last frame. Written before the worker starts.
extern std::optional<int> LastFrame;

// When true the job starts the jitter generator where a job from frame 0
// would have it at FirstFrame, so a range of frames rendered on its own
// equals the same frames of one whole run byte for byte. When false the
// generator starts at state 1 whatever the first frame. Written before the
// worker starts.
extern bool JitterFromStart;

// Draws the jitter generator makes for `frames` whole frames: two per
// sample, distribution² samples per pixel, none when distribution < 1.
// Exact modulo 2^64, which is all the generator needs (its period divides it).
uint64_t JitterDrawsForFrames(int width, int height, int distribution, int frames);
