#pragma once
// TDecodedImage: a compressed picture (PNG, JPEG) decoded into the layout
// that TextureFile's lookups read from a BMP, so that one lookup serves
// every format: rows bottom row first, each padded to a multiple of 4
// bytes, pixels as a 24-bit BMP stores them (blue, green, red) or as one
// byte indexing a colour table. A grey picture is the second kind, with the
// table (i, i, i): a grey byte b then looks up b / 255 in every component,
// the colour a BMP of the same pixels gives.

#include <cstdint>
#include <vector>

// The most pixels a compressed picture may declare: 8192 × 8192, 192 MiB
// as 24-bit rows. Its file can be thousands of times smaller than that,
// so a few bytes could ask for gigabytes; past the limit it is refused
// before anything is allocated for it.
constexpr int64_t MaxDecodedPixels = int64_t{1} << 26;

// Bytes that `width` pixels of `depth` bits occupy, rounded up to a multiple
// of 4. In 64 bits: a width near 2^31 at 24 bits needs more than 32.
inline int64_t RowSize(int64_t width, int depth) {
    const int64_t bytes = (width * depth + 7) / 8;
    return (bytes + 3) / 4 * 4;
}

// Whether a picture of `width` × `height` pixels (as the file declares
// them) lies within MaxDecodedPixels, each side at least 1.
inline bool WithinPixelLimit(int64_t width, int64_t height) {
    return width >= 1 && height >= 1 && width <= MaxDecodedPixels &&
           height <= MaxDecodedPixels / width;
}

struct TDecodedImage {
    int32_t width = 0;            // pixels per row
    int32_t height = 0;           // rows
    int32_t depth = 0;            // bits per stored pixel: 8 (an index into palette) or 24
    int32_t fileDepth = 0;        // bits per pixel as the file holds them, for the log line
    int64_t rowSize = 0;          // bytes per stored row, a multiple of 4
    std::vector<uint8_t> rows;    // height rows of rowSize bytes, bottom row first
    uint8_t palette[256][3] = {}; // red, green, blue of each index (depth 8); missing ones black
};
