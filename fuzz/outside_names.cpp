/*
 * Looks for path separators in the names that a script or a mesh file carries. Both checks parse
 * the input with the program's own reading functions instead of searching raw bytes, and both
 * answer false when the parse fails before a separator is found.
 */
#include "fuzz/outside_names.h"

#include <cstring>

#include "common/mesh_file.h"
#include "renderer/base/error.h"
#include "renderer/script/script_reader.h"

namespace {

bool HasPathSeparator(const std::string &name) {
    return name.find_first_of("/\\") != std::string::npos;
}

} // namespace

bool ScriptNamesPath(const std::string &path) {
    TSectionStore store;
    try {
        ReadSections(path, store);
    } catch (const TError &) {
        return false;
    }
    // Every value counts, whether or not it is used as a file name, so a slash in a plain text
    // value is enough for true.
    for (const TSection &section : store.Sections())
        for (const TSectionParam &param : section.Params())
            for (int i = 0; i < param.count; ++i)
                if (HasPathSeparator(param.Value(i)))
                    return true;
    return false;
}

bool MeshNamesPath(const std::vector<uint8_t> &mesh) {
    TByteReader in(mesh);
    MeshFileHeader header;
    if (!ReadMeshHeader(in, header) || header.vertexCount < 0 || header.faceCount < 0 ||
        header.materialCount < 0)
        return false;
    // The lists' lengths are checked against the bytes left before they
    // are read, as the reader checks them.
    for (int32_t i = 0; i < header.vertexCount; ++i) {
        MeshVertexRecord vertex;
        int32_t length;
        // The length is known to be non-negative before the cast, and the product is taken in 64
        // bits: 0x40000000 entries make 2^32 bytes, which 32 bits would wrap to 0.
        if (!ReadMeshVertexFixed(in, vertex, length) || length < 0 ||
            static_cast<uint64_t>(length) * 4 > in.Remaining() ||
            !ReadInt32List(in, length, vertex.faces))
            return false;
    }
    for (int32_t i = 0; i < header.faceCount; ++i) {
        MeshFaceRecord face;
        int32_t length;
        if (!ReadMeshFaceFixed(in, face, length) || length < 0 ||
            static_cast<uint64_t>(length) * 4 > in.Remaining() ||
            !ReadInt32List(in, length, face.groups))
            return false;
    }
    for (int32_t i = 0; i < header.materialCount; ++i) {
        MeshMaterialRecord material;
        if (!ReadMeshMaterial(in, material))
            return false;
        // The name field may be filled to its end without a zero byte, so the scan is bounded by
        // the field's size.
        if (HasPathSeparator(
                std::string(material.texture, strnlen(material.texture, MeshTextureNameSize))))
            return true;
    }
    return false;
}
