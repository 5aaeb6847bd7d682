#pragma once
// Test helpers: tiny BMP files assembled field by field, written to a
// temporary file that is removed again at the end of the test.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/vector.h"

// One BMP file to write. `data` is the pixel block exactly as stored,
// padding included, so each test shows its row layout.
struct TTestBmp {
    int32_t width = 1;
    int32_t height = 1;
    uint16_t bits = 24;
    uint32_t compression = 0;
    uint32_t infoSize = 40;         // past 40 filled with 0xAB; below 40 the fields cut there
    uint32_t colorsUsed = 0;
    std::vector<uint32_t> table;    // 0xRRGGBB, written blue, green, red, 0
    std::vector<uint8_t> data;
    uint32_t gap = 0;               // filler bytes between the table and the data
    int64_t offBits = -1;           // -1: where the data starts; else written as given
    int64_t length = -1;            // -1: whole file; else cut to this many bytes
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

// A file in the test temporary folder holding `bytes`, removed on destruction.
class TTempFile {
  public:
    explicit TTempFile(const std::vector<uint8_t> &bytes) {
        const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
        path = ::testing::TempDir() + "zym3d_" + test->test_suite_name() + "_" + test->name() + "_" +
               std::to_string(std::random_device{}()) + ".bmp";
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ~TTempFile() { std::remove(path.c_str()); }
    TTempFile(const TTempFile &) = delete;
    TTempFile &operator=(const TTempFile &) = delete;

    std::string path;
};

// The colour of the bytes red, green, blue.
inline TVector Rgb(int r, int g, int b) { return {r / 255.0, g / 255.0, b / 255.0}; }
inline TVector Rgb(uint32_t rgb) {
    return Rgb(static_cast<int>(rgb >> 16 & 0xFF), static_cast<int>(rgb >> 8 & 0xFF), static_cast<int>(rgb & 0xFF));
}

// A 24-bit image whose pixel (x, y) has red x and green y, so a colour names
// the pixel it came from. Width and height at most 256.
inline TTestBmp CodedImage(int width, int height) {
    TTestBmp bmp;
    bmp.width = width;
    bmp.height = height;
    const int rowSize = (3 * width + 3) / 4 * 4;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            bmp.data.push_back(0);
            bmp.data.push_back(static_cast<uint8_t>(y));
            bmp.data.push_back(static_cast<uint8_t>(x));
        }
        for (int pad = 3 * width; pad < rowSize; ++pad)
            bmp.data.push_back(0);
    }
    return bmp;
}

static inline std::ostream &operator<<(std::ostream &out, const TVector &v) {
    return out << "(" << v.x * 255 << ", " << v.y * 255 << ", " << v.z * 255 << ")/255";
}
