#pragma once
// What asc2zym tells beside the dialogue, on a stream of its own so that the
// dialogue's text stays as it is: before the first question, how many
// materials it will ask about; after a conversion, which textures are not
// where the scene will look for them, what the mesh file holds and how large
// the mesh is, with a scale to use when it is too small for the renderer's
// BSP tree.

#include <cstddef>
#include <string>
#include <vector>

#include "common/vector.h"
#include "converter/asc_reader.h"
#include "converter/material_library.h"

// A mesh less than this many units across (its largest extent at k = 1) is
// small against the 0.01 by which the renderer's BSP tree widens every cell:
// the report then advises a k.
constexpr double SmallMeshSize = 2.0;
// The size, in units across, that the advised k gives a small mesh.
constexpr double AdvisedMeshSize = 10.0;

// The materials of a conversion, counted before the first question.
struct TMaterialCount {
    size_t named = 0;     // distinct material names the faces use
    size_t toSet = 0;     // the first of them, up to MaxMeshMaterials: one dialogue each
    size_t inLibrary = 0; // of those to set, the ones the library holds an entry of
};

// Counts the material names of `mesh`, compared as the material lookup
// compares them, against `library`.
TMaterialCount CountMaterials(const TAscMesh &mesh, const std::vector<TMaterialEntry> &library);

// "3 materials to set: 1 in LIBRARY, 2 new", with a line end; `libraryPath`
// as the run was given it.
std::string MaterialCountLine(const TMaterialCount &count, const std::string &libraryPath);

// The extents of the vertices' bounding box along x, y and z, in the mesh
// file's units (scene units at k = 1); all zero without vertices.
TVector MeshSize(const TAscMesh &mesh);

// The report after `outputPath` was written from `mesh` with `materials`:
// a warning for every material whose texture is not a regular file beside
// the mesh file (the scene reads textures from its own folder, where the
// mesh file normally lives), then the counts, the size and, for a small
// mesh, the advice on k. Every line ends with a line end.
std::string ClosingReport(const TAscMesh &mesh, const std::vector<TMaterialEntry> &materials,
                          const std::string &outputPath);
