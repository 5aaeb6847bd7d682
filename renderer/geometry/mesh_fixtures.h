#pragma once
// Mesh files for tests and benchmarks, written with the common records: small
// hand-made meshes, and real meshes taken from Wavefront OBJ files.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/mesh_file.h"
#include "common/test_files.h" // WriteBytes, ReadBytes, FreshFolder for the users of the fixtures

struct TMeshFixture {
    char magic[4] = {'Z', 'Y', 'M', '\0'};
    std::vector<MeshVertexRecord> vertices;
    std::vector<MeshFaceRecord> faces;
    std::vector<MeshMaterialRecord> materials;

    // Appends a vertex at (x, y, z) with texture coordinates (u, v).
    void AddVertex(float x, float y, float z, float u = 0.0f, float v = 0.0f);
    // Appends the face (a, b, c) and lists it with each of its vertices.
    void AddFace(int32_t a, int32_t b, int32_t c, std::vector<int32_t> groups = {},
                 int32_t material = 0);
    // Appends a material with the given colour and texture name.
    void AddMaterial(const TVector &color, const std::string &texture = "");
    // The file bytes: header with the counts of the lists, then the records.
    std::vector<uint8_t> Bytes() const;

    // A mesh of the given triangles (vertex triples, rounded to float), each
    // face with vertices of its own, in no group, and one white material.
    static TMeshFixture OfTriangles(const std::vector<std::array<TVector, 3>> &triangles);

    // A rolling terrain of n × n squares, two faces each, over the unit grid
    // in x and y, its height z = sin(0.7 i + phase) · cos(0.5 j); every face
    // in smoothing group 1, one white material. Another phase is another
    // mesh of the same vertex and face counts.
    static TMeshFixture Terrain(int n, double phase = 0.0);
};

// Vertices and faces of an OBJ file ("v x y z", "f a b c" with 1-based
// indices; extra fields after '/' ignored); every face in smoothing group 1
// and material 0, one grey material. Empty when the file cannot be read.
TMeshFixture ReadObjFixture(const std::string &objFile);
