#pragma once
// Reading a whole file into memory, for the binary formats that are checked
// against the bytes they hold (mesh files, tree caches).

#include <cstdint>
#include <string>
#include <vector>

enum class TFileRead {
    Read,       // `bytes` holds the whole file
    CannotOpen, // no such file, or it may not be opened
    CannotRead, // opened, but reading it failed
};

// Reads the whole of `path` into `bytes` at once when its size is known
// (a regular file), or piece by piece otherwise (a pipe, say).
TFileRead ReadFileBytes(const std::string &path, std::vector<uint8_t> &bytes);
