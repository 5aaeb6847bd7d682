#pragma once
// The search of a BSP tree for one ray: the nearest face the ray hits, as
// the recursive rule finds it (near child first, an early exit when the
// near child's hit lies inside its box), bit for bit. Object space.

#include <cstdint>

#include "renderer/geometry/bsp_tree.h"
#include "renderer/geometry/ray.h"

struct TMeshFace;

// Index of the nearest face hit in the tree and its distance, or -1 (the
// distance then untouched). The tree is one that Build made or the cache
// reader read (with its splits indexed): the search takes every child's box
// to be its parent's but on the split axis, as halving the cell makes it.
int32_t Traverse(const TBspFlat &tree, const TMeshFace *faces, const TRay &ray, float &distance);
// Traverse in the build's baseline lanes (SSE2) whatever the processor has:
// what Traverse runs where AVX2 is missing, so that tests reach it on any
// machine.
int32_t TraverseWithoutAvx2(const TBspFlat &tree, const TMeshFace *faces, const TRay &ray,
                            float &distance);
