#pragma once
// The core of mesh2zym: one run, from its arguments to the mesh file (or a
// scene folder) and the material library on disk. It shares asc2zym's
// material dialogue, answers and library (material_library.h, console.h),
// its mesh file (converted_mesh.h), its checks and atomic writes
// (run_files.h) and its closing report (conversion_report.h); the formats
// are read by obj_reader.h, ply_reader.h, stl_reader.h, gltf_reader.h and
// tds_reader.h.

#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "converter/run_files.h"

// Runs mesh2zym on `args` (the arguments after the program name), answering
// from `console` and printing the dialogue to `out`, with the library at
// `libraryPath`; the lines beside the dialogue (the file's warnings, the
// material count, the closing report) go to `notes`. Returns the exit
// status: 0 when every file was written (and for --help, --version), 2 when
// an output cannot be written there (found before the first question), 1
// otherwise (usage, an input that cannot be read or is not what its name
// says, an input that ends before every answer, a file not written).
int RunMeshImport(const std::vector<std::string> &args, std::istream &console, std::ostream &out,
                  const std::string &libraryPath = MaterialLibraryName,
                  std::ostream &notes = DroppedNotes());
