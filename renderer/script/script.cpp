#include "renderer/script/script.h"

#include <cstdint>

#include "renderer/app/error.h"
#include "renderer/app/frame_name.h"
#include "renderer/app/frame_time.h"
#include "renderer/app/sinks.h"
#include "renderer/platform/ticks.h"
#include "renderer/render/jitter.h"

namespace {
const char *const MissingRendererMessage =
    "Fatal error: no frame renderer in this build, frames cannot be rendered";
} // namespace

TScript::TScript(const std::string &path, TJitter &jitter) : jitter(jitter) {
    // The store, read once; everything after works on it.
    ReadSections(path);

    // Render settings.
    const TSection &settings = FindSection("Render");
    const TSectionParam &resolution = settings.FindParam("Resolution");
    width = resolution.IntValue(0);
    height = resolution.IntValue(1);
    distribution = settings.FindParam("Distribution").IntValue(0);
    filename = settings.FindParam("filename").Value(0).substr(0, MaxFilenameLength);
    objectCount = settings.FindParam("Objects").IntValue(0);
    lightCount = settings.FindParam("Lights").IntValue(0);
    frames = settings.FindParam("frames").IntValue(0);
    surfaceCount = settings.FindParam("surfaces").IntValue(0);
    textureCount = settings.FindParam("textures").IntValue(0);
}

TScript::~TScript() {
    while (tracks) {
        TAnimation *older = tracks->next;
        delete tracks;
        tracks = older;
    }
    render.reset();
}

void TScript::JumpToFrame(int frame) {
    currentFrame = frame;
    for (TAnimation *track = tracks; track; track = track->next)
        track->frame = frame;
}

void TScript::RenderNextFrame() {
    if (!render)
        throw TError(MissingRendererMessage);

    // File name of this frame.
    const std::string name = FrameName(filename, currentFrame);

    // Camera, lights and objects into their state for this frame.
    for (TAnimation *track = tracks; track; track = track->next)
        track->Step();

    // Render, timed without the track steps.
    SetProgressFrame(currentFrame);
    const uint32_t start = TickCount();
    render->RenderFrame(name, width, height, distribution, jitter);
    ++currentFrame;
    const uint32_t end = TickCount();
    Log(RenderedInText(ElapsedTicks(start, end)));
}
