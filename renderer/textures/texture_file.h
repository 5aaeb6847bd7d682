#pragma once
// TextureFile: one uncompressed BMP image (1, 4, 8 or 24 bits per pixel)
// answering colour lookups by pixel position. A failed load answers black.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "common/vector.h"

class TextureFile {
  public:
    // Loads the image and logs "Loaded texture ..." or "Fault to load
    // texture ..." (also when the file is missing, unreadable or not a
    // regular file). Never throws.
    explicit TextureFile(const std::string &fileName);

    int Width() const { return width; }
    int Height() const { return height; }
    bool Failed() const { return failed; }
    // The line the constructor logged for the image loaded from `fileName`:
    // "Loaded texture %s, %dx%d, %d-bit" or "Fault to load texture %s".
    std::string LoadedText(const std::string &fileName) const;
    // Colour of column x, row y (row 0 is the bottom row); wraps beyond the
    // image, black for negative coordinates or a failed image.
    TVector Texel(int x, int y) const;
    // Texel(width × u, height × v), each truncated toward zero.
    TVector TexelAt(float u, float v) const;

  private:
    // Reads and checks the whole file; false for any file that cannot be used.
    bool Load(std::istream &file);

    std::vector<uint8_t>
        pixels;         // owned: height rows of rowSize bytes, bottom row first; empty when failed
    int32_t width = 0;  // pixels per row, from the info header
    int32_t height = 0; // rows; positive once loaded, even for a file stored top row first
    int32_t depth = 0;  // bits per pixel once loaded: 1, 4, 8 or 24
    TVector
        palette[256]; // colour table as (red, green, blue) / 255; entries the file lacks stay black
    bool failed = false;
    int64_t rowSize = 0; // bytes per stored row, a multiple of 4
};
