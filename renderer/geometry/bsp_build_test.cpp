#include "renderer/geometry/bsp_build.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "renderer/base/recording_sinks.h"
#include "renderer/geometry/bsp_cache.h"
#include "renderer/geometry/bsp_oracles.h"
#include "renderer/geometry/mesh_fixtures.h"

namespace {

// Depth of the deepest leaf below node `index`; `deepestCount`: the most
// faces in a leaf at DEPTH_MAX.
int Depth(const TBspFlat &tree, int32_t index, int depth, int &deepestCount) {
    const TBspNode &node = Node(tree, index);
    if (!node.inner) {
        if (depth == DEPTH_MAX)
            deepestCount = std::max(deepestCount, node.faceCount);
        return depth;
    }
    const int left = Depth(tree, Left(tree, index), depth + 1, deepestCount);
    const int right = Depth(tree, Right(tree, index), depth + 1, deepestCount);
    return std::max(left, right);
}

} // namespace

TEST(BspTree, SubdivisionStopsAtDepthMax) {
    TRecordingSinks sinks;
    // Sixteen copies of a tiny triangle in one corner of a large box (the
    // box set by a lone vertex): no split ever separates them.
    TMeshFixture m;
    m.AddVertex(100, 100, 100);
    for (int i = 0; i < 16; ++i) {
        const int32_t first = static_cast<int32_t>(m.vertices.size());
        m.AddVertex(0, 0, 0);
        m.AddVertex(0.001f, 0, 0);
        m.AddVertex(0, 0.001f, 0);
        m.AddFace(first, first + 1, first + 2);
    }
    m.AddMaterial({1, 1, 1});
    const std::string path = FreshFolder("zym3d_bsp_depth") + "/mesh.zym";
    WriteBytes(path, m.Bytes());
    TTriangulation mesh(path, 1.0f, 1.0f, 0, std::nullopt);
    int deepest = 0;
    EXPECT_EQ(Depth(mesh.flatTree, 0, 0, deepest), DEPTH_MAX);
    EXPECT_EQ(deepest, 16);
    EXPECT_EQ(mesh.depth, 0);
    EXPECT_EQ(mesh.progress, BspProgressTotal);
    EXPECT_EQ(sinks.progressPositions.back(), BspProgressTotal);
}

namespace {
// The progress values a one-thread build reports: after each leaf in
// depth-first order, the running sum of 2^(DEPTH_MAX − its depth).
void LeafProgress(const TBspFlat &tree, int32_t index, int32_t depth, int32_t &progress,
                  std::vector<int> &values) {
    if (!Node(tree, index).inner) {
        progress += 1 << (DEPTH_MAX - depth);
        values.push_back(progress);
        return;
    }
    LeafProgress(tree, Left(tree, index), depth + 1, progress, values);
    LeafProgress(tree, Right(tree, index), depth + 1, progress, values);
}

// The progress calls between the build's heading and its next line.
std::vector<int> BuildProgress(const TRecordingSinks &sinks) {
    std::vector<int> reported;
    bool building = false;
    for (const std::string &call : sinks.calls) {
        if (call.find("building BSP-tree") != std::string::npos) {
            building = true;
        } else if (building && call.rfind("pos:", 0) == 0) {
            reported.push_back(std::stoi(call.substr(4)));
        } else if (building && call.rfind("log:", 0) == 0) {
            break;
        }
    }
    return reported;
}

// The mesh's tree built again into `tree`, on this thread alone unless
// `parallel`; its progress values in `values`, its entries in `entries`.
// Raises TBspOverBudget past `limit`.
void BuildAgain(const TTriangulation &mesh, int64_t limit, bool parallel, TBspFlat &tree,
                std::vector<int> &values, int64_t &entries) {
    TFloat3 corner, size;
    mesh.RootCell(corner, size);
    std::vector<int32_t> all(static_cast<size_t>(mesh.faceCount));
    for (int32_t i = 0; i < mesh.faceCount; ++i)
        all[static_cast<size_t>(i)] = i;
    int32_t depth = 0, progress = 0;
    TBspBudget budget(limit);
    TBspBuild build{mesh.faces.data(), depth, progress, tree, budget};
    build.parallel = parallel;
    TRecordingSinks sinks;
    Build(build, all.data(), mesh.faceCount, corner, size);
    values = sinks.progressPositions;
    entries = budget.used;
}
} // namespace

TEST(BspTree, BuildOnThreadsEqualsTheOneThreadBuildAndItsCache) {
    const TMeshFixture bunny = ReadObjFixture(ZYM_DATA_DIR "/meshes/stanford-bunny.obj");
    ASSERT_EQ(bunny.faces.size(), 69451u);
    const std::string folder = FreshFolder("zym3d_bsp_bunny_progress");
    WriteBytes(folder + "/bunny.zym", bunny.Bytes());
    TRecordingSinks sinks;
    const TTriangulation built(folder + "/bunny.zym", 200.0f, 1.0f, 1, folder + "/bunny.bsp");

    std::vector<int> expected;
    int32_t progress = 0;
    LeafProgress(built.flatTree, 0, 0, progress, expected);
    EXPECT_EQ(progress, BspProgressTotal);
    EXPECT_EQ(BuildProgress(sinks), expected);

    // The same nodes, lists and progress values as a build on one thread.
    TBspFlat alone;
    std::vector<int> aloneProgress;
    int64_t entries = 0;
    BuildAgain(built, INT64_MAX, false, alone, aloneProgress, entries);
    ExpectSameTree(built.flatTree, alone);
    EXPECT_EQ(aloneProgress, expected);

    // Every leaf lists its faces in increasing order, as its parent did.
    for (const TBspNode &node : built.flatTree.nodes)
        for (int32_t i = 1; i < (node.inner ? 0 : node.faceCount); ++i)
            ASSERT_LT(LeafFace(built.flatTree, node, i - 1), LeafFace(built.flatTree, node, i));

    // The cache holds the nodes in their order; read back, the same tree.
    EXPECT_EQ(ReadBytes(folder + "/bunny.bsp"), CacheBytes(alone));
    const TTriangulation loaded(folder + "/bunny.zym", 200.0f, 1.0f, 1, folder + "/bunny.bsp");
    ASSERT_NE(std::find(sinks.lines.begin(), sinks.lines.end(),
                        "    BSP-tree has been loaded from cache"),
              sinks.lines.end());
    ExpectSameTree(built.flatTree, loaded.flatTree);
}

TEST(BspTree, BuildStopsPastTheBudgetOnOneThreadOrMany) {
    TRecordingSinks sinks;
    const TTriangulation mesh(BunnyMeshFile("zym3d_bsp_bunny_budget"), 200.0f, 1.0f, 1,
                              std::nullopt);
    TBspFlat unlimited;
    std::vector<int> progress;
    int64_t entries = 0;
    BuildAgain(mesh, INT64_MAX, false, unlimited, progress, entries);
    // The bunny at its scenes' scale keeps far inside its budget.
    EXPECT_LE(4 * entries, BspEntryBudget(mesh.faceCount));
    for (const bool parallel : {false, true}) {
        SCOPED_TRACE(parallel ? "on many threads" : "on one thread");
        TBspFlat exact;
        int64_t used = 0;
        BuildAgain(mesh, entries, parallel, exact, progress, used);
        ExpectSameTree(exact, unlimited);
        TBspFlat refused;
        EXPECT_THROW(BuildAgain(mesh, entries - 1, parallel, refused, progress, used),
                     TBspOverBudget);
    }
}
