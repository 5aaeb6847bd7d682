#pragma once
// Joining tiles (files of one region of a frame each, named by the rule of
// tile_name.h) into their frame's file, as `zym3d --join OUT TILE...` does.

#include <string>
#include <vector>

// Joins `tiles` into the frame file `output`, written by the writer its
// name chooses (image_formats.h), in place when complete. The tiles must
// all be of one frame (their names give the same frame's file name and
// size) and cover every pixel of it exactly once, each holding the pixels
// its name gives. The frame's pixels are the tiles' bytes, so the tiles of
// one render joined into a file of the render's format equal its whole
// frame byte for byte. BMP and PNG tiles join into a BMP or PNG frame of
// either kind; EXR tiles, whose pixels are the tracer's means, into an EXR
// frame only, and only they. True when the file is written; false with what
// stopped the join, for a message, in `error`: nothing is then written.
bool JoinTiles(const std::string &output, const std::vector<std::string> &tiles,
               std::string &error);
