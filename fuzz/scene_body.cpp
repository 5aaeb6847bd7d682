#include <cstdlib>
#include <string>

#include "fuzz/fixtures.h"
#include "fuzz/fuzz_bodies.h"
#include "fuzz/outside_names.h"
#include "fuzz/scratch.h"
#include "renderer/base/error.h"
#include "renderer/base/newest_first.h"
#include "renderer/script/script.h"

namespace {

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

// Takes the findings of a check and passes over them: the check must come
// through every script without a crash, whatever stand-ins it goes on with.
class TIgnoredFindings : public TScriptFindings {
  public:
    void Report(const TFinding &) override {}
};

} // namespace

void FuzzScene(const uint8_t *data, size_t size) {
    ResetScratchFolder();
    WriteScratchFile("scene.scn", data, size);
    const TWorkingFolder inScratch(ScratchFolder());
    if (ScriptNamesPath("scene.scn"))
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
    // The same script checked (zym3d --check), which goes on past missing
    // sections and keys; what still ends it is raised as in a render.
    TIgnoredFindings findings;
    try {
        const TScript checked("scene.scn", {}, &findings);
    } catch (const TError &error) {
        CheckDetail(error);
    }
}
