/*
 * Opens the path through TInputFile, sizes the vector from the length taken at that open, fills it
 * with one ReadAt, and turns each failure into a TFileRead value.
 */
#include "common/file_bytes.h"

#include "common/input_file.h"

TFileRead ReadFileBytes(const std::string &path, std::vector<uint8_t> &bytes, TFileRole role,
                        uint64_t maxSize) {
    bytes.clear();
    TInputFile file;
    switch (file.Open(path)) {
    case TInputOpen::Opened:
        break;
    case TInputOpen::CannotOpen:
        return TFileRead::CannotOpen;
    case TInputOpen::NotRegular:
        return TFileRead::NotRegular;
    }
    // Recorded before the size check, so an input then refused as too large still counts as one of
    // the run's inputs.
    if (role == TFileRole::RunInput)
        RecordRunInput(file.Identity());
    if (file.Size() > maxSize || file.Size() > bytes.max_size())
        return TFileRead::TooLarge;
    bytes.resize(static_cast<size_t>(file.Size()));
    const int64_t got = file.ReadAt(0, bytes.data(), bytes.size());
    if (got < 0) {
        bytes.clear();
        return TFileRead::CannotRead;
    }
    // A file that shrank meanwhile gives what is there: the formats' own
    // checks then find it cut short.
    bytes.resize(static_cast<size_t>(got));
    return TFileRead::Read;
}
