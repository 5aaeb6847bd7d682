#pragma once
// The BSP tree of a triangle mesh: an axis-aligned subdivision of the mesh's
// bounding box, each inner node halving its cell across the longest axis,
// each leaf listing the faces that touch its cell. Object space throughout;
// boxes and distances in single precision, points and directions in double.
// The tree is built, read from its cache and traced in one layout: an
// array of nodes in depth-first order and an array of leaf face lists.

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <vector>

#include "renderer/geometry/ray.h"

struct TMeshFace;

constexpr int32_t DEPTH_MAX = 21;  // nodes at this depth are always leaves (root: depth 0)
constexpr int32_t TRIANG_MIN = 15; // a cell touched by fewer faces becomes a leaf
// Widening of cells into boxes, and the tolerance of the box and face tests.
constexpr double BspMargin = 0.01;
// The leaves of a whole tree add 2^(DEPTH_MAX - depth) each: 2^21 in total.
constexpr int32_t BspProgressTotal = 1 << DEPTH_MAX;

// The split axes 0, 1, 2 as the cache writes them.
constexpr char BspAxisLetters[3] = {'X', 'Y', 'Z'};

// Three single-precision coordinates x, y, z (a cell corner or extent).
using TFloat3 = std::array<float, 3>;

// One node of the tree. Its left child, if any, comes right after it in the
// tree's node array; its right child follows the whole left subtree.
struct TBspNode {
    TFloat3 min{};         // lower corner of the box: cell corner - margin
    TFloat3 size{};        // extent of the box: cell size + 2 margins
    uint8_t inner = 0;     // 1 inner node, 0 leaf
    uint8_t axis = 0;      // inner: the split axis as its cache byte ('X', 'Y', 'Z')
    int32_t right = 0;     // inner: index of the right child in TBspFlat::nodes
    int32_t first = 0;     // leaf: index of its first face in TBspFlat::faces;
                           // inner: index of its children's planes in TBspFlat::splits
    int32_t faceCount = 0; // leaf: number of faces, in the order of the parent's list
};

// The planes of an inner node's two children on its split axis, in double
// as the box test takes them (lower = min, upper = min + size): the
// search reads them at every inner node it passes, and the children's
// floats would have to be converted and added each time.
struct alignas(16) TBspSplit {
    double left[2];  // the left child's lower and upper plane
    double right[2]; // the right child's lower and upper plane
};

// The whole tree.
struct TBspFlat {
    std::vector<TBspNode> nodes;   // root first, depth-first (the cache's order); empty: no tree
    std::vector<int32_t> faces;    // the leaves' face lists, one after the other
    std::vector<TBspSplit> splits; // one per inner node, in node order (IndexSplits)
    uint64_t id = 0;               // the tree's own number, from IndexSplits; 0: none
};

// The axis the search takes an inner node's split across. A cache node
// with another letter than X, Y or Z gives both children its own cell:
// taken as a split across x, every plane comes out the parent's.
int SearchAxis(const TBspNode &node);

// Fills `tree.splits` from the children's boxes and gives every inner node
// the index of its entry. Build and the cache reader call it on the tree
// they made; a search needs it.
void IndexSplits(TBspFlat &tree);

// The tree budget: what a tree of a mesh may hold, counted in list entries
// (a face counted once in every node, inner or leaf, whose box it touches).
// Real meshes stay far below it. A mesh that is small against the margin,
// or whose faces coincide, lists its faces in a great many cells down to
// DEPTH_MAX and would take the machine's memory: its build is refused.
constexpr int64_t BspEntriesPerFace = 256;
// The budget of a mesh of `faceCount` faces; small meshes get the budget of
// BspBudgetMinFaces faces, whose deepest tree is still cheap.
constexpr int32_t BspBudgetMinFaces = 64;
int64_t BspEntryBudget(int32_t faceCount);

// The entries a build has made so far, shared by the threads of one build.
struct TBspBudget {
    explicit TBspBudget(int64_t limit) : limit(limit) {}
    const int64_t limit;          // most entries a tree may have
    std::atomic<int64_t> used{0}; // entries made so far
};

// Raised by Build when the tree grows past its budget.
class TBspOverBudget : public std::exception {
  public:
    const char *what() const noexcept override { return "BSP-tree grows past its budget"; }
};

// What a build or a cache read works on: the mesh's faces, the mesh's
// running `depth` and `progress` counts, the tree that nodes are appended
// to, and the budget.
struct TBspBuild {
    const TMeshFace *faces; // the mesh's face table; not owned
    int32_t &depth;         // depth of the node being built or read
    int32_t &progress;      // progress count, 0 .. BspProgressTotal
    TBspFlat &tree;         // where the nodes and leaf lists go; not owned
    TBspBudget &budget;     // shared by every thread of the build; not owned
    // Where a subtree built on another thread records each leaf's progress
    // step instead of reporting it; null: reported at once. Not owned.
    std::vector<int32_t> *progressSteps = nullptr;
    // Whether the upper levels of a large tree may build on other threads;
    // the tree and the progress values are the same either way.
    bool parallel = true;
};

// Sets the node's box from a cell: min = corner - margin, size = size + 2 margins.
void SetBoxFromCell(TBspNode &node, const TFloat3 &corner, const TFloat3 &size);

// Split axis of a cell (0 x, 1 y, 2 z): the longest; ties go to the later axis.
int ChooseSplitAxis(const TFloat3 &size);

// Appends to `build.tree` the subtree over the `count` faces of `list`
// that overlap the cell. The upper levels of a large tree build their
// second halves on other threads; the nodes and the progress values come
// out as one thread makes them. Raises TBspOverBudget when the tree's
// entries pass `build.budget`.
void Build(TBspBuild &build, const int32_t *list, int32_t count, const TFloat3 &corner,
           const TFloat3 &size);

// Whether the face touches the node's box (with the margins).
bool Overlaps(const TMeshFace &face, const TBspNode &node);

// Ray against the node's box: the nearest plane crossing at distance >= 0
// (for a ray starting inside: the exit). True when there is one.
bool HitBox(const TBspNode &node, const TRay &ray, float &distance);

// Ray against a face, strictly inside its edges and at least a margin away.
bool HitFace(const TMeshFace &face, const TRay &ray, float &distance);

// Index of the nearest face hit in the tree and its distance, or -1 (the
// distance then untouched). The tree is one that Build made or the cache
// reader read (with its splits indexed): the search takes every child's box
// to be its parent's but on the split axis, as halving the cell makes it.
// On this thread, a ray primed for the tree (bsp_packet.h) is answered
// from what its search found.
int32_t Traverse(const TBspFlat &tree, const TMeshFace *faces, const TRay &ray, float &distance);
