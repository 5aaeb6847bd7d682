#include <algorithm>
#include <cstdlib>
#include <string>

#include "fuzz/fixtures.h"
#include "fuzz/fuzz_bodies.h"
#include "fuzz/scratch.h"
#include "renderer/base/error.h"
#include "renderer/base/newest_first.h"
#include "renderer/script/script.h"

namespace {

// Every track holds a table entry per frame, made when it is built: a
// script asking for 10^8 frames needs gigabytes before the first frame is
// rendered. That is the design's cost, not a fault to look for, so the
// fuzzer leaves frame counts above this alone.
constexpr int MaxFuzzedFrames = 10000;

// The frame count the script asks for, or 0 when it does not get that far.
int FramesAskedFor(const std::string &path) {
    try {
        TSectionStore store;
        store.ReadSections(path);
        return store.FindSection("Render").FindParam("frames").IntValue(0);
    } catch (const TError &) {
        return 0;
    }
}

// Every error of the script itself says where it stands, on one line that
// names the script; only the errors of files it names (a mesh) and of the
// frames need not.
void CheckDetail(const TError &error) {
    const std::string message = error.what();
    const std::string &detail = error.Detail();
    const bool ofTheScript = message == "Script syntax error!" ||
                             message == "Wrong parameter index!" ||
                             message.rfind("Fatal error: ", 0) == 0;
    if (ofTheScript && detail.empty())
        std::abort();
    if (!detail.empty() &&
        (detail.rfind("scene.scn:", 0) != 0 || detail.find_first_of("\r\n") != std::string::npos))
        std::abort();
}

} // namespace

void FuzzScene(const uint8_t *data, size_t size) {
    if (std::find_if(data, data + size, [](uint8_t c) { return c == '/' || c == '\\'; }) !=
        data + size)
        return;
    ResetScratchFolder();
    WriteScratchFile("scene.scn", data, size);
    const TWorkingFolder inScratch(ScratchFolder());
    if (FramesAskedFor("scene.scn") > MaxFuzzedFrames)
        return;
    try {
        TScript script("scene.scn");
        // The tracks at the frames a render can start from: the first, the
        // second, one in the middle and the last, as the job moves them.
        const int last = script.frames > 0 ? script.frames - 1 : -1; // frames may be INT_MIN
        for (int frame : {0, 1, last / 2, last}) {
            if (frame < 0 || frame > last)
                continue;
            for (const auto &track : script.tracks)
                track->frame = frame;
            for (const auto &track : NewestFirst(script.tracks))
                track->Step();
        }
    } catch (const TError &error) {
        // A script the render job would stop on.
        CheckDetail(error);
    }
}
