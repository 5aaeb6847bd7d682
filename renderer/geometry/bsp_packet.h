#pragma once
// The BSP tree searched by four rays at once: the samples of one pixel, or
// their shadow rays toward one light, start close together and run nearly
// side by side, so they pass mostly the same nodes and faces. Each ray
// gets exactly what Traverse gives it. A thread primes the tree with the
// rays it is about to trace; its Traverse calls then answer them from what
// the packed search found.

#include <cstdint>

#include "renderer/geometry/bsp_tree.h"

struct TMeshFace;

// Whether TraversePacket searches its four rays together on this machine
// (it needs AVX2; otherwise it takes them one by one, and priming gains
// nothing).
bool SearchesRaysTogether();

// Traverse for four rays at once, exactly: found[i] and distances[i] are
// what Traverse gives for rays[i] (distances[i] untouched for -1).
void TraversePacket(const TBspFlat &tree, const TMeshFace *faces, const TRay *rays, int32_t *found,
                    float *distances);

// Searches `count` rays (a pixel's samples, or their shadow rays) four at
// a time and keeps what each found for this thread's Traverse calls of the
// tree: beside what was kept for it before when `append`, else in its
// place (and in place of the tree primed longest ago, when four others
// are kept). Rays past a multiple of four, and past sixteen in all, are
// left to Traverse.
void PrimeTraverse(const TBspFlat &tree, const TMeshFace *faces, const TRay *rays, int count,
                   bool append);

// What this thread's priming found for `ray` in `tree`: true, with the
// face (-1: none) and its distance (set only for a face), when the ray was
// primed; false otherwise.
bool PrimedAnswer(const TBspFlat &tree, const TRay &ray, int32_t &face, float &distance);
