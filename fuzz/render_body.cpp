#include "fuzz/render_body.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz/fixtures.h"
#include "fuzz/fuzz_bodies.h"
#include "fuzz/outside_names.h"
#include "fuzz/scratch.h"
#include "renderer/app/console_sinks.h"
#include "renderer/app/render_job.h"
#include "renderer/base/error.h"
#include "renderer/base/sinks.h"
#include "renderer/script/script.h"
#include "renderer/script/script_reader.h"

namespace {

// An integer setting of the script at `path` (section Render, value 0) as
// the script reads it, or `otherwise` when it does not get that far.
int RenderSetting(const std::string &path, const char *key, int otherwise) {
    try {
        TSectionStore store;
        ReadSections(path, store);
        return store.FindSection("Render").FindParam(key).IntValue(0);
    } catch (const TError &) {
        return otherwise;
    }
}

void EmptyScratchFolder() {
    for (const auto &entry : std::filesystem::directory_iterator(ScratchFolder()))
        std::filesystem::remove_all(entry.path());
}

} // namespace

bool RenderInScratch(const TRenderInput &input) {
    // The folder: nothing of an earlier input (a frame, a cache it wrote)
    // may change this one's run. The cache is written after the mesh, so
    // it is never older than the mesh and is read, not rebuilt unread.
    EmptyScratchFolder();
    for (TRenderPart part :
         {TRenderPart::Mesh, TRenderPart::Cache, TRenderPart::Image, TRenderPart::Script}) {
        const std::vector<uint8_t> &bytes = input.Part(part);
        if (!bytes.empty())
            WriteScratchFile(RenderPartNames[static_cast<size_t>(part)], bytes.data(),
                             bytes.size());
    }
    const TWorkingFolder inScratch(ScratchFolder());

    // Every name the script gives (mesh, cache, textures, frames) stays
    // inside the folder, and so does every texture the mesh names: the
    // fuzzer must neither read the host's files nor write beside them.
    const char *const script = RenderPartNames[static_cast<size_t>(TRenderPart::Script)];
    if (ScriptNamesPath(script) || MeshNamesPath(input.Part(TRenderPart::Mesh)))
        return false;

    // The job as `zym3d --batch --threads 1` runs it, on one frame of the
    // animation, whichever the input picks (the frame count read as the
    // script reads it; none: the job renders nothing). The log goes
    // nowhere, or to standard error with $ZYM_FUZZ_LOG set (to see what a
    // finding does); the indentation a failed mesh left raised is taken back.
    const char *logWanted = std::getenv("ZYM_FUZZ_LOG");
    TConsoleSinks console(stderr, stderr, false);
    SetSinks(logWanted != nullptr && *logWanted != '\0' ? &console : nullptr);
    Indent(-LogIndent());
    TJobOptions options;
    options.script = script;
    options.threads = 1;
    const int frames = RenderSetting(script, "frames", 0);
    if (frames > 0) {
        options.firstFrame = static_cast<int>(input.frame % static_cast<uint32_t>(frames));
        options.lastFrame = options.firstFrame;
    }
    // A small frame with few samples, as --resolution and --distribution
    // give it: the samples a script asks for are work it orders, not a
    // fault; what one sample costs is what the fuzzer watches.
    options.overrides.resolution = TResolution{RenderWidth, RenderHeight};
    if (RenderSetting(script, "Distribution", 0) > RenderMaxDistribution)
        options.overrides.distribution = RenderMaxDistribution;
    RunRenderJob(options);
    SetSinks(nullptr);
    return true;
}

void FuzzRender(const uint8_t *data, size_t size) {
    RenderInScratch(UnpackRenderInput(data, size));
}
