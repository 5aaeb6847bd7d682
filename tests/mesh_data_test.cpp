// The tree build's pre-test on every real mesh of the test data: each
// export converted in-process, loaded at the scales the examples and the
// benchmarks use, and its tree walked with the full overlap test alone. And
// the tree caches of those meshes, each read for its own mesh and for
// another.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>

#include "common/test_files.h"
#include "converter/converter.h"
#include "renderer/base/recording_sinks.h"
#include "renderer/geometry/bsp_oracles.h"
#include "renderer/geometry/bsp_packet.h"
#include "renderer/geometry/bsp_pretest_check.h"
#include "renderer/geometry/bsp_search.h"
#include "renderer/geometry/triangulation.h"

namespace fs = std::filesystem;

namespace {

// A scratch folder for one test, removed at the end.
struct TScratch {
    TScratch() {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        path = fs::temp_directory_path() / (std::string("zym3d-mesh-data-") + info->name() + "-" +
                                            std::to_string(std::random_device{}()));
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TScratch() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

// Enough answers for every material of any of the exports: the surface does
// not matter to the tree.
std::string Answers() {
    std::string answers;
    for (int i = 0; i < 400; ++i)
        answers += "0.1\n0.7\n0.3\n0\n0\n20\n1\n0\n0.6 0.6 0.6\n\n";
    return answers;
}

// Converts the export `asc` into `zym` with the converter core.
void Convert(const fs::path &asc, const fs::path &zym, const fs::path &folder) {
    std::istringstream console(Answers());
    std::ostringstream out;
    ASSERT_EQ(RunConverter({asc.string(), zym.string()}, console, out,
                           (folder / "material.lib").string()),
              0)
        << out.str();
}

// Loads `zym` at each scale and checks the pre-test on its tree.
void CheckMesh(const fs::path &zym, std::initializer_list<float> scales) {
    for (const float scale : scales) {
        SCOPED_TRACE(zym.filename().string() + " at " + std::to_string(scale));
        TRecordingSinks sinks;
        const TTriangulation mesh(zym.string(), scale, 1.0f, 1, std::nullopt);
        const TPreTestCheck check = CheckPreTest(mesh, 4, 1603);
        std::printf("%s at %g: %d faces, %lld nodes, %lld pairs, %lld passed over, %lld kept "
                    "unread\n",
                    zym.filename().c_str(), scale, mesh.faceCount,
                    static_cast<long long>(check.nodes), static_cast<long long>(check.pairs),
                    static_cast<long long>(check.passedOver),
                    static_cast<long long>(check.keptUnread));
        EXPECT_EQ(check.nodes, static_cast<int64_t>(mesh.flatTree.nodes.size()));
        EXPECT_EQ(check.wronglyPassedOver, 0);
        EXPECT_EQ(check.wronglyKept, 0);
        EXPECT_GT(check.keptUnread, 0);
        EXPECT_EQ(check.leafMismatches, 0);
    }
}

} // namespace

TEST(MeshData, PreTestNeverPassesOverAFaceTheFullTestKeepsOnTheExports) {
    TScratch folder;
    const fs::path asc = fs::path(ZYM_TEST_DATA_DIR) / "asc";
    const struct {
        fs::path file;
        std::initializer_list<float> scales;
    } meshes[] = {
        {asc / "sdl2rect-knot.asc", {1.0f, 0.05f}},
        {asc / "sdl2rect-teapot.asc", {1.0f, 20.0f}},
        {asc / "sr-CITY.ASC", {1.0f, -0.001f}},
        {asc / "sr-TESTI.ASC", {1.0f}},
        {asc / "sr-UUSALKU.ASC", {1.0f, 0.01f}},
        {asc / "t3d-cube01.asc", {1.0f}},
        {fs::path(ZYM_EXAMPLES_DIR) / "mesh" / "torus.asc", {1.0f, 7.0f}},
        {fs::path(ZYM_DATA_DIR) / "meshes" / "stanford-bunny.asc", {200.0f, 20.0f}},
    };
    for (const auto &m : meshes) {
        const fs::path zym = folder.path / (m.file.stem().string() + ".zym");
        Convert(m.file, zym, folder.path);
        CheckMesh(zym, m.scales);
    }
}

TEST(MeshData, PreTestNeverPassesOverAFaceTheFullTestKeepsOnIgea) {
    TScratch folder;
    const fs::path asc = fs::path(ZYM_DATA_DIR) / "meshes" / "igea.asc";
    const fs::path zym = folder.path / "igea.zym";
    Convert(asc, zym, folder.path);
    // The benchmark's scale.
    CheckMesh(zym, {300.0f});
}

TEST(MeshData, EachMeshLoadsItsOwnCacheAndRebuildsAnothersMeshes) {
    // The caches two meshes would share when one scene names one cache for
    // both, or when a mesh file is replaced by another with an older time:
    // each mesh reads the cache of the next in the ring. A cache whose
    // faces all exist in the mesh passes the reader's own checks: only the
    // tree itself can tell that it belongs elsewhere.
    TScratch folder;
    const fs::path asc = fs::path(ZYM_TEST_DATA_DIR) / "asc";
    const fs::path bunny = fs::path(ZYM_DATA_DIR) / "meshes" / "stanford-bunny.asc";
    const struct {
        fs::path file;
        float scale;
    } meshes[] = {
        {asc / "sdl2rect-knot.asc", 1.0f},
        {asc / "sdl2rect-teapot.asc", 20.0f},
        {asc / "sr-CITY.ASC", -0.001f},
        {asc / "sr-UUSALKU.ASC", 1.0f},
        {fs::path(ZYM_EXAMPLES_DIR) / "mesh" / "torus.asc", 7.0f},
        // The same file at another scale, reading the tree of the larger:
        // the tree differs only where a face lies within the margin of a
        // cell's edge, and that is found too.
        {bunny, 150.0f},
        {bunny, 200.0f},
    };
    const std::string loaded = "    BSP-tree has been loaded from cache";
    const std::string written = "    BSP-tree has been written to cache";
    const std::string otherMesh = "    BSP-tree cache was not made for this mesh; rebuilding";
    constexpr size_t Count = sizeof meshes / sizeof meshes[0];
    std::string zyms[Count], caches[Count];
    int32_t faces[Count];
    for (size_t m = 0; m < Count; ++m) {
        zyms[m] = (folder.path / (meshes[m].file.stem().string() + ".zym")).string();
        caches[m] = (folder.path / (std::to_string(m) + ".bsp")).string();
        if (!fs::exists(zyms[m]))
            Convert(meshes[m].file, zyms[m], folder.path);
        TRecordingSinks sinks;
        const TTriangulation mesh(zyms[m], meshes[m].scale, 1.0f, 1, caches[m]);
        faces[m] = mesh.faceCount;
        ASSERT_EQ(sinks.lines.back(), written);
    }
    for (size_t m = 0; m < Count; ++m) {
        SCOPED_TRACE(zyms[m] + " at " + std::to_string(meshes[m].scale));
        {
            TRecordingSinks sinks;
            const TTriangulation own(zyms[m], meshes[m].scale, 1.0f, 1, caches[m]);
            EXPECT_EQ(sinks.lines.back(), loaded);
        }
        const size_t n = (m + 1) % Count;
        const std::string shared = (folder.path / "shared.bsp").string();
        WriteBytes(shared, ReadBytes(caches[n]));
        TRecordingSinks sinks;
        const TTriangulation mesh(zyms[m], meshes[m].scale, 1.0f, 1, shared);
        const std::vector<std::string> tail(sinks.lines.end() - 2, sinks.lines.end());
        if (faces[n] <= faces[m]) {
            EXPECT_EQ(tail, (std::vector<std::string>{otherMesh, written}));
        } else {
            // Faces the mesh lacks, or more than its budget: found before.
            EXPECT_NE(tail[0], loaded);
            EXPECT_EQ(tail[1], written);
        }
        EXPECT_EQ(ReadBytes(shared), ReadBytes(caches[m]));
    }
}

namespace {

// A benchmark scene's frame as the mesh sees it: its camera (place, view
// direction, up, the two angles), the mesh's place in the world and its
// scale, and the light.
struct TBenchFrame {
    const char *name;
    TVector eye, view, up;
    double angleH, angleV;
    TVector meshAt;
    float scale;
    TVector light;
};

// Every ray of the frame (640 x 480 pixels, 2 x 2 samples at their
// cells' centres, a pinhole camera) in the mesh's space, a pixel's four
// samples searched together as the tracer does, and from each hit the
// shadow ray toward the light: the searches of one ray and of four against
// the rule, face and distance bit for bit.
void ExpectFrameEqualsTheRule(const TTriangulation &mesh, const TBenchFrame &frame) {
    const TBspFlat &tree = mesh.flatTree;
    const TVector forward = Normalized(frame.view);
    const TVector right = Normalized(Cross(forward, frame.up));
    const TVector up = Cross(right, forward);
    const double w = std::tan(frame.angleH / 2), h = std::tan(frame.angleV / 2);
    constexpr int Width = 640, Height = 480;
    int64_t hits = 0, rays = 0;
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            TRay samples[4];
            for (int s = 0; s < 4; ++s) {
                const double px = (x + 0.25 + 0.5 * (s % 2)) / Width * 2 - 1;
                const double py = 1 - (y + 0.25 + 0.5 * (s / 2)) / Height * 2;
                samples[s] = {frame.eye - frame.meshAt,
                              Normalized(forward + px * w * right + py * h * up)};
            }
            int32_t found[4];
            float distances[4] = {-7.0f, -7.0f, -7.0f, -7.0f};
            TraversePacket(tree, mesh.faces.data(), samples, found, distances);
            for (int s = 0; s < 4; ++s) {
                float want = -7.0f, got = -7.0f;
                const int32_t face =
                    TraverseByTheRule(tree, 0, mesh.faces.data(), samples[s], want);
                ASSERT_EQ(found[s], face) << x << "," << y << " sample " << s;
                ASSERT_EQ(FloatBits(distances[s]), FloatBits(want)) << x << "," << y;
                ASSERT_EQ(Traverse(tree, mesh.faces.data(), samples[s], got), face);
                ASSERT_EQ(FloatBits(got), FloatBits(want));
                ++rays;
                if (face == -1)
                    continue;
                ++hits;
                const TVector point =
                    samples[s].origin + static_cast<double>(want) * samples[s].direction;
                const TRay shadow{point, Normalized(frame.light - frame.meshAt - point)};
                float shadowWant = -7.0f, shadowGot = -7.0f;
                const int32_t blocker =
                    TraverseByTheRule(tree, 0, mesh.faces.data(), shadow, shadowWant);
                ASSERT_EQ(Traverse(tree, mesh.faces.data(), shadow, shadowGot), blocker);
                ASSERT_EQ(FloatBits(shadowGot), FloatBits(shadowWant));
                ++rays;
            }
        }
    std::printf("%s: %lld rays, %lld camera rays hit; %zu large leaves indexed\n", frame.name,
                static_cast<long long>(rays), static_cast<long long>(hits),
                tree.large.leaves.size());
    EXPECT_GT(hits, 100000);
}

} // namespace

TEST(MeshData, SearchesEqualTheRuleOnEveryRayOfTheBenchmarkFrames) {
    TScratch folder;
    const fs::path meshes = fs::path(ZYM_DATA_DIR) / "meshes";
    const struct {
        fs::path asc;
        TBenchFrame frame;
    } scenes[] = {
        // bench/peers/bunny and bench/igea, their cameras, meshes and lights.
        {meshes / "stanford-bunny.asc",
         {"bunny",
          {-0.368100151, 31.4308007, -52.3073998},
          {0, -0.294085849, 0.955779009},
          {0, 1, 0},
          0.87266463,
          0.672869861,
          {3, -6.6, 0},
          200.0f,
          {-20.3681002, 55.4308007, -40.3073998}}},
        {meshes / "igea.asc",
         {"igea",
          {0, 20, 58},
          {0, -6, -58},
          {0, 1, 0},
          0.87266463,
          0.672869861,
          {0, 14.9007, 0},
          300.0f,
          {-25, 60, 50}}},
        // The Igea scene at a third of its size: its faces smaller against
        // the tree's margin, as a mesh of millions is at its full size, so
        // that the depth limit fills leaves and the index serves them.
        {meshes / "igea.asc",
         {"igea at a third",
          {0, 20.0 / 3, 58.0 / 3},
          {0, -6, -58},
          {0, 1, 0},
          0.87266463,
          0.672869861,
          {0, 14.9007 / 3, 0},
          100.0f,
          {-25.0 / 3, 20, 50.0 / 3}}},
    };
    for (const auto &scene : scenes) {
        SCOPED_TRACE(scene.frame.name);
        const fs::path zym = folder.path / (std::string(scene.frame.name) + ".zym");
        Convert(scene.asc, zym, folder.path);
        TRecordingSinks sinks;
        const TTriangulation mesh(zym.string(), scene.frame.scale, 1.0f, 1, std::nullopt);
        ExpectFrameEqualsTheRule(mesh, scene.frame);
    }
}
