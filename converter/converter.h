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
#include "converter/converted_mesh.h"
#include "converter/material_library.h"
#include "converter/run_files.h"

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
