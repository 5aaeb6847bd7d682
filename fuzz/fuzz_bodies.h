#pragma once
// The bodies of the fuzz targets. Each takes one input exactly as libFuzzer
// hands it over and must return normally for every input; a crash, a
// sanitizer report or a hang is a finding. The fuzzers call them from
// LLVMFuzzerTestOneInput, and the regression test replays every stored
// finding through the same functions in the normal build.

#include <cstddef>
#include <cstdint>

// The input is a BMP file given to TextureFile; a loaded image is sampled.
void FuzzTextureFile(const uint8_t *data, size_t size);
