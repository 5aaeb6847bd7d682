/*
 * Exercises the cache end to end by loading small meshes and comparing the log lines, the trees
 * and the files left behind. Each load test writes a mesh into a named folder, puts a recording
 * sink in place, and constructs the mesh with a cache path. The sink must exist before the load,
 * since it is not passed in. Sound caches must give the same tree and the same answers as a build.
 * Damaged, stale or foreign ones must be named in the log and replaced. One test calls the reader
 * directly to look at a tree the mesh itself refuses.
 */
#include "renderer/geometry/bsp_cache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>

#include "renderer/base/error.h"
#include "renderer/base/recording_sinks.h"
#include "renderer/geometry/bsp_oracles.h"
#include "renderer/geometry/bsp_rule.h"
#include "renderer/geometry/bsp_search.h"
#include "renderer/geometry/mesh_fixtures.h"
#include "renderer/geometry/triangulation.h"

namespace {

// Compared with the logged text character by character, including the four leading spaces and the
// two limits, so a change to DEPTH_MAX or TRIANG_MIN has to be carried over here.
const std::string BuildLine = "    building BSP-tree (DEPTH_MAX=21, TRIANG_MIN=15)...";
const std::string WrittenLine = "    BSP-tree has been written to cache";
const std::string LoadedLine = "    BSP-tree has been loaded from cache";

// Three faces are fewer than TRIANG_MIN (15), so the tree is one leaf and its cache can be written
// out by hand as 0, 3, 0, 1, 2. Face 2 lies in the plane x = z, which the axis letter test relies
// on.
TMeshFixture ThreeFaces() {
    TMeshFixture m;
    m.AddVertex(0, 0, 0);
    m.AddVertex(1, 0, 0);
    m.AddVertex(0, 1, 0);
    m.AddVertex(1, 1, 1);
    m.AddFace(0, 1, 2);
    m.AddFace(1, 3, 2);
    m.AddFace(0, 3, 2);
    m.AddMaterial({1, 1, 1});
    return m;
}

std::unique_ptr<TTriangulation> Load(const std::string &mesh, const std::string &cache) {
    return std::make_unique<TTriangulation>(mesh, 1.0f, 1.0f, 1, cache);
}

// The log lines from the build line on.
std::vector<std::string> TreeLines(const TRecordingSinks &sinks) {
    // Everything after the build line is kept, so an unexpected extra line fails a comparison just
    // as a lost one does. Without a build line the result is empty.
    for (size_t i = 0; i < sinks.lines.size(); ++i)
        if (sinks.lines[i] == BuildLine)
            return {sinks.lines.begin() + static_cast<long>(i), sinks.lines.end()};
    return {};
}

std::vector<uint8_t> Ints(std::initializer_list<int32_t> values) {
    std::vector<uint8_t> out;
    for (int32_t v : values)
        PutInt32(out, v);
    return out;
}

// The cache bytes of a complete tree `levels` deep with empty leaves.
void AppendFullTree(std::vector<uint8_t> &out, int levels) {
    // Depth 0 is an empty leaf of 8 bytes, and each level above adds 5 bytes and two subtrees.
    // This gives 2^levels - 1 inner nodes: 11 levels make 2047 of them and 2048 leaves.
    if (levels == 0) {
        PutInt32(out, 0);
        PutInt32(out, 0);
        return;
    }
    PutInt32(out, 1);
    out.push_back('X');
    AppendFullTree(out, levels - 1);
    AppendFullTree(out, levels - 1);
}

// `count` copies of one triangle.
TMeshFixture Coincident(int count) {
    // Whichever child one copy falls into, the others fall into too, so splitting never shortens
    // the list and the entries multiply with the depth.
    TMeshFixture m;
    m.AddVertex(0, 0, 0);
    m.AddVertex(1, 0, 0);
    m.AddVertex(0, 1, 0);
    for (int i = 0; i < count; ++i)
        m.AddFace(0, 1, 2, {1});
    m.AddMaterial({1, 1, 1});
    return m;
}

} // namespace

TEST(BspCache, FirstRunWritesSecondLoadsAndAnswersAlike) {
    const std::string folder = FreshFolder("zym3d_cache_roundtrip");
    const std::string mesh = folder + "/terrain.zym", cache = folder + "/terrain.bsp";
    WriteBytes(mesh, TMeshFixture::Terrain(24).Bytes());
    TRecordingSinks first;
    const auto built = Load(mesh, cache);
    EXPECT_EQ(TreeLines(first), (std::vector<std::string>{BuildLine, WrittenLine}));
    // Makes sure the terrain is really split; a single leaf would leave the round trip of inner
    // nodes untested.
    ASSERT_EQ(built->flatTree.nodes[0].inner, 1);
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path(); // no temporary left

    TRecordingSinks second;
    const auto loaded = Load(mesh, cache);
    EXPECT_EQ(TreeLines(second), (std::vector<std::string>{BuildLine, LoadedLine}));
    ExpectSameTree(built->flatTree, loaded->flatTree);
    // Written from the tree's arrays in their order, which is the file's.
    EXPECT_EQ(CacheBytes(loaded->flatTree), ReadBytes(cache));
    // A loaded tree must finish its progress at the same total as a built one, and the depth
    // counter must be back at 0, with every level entered also left.
    EXPECT_EQ(loaded->progress, BspProgressTotal);
    EXPECT_EQ(loaded->depth, 0);
    EXPECT_EQ(second.progressMax, BspProgressTotal);
    EXPECT_EQ(second.progressPositions.back(), BspProgressTotal);

    // The fixed seed repeats the same rays on every run. The generator yields 32-bit values, so
    // dividing by 2^32 gives a fraction from 0 up to but not including 1.
    std::mt19937 random(7);
    const auto uniform = [&](double lo, double hi) {
        return lo + (hi - lo) * (random() / 4294967296.0);
    };
    int hits = 0;
    for (int i = 0; i < 3000; ++i) {
        const TVector origin{uniform(-5, 30), uniform(-5, 30), uniform(-3, 6)};
        const TVector target{uniform(0, 24), uniform(0, 24), uniform(-1, 1)};
        const TRay ray{origin, Normalized(target - origin)};
        THit ha, hb;
        const bool a = built->Intersect(ray, ha);
        const bool b = loaded->Intersect(ray, hb);
        ASSERT_EQ(a, b);
        if (a) {
            ++hits;
            // Exact equality, with no tolerance: both searches walk the same tree over the same
            // faces, so even the last bit should agree.
            ASSERT_EQ(ha.distance, hb.distance);
            ASSERT_EQ(ha.face, hb.face);
        }
    }
    // Two trees that both miss everything would also agree, so a good share of the 3000 rays has
    // to hit.
    EXPECT_GT(hits, 1000);
}

TEST(BspCache, SingleLeafIsEightPlusFourBytesPerFace) {
    const std::string folder = FreshFolder("zym3d_cache_leaf");
    const std::string mesh = folder + "/three.zym", cache = folder + "/three.bsp";
    WriteBytes(mesh, ThreeFaces().Bytes());
    TRecordingSinks sinks;
    Load(mesh, cache);
    // Five int32 values, 20 bytes: 8 for the leaf mark and count, then 4 for each of the three
    // faces.
    EXPECT_EQ(ReadBytes(cache), Ints({0, 3, 0, 1, 2}));
}

TEST(BspCache, DamagedCachesAreRebuilt) {
    const std::string folder = FreshFolder("zym3d_cache_damaged");
    const std::string three = folder + "/three.zym", terrain = folder + "/terrain.zym";
    WriteBytes(three, ThreeFaces().Bytes());
    WriteBytes(terrain, TMeshFixture::Terrain(8).Bytes());
    std::vector<uint8_t> terrainCache;
    {
        // The reference bytes come from a real build. They serve both as the source of the
        // truncated case and as the result its rebuild must reproduce.
        TRecordingSinks sinks;
        Load(terrain, folder + "/reference.bsp");
        terrainCache = ReadBytes(folder + "/reference.bsp");
        ASSERT_GT(terrainCache.size(), 100u);
    }
    std::vector<uint8_t> tooDeep;
    // With DEPTH_MAX at 21 this is 22 inner nodes, each the left child of the one before, and then
    // the bytes end. The expected reason is the depth, so the reader has to refuse the last node
    // before it runs out of input.
    for (int i = 0; i < DEPTH_MAX + 1; ++i) {
        PutInt32(tooDeep, 1);
        tooDeep.push_back('X');
    }
    std::vector<uint8_t> trailing = Ints({0, 3, 0, 1, 2});
    trailing.push_back(0);
    // A mesh of 3 faces has the budget of BspBudgetMinFaces faces. 2047
    // inner nodes count 15 entries each, more than that.
    ASSERT_LT(BspEntryBudget(3), 2047 * TRIANG_MIN);
    std::vector<uint8_t> manyInner;
    AppendFullTree(manyInner, 11);
    // No tree within the budget has more than 8 + 4 bytes per entry.
    std::vector<uint8_t> oversized = Ints({0, 3, 0, 1, 2});
    // The added bytes are zeros after a sound leaf. Unless the size is judged first, this file
    // would be reported as having bytes after the tree.
    oversized.resize(static_cast<size_t>(8 + 4 * BspEntryBudget(3) + 1));

    struct Case {
        const char *name;
        std::string mesh;
        std::vector<uint8_t> bytes;
        // Held without the four-space indent, which the comparison adds.
        std::string line;
    };
    // Each entry is meant to break one rule only. For example, 0, 4, 0, 1, 2 promises four faces
    // and holds three; 0, 3, 0, 1, 3 names face 3 where the last is 2; and 0, 3, 0, 2, 1 has valid
    // indices in the wrong order.
    const Case cases[] = {
        {"empty", three, {}, "BSP-tree cache is cut short; rebuilding"},
        {"leaf list cut short", three, Ints({0, 4, 0, 1, 2}),
         "BSP-tree cache is cut short; rebuilding"},
        {"inner node cut short", terrain,
         std::vector<uint8_t>(terrainCache.begin(), terrainCache.end() - 1),
         "BSP-tree cache is cut short; rebuilding"},
        {"axis letter missing", three, Ints({1}), "BSP-tree cache is cut short; rebuilding"},
        {"bytes after the tree", three, trailing,
         "BSP-tree cache has bytes after the tree; rebuilding"},
        {"face past the end", three, Ints({0, 3, 0, 1, 3}),
         "BSP-tree cache names a face outside the mesh; rebuilding"},
        {"negative face", three, Ints({0, 1, -1}),
         "BSP-tree cache names a face outside the mesh; rebuilding"},
        {"negative count", three, Ints({0, -1}),
         "BSP-tree cache holds a negative face count; rebuilding"},
        {"deeper than the build goes", three, tooDeep,
         "BSP-tree cache is deeper than DEPTH_MAX; rebuilding"},
        {"faces out of order", three, Ints({0, 3, 0, 2, 1}),
         "BSP-tree cache lists a face twice or out of order in a leaf; rebuilding"},
        {"a face twice", three, Ints({0, 3, 0, 1, 1}),
         "BSP-tree cache lists a face twice or out of order in a leaf; rebuilding"},
        {"inner nodes past the budget", three, manyInner,
         "BSP-tree cache is larger than the tree budget; rebuilding"},
        {"larger than a tree within the budget", three, oversized,
         "BSP-tree cache is larger than the tree budget; rebuilding"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string cache = folder + "/damaged.bsp";
        // Written after the mesh, so the file is not older than it and the contents, not the age,
        // decide the outcome.
        WriteBytes(cache, c.bytes);
        TRecordingSinks sinks;
        const auto mesh = Load(c.mesh, cache);
        EXPECT_EQ(TreeLines(sinks),
                  (std::vector<std::string>{BuildLine, "    " + c.line, WrittenLine}));
        EXPECT_EQ(mesh->progress, BspProgressTotal);
        // The bad file must have been replaced by exactly what a clean build writes for that mesh.
        const std::vector<uint8_t> expected =
            c.mesh == three ? Ints({0, 3, 0, 1, 2}) : terrainCache;
        EXPECT_EQ(ReadBytes(cache), expected);
    }
}

TEST(BspCache, CacheOlderThanItsMeshIsRebuilt) {
    const std::string folder = FreshFolder("zym3d_cache_stale");
    const std::string mesh = folder + "/three.zym", cache = folder + "/three.bsp";
    WriteBytes(mesh, ThreeFaces().Bytes());
    // A sound cache of another mesh with as many faces, made before this one.
    WriteBytes(cache, Ints({0, 2, 2, 1}));
    // Counted back from the mesh file's own time, so the order of the two does not depend on the
    // clock or on how coarsely the file system stores times.
    std::filesystem::last_write_time(cache, std::filesystem::last_write_time(mesh) -
                                                std::chrono::seconds(10));
    TRecordingSinks sinks;
    Load(mesh, cache);
    EXPECT_EQ(
        TreeLines(sinks),
        (std::vector<std::string>{
            BuildLine, "    BSP-tree cache is older than the mesh file; rebuilding", WrittenLine}));
    EXPECT_EQ(ReadBytes(cache), Ints({0, 3, 0, 1, 2}));
}

TEST(BspCache, ForeignAxisLetterGivesBothChildrenTheParentCell) {
    const std::string folder = FreshFolder("zym3d_cache_axis");
    const std::string mesh = folder + "/three.zym", cache = folder + "/three.bsp";
    WriteBytes(mesh, ThreeFaces().Bytes());
    // Inner node with letter Q, a left leaf holding only face 2 and an empty right leaf: 5 + 12 +
    // 8 = 25 bytes.
    std::vector<uint8_t> bytes = Ints({1});
    bytes.push_back('Q');
    const std::vector<uint8_t> leaves = Ints({0, 1, 2, 0, 0});
    bytes.insert(bytes.end(), leaves.begin(), leaves.end());
    WriteBytes(cache, bytes);
    // The reader takes such a tree in; no build makes it, so the mesh
    // rebuilds its own.
    TRecordingSinks sinks;
    const auto loaded = Load(mesh, cache);
    EXPECT_EQ(TreeLines(sinks),
              (std::vector<std::string>{BuildLine,
                                        "    BSP-tree cache was not made for this mesh; rebuilding",
                                        WrittenLine}));
    // Reads the same bytes again without the mesh's check against its own build. The root cell
    // must be the mesh's, because boxes are derived from it and not stored.
    TFloat3 corner, size;
    loaded->RootCell(corner, size);
    int32_t depth = 0, progress = 0;
    TBspFlat tree;
    TBspBudget budget(BspEntryBudget(3));
    TBspBuild build{loaded->faces.data(), depth, progress, tree, budget};
    TByteReader in(bytes);
    TCacheProblem problem = TCacheProblem::None;
    ASSERT_TRUE(ReadTree(in, build, 3, corner, size, problem));
    IndexSplits(tree);
    ASSERT_EQ(tree.nodes.size(), 3u);
    // In pre-order the left child directly follows its parent, hence index 1, while the right
    // child's index is taken from the node.
    EXPECT_EQ(tree.nodes[1].min, tree.nodes[0].min);
    EXPECT_EQ(tree.nodes[static_cast<size_t>(tree.nodes[0].right)].size, tree.nodes[0].size);
    // The search takes such a node's children as boxes of the parent's cell:
    // the one face listed, on the plane x = z, is found from either side.
    const TMeshFace *faces = loaded->faces.data();
    // The first ray drops from z = 2 at x = 0.3 and meets the plane at z = 0.3, a distance of 1.7.
    // The second starts at x = -2 with z = 0.3 and meets it at x = 0.3, a distance of 2.3.
    for (const TRay &ray : {TRay{{0.3, 0.6, 2}, {0, 0, -1}}, TRay{{-2, 0.6, 0.3}, {1, 0, 0}}}) {
        float want = 0.0f, got = 0.0f;
        // The direct face test supplies the distance the search has to match, and proves that the
        // ray does hit.
        ASSERT_TRUE(HitFace(faces[2], ray, want));
        EXPECT_EQ(Traverse(tree, faces, ray, got), 2);
        EXPECT_EQ(got, want);
    }
}

namespace {

// Checks, at every progress step of the build, that nothing has appeared
// under the cache's own name yet.
class TCacheWatch : public TRecordingSinks {
  public:
    explicit TCacheWatch(std::string cache) : cache(std::move(cache)) {}
    void SetProgressPosition(int n) override {
        // The base class still has to record the position, since the override only adds the look
        // at the folder.
        TRecordingSinks::SetProgressPosition(n);
        // Limits the check to the time between the build line and the next logged line. Once the
        // written line is out, the cache is supposed to exist.
        if (!lines.empty() && lines.back() == BuildLine) {
            ++checks;
            if (std::filesystem::exists(cache))
                ++seen;
        }
    }
    std::string cache;
    int checks = 0;
    int seen = 0;
};

} // namespace

TEST(BspCache, WrittenUnderItsNameOnlyWhenComplete) {
    const std::string folder = FreshFolder("zym3d_cache_temporary");
    const std::string mesh = folder + "/terrain.zym", cache = folder + "/terrain.bsp";
    WriteBytes(mesh, TMeshFixture::Terrain(12).Bytes());
    TCacheWatch watch(cache);
    Load(mesh, cache);
    // Without enough checks made, a count of 0 sightings would prove nothing.
    EXPECT_GT(watch.checks, 10);
    EXPECT_EQ(watch.seen, 0);
    EXPECT_TRUE(std::filesystem::exists(cache));
    int files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 2); // the mesh and its cache; no temporary left behind
}

TEST(BspCache, CacheThatCannotBeCreatedIsNotReported) {
    const std::string folder = FreshFolder("zym3d_cache_unwritable");
    const std::string mesh = folder + "/three.zym";
    WriteBytes(mesh, ThreeFaces().Bytes());
    TRecordingSinks sinks;
    // The parent folders do not exist, so no file can be created there. The load must still
    // succeed, with the build line as its only tree line.
    const auto built = Load(mesh, folder + "/no/such/folder/three.bsp");
    EXPECT_EQ(TreeLines(sinks), (std::vector<std::string>{BuildLine}));
    EXPECT_EQ(built->flatTree.nodes[0].faceCount, 3);
}

TEST(BspCache, TreePastItsBudgetIsRefusedAndNothingIsWritten) {
    // Two ways to outgrow the budget: faces that no plane can part, and a scale of 0.001, which
    // turns a length of 1 into a tenth of the 0.01 margin, so that neighbouring faces land in both
    // children.
    const struct {
        const char *name;
        TMeshFixture mesh;
        float scale;
    } cases[] = {
        {"200 coincident faces", Coincident(200), 1.0f},
        {"a terrain far smaller than the margin", TMeshFixture::Terrain(16), 0.001f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = FreshFolder("zym3d_cache_budget");
        const std::string mesh = folder + "/mesh.zym";
        WriteBytes(mesh, c.mesh.Bytes());
        TRecordingSinks sinks;
        try {
            // The constructor is expected to throw; the next line is reached only when it does
            // not, and reports that as a failure.
            TTriangulation refused(mesh, c.scale, 1.0f, 1, folder + "/mesh.bsp");
            ADD_FAILURE() << "built";
        } catch (const TError &e) {
            EXPECT_EQ(std::string(e.what()),
                      "Mesh file " + mesh +
                          ": its BSP-tree would list each face more than 256 times (faces small "
                          "against the tree's 0.01 margin, or coinciding); scale the mesh up "
                          "with k, or remove coincident faces");
        }
        EXPECT_EQ(TreeLines(sinks), (std::vector<std::string>{BuildLine}));
        std::vector<std::string> files;
        for (const auto &entry : std::filesystem::directory_iterator(folder))
            files.push_back(entry.path().filename().string());
        // The mesh alone may remain, which rules out both a finished cache and a leftover
        // temporary file.
        EXPECT_EQ(files, (std::vector<std::string>{"mesh.zym"}));
    }
}
