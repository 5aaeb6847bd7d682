#pragma once
// The fixed files beside the fuzzed ones: a small texture, a textured
// two-triangle mesh and a larger mesh whose tree has several levels.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

inline const char *const FixtureTextureName = "texture.bmp";
inline const char *const FixtureMeshName = "mesh.zym";

// A 4×4 24-bit BMP in a colour gradient.
std::vector<uint8_t> SmallTexture();
// A unit square in the z = 0 plane as two triangles with one material,
// textured with FixtureTextureName, and one smoothing group.
std::vector<uint8_t> SmallMesh();
// A bumpy 8×8 grid of 128 triangles, in two materials, one textured: deep
// enough for a tree of several levels.
std::vector<uint8_t> GridMesh();
// The same grid with its faces in the reverse order: as large as the grid,
// but face i lies where the grid's face 127 - i does, so that a tree cache
// made for the grid does not fit it.
std::vector<uint8_t> ReversedGridMesh();

// Removes everything in the scratch folder, then writes the texture and
// the two-triangle mesh there: what an earlier input left (a cache, a
// frame) must not change the next one's run.
void ResetScratchFolder();

// Runs in `folder` for as long as it lives, then goes back.
class TWorkingFolder {
  public:
    explicit TWorkingFolder(const std::string &folder);
    ~TWorkingFolder();
    TWorkingFolder(const TWorkingFolder &) = delete;
    TWorkingFolder &operator=(const TWorkingFolder &) = delete;

  private:
    std::filesystem::path previous;
};

// Rays from all sides at the box (lo, hi), object space, each hit asked for
// its surface: every face and leaf index a tree hands out must be sound.
class TTriangulation;
void ShootRays(TTriangulation &mesh, const double (&lo)[3], const double (&hi)[3]);
