#pragma once
// Reading a 3D Studio ASCII export into the vertex and face records of one
// mesh. Every triangle mesh object of the export joins the one mesh, its
// vertices and faces renumbered in file order; lights and cameras are skipped.
// The reader only parses: materials are resolved afterwards by name, so a
// malformed export is refused before the user is asked anything.

#include <ostream>
#include <string>
#include <vector>

#include "common/mesh_file.h"

// A material or texture name holds at most this many characters, because
// the stored records keep 100 bytes with the terminator.
constexpr size_t MaxNameLength = MeshTextureNameSize - 1; // 99

// One face as read: its record (material not yet set) and its material name.
struct TAscFace {
    MeshFaceRecord record; // vertex indices already renumbered into the whole mesh
    std::string material;  // name between the quotes; empty when the face has no Material line
};

// The whole mesh of an export.
struct TAscMesh {
    std::vector<MeshVertexRecord> vertices; // face lists filled, once per corner, in face order
    std::vector<TAscFace> faces;            // in file order
};

// Parses the export `text` (lines ending in LF or CR LF) and prints the
// progress lines and warnings to `out`. Throws TConvertError with
// "Wrong file format!\n" for a malformed export.
TAscMesh ReadAscExport(const std::string &text, std::ostream &out);

// Cuts `name` to MaxNameLength characters, printing a warning naming `what`
// ("material name", "texture name") when it had to.
std::string CutName(const std::string &name, const char *what, std::ostream &out);
