#pragma once
// The BSP tree searched by four rays at once: the samples of one pixel, or
// their shadow rays toward one light, start close together and run nearly
// side by side, so they pass mostly the same nodes and faces. Each ray
// gets exactly what Traverse (bsp_search.h) gives it.

#include <cstdint>

#include "renderer/geometry/bsp_tree.h"
#include "renderer/geometry/ray.h"

struct TMeshFace;

// The rays one TraversePacket call searches.
constexpr int PacketRays = 4;

// Whether TraversePacket searches its four rays together on this machine
// (it needs AVX2; otherwise it takes them one by one, and searching a
// pixel's rays together gains nothing).
bool SearchesRaysTogether();

// Traverse for four rays at once, exactly: found[i] and distances[i] are
// what Traverse gives for rays[i] (distances[i] untouched for -1).
void TraversePacket(const TBspFlat &tree, const TMeshFace *faces, const TRay *rays, int32_t *found,
                    float *distances);
