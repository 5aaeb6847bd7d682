#include <cstdlib>
#include <optional>

#include "fuzz/fixtures.h"
#include "fuzz/fuzz_bodies.h"
#include "fuzz/scratch.h"
#include "renderer/base/error.h"
#include "renderer/geometry/cache_fit.h"
#include "renderer/geometry/triangulation.h"

namespace {

const char *const GridMeshName = "grid.zym";
const char *const GridCacheName = "grid.bsp";
const char *const ForeignMeshName = "reversed.zym";
const char *const ForeignCacheName = "reversed.bsp";

// The box of the mesh's vertices, object space: its tree's root cell.
void Bounds(const TTriangulation &mesh, double (&lo)[3], double (&hi)[3]) {
    TFloat3 corner, size;
    mesh.RootCell(corner, size);
    for (int a = 0; a < 3; ++a) {
        lo[a] = corner[a];
        hi[a] = static_cast<double>(corner[a]) + size[a];
    }
}

void LoadAndShoot(const std::string &meshFile, float scale, int32_t smoothing,
                  const std::optional<std::string> &cacheFile) {
    try {
        TTriangulation mesh(meshFile, scale, 2.0f, smoothing, cacheFile);
        double lo[3], hi[3];
        Bounds(mesh, lo, hi);
        ShootRays(mesh, lo, hi);
    } catch (const TError &) {
        // A mesh file the render would stop on.
    }
}

} // namespace

void FuzzMeshFile(const uint8_t *data, size_t size) {
    ResetScratchFolder();
    WriteScratchFile("fuzzed.zym", data, size);
    const TWorkingFolder inScratch(ScratchFolder());
    LoadAndShoot("fuzzed.zym", 1.0f, 1, std::nullopt);
}

void FuzzBspCache(const uint8_t *data, size_t size) {
    static bool prepared = false;
    if (!prepared) {
        ResetScratchFolder();
        const std::vector<uint8_t> grid = GridMesh();
        WriteScratchFile(GridMeshName, grid.data(), grid.size());
        prepared = true;
    }
    // Written after the mesh, so never older than it: the cache is read.
    WriteScratchFile(GridCacheName, data, size);
    const TWorkingFolder inScratch(ScratchFolder());
    LoadAndShoot(GridMeshName, 1.0f, 0, std::string(GridCacheName));
}

void FuzzBspCacheForeign(const uint8_t *data, size_t size) {
    static bool prepared = false;
    if (!prepared) {
        ResetScratchFolder();
        const std::vector<uint8_t> mesh = ReversedGridMesh();
        WriteScratchFile(ForeignMeshName, mesh.data(), mesh.size());
        prepared = true;
    }
    // Written after the mesh, so never older than it: the cache is read.
    WriteScratchFile(ForeignCacheName, data, size);
    const TWorkingFolder inScratch(ScratchFolder());
    try {
        TTriangulation mesh(ForeignMeshName, 1.0f, 2.0f, 0, std::string(ForeignCacheName));
        // The tree the mesh holds, read or rebuilt, keeps the rule: a read
        // tree that breaks it should have been refused, and a rebuilt one
        // that breaks it would be refused at the next render.
        TFloat3 corner, size3;
        mesh.RootCell(corner, size3);
        if (!TreeFitsMesh(mesh.flatTree, mesh.faces.data(), mesh.faceCount, size3))
            std::abort();
        double lo[3], hi[3];
        Bounds(mesh, lo, hi);
        ShootRays(mesh, lo, hi);
    } catch (const TError &) {
        // The fixed mesh always loads; only a tree past its budget raises.
    }
}
