#pragma once
// The BSP cache file: a pre-order serialisation of a tree, no header, no
// trailer, little-endian. Inner node: int32 1 and the axis letter X, Y or Z,
// then the left and the right subtree. Leaf: int32 0, int32 n, n face
// indices. Boxes are not stored: reading recomputes them from the root cell.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "common/byte_order.h"
#include "renderer/geometry/bsp_build.h"
#include "renderer/geometry/bsp_tree.h"

// The cache bytes of a tree: its nodes in array order, which is the file's.
std::vector<uint8_t> CacheBytes(const TBspFlat &tree);
// Writes those bytes to `out` a buffer at a time; false when a write failed.
bool WriteCache(const TBspFlat &tree, TAtomicFile &out);

// Why a cache file is not used.
enum class TCacheProblem {
    None,
    Stale,         // older than its mesh file
    CutShort,      // ends inside a node
    NegativeCount, // a leaf with fewer than 0 faces
    FaceOutside,   // a face index outside the mesh
    OutOfOrder,    // a leaf whose faces are not in strictly increasing order
    OverBudget,    // more than a tree within the budget can hold
    TooDeep,       // an inner node where the build always makes a leaf
    TrailingBytes, // bytes after the tree
    OtherMesh,     // a sound tree, but not the one a build makes for this mesh
};

// The log line that says why the cache is not used.
std::string CacheProblemLine(TCacheProblem problem);

// Reads one subtree for the cell (corner, size) into `build.tree`, mirroring
// Build, and checks it for what a build can make: every count and index
// against the bytes read and the mesh's `faceCount`, every leaf in
// strictly increasing order (each list is its parent's in order, the root's
// 0 .. faceCount-1), the whole within `build.budget` (an inner node counts
// TRIANG_MIN entries, the fewest a build splits). False with `problem` set
// when the bytes do not hold such a tree.
bool ReadTree(TByteReader &in, TBspBuild &build, int32_t faceCount, const TFloat3 &corner,
              const TFloat3 &size, TCacheProblem &problem);

// Fills `build.tree` with the mesh's tree for its root cell: read from
// `cacheFile` when that exists and is sound ("BSP-tree has been loaded from
// cache"), otherwise built over faces 0 .. faceCount-1 and, when a cache is
// named, written to a temporary file beside it that is renamed into place
// once complete ("BSP-tree has been written to cache"). A cache that cannot
// be written is not reported. Raises TBspOverBudget when the tree grows
// past `build.budget`; the temporary file is removed then.
void ObtainBspTree(TBspBuild &build, int32_t faceCount, const std::string &meshFile,
                   const std::optional<std::string> &cacheFile, const TFloat3 &corner,
                   const TFloat3 &size);
