#pragma once
// Reading a 3D Studio ASCII export into the vertex and face records of one
// mesh. Every triangle mesh object of the export joins the one mesh, its
// vertices and faces renumbered in file order; lights and cameras are skipped.
// The reader only parses: materials are resolved afterwards by name, so a
// malformed export is refused before the user is asked anything.

#include <ostream>
#include <string>
#include <vector>

#include "converter/converted_mesh.h"

// An export's faces, renumbered into the whole mesh; a face's material is the
// name between the quotes of its Material line, empty when it has none.
using TAscFace = TConvertedFace;
using TAscMesh = TConvertedMesh;

// Parses the export `text` (lines ending in LF or CR LF) and prints the
// progress lines and warnings to `out`. Throws TConvertError with
// "Wrong file format!\n" for a malformed export.
TAscMesh ReadAscExport(const std::string &text, std::ostream &out);
