#pragma once
// Checks that keep a fuzzed input inside its scratch folder: the bodies run
// only inputs that name no file by a path, so that nothing the program
// opens (a texture, a mesh, a cache, a frame) is one of the host's files,
// devices among them.

#include <cstdint>
#include <string>
#include <vector>

// Whether a value of the script at `path` holds a path separator. The
// script is read as the render reads it, so every name it can give is
// looked at (comments are not); a script the store refuses names nothing.
bool ScriptNamesPath(const std::string &path);

// Whether a material of the mesh file `mesh` names its texture by a path.
// The walk is the mesh reader's: the same records at the same places; a
// file it would refuse before the materials names nothing.
bool MeshNamesPath(const std::vector<uint8_t> &mesh);
