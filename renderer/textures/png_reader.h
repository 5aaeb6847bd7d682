#pragma once
// The PNG reader of the texture images, through libpng. Every kind of PNG
// loads: grey of 1 to 16 bits, grey with alpha, RGB and RGBA of 8 or 16
// bits, palettes of 1 to 8 bits, interlaced or not. What it keeps is the
// colour a BMP of the same pixels would give:
//   - grey samples below 8 bits are scaled to 8 (a 4-bit 15 becomes 255);
//   - 16-bit samples become the nearest 8-bit value (v / 257, rounded): the
//     texels are read at 8 bits, as a BMP's are;
//   - alpha, and the transparency of a palette or grey picture (tRNS), is
//     dropped: the colour samples stay as stored, composited over nothing.
//     Lookups have no transparency to give, and most pictures that tools
//     write are RGBA even when every pixel is opaque;
//   - no gamma or colour profile is applied: the bytes are the texels.
// A file that is cut short, damaged (a chunk's CRC, the compressed data,
// its checksum), or declares more than MaxDecodedPixels fails.

#include "common/input_file.h"
#include "renderer/textures/decoded_image.h"

// Decodes the PNG file `file` into `image`; false for any file that cannot
// be used, `image` then holding nothing to use.
bool ReadPng(const TInputFile &file, TDecodedImage &image);
