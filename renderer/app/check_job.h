#pragma once
// The check of a scene (zym3d --check): the scene is built as a render would
// build it, textures and mesh files loaded, but no tree is built, no cache
// read or written and no frame rendered. What the build finds comes out in
// the compiler form, "scene.scn:LINE:COLUMN: error: ..." or "...: warning:
// ...", in the order it stands in the script, then one summary line.

#include <string>
#include <vector>

#include "renderer/app/render_job.h"

// Exit statuses of a check.
constexpr int ExitCheckClean = 0;    // no error, no warning
constexpr int ExitCheckErrors = 1;   // at least one error: a render would fail
constexpr int ExitCheckWarnings = 3; // warnings only: a render would run

struct TCheckReport {
    // The findings, one line each, then the summary line
    // ("scene.scn: 0 errors, 3 warnings").
    std::vector<std::string> lines;
    int errors = 0;
    int warnings = 0;

    int ExitStatus() const;
};

// Checks the script `options.script` names, in the current directory; of
// the other options only the writes outside the scene folder play a part
// (allowed, frames and caches there are no error). Logs nothing of its own; the log lines the
// build writes go to the active sinks as in a render.
TCheckReport CheckScene(const TJobOptions &options);
