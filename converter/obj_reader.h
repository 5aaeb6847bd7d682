#pragma once
// Reading a Wavefront OBJ file and its material libraries (.mtl) into
// mesh2zym's builder, through tinyobjloader. Taken from the file: the
// positions and texture coordinates (normals are not used: the renderer
// computes its own), the faces of every object and group (polygons are
// triangulated by the builder), each face's material and smoothing group
// ("s 1", "s 2": that group; "s off", "s 0": none). Of each material of the
// .mtl files: Kd as the colour, the mean of Ks as the specular share, Ns as
// the exponent p, 1 - d (or Tr) as the transparence, Ni as the index of
// refraction and map_Kd as the texture, each only where the material sets
// it; a material the file defines has no texture unless map_Kd names one.
// Ka is not used: exporters write 0 or 1 there for every material, neither
// of which suits the renderer's ambient share. Faces without a material
// take `material`. Lines and points are left out with a warning.

#include <ostream>
#include <string>

#include "converter/imported_mesh.h"

// `text` is the OBJ file, `name` the file as the run names it (for the
// messages); its material libraries come from `files`. The library's
// warnings go to `warnings`, each line as "Warning: NAME: ...".
TImportedMesh ReadObj(const std::string &text, const std::string &name, const TFileSource &files,
                      const std::string &material, std::ostream &warnings);
