#pragma once
// The names the stored records keep: material and texture names, cut to
// what a record holds.

#include <cstddef>
#include <ostream>
#include <string>

#include "common/mesh_file.h"

// A material or texture name holds at most this many characters, because
// the stored records keep 100 bytes with the terminator.
constexpr size_t MaxNameLength = MeshTextureNameSize - 1; // 99

// Cuts `name` to MaxNameLength characters, printing a warning naming `what`
// ("material name", "texture name") when it had to.
std::string CutName(const std::string &name, const char *what, std::ostream &out);
