#pragma once
// Reading a PLY file (ASCII, binary little-endian or binary big-endian) into
// mesh2zym's builder. Taken from the file: the positions (x, y, z) and
// texture coordinates (u/v, s/t or texture_u/texture_v) of the `vertex`
// element; the polygons of the `face` element (vertex_indices or
// vertex_index), with texture coordinates per corner where a face carries a
// `texcoord` list; the triangle strips of the `tristrips` element (an index
// of -1 starts a new strip; every second triangle of a strip is turned back
// to keep the winding, and triangles with two equal corners are dropped);
// the texture named by a "comment TextureFile NAME" line. Every other
// element and property is read past. One material, called `material`.
//
// The file is bounded: every declared count is checked against the bytes
// left before anything is allocated for it, every index against the vertex
// count, and the file must hold every record it declares.

#include <cstdint>
#include <string>
#include <vector>

#include "converter/imported_mesh.h"

// `name` is the file as the run names it, for the messages.
TImportedMesh ReadPly(const std::vector<uint8_t> &bytes, const std::string &name,
                      const std::string &material);
