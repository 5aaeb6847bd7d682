// Triangle meshes on the Stanford bunny (69,451 faces, scale 200 as in the
// scenes): building the BSP tree, reading it back from its cache, and
// camera-like primary rays through Intersect.

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <memory>

#include "renderer/geometry/bsp_cache.h"
#include "renderer/geometry/mesh_fixtures.h"
#include "renderer/geometry/triangulation.h"

namespace {

// Times four jobs on one shared mesh, which the first call of Bunny() prepares and later calls
// reuse. Each benchmark fetches it before its timed loop, so the preparation stays out of the
// measured time. Two of them need the cache file written during that preparation, and the build
// benchmark also reports its size. The tree build and the cache read work on faces already in
// memory, while the load benchmark constructs a whole mesh object each time.
constexpr float BunnyScale = 200.0f;

struct TBunny {
    std::string folder, mesh, cache;
    std::unique_ptr<TTriangulation> object;
    TFloat3 corner{}, size{};
};

// Converts the OBJ once into a mesh file, loads it and writes its cache.
TBunny &Bunny() {
    // The mesh file must be written before the TTriangulation is constructed from its path, and
    // RootCell needs that object, so these steps keep their order.
    static TBunny bunny = [] {
        TBunny b;
        b.folder = FreshFolder("zym3d_mesh_bench");
        b.mesh = b.folder + "/bunny.zym";
        b.cache = b.folder + "/bunny.bsp";
        WriteBytes(b.mesh, ReadObjFixture(ZYM_DATA_DIR "/meshes/stanford-bunny.obj").Bytes());
        b.object = std::make_unique<TTriangulation>(b.mesh, BunnyScale, 1.0f, 1, b.cache);
        b.object->RootCell(b.corner, b.size);
        return b;
    }();
    return bunny;
}

void BM_BuildTree(benchmark::State &state) {
    TBunny &b = Bunny();
    TTriangulation &mesh = *b.object;
    std::vector<int32_t> all(static_cast<size_t>(mesh.faceCount));
    for (int32_t i = 0; i < mesh.faceCount; ++i)
        all[static_cast<size_t>(i)] = i;
    TBspFlat tree;
    int64_t entries = 0;
    for (auto _ : state) {
        int32_t depth = 0, progress = 0;
        // Each iteration starts from an empty tree and a new budget, so the counters after the
        // loop describe the last build alone, not a sum over iterations.
        tree = TBspFlat{};
        TBspBudget budget(BspEntryBudget(mesh.faceCount));
        TBspBuild build{mesh.faces.data(), depth, progress, tree, budget};
        Build(build, all.data(), mesh.faceCount, b.corner, b.size);
        benchmark::DoNotOptimize(tree.nodes.data());
        entries = budget.used;
    }
    const double faces = mesh.faceCount;
    state.counters["nodes"] = static_cast<double>(tree.nodes.size());
    state.counters["entries_per_face"] = static_cast<double>(tree.faces.size()) / faces;
    // What the tree budget counts: every node's list, inner nodes' too.
    state.counters["budget_entries_per_face"] = static_cast<double>(entries) / faces;
    state.counters["tree_bytes_per_face"] =
        static_cast<double>(tree.nodes.size() * sizeof(TBspNode) + tree.faces.size() * 4) / faces;
    state.counters["face_bytes_per_face"] = static_cast<double>(sizeof(TMeshFace));
    state.counters["cache_bytes_per_face"] =
        static_cast<double>(std::filesystem::file_size(b.cache)) / faces;
}
BENCHMARK(BM_BuildTree)->Unit(benchmark::kMillisecond);

void BM_ReadTreeFromCache(benchmark::State &state) {
    TBunny &b = Bunny();
    TTriangulation &mesh = *b.object;
    for (auto _ : state) {
        int32_t depth = 0, progress = 0;
        TBspFlat tree;
        TBspBudget budget(BspEntryBudget(mesh.faceCount));
        TBspBuild build{mesh.faces.data(), depth, progress, tree, budget};
        ObtainBspTree(build, mesh.faceCount, b.mesh, b.cache, b.corner, b.size);
        benchmark::DoNotOptimize(tree.nodes.data());
    }
}
BENCHMARK(BM_ReadTreeFromCache)->Unit(benchmark::kMillisecond);

void BM_LoadMeshWithCache(benchmark::State &state) {
    TBunny &b = Bunny();
    for (auto _ : state) {
        // Same scale and other arguments as in Bunny(), where the cache was written. The object's
        // destruction at the end of each pass is timed too.
        TTriangulation mesh(b.mesh, BunnyScale, 1.0f, 1, b.cache);
        benchmark::DoNotOptimize(mesh.flatTree.nodes.data());
    }
}
BENCHMARK(BM_LoadMeshWithCache)->Unit(benchmark::kMillisecond);

// A 320 × 240 pinhole camera in front of the bunny, looking at its centre.
void BM_PrimaryRays(benchmark::State &state) {
    TBunny &b = Bunny();
    TTriangulation &mesh = *b.object;
    constexpr int Width = 320, Height = 240;
    const TVector center{b.corner[0] + 0.5 * b.size[0], b.corner[1] + 0.5 * b.size[1],
                         b.corner[2] + 0.5 * b.size[2]};
    // The image plane through the centre is `reach` wide and the eye stands twice that far away,
    // so the horizontal view angle is 2 · atan(0.25), about 28 degrees.
    const double reach = 1.2 * std::max(b.size[0], b.size[1]);
    const TVector eye = center + TVector{0, 0, 2.0 * reach};
    int64_t rays = 0, hits = 0;
    for (auto _ : state) {
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x) {
                // Aims at pixel centres: x = 0 gives -159.5 / 320, about -0.498 of `reach`.
                // Dividing y by Width as well keeps the pixels square, so the plane is 0.75 ·
                // `reach` high.
                const TVector target =
                    center + TVector{reach * (x + 0.5 - Width / 2.0) / Width,
                                     reach * (y + 0.5 - Height / 2.0) / Width, 0};
                THit hit;
                // Adds 1 for a hit and 0 for a miss; using the result also keeps the compiler from
                // dropping the call.
                hits += mesh.Intersect({eye, Normalized(target - eye)}, hit);
                ++rays;
            }
    }
    state.SetItemsProcessed(rays);
    state.counters["hit_share"] = static_cast<double>(hits) / static_cast<double>(rays);
}
BENCHMARK(BM_PrimaryRays)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
