#pragma once
// BMP files for tests, assembled field by field so that a test can write a
// sound image or bend any one field of it. Free of the test framework.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/test_files.h"

// One BMP file to write. `data` is the pixel block exactly as stored,
// padding included, so each test shows its row layout.
struct TTestBmp {
    int32_t width = 1;
    int32_t height = 1;
    uint16_t bits = 24;
    uint32_t compression = 0;
    uint32_t infoSize = 40; // past 40 filled with 0xAB; below 40 the fields cut there
    uint32_t colorsUsed = 0;
    std::vector<uint32_t> table; // 0xRRGGBB, written blue, green, red, 0
    std::vector<uint8_t> data;
    uint32_t gap = 0;     // filler bytes between the table and the data
    int64_t offBits = -1; // -1: where the data starts; else written as given
    int64_t length = -1;  // -1: whole file; else cut to this many bytes
    char type[2] = {'B', 'M'};
};

inline void PutLe(std::vector<uint8_t> &out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

inline std::vector<uint8_t> EncodeBmp(const TTestBmp &bmp) {
    const uint32_t tableEnd = 14 + bmp.infoSize + 4 * static_cast<uint32_t>(bmp.table.size());
    const uint32_t dataStart = tableEnd + bmp.gap;
    const uint32_t offBits = bmp.offBits < 0 ? dataStart : static_cast<uint32_t>(bmp.offBits);
    std::vector<uint8_t> out;
    out.push_back(static_cast<uint8_t>(bmp.type[0]));
    out.push_back(static_cast<uint8_t>(bmp.type[1]));
    PutLe(out, dataStart + static_cast<uint32_t>(bmp.data.size()), 4); // bfSize
    PutLe(out, 0, 4);
    PutLe(out, offBits, 4);
    PutLe(out, bmp.infoSize, 4);
    PutLe(out, static_cast<uint32_t>(bmp.width), 4);
    PutLe(out, static_cast<uint32_t>(bmp.height), 4);
    PutLe(out, 1, 2);
    PutLe(out, bmp.bits, 2);
    PutLe(out, bmp.compression, 4);
    PutLe(out, static_cast<uint32_t>(bmp.data.size()), 4);
    PutLe(out, 2835, 4);
    PutLe(out, 2835, 4);
    PutLe(out, bmp.colorsUsed, 4);
    PutLe(out, 0, 4);
    out.resize(std::min(out.size(), 14 + static_cast<size_t>(bmp.infoSize)));
    while (out.size() < 14 + static_cast<size_t>(bmp.infoSize))
        out.push_back(0xAB);
    for (uint32_t rgb : bmp.table) {
        out.push_back(static_cast<uint8_t>(rgb));
        out.push_back(static_cast<uint8_t>(rgb >> 8));
        out.push_back(static_cast<uint8_t>(rgb >> 16));
        out.push_back(0);
    }
    out.insert(out.end(), bmp.gap, 0xCD);
    out.insert(out.end(), bmp.data.begin(), bmp.data.end());
    if (bmp.length >= 0 && static_cast<size_t>(bmp.length) < out.size())
        out.resize(static_cast<size_t>(bmp.length));
    return out;
}

// A 24-bit image of `pixels`, width × height colours 0xRRGGBB, top row first;
// the file stores rows bottom-up, each padded to four bytes.
inline TTestBmp Bmp24(int width, int height, const std::vector<uint32_t> &pixels) {
    TTestBmp bmp;
    bmp.width = width;
    bmp.height = height;
    const int rowBytes = (width * 3 + 3) / 4 * 4;
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x) {
            const uint32_t c = pixels[static_cast<size_t>(y * width + x)];
            bmp.data.push_back(static_cast<uint8_t>(c));
            bmp.data.push_back(static_cast<uint8_t>(c >> 8));
            bmp.data.push_back(static_cast<uint8_t>(c >> 16));
        }
        for (int pad = width * 3; pad < rowBytes; ++pad)
            bmp.data.push_back(0);
    }
    return bmp;
}

// Writes the 24-bit image of `pixels` (as Bmp24) to `path`; false when the
// file cannot be written.
inline bool WriteTestBitmap(const std::string &path, int width, int height,
                            const std::vector<uint32_t> &pixels) {
    return WriteBytes(path, EncodeBmp(Bmp24(width, height, pixels)));
}
