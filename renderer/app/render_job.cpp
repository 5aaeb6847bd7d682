#include "renderer/app/render_job.h"

#include <exception>
#include <memory>
#include <new>

#include "renderer/base/error.h"
#include "renderer/render/frame_name.h"
#include "renderer/base/sinks.h"
#include "renderer/render/jitter.h"
#include "renderer/script/script.h"

int FirstFrame = 0;
int RenderThreads = 0;

namespace {

const char *const ScriptPath = "scene.scn";
const char *const UsingConfigurationMessage = "Using configuration from scene.scn.";
const char *const WrongFirstFrameMessage = "Wrong first frame number: using 0";
const char *const WrongLastFrameFormat = "Wrong last frame number: using %d";
const char *const JumpingFormat = "Jumping to frame %d";
const char *const CompletedMessage = "Rendering completed.";
const char *const OutOfMemoryMessage = "Render failed: out of memory";
const char *const FailedFormat = "Render failed: %s";
const char *const UnknownFailureMessage = "Render failed: unknown error";

bool lastJobFailed = false;

// Logs `format` applied to `text`; a failure while reporting (memory
// exhausted again) must not keep the job from ending in order.
void LogSafely(const char *format, const char *text) noexcept {
    try {
        Log(Format(format, text));
    } catch (...) {
    }
}

// Hands an error's detail line, when it has one, to the sinks; like
// LogSafely, a failure here must not keep the job from ending.
void DetailSafely(const TError &error) noexcept {
    try {
        if (!error.Detail().empty())
            LogDetail(error.Detail());
    } catch (...) {
    }
}

} // namespace

std::optional<int> LastFrame;
bool JitterFromStart = false;

bool RunRenderJob(const std::string &path, const std::function<void(TScript &)> &prepare) {
    bool failed = false;
    try {
        Log(UsingConfigurationMessage);
        // The job's one sample generator: state 1 when the job starts and
        // carried across frames, so every run draws the same jitter.
        TJitter jitter;
        std::unique_ptr<TScript> script = std::make_unique<TScript>(path, jitter);
        if (prepare)
            prepare(*script);
        if (script->render)
            script->render->SetThreads(RenderThreads);

        // First frame.
        if (FirstFrame < 0 || FirstFrame >= script->frames) {
            Log(WrongFirstFrameMessage);
            FirstFrame = 0;
        }

        // Last frame: the same range, from the first frame to the end; a
        // wrong one renders to the end as a wrong first frame renders from 0.
        // (A frame count held at INT_MIN has no frame before it to name.)
        const int lastOfAnimation = script->frames > 0 ? script->frames - 1 : -1;
        int lastFrame = lastOfAnimation;
        if (LastFrame) {
            if (*LastFrame < FirstFrame || *LastFrame >= script->frames)
                Log(Format(WrongLastFrameFormat, lastFrame));
            else
                lastFrame = *LastFrame;
        }

        // Jump.
        if (FirstFrame != 0)
            Log(Format(JumpingFormat, FirstFrame));
        script->JumpToFrame(FirstFrame);

        // The frames before the first one would have drawn from the generator.
        if (JitterFromStart)
            jitter.Skip(JitterDrawsForFrames(script->width, script->height, script->distribution,
                                             FirstFrame));

        // The pattern comes from the script: refuse it before any frame.
        CheckFramePattern(script->filename, lastOfAnimation);

        // Frames. One that cannot be written is logged and the rest are
        // rendered all the same; the job then reports the failure.
        for (int frame = FirstFrame; frame <= lastFrame; ++frame)
            if (!script->RenderNextFrame())
                failed = true;

        script.reset();
    } catch (const TError &error) {
        failed = true;
        LogSafely("%s", error.what());
        DetailSafely(error);
    } catch (const std::bad_alloc &) {
        failed = true;
        LogSafely("%s", OutOfMemoryMessage);
    } catch (const std::exception &error) {
        failed = true;
        LogSafely(FailedFormat, error.what());
    } catch (...) {
        failed = true;
        LogSafely("%s", UnknownFailureMessage);
    }
    LogSafely("%s", CompletedMessage);
    return !failed;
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

int RenderThreadProc(void * /*parameter*/) {
    lastJobFailed = !RunRenderJob(ScriptPath);
    return 0;
}

bool RenderJobFailed() {
    return lastJobFailed;
}
