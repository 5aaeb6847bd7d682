/*
 * Turns mesh records into bytes and back. The writers append to a growing vector; the readers copy
 * a record's fixed part into a local array and decode each field at its offset there. Vertex and
 * face records end in a list of varying length, so reading one takes two calls: the fixed-part
 * reader gives the stored length, then ReadInt32List takes that many values. Records carry no
 * tags, so they must be read in the order they were written.
 */
#include "common/mesh_file.h"

#include <cstring>

void WriteMeshHeader(std::vector<uint8_t> &out, const MeshFileHeader &header) {
    out.insert(out.end(), header.magic, header.magic + 4);
    PutInt32(out, header.vertexCount);
    PutInt32(out, header.faceCount);
    PutInt32(out, header.materialCount);
}

void WriteMeshVertex(std::vector<uint8_t> &out, const MeshVertexRecord &vertex) {
    PutFloat(out, vertex.x);
    PutFloat(out, vertex.y);
    PutFloat(out, vertex.z);
    PutFloat(out, vertex.u);
    PutFloat(out, vertex.v);
    // The length goes before the indices, at offset 20, where ReadMeshVertexFixed looks for it.
    PutInt32(out, static_cast<int32_t>(vertex.faces.size()));
    for (int32_t f : vertex.faces)
        PutInt32(out, f);
}

void WriteMeshFace(std::vector<uint8_t> &out, const MeshFaceRecord &face) {
    PutInt32(out, face.a);
    PutInt32(out, face.b);
    PutInt32(out, face.c);
    PutInt32(out, face.material);
    PutInt32(out, static_cast<int32_t>(face.groups.size()));
    for (int32_t g : face.groups)
        PutInt32(out, g);
}

void WriteMeshMaterial(std::vector<uint8_t> &out, const MeshMaterialRecord &material) {
    WriteSurface(out, material.surface);
    // All 100 bytes are written however short the name is, which keeps the record at 180 bytes.
    out.insert(out.end(), material.texture, material.texture + MeshTextureNameSize);
}

bool ReadMeshHeader(TByteReader &in, MeshFileHeader &header) {
    uint8_t b[MeshHeaderSize];
    if (!in.Bytes(b, sizeof b))
        return false;
    std::memcpy(header.magic, b, 4);
    header.vertexCount = GetInt32(b + 4);
    header.faceCount = GetInt32(b + 8);
    header.materialCount = GetInt32(b + 12);
    return true;
}

bool ReadMeshVertexFixed(TByteReader &in, MeshVertexRecord &vertex, int32_t &faceCount) {
    uint8_t b[MeshVertexFixedSize];
    if (!in.Bytes(b, sizeof b))
        return false;
    vertex.x = GetFloat(b + 0);
    vertex.y = GetFloat(b + 4);
    vertex.z = GetFloat(b + 8);
    vertex.u = GetFloat(b + 12);
    vertex.v = GetFloat(b + 16);
    faceCount = GetInt32(b + 20);
    vertex.faces.clear();
    return true;
}

bool ReadMeshFaceFixed(TByteReader &in, MeshFaceRecord &face, int32_t &groupCount) {
    uint8_t b[MeshFaceFixedSize];
    if (!in.Bytes(b, sizeof b))
        return false;
    face.a = GetInt32(b + 0);
    face.b = GetInt32(b + 4);
    face.c = GetInt32(b + 8);
    face.material = GetInt32(b + 12);
    groupCount = GetInt32(b + 16);
    face.groups.clear();
    return true;
}

bool ReadMeshMaterial(TByteReader &in, MeshMaterialRecord &material) {
    uint8_t b[MeshMaterialSize];
    if (!in.Bytes(b, sizeof b))
        return false;
    material.surface = ReadSurface(b);
    std::memcpy(material.texture, b + SurfaceRecordSize, MeshTextureNameSize);
    // Only the characters before the first zero carry meaning; terminate the
    // copy so that a name of 100 non-zero bytes never runs past the array.
    material.texture[MeshTextureNameSize - 1] = '\0';
    return true;
}

bool ReadInt32List(TByteReader &in, int32_t count, std::vector<int32_t> &values) {
    values.clear();
    // Dividing what remains, not multiplying count, cannot overflow. With 8 bytes left, 8 / 4 = 2,
    // so a count of 3 is refused before any allocation.
    if (count < 0 || in.Remaining() / 4 < static_cast<size_t>(count))
        return false;
    values.resize(static_cast<size_t>(count));
    // The check above has covered the bytes of the whole list, so the result of each read is not
    // looked at.
    for (int32_t &v : values)
        in.Int32(v);
    return true;
}
