#pragma once
// For tests: PNG files read back through libpng, and the layout of their
// chunks, to hold a written PNG frame against the BMP of the same pixels.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <png.h>

// A decoded image: rows top first, red-green-blue, 3 bytes per pixel.
struct TDecodedPng {
    bool ok = false;
    std::string error;     // libpng's message when !ok
    bool plainRgb = false; // the file itself is 8-bit RGB without alpha or palette
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

inline TDecodedPng DecodePng(const std::vector<uint8_t> &file) {
    TDecodedPng decoded;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) {
        decoded.error = image.message;
        return decoded;
    }
    decoded.plainRgb = image.format == PNG_FORMAT_RGB;
    image.format = PNG_FORMAT_RGB;
    decoded.width = static_cast<int>(image.width);
    decoded.height = static_cast<int>(image.height);
    decoded.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, decoded.rgb.data(), 0, nullptr)) {
        decoded.error = image.message;
        return decoded;
    }
    decoded.ok = true;
    return decoded;
}

// The pixels of a 24-bit BMP file (54-byte headers, rows bottom first,
// blue-green-red, padded to 4 bytes) in the decoded layout above.
inline std::vector<uint8_t> BmpAsRgb(const std::vector<uint8_t> &bmp, int width, int height) {
    const size_t rowSize = (static_cast<size_t>(width) * 3 + 3) / 4 * 4;
    std::vector<uint8_t> rgb;
    for (int row = 0; row < height; ++row) {
        const size_t start = 54 + static_cast<size_t>(height - 1 - row) * rowSize;
        for (int column = 0; column < width; ++column) {
            const size_t at = start + static_cast<size_t>(column) * 3;
            rgb.push_back(bmp.at(at + 2));
            rgb.push_back(bmp.at(at + 1));
            rgb.push_back(bmp.at(at));
        }
    }
    return rgb;
}

// The chunk types of a PNG file in order ("IHDR", "IDAT", ..., "IEND");
// empty when the signature is wrong, cut short after a truncated chunk.
inline std::vector<std::string> PngChunkTypes(const std::vector<uint8_t> &file) {
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::string> types;
    if (file.size() < 8 || !std::equal(signature, signature + 8, file.begin()))
        return types;
    size_t at = 8;
    while (at + 12 <= file.size()) {
        const size_t length = static_cast<size_t>(file[at]) << 24 |
                              static_cast<size_t>(file[at + 1]) << 16 |
                              static_cast<size_t>(file[at + 2]) << 8 | file[at + 3];
        types.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(at + 4),
                           file.begin() + static_cast<std::ptrdiff_t>(at + 8));
        at += 12 + length;
    }
    return types;
}
