#pragma once
// TMeshBuilder: the part every reader of mesh2zym shares. A reader hands over
// the file's positions and texture coordinates, then its polygons, each
// corner a position and (where the file indexes them apart) a texture
// coordinate; the builder triangulates the polygons, makes one mesh vertex
// for every position and texture coordinate used together (the mesh file
// keeps one pair per vertex, so a texture seam splits a position), fills
// the vertices' face lists and gives the faces their smoothing groups.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "converter/converted_mesh.h"

// A corner of a polygon: indexes into the builder's positions and texture
// coordinates, already checked by the reader.
struct TCorner {
    int32_t position = 0;
    int32_t uv = -1; // -1: the file gives the corner no texture coordinate, (0, 0)
};

// How faces without smoothing groups from the file are smoothed.
enum class TSmoothingMode {
    FromFile, // the groups the reader gave (OBJ's s, 3DS's groups)
    All,      // every face in group 1: all corners smooth into one another
    None,     // no groups: flat faces
    Crease,   // faces meeting along an edge at less than the crease angle share a group
};

struct TSmoothing {
    TSmoothingMode mode = TSmoothingMode::Crease;
    double creaseDegrees = 30.0; // for Crease
};

// A concave polygon with more corners than this is cut as a fan: ear
// clipping takes time in the square of its corners.
constexpr size_t MaxClippedCorners = 1024;

class TMeshBuilder {
  public:
    // Positions in file units and texture coordinates, in file order.
    void AddPosition(float x, float y, float z) { positions.push_back({x, y, z}); }
    void AddUv(float u, float v) { uvs.push_back({u, v}); }
    size_t PositionCount() const { return positions.size(); }
    size_t UvCount() const { return uvs.size(); }
    // Empty when every position and texture coordinate is finite; else which
    // one is not, as "vertex 3 has a coordinate that is not a finite number".
    std::string NonFiniteProblem() const;
    // Room for `count` positions (a count the reader has checked).
    void ReservePositions(size_t count) { positions.reserve(count); }

    // Adds the polygon of `corners` (3 or more; fewer add nothing) with the
    // material at `material` in the caller's table and the file's smoothing
    // `groups`. A convex polygon becomes a fan from its first corner; a
    // concave one is cut into ears in the plane it lies closest to (up to
    // MaxClippedCorners corners; a fan past that, or where no ear is left,
    // as in a polygon that crosses itself).
    void AddPolygon(const TCorner *corners, size_t count, int32_t material,
                    const std::vector<int32_t> &groups = {});
    // One triangle as it stands, even a degenerate one.
    void AddTriangle(TCorner a, TCorner b, TCorner c, int32_t material,
                     const std::vector<int32_t> &groups = {});
    size_t TriangleCount() const { return triangles.size(); }

    // The mesh: a vertex for every position in file order (taking the
    // texture coordinate its first corner names), then one more for each
    // further texture coordinate a position is used with; the faces in the
    // order they were added, each named after `materials`[its material],
    // with groups as `smoothing` says.
    TConvertedMesh Build(const std::vector<std::string> &materials,
                         const TSmoothing &smoothing) const;

  private:
    struct TPoint {
        float x, y, z;
    };
    struct TUv {
        float u, v;
    };
    struct TTriangle {
        TCorner corners[3];
        int32_t material;
        std::vector<int32_t> groups;
    };
    // Smoothing groups by crease angle: one group per patch of faces joined
    // across edges whose faces' normals are less than `degrees` apart.
    std::vector<int32_t> CreasePatches(double degrees) const;

    std::vector<TPoint> positions;
    std::vector<TUv> uvs;
    std::vector<TTriangle> triangles;
};

// Positions for corners that a file gives one by one (STL's triangles,
// glTF's primitives): corners at exactly the same position (0 and -0
// alike) get one position of the builder, so that faces meet and can be
// smoothed into one another.
class TPositionWelder {
  public:
    explicit TPositionWelder(TMeshBuilder &builder) : builder(builder) {}

    // The builder's position at x, y, z, added when it is new.
    int32_t Corner(float x, float y, float z);

  private:
    struct TKey {
        uint32_t x, y, z; // the floats' bits
        bool operator==(const TKey &o) const { return x == o.x && y == o.y && z == o.z; }
    };
    struct THash {
        size_t operator()(const TKey &k) const;
    };
    TMeshBuilder &builder; // not owned
    std::unordered_map<TKey, int32_t, THash> index;
};
