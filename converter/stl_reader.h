#pragma once
// Reading an STL file, binary or ASCII, into mesh2zym's builder. STL lists
// every triangle with its own three corners; corners at exactly the same
// position (0 and -0 alike) become one vertex, so that faces meet and can be
// smoothed. A file is binary when its size is 84 bytes plus 50 for each of
// the triangles its header counts; otherwise one that begins with "solid"
// is ASCII (a binary header may begin with "solid" too, so the size decides
// first). The facet normals are not used: the renderer computes its own.
// One material, called `material`.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "converter/imported_mesh.h"

// `name` is the file as the run names it, for the messages; warnings (bytes
// after a binary file's last triangle) go to `warnings`.
TImportedMesh ReadStl(const std::vector<uint8_t> &bytes, const std::string &name,
                      const std::string &material, std::ostream &warnings);
