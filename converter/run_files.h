#pragma once
// The files of a conversion run, shared by asc2zym and mesh2zym: the
// library read at the start, the outputs checked before the first question
// (answers typed for a file that cannot be written would be lost), and the
// library and the outputs written at the end through the atomic writer
// (common/atomic_file.h), all or nothing.

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "converter/material_library.h"

// The library file, in the working directory.
inline const char *const MaterialLibraryName = "material.lib";
// What --version prints after the program's name: the version of the build.
inline const char *const ConverterVersion = ASC2ZYM_VERSION;

// Exit status of a run refused before the first question: an output that
// cannot be written there, or one that names the input or the library.
constexpr int UnwritableOutputStatus = 2;

// A stream that drops everything written to it (one per thread): the notes
// of a caller that wants none.
std::ostream &DroppedNotes();

// True when the names `a` and `b` lead to one file, or to one place where a
// file does not exist yet.
bool SameFile(const std::string &a, const std::string &b);

// Checks that no output of `outputs` names the input being converted (an
// `inputWord` such as "export" says what it is) or the library; prints
// "Couldn't write PATH: it is the INPUTWORD being converted" (or "...: it is
// the material library") to `out` for the first that does and returns false.
bool OutputsSpareInputs(const std::vector<std::string> &outputs, const std::string &inputPath,
                        const std::string &libraryPath, const char *inputWord, std::ostream &out);

// An input larger than this is refused: the whole file is held in memory
// while it is read, and real inputs are tens of megabytes.
constexpr uint64_t MaxInputBytes = uint64_t{1} << 30; // 1 GiB

// Reads the run's input `path` whole (at most MaxInputBytes) into `bytes`; prints
// "Couldn't open PATH" (with ": larger than 1 GiB" for one too large) to
// `out` and returns false when it cannot.
bool ReadRunInput(const std::string &path, std::vector<uint8_t> &bytes, std::ostream &out);

// The library as the run found it.
struct TLibraryFile {
    bool missing = false;                // no file of that name: it starts empty
    bool read = false;                   // read whole into `entries`
    std::vector<TMaterialEntry> entries; // grows as the user adds materials
};

// Reads the library at `path`. One that exists but cannot be read starts
// empty, as a missing one does, but is then left alone (SaveRun): writing
// back an empty table would throw away every material stored in it.
TLibraryFile LoadLibrary(const std::string &path);

// Checks that each of `paths` can take a file of the run (output_check.h and
// the atomic writer's own refusals); prints "Couldn't write PATH: REASON" to
// `out` for the first that cannot and returns false.
bool OutputsWritable(const std::vector<std::string> &paths, std::ostream &out);

// One output of the run: its name and its bytes.
using TOutputFile = std::pair<std::string, std::vector<uint8_t>>;

// Writes the library (from `library`, to `libraryPath`) and every file of
// `outputs`, all or nothing: each is written to its temporary and out to the
// disk first, and only when all of them are complete are they renamed over
// their targets, the library first (it holds what the user typed). A
// failure prints "Couldn't write NAME: REASON" to `out` and what was left as
// it was. A library that could not be read is left alone (LoadLibrary) and
// the outputs written all the same. Returns 0 when everything was written,
// else 1.
int SaveRun(const TLibraryFile &library, const std::string &libraryPath,
            const std::vector<TOutputFile> &outputs, std::ostream &out);
