#pragma once
// Test support: the build's pre-test checked against the full overlap test
// on every node of a mesh's tree, for the tests of the pre-test on real
// meshes. Header only.

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "renderer/geometry/bsp_pretest.h"
#include "renderer/geometry/bsp_rule.h"
#include "renderer/geometry/triangulation.h"

struct TPreTestCheck {
    int64_t nodes = 0;             // nodes walked
    int64_t pairs = 0;             // (face, node) pairs tested
    int64_t passedOver = 0;        // pairs the pre-test passed over
    int64_t wronglyPassedOver = 0; // of those, pairs Overlaps keeps: must be 0
    int64_t keptUnread = 0;        // pairs kept without the full test (ClearlyInside)
    int64_t wronglyKept = 0;       // of those, pairs Overlaps rejects: must be 0
    int64_t leafMismatches = 0;    // leaves whose list is not the full rule's
};

namespace pretest_check {

inline void Walk(const TTriangulation &mesh, const std::vector<TFaceBounds> &bounds, int32_t index,
                 const std::vector<int32_t> &parentList, int sampled, std::mt19937 &random,
                 TPreTestCheck &check) {
    const TBspFlat &tree = mesh.flatTree;
    const TBspNode &node = tree.nodes[static_cast<size_t>(index)];
    const TPreTestBox box = PreTestBox(node);
    const TWidenedBox widened = WidenedBox(node.min, node.size);
    ++check.nodes;

    // Every face the build asks this node about, and a few from anywhere.
    std::vector<int32_t> list;
    const auto test = [&](int32_t f, bool listed) {
        const bool overlaps = Overlaps(mesh.faces[static_cast<size_t>(f)], node);
        ++check.pairs;
        if (ClearlyOutside(bounds[static_cast<size_t>(f)], box)) {
            ++check.passedOver;
            check.wronglyPassedOver += overlaps;
        }
        if (ClearlyInside(bounds[static_cast<size_t>(f)], widened)) {
            ++check.keptUnread;
            check.wronglyKept += !overlaps;
        }
        if (listed && overlaps)
            list.push_back(f);
    };
    for (const int32_t f : parentList)
        test(f, true);
    for (int i = 0; i < sampled && mesh.faceCount > 0; ++i)
        test(static_cast<int32_t>(random() % static_cast<uint32_t>(mesh.faceCount)), false);

    if (!node.inner) {
        const bool same = static_cast<int32_t>(list.size()) == node.faceCount &&
                          std::equal(list.begin(), list.end(), tree.faces.begin() + node.first);
        check.leafMismatches += !same;
        return;
    }
    Walk(mesh, bounds, index + 1, list, sampled, random, check);
    Walk(mesh, bounds, node.right, list, sampled, random, check);
}

} // namespace pretest_check

// Walks the mesh's tree from the root with the full rule alone (each node's
// list is its parent's filtered by Overlaps, the root's every face) and
// tests the pre-test on each node against every face of its parent's list
// and `sampled` faces drawn from the whole mesh.
inline TPreTestCheck CheckPreTest(const TTriangulation &mesh, int sampled, uint32_t seed) {
    TPreTestCheck check;
    if (mesh.flatTree.nodes.empty())
        return check;
    std::vector<TFaceBounds> bounds;
    for (const TMeshFace &face : mesh.faces)
        bounds.push_back(FaceBounds(face));
    std::vector<int32_t> all(static_cast<size_t>(mesh.faceCount));
    for (int32_t i = 0; i < mesh.faceCount; ++i)
        all[static_cast<size_t>(i)] = i;
    std::mt19937 random(seed);
    pretest_check::Walk(mesh, bounds, 0, all, sampled, random, check);
    return check;
}
