#pragma once
// Reading a whole file into memory, for the binary and text formats that are
// checked against the bytes they hold (mesh files, tree caches, scripts, the
// converter's export and library). The one whole-file read of both programs.

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

enum class TFileRead {
    Read,       // `bytes` holds the whole file
    CannotOpen, // no such file, or it may not be opened
    CannotRead, // opened, but reading it failed
    NotRegular, // a directory, FIFO, socket or device: never read
    TooLarge,   // a regular file larger than the reader's limit
};

// What the file is to the run.
enum class TFileRole {
    Data,     // read only (a tree cache, which the run may replace)
    RunInput, // one of the run's inputs: no write of the run may replace it
};

// Reads the whole of `path` into `bytes`: the size it has when opened, and
// no more, read in one piece. Only regular files are read (input_file.h).
TFileRead ReadFileBytes(const std::string &path, std::vector<uint8_t> &bytes,
                        TFileRole role = TFileRole::Data,
                        uint64_t maxSize = std::numeric_limits<uint64_t>::max());
