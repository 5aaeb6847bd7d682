#include "renderer/app/render_job.h"

#include <exception>
#include <filesystem>
#include <memory>
#include <new>

#include "common/input_file.h"
#include "renderer/app/frame_driver.h"
#include "renderer/app/frame_name.h"
#include "renderer/base/error.h"
#include "renderer/base/sinks.h"
#include "renderer/render/jitter.h"
#include "renderer/render/render.h"
#include "renderer/script/script.h"

namespace {

const char *const UsingConfigurationFormat = "Using configuration from %s.";
const char *const WrongFirstFrameMessage = "Wrong first frame number: using 0";
const char *const WrongLastFrameFormat = "Wrong last frame number: using %d";
const char *const JumpingFormat = "Jumping to frame %d";
const char *const CompletedMessage = "Rendering completed.";
const char *const OutOfMemoryMessage = "Render failed: out of memory";
const char *const FailedFormat = "Render failed: %s";
const char *const UnknownFailureMessage = "Render failed: unknown error";

// Logs `format` applied to `text` through `log`; a failure while reporting
// (memory exhausted again) must not keep the job from ending in order.
void LogSafely(void (*log)(const std::string &), const char *format, const char *text) noexcept {
    try {
        log(Format(format, text));
    } catch (...) {
    }
}

// What ended the job.
void LogFailure(const char *format, const char *text) noexcept {
    LogSafely(LogError, format, text);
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

bool RunRenderJob(const TJobOptions &options, const TRendererFactory &makeRenderer) {
    bool failed = false;
    // The script, images and meshes this job reads: no frame or cache of the
    // job may replace one of them.
    const TRunInputs inputs;
    try {
        // The script's own name: the job reads it in the current directory.
        const std::string name = std::filesystem::path(options.script).filename().string();
        Log(Format(UsingConfigurationFormat, name.c_str()));
        // The job's one sample generator: state 1 when the job starts and
        // carried across frames, so every run draws the same jitter.
        TJitter jitter;
        std::unique_ptr<TScript> script =
            std::make_unique<TScript>(options.script, options.overrides);
        std::unique_ptr<TFrameRenderer> renderer =
            makeRenderer ? makeRenderer(*script) : std::make_unique<TRender>(script->scene.get());
        renderer->SetThreads(options.threads);

        // First frame.
        int firstFrame = options.firstFrame;
        if (firstFrame < 0 || firstFrame >= script->frames) {
            Log(WrongFirstFrameMessage);
            firstFrame = 0;
        }

        // Last frame: the same range, from the first frame to the end; a
        // wrong one renders to the end as a wrong first frame renders from 0.
        // (A frame count held at INT_MIN has no frame before it to name.)
        const int lastOfAnimation = script->frames > 0 ? script->frames - 1 : -1;
        int lastFrame = lastOfAnimation;
        if (options.lastFrame) {
            if (*options.lastFrame < firstFrame || *options.lastFrame >= script->frames)
                Log(Format(WrongLastFrameFormat, lastFrame));
            else
                lastFrame = *options.lastFrame;
        }

        // Jump.
        TFrameDriver frames(*script, *renderer, jitter);
        if (firstFrame != 0)
            Log(Format(JumpingFormat, firstFrame));
        frames.JumpToFrame(firstFrame);

        // The frames before the first one would have drawn from the generator.
        if (options.jitterFromStart)
            jitter.Skip(JitterDrawsForFrames(script->width, script->height, script->distribution,
                                             firstFrame));

        // The pattern comes from the script: refuse it before any frame.
        CheckFramePattern(script->filename, lastOfAnimation);

        // Frames. One that cannot be written is logged and the rest are
        // rendered all the same; the job then reports the failure.
        SetProgressRange(firstFrame, lastFrame);
        for (int frame = firstFrame; frame <= lastFrame; ++frame)
            if (!frames.RenderNextFrame())
                failed = true;

        // The renderer works on the script's scene: it goes first.
        renderer.reset();
        script.reset();
    } catch (const TError &error) {
        failed = true;
        LogFailure("%s", error.what());
        DetailSafely(error);
    } catch (const std::bad_alloc &) {
        failed = true;
        LogFailure("%s", OutOfMemoryMessage);
    } catch (const std::exception &error) {
        failed = true;
        LogFailure(FailedFormat, error.what());
    } catch (...) {
        failed = true;
        LogFailure("%s", UnknownFailureMessage);
    }
    LogSafely(Log, "%s", CompletedMessage);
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

int RenderThreadProc(void *parameter) {
    TWorkerJob &job = *static_cast<TWorkerJob *>(parameter);
    job.failed = !RunRenderJob(job.options);
    return 0;
}
