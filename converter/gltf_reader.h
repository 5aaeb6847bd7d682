#pragma once
// Reading a glTF 2.0 file (.gltf with its buffers, or .glb) into mesh2zym's
// builder, through tinygltf. Taken from the file: every primitive of type
// triangles, triangle strip or triangle fan of every mesh that the default
// scene's nodes place (all meshes as they stand when the file has no
// scene), moved by its node's transforms; its positions and first texture
// coordinates (normals are not used: the renderer computes its own);
// corners at the same place are welded, so that primitives meet. Of each
// material: the base colour as the colour, 1 - alpha as the transparence
// (alpha mode BLEND only), 1 - roughness as the specular share,
// 2 / roughness^4 - 2 as the exponent p (from 1 to 1000), metallic times
// (1 - roughness) as the reflection, KHR_materials_ior's ior as the index of
// refraction, KHR_materials_transmission's factor as the transparence, and
// the base colour texture: kept by its name when it is a file; an image held
// in the file itself is handed back to be written beside the mesh. Points
// and lines are left out with a warning.
//
// Every accessor is checked against its buffer view and buffer before a
// value is read, and every index against its primitive's vertex count.

#include <ostream>
#include <string>
#include <vector>

#include "converter/imported_mesh.h"

// An image the file holds inside itself.
struct TEmbeddedImage {
    std::string name;           // the file name the mesh's material names it by
    std::vector<uint8_t> bytes; // as stored (PNG or JPEG)
};

// `bytes` is the file (`binary`: a .glb), `name` the file as the run names
// it; its buffers and images come from `files`. Embedded images are named
// `stem`-imageN.png (or .jpg) and handed back in `images`; warnings go to
// `warnings`.
TImportedMesh ReadGltf(const std::vector<uint8_t> &bytes, bool binary, const std::string &name,
                       const TFileSource &files, const std::string &stem,
                       std::vector<TEmbeddedImage> &images, std::ostream &warnings);
