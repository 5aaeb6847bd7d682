#pragma once
// A face of a triangle mesh as the mesh keeps it: what the ray test reads,
// set up once when the mesh loads (TTriangulation), and the indices that
// describe a hit. The BSP tree's tests and searches read these records; the
// mesh owns them. Object space.

#include <cstdint>

#include "common/vector.h"

// A face. Its vertex indices and smoothing groups, read only while the mesh
// loads, are held there (TLoadLists) and not kept.
struct TMeshFace {
    // What the ray test reads comes first, within two cache lines.
    TVector normal;       // edge1 x edge2, unit; zero for a face of zero area
    TVector origin;       // A
    TVector sDual;        // P·sDual + sOffset: coordinate of P along edge1
    TVector tDual;        // P·tDual + tOffset: coordinate of P along edge2
    float sOffset = 0.0f; // -(origin·sDual)
    float tOffset = 0.0f; // -(origin·tDual)
    TVector edge1;        // B - A
    TVector edge2;        // C - A
    // The smoothing normals at A, B and C (TTriangulation::CornerNormal):
    // each an index into the mesh's cornerNormals, or OwnNormal or
    // OwnNormalReversed for a corner whose normal is the face's own.
    int32_t corners[3] = {};
    int32_t material = 0; // index into the mesh's materials
};

// A corner whose smoothing normal is the face's `normal`, or its negation.
constexpr int32_t OwnNormal = -1;
constexpr int32_t OwnNormalReversed = -2;
