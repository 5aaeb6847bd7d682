#include "converter/run_files.h"

#include <filesystem>
#include <memory>
#include <system_error>

#include "common/atomic_file.h"
#include "common/ending_signals.h"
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

bool OutputsSpareInputs(const std::vector<std::string> &outputs, const std::string &inputPath,
                        const std::string &libraryPath, const char *inputWord, std::ostream &out) {
    for (const std::string &path : outputs) {
        if (SameFile(path, inputPath)) {
            out << "Couldn't write " << path << ": it is the " << inputWord << " being converted\n";
            return false;
        }
        if (SameFile(path, libraryPath)) {
            out << "Couldn't write " << path << ": it is the material library\n";
            return false;
        }
    }
    return true;
}

bool ReadRunInput(const std::string &path, std::vector<uint8_t> &bytes, std::ostream &out) {
    switch (ReadFileBytes(path, bytes, TFileRole::RunInput, MaxInputBytes)) {
    case TFileRead::Read:
        return true;
    case TFileRead::TooLarge:
        out << "Couldn't open " << path << ": larger than 1 GiB\n";
        return false;
    default:
        out << "Couldn't open " << path << "\n";
        return false;
    }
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

namespace {

// "a", "a and b", "a, b and c".
std::string NameList(const std::vector<std::string> &names) {
    std::string list;
    for (size_t i = 0; i < names.size(); ++i)
        list += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return list;
}

// A file of the run written out in full, waiting for its rename.
struct TFinishedFile {
    std::string name;
    std::unique_ptr<TAtomicFile> file;
};

} // namespace

int SaveRun(const TLibraryFile &library, const std::string &libraryPath,
            const std::vector<TOutputFile> &outputs, std::ostream &out) {
    int status = 0;
    const bool saveLibrary = library.missing || library.read;
    if (!saveLibrary) {
        out << "Couldn't read " << libraryPath
            << "; it is left as it was and this run's materials are not saved\n";
        status = 1;
    }
    // The library's bytes, and every file of the run by name and bytes (not
    // copied: a mesh file may be large).
    const std::vector<uint8_t> libraryBytes =
        saveLibrary ? EncodeMaterialLibrary(library.entries) : std::vector<uint8_t>();
    std::vector<std::pair<const std::string *, const std::vector<uint8_t> *>> planned;
    if (saveLibrary)
        planned.push_back({&libraryPath, &libraryBytes});
    for (const TOutputFile &output : outputs)
        planned.push_back({&output.first, &output.second});
    std::vector<std::string> names;
    for (const auto &file : planned)
        names.push_back(*file.first);

    // Every file written out to the disk and closed first, so that no
    // target is replaced unless all of them can be: what can fail (a full
    // disk, a file size limit, a quota) fails here.
    std::vector<TFinishedFile> finished;
    for (const auto &[name, bytes] : planned) {
        auto file = std::make_unique<TAtomicFile>(*name);
        if (!file->IsOpen() || !file->Write(bytes->data(), bytes->size()) || !file->Finish()) {
            out << "Couldn't write " << *name << ": " << file->Reason() << "\n";
            if (names.size() > 1)
                out << "Nothing has been replaced: " << NameList(names)
                    << " are left as they were\n";
            out << std::flush;
            return 1;
        }
        finished.push_back({*name, std::move(file)});
    }

    // Then the renames, one after the other with no signal between them,
    // the library first: should a rename fail after all (the target turned
    // into a folder meanwhile, say), what the user typed is kept.
    const TEndingSignalsBlocked held;
    for (size_t i = 0; i < finished.size(); ++i) {
        if (finished[i].file->Commit())
            continue;
        out << "Couldn't write " << finished[i].name << ": " << finished[i].file->Reason() << "\n";
        const std::vector<std::string> replaced(names.begin(),
                                                names.begin() + static_cast<long>(i));
        const std::vector<std::string> kept(names.begin() + static_cast<long>(i), names.end());
        if (!replaced.empty())
            out << NameList(replaced) << (replaced.size() == 1 ? " has" : " have")
                << " been replaced already; " << NameList(kept)
                << (kept.size() == 1 ? " is left as it was" : " are left as they were") << "\n";
        status = 1;
        break;
    }
    out << std::flush;
    return status;
}
