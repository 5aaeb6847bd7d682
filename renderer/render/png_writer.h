#pragma once
// TPngWriter: a frame as an 8-bit RGB PNG file, not interlaced, encoded by
// libpng into memory once the last row is in (the rows form one compressed
// stream) and then written whole. The bytes depend only on the pixels (and
// the zlib build): the compression level and the row filters are fixed, and
// no time or other ancillary chunk is written, so a frame renders to the same
// file every time.

#include <cstdint>
#include <string>
#include <vector>

#include "renderer/render/image_writer.h"

class TFrameImage;
class TInputFile;

// Encodes `image`. True with the whole file in `file`; false with libpng's
// reason in `error` (file then empty).
bool EncodePng(const TFrameImage &image, std::vector<uint8_t> &file, std::string &error);

class TPngWriter : public TImageWriter {
  public:
    // True when `file` is a whole PNG file of a frame as this writer makes
    // them: the signature, an IHDR chunk first that gives `width` ×
    // `height` pixels of 8-bit RGB, not interlaced, at least one IDAT chunk,
    // and an IEND chunk that ends the file, every chunk within the file and
    // its checksum right. The compressed pixels themselves are not decoded:
    // their checksums stand for them.
    static bool IsComplete(const TInputFile &file, int width, int height);

    explicit TPngWriter(const std::string &fileName);
    bool Finish(const TFrameImage &image, std::string &reason) override;

  private:
    std::string fileName; // the target
};
