#pragma once
// The BSP cache file: a pre-order serialisation of a tree, no header, no
// trailer, little-endian. Inner node: int32 1 and the axis letter X, Y or Z,
// then the left and the right subtree. Leaf: int32 0, int32 n, n face
// indices. Boxes are not stored: reading recomputes them from the root cell.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "renderer/geometry/bsp_tree.h"

// Appends a leaf (flag, count, face list) to the cache bytes.
void WriteCacheLeaf(std::vector<uint8_t> &out, const TBspNode &leaf);
// Appends the inner-node flag.
void WriteCacheInnerFlag(std::vector<uint8_t> &out);
// Appends the split axis (0, 1, 2) as its letter.
void WriteCacheAxis(std::vector<uint8_t> &out, int axis);

// Why a cache file is not used.
enum class TCacheProblem {
    None,
    Stale,         // older than its mesh file
    CutShort,      // ends inside a node
    NegativeCount, // a leaf with fewer than 0 faces
    FaceOutside,   // a face index outside the mesh
    TooDeep,       // an inner node where the build always makes a leaf
    TrailingBytes, // bytes after the tree
};

// The log line that says why the cache is not used.
std::string CacheProblemLine(TCacheProblem problem);

// Reads one subtree for the cell (corner, size), mirroring Build, checking
// every count and index against the bytes read and the mesh's `faceCount`.
// Null with `problem` set when the bytes do not hold a sound tree.
std::unique_ptr<TBspNode> ReadTree(TByteReader &in, TBspBuild &build, int32_t faceCount,
                                   const TFloat3 &corner, const TFloat3 &size,
                                   TCacheProblem &problem);

// The mesh's tree for its root cell: read from `cacheFile` when that exists
// and is sound ("BSP-tree has been loaded from cache"), otherwise built over
// faces 0 .. faceCount-1 and, when a cache is named, written to a temporary
// file beside it that is renamed into place once complete ("BSP-tree has
// been written to cache"). A cache that cannot be written is not reported.
std::unique_ptr<TBspNode> ObtainBspTree(TBspBuild &build, int32_t faceCount,
                                        const std::string &meshFile,
                                        const std::optional<std::string> &cacheFile,
                                        const TFloat3 &corner, const TFloat3 &size);
