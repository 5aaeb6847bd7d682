// The bodies of mesh2zym's reader fuzzers: each reads its input as a file of
// its format and, when it is taken, builds the mesh with crease smoothing
// and encodes the mesh file, as a run would.

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "converter/convert_error.h"
#include "converter/converted_mesh.h"
#include "converter/gltf_reader.h"
#include "converter/obj_reader.h"
#include "converter/ply_reader.h"
#include "converter/stl_reader.h"
#include "converter/tds_reader.h"
#include "fuzz/fuzz_bodies.h"

namespace {

// What a run does with a mesh it has read: the builder's checks, the faces
// with their crease groups, the mesh file's bytes.
void Finish(TImportedMesh &imported) {
    if (!imported.builder.NonFiniteProblem().empty() || imported.builder.PositionCount() == 0)
        return;
    const TConvertedMesh mesh = imported.builder.Build(imported.materials, {});
    EncodeMeshFile(mesh, {});
}

} // namespace

void FuzzObj(const uint8_t *data, size_t size) {
    const std::string input(reinterpret_cast<const char *>(data), size);
    const size_t mark = input.find(ObjLibraryMark);
    const std::string obj = input.substr(0, mark);
    const std::string library =
        mark == std::string::npos ? "" : input.substr(mark + std::string(ObjLibraryMark).size());
    // Every material library the file names holds the part after the mark.
    const TFileSource files = [&](const std::string &, std::vector<uint8_t> &bytes) {
        if (mark == std::string::npos)
            return false;
        bytes.assign(library.begin(), library.end());
        return true;
    };
    std::ostringstream warnings;
    try {
        TImportedMesh imported = ReadObj(obj, "fuzz.obj", files, "fuzz", warnings);
        Finish(imported);
    } catch (const TConvertError &) {
    }
}

void FuzzPly(const uint8_t *data, size_t size) {
    try {
        TImportedMesh imported =
            ReadPly(std::vector<uint8_t>(data, data + size), "fuzz.ply", "fuzz");
        Finish(imported);
    } catch (const TConvertError &) {
    }
}

void FuzzStl(const uint8_t *data, size_t size) {
    std::ostringstream warnings;
    try {
        TImportedMesh imported =
            ReadStl(std::vector<uint8_t>(data, data + size), "fuzz.stl", "fuzz", warnings);
        Finish(imported);
    } catch (const TConvertError &) {
    }
}

void FuzzGltf(const uint8_t *data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    // A .glb begins with its magic; anything else is read as a .gltf.
    const bool binary = size >= 4 && std::equal(data, data + 4, "glTF");
    const TFileSource none = [](const std::string &, std::vector<uint8_t> &) { return false; };
    std::vector<TEmbeddedImage> images;
    std::ostringstream warnings;
    try {
        TImportedMesh imported =
            ReadGltf(bytes, binary, "fuzz.gltf", none, "fuzz", images, warnings);
        Finish(imported);
    } catch (const TConvertError &) {
    }
}

void Fuzz3ds(const uint8_t *data, size_t size) {
    try {
        TImportedMesh imported =
            Read3ds(std::vector<uint8_t>(data, data + size), "fuzz.3ds", "fuzz");
        Finish(imported);
    } catch (const TConvertError &) {
    }
}
