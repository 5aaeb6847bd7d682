#pragma once
// The PNG form of a frame: 8-bit RGB, not interlaced, written by libpng into
// memory. The bytes depend only on the pixels (and the zlib build): the
// compression level and the row filters are fixed, and no time or other
// ancillary chunk is written, so a frame renders to the same file every time.

#include <cstdint>
#include <string>
#include <vector>

// Encodes an image of `width` × `height` pixels (each 1 or more) whose rows
// are laid out as a 24-bit BMP stores them: bottom row first, every row
// `rowSize` bytes of blue-green-red pixels and padding. True with the whole
// file in `file`; false with libpng's reason in `error` (file then empty).
bool EncodePng(int width, int height, int64_t rowSize, const uint8_t *rows,
               std::vector<uint8_t> &file, std::string &error);
