#pragma once
// The tree build's pre-test: before the full overlap test of a face against
// a node's box (Overlaps), a face whose bounds lie clearly outside the box is
// passed over. "Clearly" is a margin proven, rounding by rounding, to cover
// every way Overlaps can report an overlap (see bsp_pretest.cpp), so the
// pre-test never drops a face that Overlaps would keep. A face whose bounds
// lie within the box widened by the margin is kept without the full test,
// which would find a corner inside at its first step. The tree, its cache
// bytes and every frame are the same with the pre-test as without it.
// Object space.

#include "renderer/geometry/bsp_tree.h"

struct TMeshFace;

// Where a face can meet a box that Overlaps finds it touching, per axis:
// the face's corners widened by its own share of the margin, rounded out to
// float. A face the proof does not cover (coordinates or dual vectors out
// of its range) gets -inf .. +inf and is never passed over.
struct TFaceBounds {
    TFloat3 lo{}; // lower bound per axis
    TFloat3 hi{}; // upper bound per axis
};

// The face's bounds, computed once per build.
TFaceBounds FaceBounds(const TMeshFace &face);

// True when the face's bounds lie within the widened box. Every corner of
// the face lies within its bounds (they are the corners' own range, only
// widened outwards), so its first corner is in the widened box and
// Overlaps(face, node) is true at its first step: the build keeps such a
// face without reading it.
inline bool ClearlyInside(const TFaceBounds &face, const TWidenedBox &box) {
    // Every comparison made, without branches: & on them is meant.
    bool inside = true;
    for (int a = 0; a < 3; ++a)
        inside &=
            static_cast<int>(box.lo[a] <= face.lo[a]) & static_cast<int>(face.hi[a] <= box.hi[a]);
    return inside;
}

// A node's box widened by the margin and the roundings that belong to the
// box, rounded out to float. A box beyond the proof's range (coordinates
// past BspPreTestReach, sizes negative or past BspPreTestMaxSize) gets
// -inf .. +inf, which passes nothing over.
struct TPreTestBox {
    TFloat3 lo{}; // a face whose upper bound is below this on an axis is outside
    TFloat3 hi{}; // a face whose lower bound is above this on an axis is outside
};

// Largest box coordinate (either sign) and box size the proof covers.
constexpr double BspPreTestReach = 16777216.0;  // 2^24
constexpr double BspPreTestMaxSize = 4194304.0; // 2^22

TPreTestBox PreTestBox(const TBspNode &node);

// True when the face cannot touch the box: Overlaps(face, node) is then false.
inline bool ClearlyOutside(const TFaceBounds &face, const TPreTestBox &box) {
    // Every comparison made, without branches: | on them is meant.
    bool outside = false;
    for (int a = 0; a < 3; ++a)
        outside |=
            static_cast<int>(face.hi[a] < box.lo[a]) | static_cast<int>(face.lo[a] > box.hi[a]);
    return outside;
}
