#pragma once
// The BSP tree of a triangle mesh, its records: an axis-aligned subdivision
// of the mesh's bounding box, each inner node halving its cell across the
// longest axis, each leaf listing the faces that touch its cell. Object
// space throughout; boxes and distances in single precision, points and
// directions in double. The tree is built (bsp_build.h), read from its
// cache (bsp_cache.h) and searched (bsp_search.h, bsp_packet.h) in one
// layout: an array of nodes in depth-first order and an array of leaf face
// lists, made once and never changed.

#include <array>
#include <cstdint>
#include <vector>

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

// The index of a large leaf's faces (bsp_leaf_index.h): a small hierarchy
// of float boxes, each bounding where the face test can accept a ray for
// the faces below it. Made when the mesh loads, never stored in the cache.

// A box of the hierarchy. Its first child, if any, comes right after it.
// Made uncleared: the index writes every box, each on the thread that
// makes its leaf's.
struct TLeafBox {
    TLeafBox() {}
    float lo[3];   // lower corner
    float hi[3];   // upper corner
    int32_t next;  // inner: index of the second child; leaf: of its first entry
    int32_t count; // leaf: its entries (1 or more); inner: 0
};

// A large leaf's index: its hierarchy, and the faces no box bounds.
struct TLeafIndexOf {
    int32_t root = -1;  // index of the top box in TLeafIndex::boxes; -1: no box
    int32_t always = 0; // index of the first face every search of the leaf tests
    int32_t alwaysCount = 0;
};

// Every large leaf's index.
struct TLeafIndex {
    std::vector<int32_t> ofNode;      // per tree node: index into `leaves`, or -1; empty: none
    std::vector<TLeafIndexOf> leaves; // one per large leaf, in node order
    std::vector<TLeafBox> boxes;      // the hierarchies, one after the other
    // The boxes' faces and the faces tested always. An indexed leaf's list
    // is in ascending order: the order of faces is the rule's order on ties.
    std::vector<int32_t> entryFace;
    // 1 + the largest magnitude of any box coordinate: the scale of the
    // search's own widening (bsp_leaf_index.cpp).
    double reach = 1.0;
};

// The whole tree.
struct TBspFlat {
    std::vector<TBspNode> nodes;   // root first, depth-first (the cache's order); empty: no tree
    std::vector<int32_t> faces;    // the leaves' face lists, one after the other
    std::vector<TBspSplit> splits; // one per inner node, in node order (IndexSplits)
    TLeafIndex large;              // the large leaves' index (IndexLargeLeaves); may be empty
};

// The axis the search takes an inner node's split across. A cache node
// with another letter than X, Y or Z gives both children its own cell:
// taken as a split across x, every plane comes out the parent's. Inline:
// the search asks it at every inner node.
inline int SearchAxis(const TBspNode &node) {
    const int letter = node.axis - BspAxisLetters[0];
    return letter >= 0 && letter < 3 ? letter : 0;
}

// Fills `tree.splits` from the children's boxes and gives every inner node
// the index of its entry. Build and the cache reader call it on the tree
// they made; a search needs it.
void IndexSplits(TBspFlat &tree);

// A node's box (min, size) widened by the margin on every side, in double
// precision: a point within it on every axis lies "in the widened box" of
// the face-against-box test's first step and of the search's early exit.
struct TWidenedBox {
    double lo[3];
    double hi[3];
};

inline TWidenedBox WidenedBox(const TFloat3 &min, const TFloat3 &size) {
    TWidenedBox box;
    for (int a = 0; a < 3; ++a) {
        box.lo[a] = static_cast<double>(min[a]) - BspMargin;
        box.hi[a] = static_cast<double>(min[a]) + size[a] + BspMargin;
    }
    return box;
}
