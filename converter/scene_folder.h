#pragma once
// The scene.scn of mesh2zym's --scene: a first picture of the mesh as it
// stands, for zym3d to render without an edit. The mesh is scaled by k to
// about 10 units across (the size the renderer's BSP tree wants), stood on a
// floor plane at y = 0 and centred over the origin; the camera looks at its
// middle from the front (+z, where OBJ and glTF models face) and a little above, far enough back
// for the sphere around its box to fill the view; one white key light shines from above the
// camera's left shoulder.

#include <string>

#include "converter/converted_mesh.h"

// Which of the mesh's axes points up: y (OBJ, glTF, PLY as most tools
// write them) or z (most STL and 3DS files). A z-up mesh is turned by -90
// degrees about x in the scene.
enum class TUpAxis { Y, Z };

// The size the scene's k gives the mesh, in units across.
constexpr double SceneMeshSize = 10.0;

// The script for `mesh`, stored as `meshFile` (its BSP cache `cacheFile`),
// rendering one frame to `frameFile`.
std::string SceneScript(const TConvertedMesh &mesh, TUpAxis up, const std::string &meshFile,
                        const std::string &cacheFile, const std::string &frameFile);
