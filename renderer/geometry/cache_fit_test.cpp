#include "renderer/geometry/cache_fit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <random>

#include "renderer/base/recording_sinks.h"
#include "renderer/geometry/bsp_cache.h"
#include "renderer/geometry/bsp_oracles.h"
#include "renderer/geometry/mesh_fixtures.h"
#include "renderer/geometry/triangulation.h"

namespace {

const std::string BuildLine = "    building BSP-tree (DEPTH_MAX=21, TRIANG_MIN=15)...";
const std::string WrittenLine = "    BSP-tree has been written to cache";
const std::string LoadedLine = "    BSP-tree has been loaded from cache";
const std::string OtherMeshLine = "    BSP-tree cache was not made for this mesh; rebuilding";

// The log lines from the build line on.
std::vector<std::string> TreeLines(const TRecordingSinks &sinks) {
    for (size_t i = 0; i < sinks.lines.size(); ++i)
        if (sinks.lines[i] == BuildLine)
            return {sinks.lines.begin() + static_cast<long>(i), sinks.lines.end()};
    return {};
}

std::unique_ptr<TTriangulation> Load(const std::string &mesh, const std::string &cache,
                                     float scale = 1.0f) {
    return std::make_unique<TTriangulation>(mesh, scale, 1.0f, 1, cache);
}

bool Fits(const TTriangulation &mesh, const TBspFlat &tree) {
    TFloat3 corner, size;
    mesh.RootCell(corner, size);
    return TreeFitsMesh(tree, mesh.faces.data(), mesh.faceCount, size);
}

// The index of the first leaf of `tree` that `keep` accepts.
size_t FirstLeaf(const TBspFlat &tree, const std::function<bool(const TBspNode &)> &keep) {
    for (size_t i = 0; i < tree.nodes.size(); ++i)
        if (!tree.nodes[i].inner && keep(tree.nodes[i]))
            return i;
    return tree.nodes.size();
}

} // namespace

TEST(CacheFit, TheBuildsOwnTreeFitsAndEveryBreachIsFound) {
    const std::string folder = FreshFolder("zym3d_fit_breaches");
    const std::string file = folder + "/terrain.zym";
    WriteBytes(file, TMeshFixture::Terrain(16, 0.0).Bytes());
    TRecordingSinks sinks;
    const auto mesh = Load(file, folder + "/terrain.bsp");
    const TBspFlat &built = mesh->flatTree;
    ASSERT_TRUE(Fits(*mesh, built));

    struct Case {
        const char *name;
        std::function<void(TBspFlat &)> change;
    };
    const Case cases[] = {
        {"another split axis",
         [](TBspFlat &t) { t.nodes[0].axis = t.nodes[0].axis == 'X' ? 'Y' : 'X'; }},
        {"a leaf above DEPTH_MAX with TRIANG_MIN faces",
         [&](TBspFlat &t) {
             // The root as one leaf of every face.
             TBspNode root = t.nodes[0];
             root.inner = 0;
             root.first = 0;
             root.faceCount = mesh->faceCount;
             t.faces.resize(static_cast<size_t>(mesh->faceCount));
             for (size_t i = 0; i < t.faces.size(); ++i)
                 t.faces[i] = static_cast<int32_t>(i);
             t.nodes = {root};
         }},
        {"a face listed in no leaf",
         [](TBspFlat &t) {
             const TBspNode &some =
                 t.nodes[FirstLeaf(t, [](const TBspNode &n) { return n.faceCount > 1; })];
             const int32_t face = t.faces[static_cast<size_t>(some.first)];
             // Taken out of every list it is in; the later entries move up.
             for (TBspNode &leaf : t.nodes) {
                 if (leaf.inner)
                     continue;
                 int32_t *list = t.faces.data() + leaf.first;
                 int32_t kept = 0;
                 for (int32_t k = 0; k < leaf.faceCount; ++k)
                     if (list[k] != face)
                         list[kept++] = list[k];
                 leaf.faceCount = kept;
             }
         }},
        {"a leaf listing faces it does not touch",
         [](TBspFlat &t) {
             // The last leaf, far from the first, lists the first one's
             // faces (a tree's entries are tested a sample at a time, and
             // the first entry is always among them).
             const size_t first = FirstLeaf(t, [](const TBspNode &n) { return n.faceCount > 0; });
             ASSERT_EQ(t.nodes[first].first, 0);
             TBspNode &last = t.nodes.back();
             ASSERT_FALSE(last.inner);
             last.first = t.nodes[first].first;
             last.faceCount = t.nodes[first].faceCount;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TBspFlat changed = built;
        c.change(changed);
        EXPECT_FALSE(Fits(*mesh, changed));
    }
}

TEST(CacheFit, CacheOfAnotherMeshIsRebuilt) {
    // (a) two meshes naming one cache: each render rebuilds the cache the
    // other wrote; (b) the mesh file replaced by another with an older time
    // than the cache, so that the cache does not look stale; (c) the same
    // file at another scale.
    const std::string folder = FreshFolder("zym3d_fit_other");
    const std::string a = folder + "/a.zym", b = folder + "/b.zym", cache = folder + "/one.bsp";
    WriteBytes(a, TMeshFixture::Terrain(12, 0.0).Bytes());
    WriteBytes(b, TMeshFixture::Terrain(12, 1.3).Bytes());
    std::vector<uint8_t> cacheOfA, cacheOfB, cacheOfAScaled;
    {
        TRecordingSinks sinks;
        Load(a, folder + "/a.bsp");
        Load(b, folder + "/b.bsp");
        Load(a, folder + "/a2.bsp", 2.0f);
        cacheOfA = ReadBytes(folder + "/a.bsp");
        cacheOfB = ReadBytes(folder + "/b.bsp");
        cacheOfAScaled = ReadBytes(folder + "/a2.bsp");
        ASSERT_NE(cacheOfA, cacheOfB);
        ASSERT_NE(cacheOfA, cacheOfAScaled);
    }
    const struct {
        const char *name;
        std::string mesh;
        float scale;
        std::vector<std::string> lines;
        const std::vector<uint8_t> *cache;
    } renders[] = {
        {"a writes the cache", a, 1.0f, {BuildLine, WrittenLine}, &cacheOfA},
        {"b finds a's", b, 1.0f, {BuildLine, OtherMeshLine, WrittenLine}, &cacheOfB},
        {"a finds b's", a, 1.0f, {BuildLine, OtherMeshLine, WrittenLine}, &cacheOfA},
        {"a loads its own", a, 1.0f, {BuildLine, LoadedLine}, &cacheOfA},
        {"a at another scale", a, 2.0f, {BuildLine, OtherMeshLine, WrittenLine}, &cacheOfAScaled},
    };
    for (const auto &r : renders) {
        SCOPED_TRACE(r.name);
        TRecordingSinks sinks;
        Load(r.mesh, cache, r.scale);
        EXPECT_EQ(TreeLines(sinks), r.lines);
        EXPECT_EQ(ReadBytes(cache), *r.cache);
    }

    // (b): b's bytes copied over a with a time older than the cache's.
    {
        TRecordingSinks sinks;
        Load(a, cache);
    }
    WriteBytes(a, TMeshFixture::Terrain(12, 1.3).Bytes());
    std::filesystem::last_write_time(a, std::filesystem::last_write_time(cache) -
                                            std::chrono::hours(24));
    TRecordingSinks sinks;
    Load(a, cache);
    EXPECT_EQ(TreeLines(sinks), (std::vector<std::string>{BuildLine, OtherMeshLine, WrittenLine}));
    EXPECT_EQ(ReadBytes(cache), cacheOfB);
}

TEST(CacheFit, RandomMeshesFitTheirOwnTreesAndRefuseEachOthers) {
    // Pairs of triangle soups of one kind and face count, each with its own
    // cache: each mesh loads its own, and neither takes the other's.
    struct Case {
        const char *name;
        int faces;
        double span;   // the soup's extent on each axis
        double size;   // a triangle's extent
        double offset; // the soup's distance from the origin on each axis
        bool flat;     // every triangle in z = 0
    };
    const Case cases[] = {
        {"a few faces", 40, 2.0, 0.5, 0.0, false},
        {"many small faces", 900, 10.0, 0.4, 0.0, false},
        {"a flat sheet", 400, 6.0, 0.5, 0.0, true},
        {"faces small against the margin", 300, 0.6, 0.02, 0.0, false},
        {"far from the origin, float steps past the margin", 300, 40.0, 2.0, 3.0e5, false},
    };
    std::mt19937 random(2027);
    const std::string folder = FreshFolder("zym3d_fit_random");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string meshes[2], caches[2];
        for (int m = 0; m < 2; ++m) {
            std::vector<std::array<TVector, 3>> triangles;
            const auto point = [&](double span) {
                return TVector{c.offset + span * Uniform(random), c.offset + span * Uniform(random),
                               c.flat ? 0.0 : c.offset + span * Uniform(random)};
            };
            for (int f = 0; f < c.faces; ++f) {
                const TVector a = point(c.span);
                const TVector b = a + point(c.size) - point(0.0);
                const TVector d = a + point(c.size) - point(0.0);
                triangles.push_back({a, b, d});
            }
            meshes[m] = folder + "/" + std::to_string(m) + ".zym";
            caches[m] = folder + "/" + std::to_string(m) + ".bsp";
            WriteBytes(meshes[m], TMeshFixture::OfTriangles(triangles).Bytes());
            std::filesystem::remove(caches[m]);
            TRecordingSinks sinks;
            Load(meshes[m], caches[m]);
            ASSERT_EQ(TreeLines(sinks), (std::vector<std::string>{BuildLine, WrittenLine}));
        }
        for (int m = 0; m < 2; ++m)
            for (int k = 0; k < 2; ++k) {
                SCOPED_TRACE(std::to_string(m) + " with the cache of " + std::to_string(k));
                const std::vector<uint8_t> before = ReadBytes(caches[k]);
                TRecordingSinks sinks;
                Load(meshes[m], caches[k]);
                const std::vector<std::string> own{BuildLine, LoadedLine};
                const std::vector<std::string> other{BuildLine, OtherMeshLine, WrittenLine};
                EXPECT_EQ(TreeLines(sinks), m == k ? own : other);
                if (m == k) {
                    EXPECT_EQ(ReadBytes(caches[k]), before);
                }
                // The cache is the other's again for the next round.
                WriteBytes(caches[k], before);
            }
    }
}
