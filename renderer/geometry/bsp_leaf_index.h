#pragma once
// The index of the BSP tree's large leaves. The depth limit stops a big
// mesh's tree from dividing further, so its deepest leaves fill (some
// seventy faces each at four million faces), and testing every face of a
// leaf is most of a ray's search. A leaf of LeafIndexMinFaces faces or more
// gets a small hierarchy of float boxes over its faces, each box bounding
// where the face test can accept any ray for the faces below it (proved in
// bsp_leaf_index.cpp), so that the search of the leaf tests only the faces
// in boxes the ray passes through nearer than its best face so far, and
// still returns the rule's face: the smallest distance, the first listed on
// ties. Made when the mesh loads, within the thread budget, from the tree
// and the faces; never stored in the cache file. Object space.

#include <cstdint>

#include "renderer/geometry/bsp_tree.h"

struct TMeshFace;

// Leaves with at least this many faces get an index. Below it (the leaves
// of a mesh of a million faces hold 32 to 64) the boxes cost about what
// the face tests they spare do, and their making more than both.
constexpr int32_t LeafIndexMinFaces = 64;
// Faces in a box of the hierarchy without children, at most.
constexpr int32_t LeafBoxFaces = 8;

// What the index does with a face.
enum class TFaceHitKind : uint8_t {
    Boxed,  // a box bounds every point where the face test accepts it
    Always, // outside the ranges the proof covers: tested by every search of its leaves
    Never,  // the face test accepts no ray the index is used for (TLeafRays): left out
};

// Where the face test can accept the face: for a Boxed face, the box
// (lo, hi) that the searches widen by their own share (bsp_leaf_index.cpp).
TFaceHitKind FaceHitBox(const TMeshFace &face, TFloat3 &lo, TFloat3 &hi);

// Makes tree.large for the tree's leaves of LeafIndexMinFaces faces or more
// (none when it has no such leaf): the same index at every thread count.
void IndexLargeLeaves(TBspFlat &tree, const TMeshFace *faces, int32_t faceCount);
