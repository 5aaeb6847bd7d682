#pragma once
// The bodies of the fuzz targets. Each takes one input exactly as libFuzzer
// hands it over and must return normally for every input; a crash, a
// sanitizer report or a hang is a finding. The fuzzers call them from
// LLVMFuzzerTestOneInput, and the regression test replays every stored
// finding through the same functions in the normal build.

#include <cstddef>
#include <cstdint>

// The input is a BMP file given to TextureFile; a loaded image is sampled.
void FuzzTextureFile(const uint8_t *data, size_t size);
// The same for a PNG file (texture.png), whose chunks' CRCs are made right
// first, as far as its chunks are whole.
void FuzzPngTexture(const uint8_t *data, size_t size);
// The same for a JPEG file (texture.jpg).
void FuzzJpegTexture(const uint8_t *data, size_t size);
// The input is a scene script read into a section store; every variable of
// every section is then looked up and read as text and as numbers.
void FuzzSectionStore(const uint8_t *data, size_t size);
// The input is scene.scn in a folder that also holds a small texture
// (texture.bmp), a two-triangle mesh (mesh.zym) and its materials' texture;
// the whole scene is assembled from it, as a render would, without frames.
// Scripts naming a file by a path are skipped (fuzz/outside_names.h), so
// that no file the script names (a cache to write, say) lies outside the
// scratch folder.
void FuzzScene(const uint8_t *data, size_t size);
// The input is an export, the console answers and material.lib, in that
// order, split at the lines ConverterAnswersMark and ConverterLibraryMark
// (each optional); the converter runs once on it in the scratch folder.
void FuzzConverter(const uint8_t *data, size_t size);
inline const char *const ConverterAnswersMark = "\n@@answers@@\n";
inline const char *const ConverterLibraryMark = "\n@@library@@\n";
// The input is a mesh file, loaded with smoothing and its tree built (no
// cache) in a folder holding texture.bmp; rays are then shot at it.
void FuzzMeshFile(const uint8_t *data, size_t size);
// The input is the BSP cache file of a fixed 128-face mesh, newer than the
// mesh file; the mesh is loaded with it and rays are shot at it.
void FuzzBspCache(const uint8_t *data, size_t size);
// The input is a BSP cache file read for a mesh it was not made for (the
// same grid, its faces in the reverse order), newer than the mesh file:
// the mesh must refuse it and rebuild, or take a tree that keeps what
// every build keeps (cache_fit.h), which it then holds; rays are shot.
void FuzzBspCacheForeign(const uint8_t *data, size_t size);
// mesh2zym's readers. The input is an OBJ file and, after the line
// ObjLibraryMark (optional), the material library every mtllib line gets.
void FuzzObj(const uint8_t *data, size_t size);
inline const char *const ObjLibraryMark = "\n@@mtl@@\n";
// The input is a PLY file.
void FuzzPly(const uint8_t *data, size_t size);
// The input is an STL file.
void FuzzStl(const uint8_t *data, size_t size);
// The input is a .glb file (when it begins with "glTF") or a .gltf file;
// the files it names cannot be read.
void FuzzGltf(const uint8_t *data, size_t size);
// The input is a binary 3DS file.
void Fuzz3ds(const uint8_t *data, size_t size);
// The input is a whole scene folder (script, mesh, cache and image) in the
// container of fuzz/render_input.h; the render job renders one 4×4 frame of
// it on one thread in the scratch folder (fuzz/render_body.h).
void FuzzRender(const uint8_t *data, size_t size);
