#pragma once
// The whole-program target's steps, shared by its body and by the tool that
// makes its seeds.

#include "fuzz/render_input.h"

// Empties the scratch folder, writes the input's files there under
// RenderPartNames and runs the render job on them in that folder, as
// `zym3d --batch --threads 1 --first-frame F --last-frame F --resolution
// 4,4` would, with at most RenderMaxDistribution samples a pixel side (as
// --distribution gives them). What the job writes (frames,
// a rebuilt cache) stays in the folder until the next call. Inputs that
// name a file outside the folder are not run; returns whether it ran.
bool RenderInScratch(const TRenderInput &input);

constexpr int RenderWidth = 4, RenderHeight = 4;
constexpr int RenderMaxDistribution = 2;
