#pragma once
// TextureFile: one texture image answering colour lookups by pixel
// position. The name's extension, in any letter case, says what the file is:
// ".png" a PNG file (png_reader.h), ".jpg" or ".jpeg" a JPEG file
// (jpeg_reader.h), every other name an uncompressed BMP file of 1, 4, 8 or
// 24 bits per pixel. A failed load answers black.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "common/vector.h"

class TInputFile;
struct TDecodedImage;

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
    // "Loaded texture %s, %dx%d, %d-bit" or "Fault to load texture %s"; the
    // bits are per pixel as the file holds them (32 for an RGBA PNG).
    std::string LoadedText(const std::string &fileName) const;
    // What a file named `fileName` that can be read but fails to load is
    // not, by its extension: "not an uncompressed BMP file of 1, 4, 8 or 24
    // bits per pixel, or unreadable", or the PNG or JPEG form of that.
    static std::string WhyNotLoaded(const std::string &fileName);
    // Colour of column x, row y (row 0 is the bottom row); wraps beyond the
    // image, black for negative coordinates or a failed image.
    TVector Texel(int x, int y) const;
    // Texel(width × u, height × v), each truncated toward zero.
    TVector TexelAt(float u, float v) const;

  private:
    // Reads and checks the whole file in the format its name says; false for
    // any file that cannot be used.
    bool Load(const TInputFile &input, const std::string &fileName);
    // The same for a BMP file.
    bool LoadBmp(std::istream &file);
    // Takes over a decoded PNG or JPEG picture, its rows moved out.
    void Adopt(TDecodedImage &image);

    std::vector<uint8_t>
        pixels;         // owned: height rows of rowSize bytes, bottom row first; empty when failed
    int32_t width = 0;  // pixels per row, from the file's header
    int32_t height = 0; // rows; positive once loaded, even for a file stored top row first
    int32_t depth = 0;  // bits per stored pixel once loaded: 1, 4, 8 or 24
    int32_t fileDepth = 0; // bits per pixel in the file: depth for a BMP, up to 64 for a PNG
    TVector
        palette[256]; // colour table as (red, green, blue) / 255; entries the file lacks stay black
    bool failed = false;
    int64_t rowSize = 0; // bytes per stored row, a multiple of 4
};
