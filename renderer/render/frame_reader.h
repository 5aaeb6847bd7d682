#pragma once
// Frame files read back into a frame image (frame_image.h): the files the
// frame writers write, a 24-bit BMP file (bmp_writer.h), an 8-bit RGB PNG
// file (png_writer.h) or an OpenEXR file of linear colour (exr_writer.h),
// told apart by their first bytes. Tiles are read so to be joined into their
// frame, whose writer then lays out the very bytes (or floats) the tracer
// made.

#include <string>

class TFrameImage;

// Reads the frame file `name` into `image` when it holds `width` × `height`
// pixels: the bytes of a BMP or PNG file, or the means of an EXR file (the
// image then keeps means, and its bytes are 0). True then; false with the
// reason in words for a message in `reason` ("is 32*24 pixels, not 64*48"),
// `image` unchanged. Any other kind of file, or one of these in a form the
// writers never write (another pixel depth or channels, compression, rows
// stored top-down, interlacing, a window not from 0, 0), is refused.
bool ReadFrameFile(const std::string &name, int width, int height, TFrameImage &image,
                   std::string &reason);
