/*
 * Builds fixture files as bytes in memory, puts them in the scratch folder and shoots rays at a
 * loaded mesh. Meshes are made from records: Face and Material fill them, and MeshBytes writes
 * them out behind a header, deriving each vertex's face list from the faces. The bitmap is written
 * field by field. ResetScratchFolder works on the scratch folder whatever the working folder is,
 * while TWorkingFolder changes the working folder of the whole process, so nested ones must end in
 * reverse order.
 */
#include "fuzz/fixtures.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/mesh_file.h"
#include "fuzz/scratch.h"
#include "renderer/geometry/triangulation.h"

namespace {

// Low byte first, as BMP fields are stored: 0x4D42 goes out as 0x42, 0x4D, the letters "BM".
void PutUInt16(std::vector<uint8_t> &out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

MeshMaterialRecord Material(float diffuse, const char *texture) {
    MeshMaterialRecord material;
    material.surface.ambient = 0.2f;
    material.surface.diffuse = diffuse;
    material.surface.color = {1, 1, 1};
    material.surface.refraction = 1.0f;
    // strncpy also zeroes what a short name leaves of the bytes it is given, so no stray bytes
    // follow the name into the file.
    std::strncpy(material.texture, texture, MeshTextureNameSize - 1);
    return material;
}

// The vertex records of `faces` over `positions`, each listing its faces.
void WriteVertices(std::vector<uint8_t> &out, const std::vector<std::array<float, 5>> &positions,
                   const std::vector<MeshFaceRecord> &faces) {
    // One record per position, at the same index. The corners index this vector unchecked, so a
    // face may only name positions that exist.
    std::vector<MeshVertexRecord> vertices(positions.size());
    for (size_t i = 0; i < positions.size(); ++i) {
        vertices[i].x = positions[i][0];
        vertices[i].y = positions[i][1];
        vertices[i].z = positions[i][2];
        vertices[i].u = positions[i][3];
        vertices[i].v = positions[i][4];
    }
    // Faces are visited in rising order, so each vertex's list is sorted. In SmallMesh, vertices 0
    // and 2 lie on the shared diagonal and list faces 0 and 1, while vertex 1 lists only 0 and
    // vertex 3 only 1.
    for (size_t f = 0; f < faces.size(); ++f)
        for (int32_t corner : {faces[f].a, faces[f].b, faces[f].c})
            vertices[static_cast<size_t>(corner)].faces.push_back(static_cast<int32_t>(f));
    for (const MeshVertexRecord &vertex : vertices)
        WriteMeshVertex(out, vertex);
}

// Each position is x, y, z, u, v. The counts must match the records that follow, in the order
// vertices, faces, materials, which is also the order MeshNamesPath walks.
std::vector<uint8_t> MeshBytes(const std::vector<std::array<float, 5>> &positions,
                               const std::vector<MeshFaceRecord> &faces,
                               const std::vector<MeshMaterialRecord> &materials) {
    std::vector<uint8_t> out;
    MeshFileHeader header;
    header.vertexCount = static_cast<int32_t>(positions.size());
    header.faceCount = static_cast<int32_t>(faces.size());
    header.materialCount = static_cast<int32_t>(materials.size());
    WriteMeshHeader(out, header);
    WriteVertices(out, positions, faces);
    for (const MeshFaceRecord &face : faces)
        WriteMeshFace(out, face);
    for (const MeshMaterialRecord &material : materials)
        WriteMeshMaterial(out, material);
    return out;
}

MeshFaceRecord Face(int32_t a, int32_t b, int32_t c, int32_t material,
                    std::vector<int32_t> groups) {
    MeshFaceRecord face;
    face.a = a, face.b = b, face.c = c;
    face.material = material;
    face.groups = std::move(groups);
    return face;
}

} // namespace

std::vector<uint8_t> SmallTexture() {
    // A row is 4 pixels of 3 bytes, 12 in all and already a multiple of four, so the rows need no
    // padding. The pixels start after the 14-byte file header and the 40-byte info header, at 54;
    // the file is 54 + 4 * 12 = 102 bytes long.
    constexpr int Side = 4, RowBytes = 12, DataOffset = 54;
    std::vector<uint8_t> out;
    PutUInt16(out, 0x4D42);
    PutInt32(out, DataOffset + Side * RowBytes);
    PutInt32(out, 0);
    PutInt32(out, DataOffset);
    PutInt32(out, 40); // info header size
    PutInt32(out, Side);
    PutInt32(out, Side);
    PutUInt16(out, 1);  // planes
    PutUInt16(out, 24); // bits per pixel
    for (int i = 0; i < 6; ++i)
        PutInt32(out, 0); // compression, image size, resolution, colours
    for (int y = 0; y < Side; ++y)
        for (int x = 0; x < Side; ++x) {
            // Pixels are stored blue, green, red: blue climbs 0, 60, 120, 180 along a row, green
            // does so from row to row, and red stays at 200. A positive height puts the bottom row
            // first.
            out.push_back(static_cast<uint8_t>(60 * x));
            out.push_back(static_cast<uint8_t>(60 * y));
            out.push_back(200);
        }
    return out;
}

std::vector<uint8_t> SmallMesh() {
    return MeshBytes({{0, 0, 0, 0, 0}, {1, 0, 0, 1, 0}, {1, 1, 0, 1, 1}, {0, 1, 0, 0, 1}},
                     {Face(0, 1, 2, 0, {1}), Face(0, 2, 3, 0, {1})},
                     {Material(0.8f, FixtureTextureName)});
}

namespace {

// The grid, its faces in the file's order or the reverse.
std::vector<uint8_t> GridMeshInOrder(bool reversed) {
    // 8 cells a side need 9 vertices a side: 81 vertices and 8 * 8 * 2 = 128 faces.
    constexpr int Cells = 8;
    std::vector<std::array<float, 5>> positions;
    for (int j = 0; j <= Cells; ++j)
        for (int i = 0; i <= Cells; ++i) {
            const float z = static_cast<float>(0.3 * std::sin(i * 0.9) * std::cos(j * 0.7));
            positions.push_back({static_cast<float>(i), static_cast<float>(j), z,
                                 static_cast<float>(i) / Cells, static_cast<float>(j) / Cells});
        }
    std::vector<MeshFaceRecord> faces;
    for (int j = 0; j < Cells; ++j)
        for (int i = 0; i < Cells; ++i) {
            // Index of the cell's corner with the lowest i and j, in rows of 9 vertices. For i =
            // 2, j = 1 it is 11, and the cell gives faces (11, 12, 21) in group 3 and (11, 21, 20)
            // in groups 2 and 4, both with material 1, the untextured one.
            const int32_t v = j * (Cells + 1) + i;
            const int32_t material = (i + j) % 2;
            faces.push_back(Face(v, v + 1, v + Cells + 2, material, {1 + i % 3}));
            faces.push_back(Face(v, v + Cells + 2, v + Cells + 1, material, {1 + j % 2, 4}));
        }
    // Reversed before MeshBytes derives the vertices' face lists, so those lists carry the new
    // face numbers and the file stays consistent.
    if (reversed)
        std::reverse(faces.begin(), faces.end());
    return MeshBytes(positions, faces, {Material(0.8f, FixtureTextureName), Material(0.5f, "")});
}

} // namespace

std::vector<uint8_t> GridMesh() {
    return GridMeshInOrder(false);
}

std::vector<uint8_t> ReversedGridMesh() {
    return GridMeshInOrder(true);
}

void ResetScratchFolder() {
    // Built on the first call and kept, since this may run once per input.
    static const std::vector<uint8_t> texture = SmallTexture();
    static const std::vector<uint8_t> mesh = SmallMesh();
    for (const auto &entry : std::filesystem::directory_iterator(ScratchFolder()))
        std::filesystem::remove_all(entry.path());
    WriteScratchFile(FixtureTextureName, texture.data(), texture.size());
    WriteScratchFile(FixtureMeshName, mesh.data(), mesh.size());
}

// The old folder is stored in the initialiser list, before the change. If the change throws, the
// destructor doesn't run and there is nothing to undo.
TWorkingFolder::TWorkingFolder(const std::string &folder)
    : previous(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
}

TWorkingFolder::~TWorkingFolder() {
    // The overload with an error code doesn't throw, which a destructor must not do; a failed
    // return is passed over silently.
    std::error_code ignored;
    std::filesystem::current_path(previous, ignored);
}

// Shoots 3 axes * 2 sides * 9 origins = 54 rays.
void ShootRays(TTriangulation &mesh, const double (&lo)[3], const double (&hi)[3]) {
    constexpr int Steps = 3;
    for (int axis = 0; axis < 3; ++axis)
        for (int side = 0; side < 2; ++side)
            for (int i = 0; i < Steps; ++i)
                for (int j = 0; j < Steps; ++j) {
                    // Origins on a grid just outside one face of the box,
                    // directions slightly off the axis.
                    double origin[3], direction[3] = {0.05, 0.07, 0.03};
                    // The two axes spanning the face: for axis 1 they are 2 and 0.
                    const int a = (axis + 1) % 3, b = (axis + 2) % 3;
                    origin[axis] = side == 0 ? lo[axis] - 1.0 : hi[axis] + 1.0;
                    // Centres of a 3 by 3 division, at 1/6, 1/2 and 5/6 of the extent, so no
                    // origin lines up with the border of a box that has any width there.
                    origin[a] = lo[a] + (hi[a] - lo[a]) * (i + 0.5) / Steps;
                    origin[b] = lo[b] + (hi[b] - lo[b]) * (j + 0.5) / Steps;
                    // Replaces the small slant on this axis only. The other two keep theirs, so no
                    // component is zero, and the length below is at least 1.
                    direction[axis] = side == 0 ? 1.0 : -1.0;
                    const double length =
                        std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] +
                                  direction[2] * direction[2]);
                    const TRay ray{
                        {origin[0], origin[1], origin[2]},
                        {direction[0] / length, direction[1] / length, direction[2] / length}};
                    THit hit;
                    if (mesh.Intersect(ray, hit))
                        mesh.SurfaceAt(hit, ray.origin +
                                                ray.direction * static_cast<double>(hit.distance));
                }
}
