/*
 * Lays out a finished mesh in memory as mesh file bytes, counts first, since the records follow
 * with nothing to separate them and a reader can tell only from the counts where the vertices,
 * faces and materials end.
 */
#include "converter/converted_mesh.h"

#include "converter/material_library.h"

std::vector<uint8_t> EncodeMeshFile(const TConvertedMesh &mesh,
                                    const std::vector<TMaterialEntry> &materials) {
    std::vector<uint8_t> out;
    MeshFileHeader header;
    header.vertexCount = static_cast<int32_t>(mesh.vertices.size());
    header.faceCount = static_cast<int32_t>(mesh.faces.size());
    header.materialCount = static_cast<int32_t>(materials.size());
    WriteMeshHeader(out, header);
    for (const MeshVertexRecord &vertex : mesh.vertices)
        WriteMeshVertex(out, vertex);
    for (const TConvertedFace &face : mesh.faces)
        WriteMeshFace(out, face.record);
    for (const TMaterialEntry &material : materials)
        WriteMeshMaterial(out, material.MeshMaterial());
    return out;
}
