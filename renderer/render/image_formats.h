#pragma once
// The file formats a frame can be written in, chosen by the extension of the
// file's name: the one table from an extension to its writer, and to the
// check that a file of that format holds a complete frame.

#include <memory>
#include <string>

#include "renderer/render/image_writer.h"

// A new writer for the file `fileName`: PNG when the name ends in ".png",
// OpenEXR when it ends in ".exr" (in any letter case), BMP for every other
// name.
std::unique_ptr<TImageWriter> WriterFor(const std::string &fileName);

// True when `fileName` is a complete frame of `width` × `height` pixels in
// the format its name chooses, as that format's writer would have left it:
// a regular file that a write of this run may replace (not a link, not one
// of the run's inputs), whose headers, size and structure are right for the
// format and the size (each format's check says how far it looks). A
// render that resumes keeps such a frame and renders every other one.
bool FrameFileComplete(const std::string &fileName, int width, int height);
