/*
 * Builds the whole file in memory, a 54-byte header and then the pixel rows, and writes it in one
 * call; a path that cannot be opened gives false.
 */
#pragma once
// Writes small 24-bit BMP files for the window tests.

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

// `pixels` holds width × height colours 0xRRGGBB, top row first; the file
// stores rows bottom-up, each padded to four bytes.
inline bool WriteTestBitmap(const std::string &path, int width, int height,
                            const std::vector<std::uint32_t> &pixels) {
    // Rounds up to a multiple of four: width 3 needs 9 bytes, and (9 + 3) / 4 * 4 = 12 leaves
    // three for padding.
    const int rowBytes = (width * 3 + 3) / 4 * 4;
    const std::uint32_t imageBytes = static_cast<std::uint32_t>(rowBytes * height);
    std::vector<unsigned char> file;
    // Low byte first whatever the host's byte order: 24 becomes the hex bytes 18 00.
    auto put16 = [&](std::uint32_t v) {
        file.push_back(static_cast<unsigned char>(v));
        file.push_back(static_cast<unsigned char>(v >> 8));
    };
    auto put32 = [&](std::uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    file.push_back('B');
    file.push_back('M');
    // File size: a 2 × 2 picture has 8-byte rows, so 54 + 16 = 70.
    put32(54 + imageBytes);
    put32(0);
    put32(54);
    put32(40);
    put32(static_cast<std::uint32_t>(width));
    // A positive height declares the rows bottom-up, matching the loop below.
    put32(static_cast<std::uint32_t>(height));
    put16(1);
    put16(24);
    put32(0);
    put32(imageBytes);
    put32(2835);
    put32(2835);
    put32(0);
    put32(0);
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t c = pixels[static_cast<size_t>(y * width + x)];
            // Blue, green, red: 0xFF8000 is stored as 00 80 FF.
            file.push_back(static_cast<unsigned char>(c));
            file.push_back(static_cast<unsigned char>(c >> 8));
            file.push_back(static_cast<unsigned char>(c >> 16));
        }
        for (int pad = width * 3; pad < rowBytes; ++pad)
            file.push_back(0);
    }
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(file.data()),
              static_cast<std::streamsize>(file.size()));
    return static_cast<bool>(out);
}
