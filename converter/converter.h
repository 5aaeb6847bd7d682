#pragma once
// The converter core: one run of asc2zym, from its arguments to the mesh
// file and the material library on disk. main only hands over the arguments
// and the console; tests drive a run in-process with their own streams.

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "converter/asc_reader.h"
#include "converter/material_library.h"

// The library file, in the working directory.
inline const char *const MaterialLibraryName = "material.lib";
// What --version prints after "asc2zym ": the version of the build.
inline const char *const ConverterVersion = ASC2ZYM_VERSION;

// Exit status of a run refused before the first question: an output that
// cannot be written there, or one that names the export or the library.
constexpr int UnwritableOutputStatus = 2;

// A stream that drops everything written to it (one per thread): the notes
// of a caller that wants none.
std::ostream &DroppedNotes();

// Runs the converter on `args` (the arguments after the program name),
// answering from `console` and printing to `out`, with the library at
// `libraryPath`. The lines beside the dialogue (how many materials will be
// asked about; after a run that wrote both files, the texture warnings and
// the closing report of conversion_report.h) go to `notes`, each after `out`
// is flushed, so that the dialogue on `out` reads as it always has. Returns
// the exit status: 0 after a conversion with every file written (and for
// --help, --version), 2 when an output cannot be written there or names the
// export or the library (found before the first question), 1 otherwise. Both
// files are written through the atomic writer (common/atomic_file.h).
int RunConverter(const std::vector<std::string> &args, std::istream &console, std::ostream &out,
                 const std::string &libraryPath = MaterialLibraryName,
                 std::ostream &notes = DroppedNotes());

// The mesh file of `mesh` with `materials`: the header, every vertex with its
// face list, every face with its groups, the first 180 bytes of every material.
std::vector<uint8_t> EncodeMeshFile(const TAscMesh &mesh,
                                    const std::vector<TMaterialEntry> &materials);
