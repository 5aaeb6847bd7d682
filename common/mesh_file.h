#pragma once
// The mesh file: a 16-byte header, then every vertex record, every face
// record and every material record, little-endian, no padding, no trailer.
// Shared by the converter, which writes it, and the renderer, which reads it.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/byte_order.h"
#include "common/surface.h"

// "ZYM" and a zero byte. Readers do not examine it.
constexpr char MeshMagic[4] = {'Z', 'Y', 'M', '\0'};

constexpr size_t MeshHeaderSize = 16;
constexpr size_t MeshVertexFixedSize = 24;  // then 4 bytes per face index
constexpr size_t MeshFaceFixedSize = 20;    // then 4 bytes per smoothing group
constexpr size_t MeshTextureNameSize = 100; // zero-terminated, at most 99 characters
constexpr size_t MeshMaterialSize = SurfaceRecordSize + MeshTextureNameSize; // 180

struct MeshFileHeader {
    char magic[4] = {'Z', 'Y', 'M', '\0'};
    int32_t vertexCount = 0;
    int32_t faceCount = 0;
    int32_t materialCount = 0;
};

struct MeshVertexRecord {
    float x = 0.0f, y = 0.0f, z = 0.0f; // position, mesh units
    float u = 0.0f, v = 0.0f;           // texture coordinates
    std::vector<int32_t> faces;         // faces that use the vertex, once per corner
};

struct MeshFaceRecord {
    int32_t a = 0, b = 0, c = 0; // vertex indices
    int32_t material = 0;        // index of the face's material record
    std::vector<int32_t> groups; // smoothing groups, in source order
};

struct MeshMaterialRecord {
    TSurface surface;                       // normal stored as zeros
    char texture[MeshTextureNameSize] = {}; // empty: no texture
};

// Writers append one whole record (fixed part and its list) to `out`.
void WriteMeshHeader(std::vector<uint8_t> &out, const MeshFileHeader &header);
void WriteMeshVertex(std::vector<uint8_t> &out, const MeshVertexRecord &vertex);
void WriteMeshFace(std::vector<uint8_t> &out, const MeshFaceRecord &face);
void WriteMeshMaterial(std::vector<uint8_t> &out, const MeshMaterialRecord &material);

// Readers return false, consuming nothing, when the bytes are not there.
// The fixed-part readers hand back the list length as stored so that the
// caller can check it (negative, or more than the file holds) before
// ReadInt32List allocates anything.
bool ReadMeshHeader(TByteReader &in, MeshFileHeader &header);
bool ReadMeshVertexFixed(TByteReader &in, MeshVertexRecord &vertex, int32_t &faceCount);
bool ReadMeshFaceFixed(TByteReader &in, MeshFaceRecord &face, int32_t &groupCount);
bool ReadMeshMaterial(TByteReader &in, MeshMaterialRecord &material);
// Reads `count` int32 values; false when count is negative or the bytes run out.
bool ReadInt32List(TByteReader &in, int32_t count, std::vector<int32_t> &values);
