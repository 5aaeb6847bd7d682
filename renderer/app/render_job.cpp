#include "renderer/app/render_job.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "common/atomic_file.h"
#include "common/input_file.h"
#include "renderer/app/frame_driver.h"
#include "renderer/app/frame_name.h"
#include "renderer/app/tile_name.h"
#include "renderer/base/error.h"
#include "renderer/base/sinks.h"
#include "renderer/platform/folder_access.h"
#include "renderer/platform/parallel.h"
#include "renderer/render/jitter.h"
#include "renderer/render/render.h"
#include "renderer/script/script.h"

namespace {

const char *const UsingConfigurationFormat = "Using configuration from %s.";
const char *const WrongFirstFrameMessage = "Wrong first frame number: using 0";
const char *const WrongRangeFormat = "Wrong frame range %d to %d: ";
const char *const LastBeforeFirstText = "the last frame comes before the first; ";
const char *const NoFramesText = "the animation has no frames";
const char *const OneFrameText = "the animation has only frame 0";
const char *const AnimationFramesFormat = "the animation has frames 0 to %d";
const char *const WrongRegionFormat =
    "Wrong region %s: the frame is %d*%d pixels, so X1 is at most %d and Y1 at most %d";
const char *const FolderRefusedFormat = "Cannot write frames into folder %s: %s";
const char *const NameRefusedFormat = "Cannot write %s: %s";
const char *const RemovedOneFormat =
    "Removed %d temporary file left by an ended render of this host";
const char *const RemovedFormat = "Removed %d temporary files left by ended renders of this host";
const char *const SharedNameFormat =
    "Keeping no frame: every frame of the range is written to the same file %s";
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

// Why the range `first` to `last` is refused for an animation of `frames`
// frames; empty when it lies within the animation.
std::string RangeRefusal(int first, int last, int frames) {
    if (first >= 0 && first <= last && last < frames)
        return {};
    std::string text = Format(WrongRangeFormat, first, last);
    if (last < first)
        text += LastBeforeFirstText;
    if (frames <= 0)
        return text + NoFramesText;
    if (frames == 1)
        return text + OneFrameText;
    return text + Format(AnimationFramesFormat, frames - 1);
}

// The folder a frame file goes into; empty for the current folder.
std::string FolderOf(const std::string &name) {
    return std::filesystem::path(name).parent_path().string();
}

// Raises, before the first frame, when a folder that frames `first` to
// `last` of `pattern` go into takes no new file: each of them would be
// rendered in full only for its write to fail. Most patterns put every
// frame into one folder; one with the number in its folder part is checked
// frame by frame.
void CheckFrameFolders(const std::string &pattern, int first, int last) {
    const bool perFrame = FrameNumberInFolder(pattern);
    std::string previous;
    for (int frame = first; frame <= last; ++frame) {
        const std::string folder = FolderOf(FrameName(pattern, frame));
        if (frame == first || folder != previous) {
            const std::string reason = FolderRefusal(folder);
            if (!reason.empty()) {
                std::error_code unknown;
                const std::string shown =
                    folder.empty() ? std::filesystem::current_path(unknown).string() : folder;
                throw TError(Format(FolderRefusedFormat, shown.empty() ? "." : shown.c_str(),
                                    reason.c_str()));
            }
        }
        if (!perFrame)
            break;
        previous = folder;
    }
}

// Raises, before the first frame, when the longest frame name of the range
// (the last frame's: the number never prints shorter for a larger frame),
// or its tile's for a region of the `width` × `height` frame, is longer
// than its folder's file system takes (one with names shorter than 255
// bytes): each frame would be rendered in full only for its write to fail.
void CheckFrameNames(const std::string &pattern, int last,
                     const std::optional<TFrameRegion> &region, int width, int height) {
    std::string name = FrameName(pattern, last);
    if (region)
        name = TileName(name, *region, width, height);
    const std::string problem = NameProblem(name);
    if (!problem.empty())
        throw TError(Format(NameRefusedFormat, name.c_str(), problem.c_str()));
}

// The folder part of `name` as it stands there, with its final '/' ("out/"
// of "out/frame001.bmp"); empty for the current folder.
std::string FolderText(const std::string &name) {
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

// Removes, before the first frame, the temporaries that writers of this
// host left when they were killed (common/atomic_file.h), in the folders of
// the frames (and tiles) `first` to `last` of `pattern` and in the folders
// of the scene's tree caches: the folders this render writes into. Another
// host's, a running process's and every other file stay. Logs how many were
// removed, when there were any.
void RemoveKilledTemporaries(const std::string &pattern, int first, int last,
                             const std::vector<std::string> &caches) {
    std::set<std::string> folders;
    for (const std::string &cache : caches)
        folders.insert(FolderText(cache));
    const bool perFrame = FrameNumberInFolder(pattern);
    for (int frame = first; frame <= last; ++frame) {
        folders.insert(FolderText(FrameName(pattern, frame)));
        if (!perFrame)
            break;
    }
    size_t removed = 0;
    for (const std::string &folder : folders)
        removed += RemoveDeadTemporaries(folder).size();
    if (removed == 1)
        Log(Format(RemovedOneFormat, 1));
    else if (removed > 1)
        Log(Format(RemovedFormat, static_cast<int>(std::min<size_t>(removed, INT_MAX))));
}

} // namespace

TJobEnd RunRenderJob(const TJobOptions &options, const TRendererFactory &makeRenderer) {
    bool failed = false, refused = false;
    // The script, images and meshes this job reads: no frame or cache of the
    // job may replace one of them.
    const TRunInputs inputs;
    try {
        // Every loop of the job shares its threads: mesh loads, tree builds, frames.
        SetThreadBudget(options.threads);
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

        // Range. A piece asked for (a last frame given, as a farm does) must
        // lie within the animation: rendering other frames in its place would
        // pass for success. A first frame alone falls back to frame 0 and
        // renders to the end. (A frame count held at INT_MIN has no frame
        // before it to name.)
        const int lastOfAnimation = script->frames > 0 ? script->frames - 1 : -1;
        int firstFrame = options.firstFrame;
        int lastFrame = lastOfAnimation;
        if (options.lastFrame) {
            lastFrame = *options.lastFrame;
            const std::string refusal = RangeRefusal(firstFrame, lastFrame, script->frames);
            if (!refusal.empty()) {
                refused = true;
                throw TError(refusal);
            }
        } else if (firstFrame < 0 || firstFrame >= script->frames) {
            Log(WrongFirstFrameMessage);
            firstFrame = 0;
        }

        // A region must lie within the frame (its size is the script's, or
        // --resolution's): a tile of other pixels would join into no frame.
        if (options.region && !options.region->Within(script->width, script->height)) {
            refused = true;
            throw TError(Format(WrongRegionFormat, RegionText(*options.region).c_str(),
                                script->width, script->height, script->width, script->height));
        }

        // Jump.
        TFrameDriver frames(*script, *renderer, jitter);
        frames.SetRegion(options.region);
        if (firstFrame != 0)
            Log(Format(JumpingFormat, firstFrame));
        frames.JumpToFrame(firstFrame);

        // The frames before the first one would have drawn from the generator.
        if (options.jitterFromStart)
            jitter.Skip(JitterDrawsForFrames(script->width, script->height, script->distribution,
                                             firstFrame));

        // The pattern comes from the script: refuse it before any frame.
        CheckFramePattern(script->filename, lastOfAnimation);
        // Frames the script names go into its folder, unless the command
        // line names them or allows more.
        if (!options.overrides.filename && !options.overrides.writesOutside) {
            const std::string outside =
                FramesOutsideRefusal(script->filename, firstFrame, lastFrame);
            if (!outside.empty())
                throw TError(outside);
        }
        CheckFrameFolders(script->filename, firstFrame, lastFrame);
        if (firstFrame <= lastFrame)
            CheckFrameNames(script->filename, lastFrame, options.region, script->width,
                            script->height);

        // What killed renders left in the folders this one writes into.
        RemoveKilledTemporaries(script->filename, firstFrame, lastFrame, script->cacheFiles);

        // Frames. One that cannot be written is logged and the rest are
        // rendered all the same; the job then reports the failure.
        // A name that every frame of the range shares holds whichever frame
        // was written last, not necessarily the range's last one: only the
        // frames' renders can put the right one there.
        const bool sharedName =
            firstFrame < lastFrame &&
            FrameName(script->filename, firstFrame) == FrameName(script->filename, firstFrame + 1);
        if (options.resume && sharedName)
            Log(Format(SharedNameFormat, FrameName(script->filename, firstFrame).c_str()));
        frames.keepComplete = options.resume && !sharedName;
        SetProgressRange(firstFrame, lastFrame);
        for (int frame = firstFrame; frame <= lastFrame; ++frame)
            if (!frames.RenderNextFrame())
                failed = true;

        // The renderer works on the script's scene: it goes first.
        renderer.reset();
        script.reset();
    } catch (const TError &error) {
        // A setting the command line put in place of the script's refuses
        // the job as the command line's own fault.
        if (dynamic_cast<const TOptionError *>(&error))
            refused = true;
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
    if (refused)
        return TJobEnd::Refused;
    return failed ? TJobEnd::Failed : TJobEnd::Rendered;
}

int RenderThreadProc(void *parameter) {
    TWorkerJob &job = *static_cast<TWorkerJob *>(parameter);
    job.end = RunRenderJob(job.options);
    return 0;
}
