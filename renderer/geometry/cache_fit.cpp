#include "renderer/geometry/cache_fit.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

#include "renderer/geometry/bsp_pretest.h"
#include "renderer/geometry/bsp_rule.h"
#include "renderer/geometry/mesh_face.h"
#include "renderer/platform/parallel.h"

namespace {

// Faces, nodes and walks one thread of the check gets at least: the work
// per item is a few comparisons (a walk, some twenty box tests).
constexpr int64_t FacesPerPart = 16384;
constexpr int64_t NodesPerPart = 8192;
constexpr int64_t WalksPerPart = 256;
// The leaf entries whose face is tested against the leaf's box, evenly
// spread over the tree (every entry of a smaller one). A tested entry reads
// its face from memory, which costs more than all the rest of an entry's
// share of the check; a tree of another mesh lists far-off faces in
// nearly every leaf, so a sample of this size finds it at once.
constexpr int64_t TestedEntries = 4096;
// The faces walked down the tree by their first corners, evenly spread
// over the mesh (every face of a smaller one). A sample of this size
// already meets the faces that a tree of the same mesh at a scale a per
// cent or more larger leaves out near its cells' edges.
constexpr int64_t WalkedFaces = 1024;

// The face-box test's first step for one corner (as InWidenedBox).
bool CornerIn(const TWidenedBox &box, const double (&p)[3]) {
    return box.lo[0] <= p[0] && p[0] <= box.hi[0] && box.lo[1] <= p[1] && p[1] <= box.hi[1] &&
           box.lo[2] <= p[2] && p[2] <= box.hi[2];
}

// Whether the face may touch the leaf's box. The box of its corners (as
// the face-box test forms them) meets the leaf's box widened once more by
// the margin for every face a build lists in the leaf, but for a few whose
// hit tests round far (thin or far-off faces); the build's pre-test, which
// never passes over a face that touches the box, decides those.
bool MayTouch(const TMeshFace &face, const TBspNode &leaf) {
    const TVector a = face.origin;
    const TVector b = a + face.edge1;
    const TVector c = a + face.edge2;
    const double p[3][3] = {{a.x, a.y, a.z}, {b.x, b.y, b.z}, {c.x, c.y, c.z}};
    const TWidenedBox box = WidenedBox(leaf.min, leaf.size);
    bool near = true;
    for (int k = 0; k < 3; ++k) {
        const double lo = std::fmin(p[0][k], std::fmin(p[1][k], p[2][k]));
        const double hi = std::fmax(p[0][k], std::fmax(p[1][k], p[2][k]));
        near &= static_cast<int>(box.lo[k] - BspMargin <= hi) &
                static_cast<int>(lo <= box.hi[k] + BspMargin);
    }
    return near || !ClearlyOutside(FaceBounds(face), PreTestBox(leaf));
}

// The shape a build gives the subtree at `index`, whose cell has extent
// `size` at `depth`: the split axes and the leaves' sizes.
bool ShapeFits(const TBspFlat &tree, size_t index, const TFloat3 &size, int32_t depth) {
    const TBspNode &node = tree.nodes[index];
    if (!node.inner)
        return depth >= DEPTH_MAX || node.faceCount < TRIANG_MIN;
    const int axis = ChooseSplitAxis(size);
    if (node.axis != static_cast<uint8_t>(BspAxisLetters[axis]))
        return false;
    TFloat3 half = size;
    half[axis] = static_cast<float>(static_cast<double>(size[axis]) * 0.5);
    return ShapeFits(tree, index + 1, half, depth + 1) &&
           ShapeFits(tree, static_cast<size_t>(node.right), half, depth + 1);
}

// Whether a leaf is reached from the node at `index` through boxes that
// all hold `p`: a build lists a face whose first corner is p in every such
// leaf. False when p falls between the rounded boxes of two halves on the
// way down (a gap of a float step, nearly always far below the margin).
bool ChainHolds(const TBspFlat &tree, size_t index, const double (&p)[3]) {
    const TBspNode &node = tree.nodes[index];
    if (!CornerIn(WidenedBox(node.min, node.size), p))
        return false;
    return !node.inner || ChainHolds(tree, index + 1, p) ||
           ChainHolds(tree, static_cast<size_t>(node.right), p);
}

// Whether face `f`, whose first corner is p, is listed in every leaf
// reached from the node at `index` through boxes that all hold p: a build
// lists it in each (the leaves' lists are in increasing order).
bool ListedAlongChains(const TBspFlat &tree, size_t index, const double (&p)[3], int32_t f) {
    const TBspNode &node = tree.nodes[index];
    if (!CornerIn(WidenedBox(node.min, node.size), p))
        return true;
    if (node.inner)
        return ListedAlongChains(tree, index + 1, p, f) &&
               ListedAlongChains(tree, static_cast<size_t>(node.right), p, f);
    const int32_t *first = tree.faces.data() + node.first;
    return std::binary_search(first, first + node.faceCount, f);
}

void FirstCorner(const TMeshFace &face, double (&p)[3]) {
    p[0] = face.origin.x;
    p[1] = face.origin.y;
    p[2] = face.origin.z;
}

// The step between evenly spread items when at most `most` of `count` are
// taken: a power of two, so that a multiple of it is told by a mask.
int64_t Stride(int64_t count, int64_t most) {
    int64_t stride = 1;
    while (count > most * stride)
        stride *= 2;
    return stride;
}

} // namespace

bool TreeFitsMesh(const TBspFlat &tree, const TMeshFace *faces, int32_t faceCount,
                  const TFloat3 &rootSize) {
    if (tree.nodes.empty())
        return false;
    if (!ShapeFits(tree, 0, rootSize, 0))
        return false;

    // Per face: listed in a leaf. Written from several threads, hence
    // atomic; any order of the writes gives the same marks.
    const size_t count = static_cast<size_t>(faceCount);
    const std::unique_ptr<std::atomic<uint8_t>[]> found(new std::atomic<uint8_t>[count]);
    for (size_t f = 0; f < count; ++f)
        found[f].store(0, std::memory_order_relaxed);

    // Every entry marks its face; every entry at a multiple of the stride
    // in the leaves' lists, one after the other, has its face tested.
    const int64_t entryMask = Stride(static_cast<int64_t>(tree.faces.size()), TestedEntries) - 1;
    std::atomic<bool> fits{true};
    ParallelRanges(
        static_cast<int64_t>(tree.nodes.size()), NodesPerPart, [&](int64_t begin, int64_t end) {
            for (int64_t i = begin; i < end; ++i) {
                const TBspNode &leaf = tree.nodes[static_cast<size_t>(i)];
                if (leaf.inner)
                    continue;
                const int32_t *list = tree.faces.data() + leaf.first;
                for (int32_t k = 0; k < leaf.faceCount; ++k) {
                    const int32_t f = list[k];
                    found[static_cast<size_t>(f)].store(1, std::memory_order_relaxed);
                    if (((leaf.first + k) & entryMask) == 0 && !MayTouch(faces[f], leaf)) {
                        fits.store(false, std::memory_order_relaxed);
                        return;
                    }
                }
            }
        });
    if (!fits.load())
        return false;

    // A face listed nowhere is walked down from the root by its first
    // corner: a build lists it wherever boxes that all hold the corner
    // lead to a leaf, and a foreign tree is found at its first such face.
    // In a build's own tree only a corner that falls between the rounded
    // boxes of two halves, or outside the root's, comes this far.
    ParallelRanges(faceCount, FacesPerPart, [&](int64_t begin, int64_t end) {
        for (int64_t f = begin; f < end; ++f) {
            if (found[static_cast<size_t>(f)].load(std::memory_order_relaxed) != 0)
                continue;
            double p[3];
            FirstCorner(faces[f], p);
            if (ChainHolds(tree, 0, p)) {
                fits.store(false, std::memory_order_relaxed);
                return;
            }
        }
    });
    if (!fits.load())
        return false;

    // The sampled faces: listed in every leaf their first corner leads to.
    const int64_t faceStride = Stride(faceCount, WalkedFaces);
    const int64_t walks = (faceCount + faceStride - 1) / faceStride;
    ParallelRanges(walks, WalksPerPart, [&](int64_t begin, int64_t end) {
        for (int64_t w = begin; w < end; ++w) {
            const int64_t f = w * faceStride;
            double p[3];
            FirstCorner(faces[f], p);
            if (!ListedAlongChains(tree, 0, p, static_cast<int32_t>(f))) {
                fits.store(false, std::memory_order_relaxed);
                return;
            }
        }
    });
    return fits.load();
}
