#pragma once
// Reading a binary 3D Studio file (.3ds) into mesh2zym's builder, through
// lib3ds. Taken from the file: every triangle mesh object's points (3DS
// keeps them in world coordinates), texture coordinates (one per point),
// faces, each face's material and smoothing groups (each bit of its group
// mask is a group, 1 to 32; no bit: flat). Of each material: the diffuse
// colour as the colour, the mean of the specular colour times the
// shininess strength as the specular share, the shininess (0 to 1) times
// 100 as the exponent p (at least 1), the transparency as the
// transparence and the first texture map's name as the texture. Lights,
// cameras and the keyframer are not read.
//
// lib3ds trusts the file's chunk lengths and counts, so the file is
// checked first: every chunk must lie inside its parent, every name end
// inside its chunk, every point, face, texture coordinate and smoothing
// list fit in its chunk; then only the chunks of meshes and materials are
// handed to lib3ds, and every face's points are checked against the
// object's point count.

#include <string>
#include <vector>

#include "converter/imported_mesh.h"

// `name` is the file as the run names it, for the messages; faces without
// a material take `material`.
TImportedMesh Read3ds(const std::vector<uint8_t> &bytes, const std::string &name,
                      const std::string &material);
