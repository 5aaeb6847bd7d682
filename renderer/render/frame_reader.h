#pragma once
// Frame files read back into a frame image (frame_image.h): the files the
// frame writers write, a 24-bit BMP file (bmp_writer.h) or an 8-bit RGB PNG
// file (png_writer.h), told apart by their first bytes. Tiles are read so to
// be joined into their frame, whose writer then lays out the very bytes the
// tracer made.

#include <string>

class TFrameImage;

// Reads the frame file `name` into `image` when it holds `width` × `height`
// pixels. True then; false with the reason in words for a message in
// `reason` ("is 32*24 pixels, not 64*48"), `image` unchanged. Any other
// kind of file, or one of these in a form the writers never write (another
// pixel depth, compression, rows stored top-down, interlacing), is refused.
bool ReadFrameFile(const std::string &name, int width, int height, TFrameImage &image,
                   std::string &reason);
