#pragma once
// A scratch folder for the fuzz bodies, which hand their inputs to code that
// reads files by name. One per process, made on first use under
// $ZYM_FUZZ_SCRATCH (default /tmp) and removed at exit unless
// $ZYM_FUZZ_KEEP_SCRATCH is set (bench/fuzz.sh makes seeds that way).

#include <cstddef>
#include <cstdint>
#include <string>

// The process's scratch folder, without a trailing slash.
const std::string &ScratchFolder();
// Writes `size` bytes to `name` inside the scratch folder and returns its
// full path.
std::string WriteScratchFile(const std::string &name, const uint8_t *data, size_t size);
