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

// Faces and nodes one thread of the check gets at least: the work per
// item is a few comparisons.
constexpr int64_t FacesPerPart = 16384;
constexpr int64_t NodesPerPart = 8192;
// The faces walked down the tree by their first corners, evenly spread
// over the mesh (every face of a smaller mesh): a walk costs some twenty
// box tests, so that every face's would cost several times the rest of
// the check, while a sample of this size already meets the faces that a
// tree of the same mesh at a scale a per cent or more larger leaves out
// near its cells' edges.
constexpr int64_t WalkedFaces = 1024;
// Walks one thread of the check gets at least.
constexpr int64_t WalksPerPart = 512;

// What the check reads of a face, made once per face and read by each of
// its leaf entries instead of the face itself: the box of its corners, in
// single precision (rounded to nearest).
struct TFaceSketch {
    float lo[3];
    float hi[3];
};

TFaceSketch SketchOf(const TMeshFace &face) {
    // The corners as the face-box test forms them.
    const TVector a = face.origin;
    const TVector b = a + face.edge1;
    const TVector c = a + face.edge2;
    const double p[3][3] = {{a.x, a.y, a.z}, {b.x, b.y, b.z}, {c.x, c.y, c.z}};
    TFaceSketch s;
    for (int k = 0; k < 3; ++k) {
        s.lo[k] = static_cast<float>(std::fmin(p[0][k], std::fmin(p[1][k], p[2][k])));
        s.hi[k] = static_cast<float>(std::fmax(p[0][k], std::fmax(p[1][k], p[2][k])));
    }
    return s;
}

// A leaf's box widened by two margins and by `slack`, which covers the
// rounding of the sketches' corners: the box of a face's corners meets it
// whenever the face-box test finds a corner of the face in the leaf's box,
// or a nearby edge within its margins.
struct TLeafBox {
    double lo[3];
    double hi[3];
};

TLeafBox LeafBox(const TBspNode &leaf, double slack) {
    const TWidenedBox widened = WidenedBox(leaf.min, leaf.size);
    TLeafBox box;
    for (int k = 0; k < 3; ++k) {
        box.lo[k] = widened.lo[k] - BspMargin - slack;
        box.hi[k] = widened.hi[k] + BspMargin + slack;
    }
    return box;
}

// Whether the face's corner box meets the leaf's: every face a build lists
// in a leaf does, but for a few whose hit tests round far (thin or far-off
// faces), which the pre-test's bounds then decide.
bool CornersNear(const TLeafBox &box, const TFaceSketch &s) {
    bool near = true;
    for (int k = 0; k < 3; ++k)
        near &= static_cast<int>(box.lo[k] <= s.hi[k]) & static_cast<int>(s.lo[k] <= box.hi[k]);
    return near;
}

// The face-box test's first step for one corner (as InWidenedBox).
bool CornerIn(const TWidenedBox &box, const double (&p)[3]) {
    return box.lo[0] <= p[0] && p[0] <= box.hi[0] && box.lo[1] <= p[1] && p[1] <= box.hi[1] &&
           box.lo[2] <= p[2] && p[2] <= box.hi[2];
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
bool ChainHolds(const TBspFlat &tree, size_t index, const TMeshFace &face) {
    const double a[3] = {face.origin.x, face.origin.y, face.origin.z};
    return ChainHolds(tree, index, a);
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

} // namespace

bool TreeFitsMesh(const TBspFlat &tree, const TMeshFace *faces, int32_t faceCount,
                  const TFloat3 &rootSize) {
    if (tree.nodes.empty())
        return false;
    if (!ShapeFits(tree, 0, rootSize, 0))
        return false;

    // The sketches' corners are rounded to float: within half a float
    // step of the largest coordinate of the root's box (a face that meets
    // a leaf lies near it).
    const TBspNode &root = tree.nodes[0];
    double reach = 1.0;
    for (int k = 0; k < 3; ++k)
        reach =
            std::fmax(reach, std::fmax(std::fabs(static_cast<double>(root.min[k])),
                                       std::fabs(static_cast<double>(root.min[k]) + root.size[k])));
    const double slack = reach * 0x1p-22;

    const size_t count = static_cast<size_t>(faceCount);
    // Left unset until the loop sets each: its pages are first touched there.
    const std::unique_ptr<TFaceSketch[]> sketches(new TFaceSketch[count]);
    ParallelRanges(faceCount, FacesPerPart, [&](int64_t begin, int64_t end) {
        for (int64_t f = begin; f < end; ++f)
            sketches[static_cast<size_t>(f)] = SketchOf(faces[f]);
    });
    // Per face: listed in a leaf. Written from several threads, hence
    // atomic; any order of the writes gives the same marks.
    const std::unique_ptr<std::atomic<uint8_t>[]> found(new std::atomic<uint8_t>[count]);
    for (size_t f = 0; f < count; ++f)
        found[f].store(0, std::memory_order_relaxed);

    std::atomic<bool> fits{true};
    ParallelRanges(static_cast<int64_t>(tree.nodes.size()), NodesPerPart,
                   [&](int64_t begin, int64_t end) {
                       for (int64_t i = begin; i < end; ++i) {
                           const TBspNode &leaf = tree.nodes[static_cast<size_t>(i)];
                           if (leaf.inner)
                               continue;
                           const TLeafBox box = LeafBox(leaf, slack);
                           const int32_t *list = tree.faces.data() + leaf.first;
                           for (int32_t k = 0; k < leaf.faceCount; ++k) {
                               const size_t f = static_cast<size_t>(list[k]);
                               const TFaceSketch &s = sketches[f];
                               if (!CornersNear(box, s) &&
                                   ClearlyOutside(FaceBounds(faces[f]), PreTestBox(leaf))) {
                                   fits.store(false, std::memory_order_relaxed);
                                   return;
                               }
                               found[f].store(1, std::memory_order_relaxed);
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
            const size_t i = static_cast<size_t>(f);
            if (found[i].load(std::memory_order_relaxed) == 0 && ChainHolds(tree, 0, faces[f])) {
                fits.store(false, std::memory_order_relaxed);
                return;
            }
        }
    });
    if (!fits.load())
        return false;

    // The sampled faces: listed in every leaf their first corner leads to.
    const int64_t stride = (faceCount + WalkedFaces - 1) / WalkedFaces;
    const int64_t walks = stride > 0 ? (faceCount + stride - 1) / stride : 0;
    ParallelRanges(walks, WalksPerPart, [&](int64_t begin, int64_t end) {
        for (int64_t w = begin; w < end; ++w) {
            const int64_t f = w * stride;
            const TVector &a = faces[f].origin;
            const double p[3] = {a.x, a.y, a.z};
            if (!ListedAlongChains(tree, 0, p, static_cast<int32_t>(f))) {
                fits.store(false, std::memory_order_relaxed);
                return;
            }
        }
    });
    return fits.load();
}
