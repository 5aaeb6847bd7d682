#include "converter/run_files.h"

#include <filesystem>
#include <system_error>

#include "common/atomic_file.h"
#include "common/file_bytes.h"
#include "converter/output_check.h"

std::ostream &DroppedNotes() {
    // Without a buffer a stream drops what it is given; one per thread, as
    // writing changes its state.
    thread_local std::ostream dropped(nullptr);
    return dropped;
}

bool SameFile(const std::string &a, const std::string &b) {
    std::error_code error;
    if (std::filesystem::equivalent(a, b, error))
        return true;
    const std::filesystem::path placeA = std::filesystem::weakly_canonical(a, error);
    if (error)
        return false;
    const std::filesystem::path placeB = std::filesystem::weakly_canonical(b, error);
    return !error && placeA == placeB;
}

TLibraryFile LoadLibrary(const std::string &path) {
    TLibraryFile library;
    std::error_code missing;
    library.missing = !std::filesystem::exists(path, missing) && !missing;
    std::vector<uint8_t> bytes;
    library.read = !library.missing && ReadFileBytes(path, bytes) == TFileRead::Read;
    if (library.read)
        library.entries = DecodeMaterialLibrary(bytes);
    return library;
}

bool OutputsWritable(const std::vector<std::string> &paths, std::ostream &out) {
    for (const std::string &path : paths) {
        std::string problem = OutputProblem(path);
        if (problem.empty())
            problem = ReplaceProblem(path);
        if (problem.empty())
            problem = NameProblem(path);
        if (!problem.empty()) {
            out << "Couldn't write " << path << ": " << problem << "\n" << std::flush;
            return false;
        }
    }
    return true;
}

int SaveRun(const TLibraryFile &library, const std::string &libraryPath,
            const std::vector<TOutputFile> &outputs, std::ostream &out) {
    int status = 0;
    std::string reason;
    if (!library.missing && !library.read) {
        out << "Couldn't read " << libraryPath
            << "; it is left as it was and this run's materials are not saved\n";
        status = 1;
    } else if (!WriteFileAtomically(libraryPath, EncodeMaterialLibrary(library.entries), reason)) {
        out << "Couldn't write " << libraryPath << "\n";
        status = 1;
    }
    for (const TOutputFile &output : outputs)
        if (!WriteFileAtomically(output.first, output.second, reason)) {
            out << "Couldn't write " << output.first << "\n";
            status = 1;
        }
    out << std::flush;
    return status;
}
