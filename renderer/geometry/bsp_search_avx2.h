#pragma once
// The one-ray search built for AVX2 (bsp_search_avx2.cpp): the same search
// as the portable build's, bit for bit (the same IEEE operations, no fused
// multiply-add), in the three-operand instructions that spare it the
// register copies of SSE2. Traverse (bsp_search.cpp) calls it on a
// processor that has AVX2.

#include <cstdint>

#include "renderer/geometry/bsp_tree.h"
#include "renderer/geometry/ray.h"

struct TMeshFace;

// Traverse's answer, for a tree with nodes; only where AVX2 is available
// (TraverseAvx2Available).
int32_t TraverseAvx2(const TBspFlat &tree, const TMeshFace *faces, const TRay &ray,
                     float &distance);

// True when this build has the AVX2 search and the processor runs it.
bool TraverseAvx2Available();
