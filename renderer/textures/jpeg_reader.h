#pragma once
// The JPEG reader of the texture images, through libjpeg (libjpeg-turbo's
// libjpeg API). Grey pictures and colour ones (YCbCr or RGB) of 8-bit
// samples load, baseline or progressive, to the samples libjpeg's own
// decoding gives with its defaults: the integer transform, which gives the
// same bytes on every machine, and smooth chroma upsampling. CMYK and YCCK
// pictures fail (their ink values have no one colour), as does any file
// that libjpeg finds damaged in any way (a warning too), that is cut short
// anywhere before its end marker, that declares more than MaxDecodedPixels,
// or whose progression has more scans than any encoder writes
// (MaxJpegScans).

#include "common/input_file.h"
#include "renderer/textures/decoded_image.h"

// The most scans a progressive picture may have. Each scan passes over the
// whole picture again, so a small file of many scans could take minutes
// to decode; encoders write about ten.
constexpr int MaxJpegScans = 500;

// Decodes the JPEG file `file` into `image`; false for any file that cannot
// be used, `image` then holding nothing to use.
bool ReadJpeg(const TInputFile &file, TDecodedImage &image);
