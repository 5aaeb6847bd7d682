#pragma once
// The file formats a frame can be written in, chosen by the extension of the
// file's name: the one table from an extension to its writer.

#include <memory>
#include <string>

#include "renderer/render/image_writer.h"

// A new writer for the file `fileName`: PNG when the name ends in ".png",
// OpenEXR when it ends in ".exr" (in any letter case), BMP for every other
// name.
std::unique_ptr<TImageWriter> WriterFor(const std::string &fileName);
