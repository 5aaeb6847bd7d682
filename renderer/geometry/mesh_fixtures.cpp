/*
 * Builds small triangle meshes in memory as lists of file records and turns them into the bytes of
 * a mesh file. Hand-made triangles, the terrain and OBJ files all go through the same appending
 * methods. Vertices have to be appended before the faces that name them, because adding a face
 * also writes its index into its vertices. Bytes takes the header's counts from the list lengths,
 * so header and records agree.
 */
#include "renderer/geometry/mesh_fixtures.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

void TMeshFixture::AddVertex(float x, float y, float z, float u, float v) {
    MeshVertexRecord r;
    r.x = x;
    r.y = y;
    r.z = z;
    r.u = u;
    r.v = v;
    vertices.push_back(r);
}

TMeshFixture TMeshFixture::OfTriangles(const std::vector<std::array<TVector, 3>> &triangles) {
    TMeshFixture m;
    for (const auto &t : triangles) {
        // Taken before the three vertices are appended: the second triangle gets 3, 4, 5, even
        // where its points repeat earlier ones.
        const int32_t first = static_cast<int32_t>(m.vertices.size());
        for (const TVector &p : t)
            m.AddVertex(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z));
        m.AddFace(first, first + 1, first + 2);
    }
    m.AddMaterial({1, 1, 1});
    return m;
}

void TMeshFixture::AddFace(int32_t a, int32_t b, int32_t c, std::vector<int32_t> groups,
                           int32_t material) {
    const int32_t index = static_cast<int32_t>(faces.size());
    MeshFaceRecord r;
    r.a = a;
    r.b = b;
    r.c = c;
    r.material = material;
    r.groups = std::move(groups);
    faces.push_back(r);
    // A vertex index out of range, negative included, makes at() throw, by which time the face is
    // already in the list.
    for (int32_t w : {a, b, c})
        vertices.at(static_cast<size_t>(w)).faces.push_back(index);
}

void TMeshFixture::AddMaterial(const TVector &color, const std::string &texture) {
    MeshMaterialRecord m;
    m.surface.ambient = 0.1f;
    m.surface.diffuse = 0.8f;
    m.surface.color = color;
    m.surface.refraction = 1.0f;
    m.surface.p = 10;
    std::strncpy(m.texture, texture.c_str(), MeshTextureNameSize - 1);
    materials.push_back(m);
}

std::vector<uint8_t> TMeshFixture::Bytes() const {
    std::vector<uint8_t> out;
    MeshFileHeader h;
    std::memcpy(h.magic, magic, 4);
    h.vertexCount = static_cast<int32_t>(vertices.size());
    h.faceCount = static_cast<int32_t>(faces.size());
    h.materialCount = static_cast<int32_t>(materials.size());
    WriteMeshHeader(out, h);
    for (const MeshVertexRecord &v : vertices)
        WriteMeshVertex(out, v);
    for (const MeshFaceRecord &f : faces)
        WriteMeshFace(out, f);
    for (const MeshMaterialRecord &m : materials)
        WriteMeshMaterial(out, m);
    return out;
}

TMeshFixture ReadObjFixture(const std::string &objFile) {
    TMeshFixture mesh;
    std::ifstream in(objFile);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string tag;
        fields >> tag;
        // The whole tag is compared, so "vn" and "vt" lines are skipped.
        if (tag == "v") {
            float x = 0, y = 0, z = 0;
            fields >> x >> y >> z;
            mesh.AddVertex(x, y, z);
        } else if (tag == "f") {
            int32_t w[3];
            for (int32_t &i : w) {
                std::string field;
                fields >> field;
                // strtol stops at the slash: "7/2/3" gives 7, stored as 6. A missing field gives
                // -1, on which AddFace throws.
                i = static_cast<int32_t>(std::strtol(field.c_str(), nullptr, 10)) - 1;
            }
            mesh.AddFace(w[0], w[1], w[2], {1});
        }
    }
    if (!mesh.vertices.empty())
        mesh.AddMaterial({0.8, 0.8, 0.8});
    return mesh;
}

TMeshFixture TMeshFixture::Terrain(int n, double phase) {
    TMeshFixture m;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
            m.AddVertex(static_cast<float>(i), static_cast<float>(j),
                        static_cast<float>(std::sin(i * 0.7 + phase) * std::cos(j * 0.5)));
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            // Rows hold n + 1 vertices. With n = 2, square (1, 1) has v = 4 and faces (4, 5, 8)
            // and (4, 8, 7), both counter-clockwise seen from +z.
            const int32_t v = j * (n + 1) + i;
            m.AddFace(v, v + 1, v + n + 2, {1});
            m.AddFace(v, v + n + 2, v + n + 1, {1});
        }
    m.AddMaterial({1, 1, 1});
    return m;
}
