#pragma once
// The mesh a conversion builds, whatever it was read from: the vertex and
// face records of the mesh file, each face with the name of its material,
// which the material lookup turns into an index after the whole input has
// been read (so that a malformed input is refused before any question).

#include <cstdint>
#include <string>
#include <vector>

#include "common/mesh_file.h"
#include "converter/stored_name.h"

struct TMaterialEntry;

// One face as read: its record (material not yet set) and its material name.
struct TConvertedFace {
    MeshFaceRecord record; // vertex indices into the whole mesh
    std::string material;  // the material's name; may be empty
};

// The whole mesh of one input.
struct TConvertedMesh {
    std::vector<MeshVertexRecord> vertices; // face lists filled, once per corner, in face order
    std::vector<TConvertedFace> faces;      // in input order
};

// The mesh file of `mesh` with `materials`: the header, every vertex with its
// face list, every face with its groups, the first 180 bytes of every material.
std::vector<uint8_t> EncodeMeshFile(const TConvertedMesh &mesh,
                                    const std::vector<TMaterialEntry> &materials);
