#pragma once
// The box fixture of tests/data/models written by the libraries' own
// writers, for the formats whose libraries have one: glTF (tinygltf, as
// .gltf with its .bin and as .glb) and 3DS (lib3ds). The same box as
// box.obj: six sides of two triangles, the four sides textured with
// checker.bmp, the lid and the floor red; y up in glTF, z up in 3DS (each
// side its own smoothing group there).

#include <string>

// Writes box.gltf, box.bin and box.glb into `folder`; false when a write
// failed.
bool WriteGltfBox(const std::string &folder);

// Writes box.3ds into `folder`; false when the write failed.
bool Write3dsBox(const std::string &folder);
