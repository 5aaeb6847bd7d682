#pragma once
// The BSP tree of a triangle mesh: an axis-aligned subdivision of the mesh's
// bounding box, each inner node halving its cell across the longest axis,
// each leaf listing the faces that touch its cell. Object space throughout;
// boxes and distances in single precision, points and directions in double.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "renderer/geometry/ray.h"

struct TMeshFace;

constexpr int32_t DEPTH_MAX = 21;  // nodes at this depth are always leaves (root: depth 0)
constexpr int32_t TRIANG_MIN = 15; // a cell touched by fewer faces becomes a leaf
// Widening of cells into boxes, and the tolerance of the box and face tests.
constexpr double BspMargin = 0.01;
// The leaves of a whole tree add 2^(DEPTH_MAX - depth) each: 2^21 in total.
constexpr int32_t BspProgressTotal = 1 << DEPTH_MAX;

// Three single-precision coordinates x, y, z (a cell corner or extent).
using TFloat3 = std::array<float, 3>;

struct TBspNode {
    int32_t inner = 1;                // 1 inner node, 0 leaf
    TFloat3 min{};                    // lower corner of the box: cell corner - margin
    TFloat3 size{};                   // extent of the box: cell size + 2 margins
    std::unique_ptr<TBspNode> left;   // inner: lower half of the cell; owned
    std::unique_ptr<TBspNode> right;  // inner: upper half of the cell; owned
    std::unique_ptr<int32_t[]> faces; // leaf: faces touching the box, in parent order; owned
    int32_t faceCount = 0;            // leaf: entries in `faces`
};

// What a build or a cache read works on: the mesh's faces and the mesh's
// running `depth` and `progress` counts.
struct TBspBuild {
    const TMeshFace *faces;      // the mesh's face table; not owned
    int32_t &depth;              // depth of the node being built or read
    int32_t &progress;           // progress count, 0 .. BspProgressTotal
    std::vector<uint8_t> *cache; // bytes of the cache file being written, or null; not owned
    // Where a subtree built on another thread records each leaf's progress
    // step instead of reporting it; null: reported at once. Not owned.
    std::vector<int32_t> *progressSteps = nullptr;
};

// Sets the node's box from a cell: min = corner - margin, size = size + 2 margins.
void SetBoxFromCell(TBspNode &node, const TFloat3 &corner, const TFloat3 &size);

// Split axis of a cell (0 x, 1 y, 2 z): the longest; ties go to the later axis.
int ChooseSplitAxis(const TFloat3 &size);

// A new subtree over the `count` faces of `list` that overlap the cell;
// appends every node to `build.cache` when it is set. The upper levels of a
// large tree build their second halves on other threads; the nodes, the
// cache bytes and the progress values come out as one thread makes them.
std::unique_ptr<TBspNode> Build(TBspBuild &build, const int32_t *list, int32_t count,
                                const TFloat3 &corner, const TFloat3 &size);

// Whether the face touches the node's box (with the margins).
bool Overlaps(const TMeshFace &face, const TBspNode &node);

// Ray against the node's box: the nearest plane crossing at distance >= 0
// (for a ray starting inside: the exit). True when there is one.
bool HitBox(const TBspNode &node, const TRay &ray, float &distance);

// Ray against a face, strictly inside its edges and at least a margin away.
bool HitFace(const TMeshFace &face, const TRay &ray, float &distance);

// Index of the nearest face hit in the subtree and its distance, or -1.
int32_t Traverse(const TBspNode &node, const TMeshFace *faces, const TRay &ray, float &distance);

// The tree laid out for tracing: one array of nodes in depth-first order
// (a left child right after its parent) and one array of leaf face lists.
struct TBspFlatNode {
    TFloat3 min{};          // as TBspNode::min
    TFloat3 size{};         // as TBspNode::size
    int32_t inner = 0;      // 1 inner node, 0 leaf
    int32_t right = 0;      // inner: index of the right child
    int32_t first = 0;      // leaf: first entry of its faces in TBspFlat::faces
    int32_t faceCount = 0;  // leaf: number of faces
};
struct TBspFlat {
    std::vector<TBspFlatNode> nodes; // root first; empty for no tree
    std::vector<int32_t> faces;      // the leaves' lists, one after the other
};

// The flat layout of the tree below `root`.
TBspFlat Flatten(const TBspNode &root);

// Traverse on the flat layout: the same face and distance for every ray.
int32_t Traverse(const TBspFlat &tree, const TMeshFace *faces, const TRay &ray, float &distance);
