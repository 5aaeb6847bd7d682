#pragma once
// What one of mesh2zym's readers makes of a file: the builder holding its
// positions, texture coordinates and polygons, the names of its materials
// with what the file says of each, and whether it gives smoothing groups.
// A reader throws TConvertError with "NAME: WHAT\n" (NAME as the run was
// given it) for a file it cannot take, before the first question.

#include <functional>
#include <string>
#include <vector>

#include "converter/material_library.h"
#include "converter/mesh_builder.h"

struct TImportedMesh {
    TMeshBuilder builder;
    std::vector<std::string> materials; // index = a polygon's material
    std::vector<TMaterialHint> hints;   // what the file says of each material
    bool hasGroups = false;             // the file gives smoothing groups (even "s off")
};

// Reads a file that the file being read names (an OBJ's material library, a
// glTF's buffers and images) by that name, relative to the first file's
// folder: true with its bytes, false when it cannot be read.
using TFileSource = std::function<bool(const std::string &name, std::vector<uint8_t> &bytes)>;
