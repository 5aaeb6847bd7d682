#pragma once
// Test helpers of the texture tests: BMP files (common/test_bmp.h) written
// to a temporary file that is removed again at the end of the test, and
// colours that name the pixel they came from.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "common/test_bmp.h"
#include "common/test_files.h"
#include "common/vector.h"

// A file in the test temporary folder holding `bytes`, its name ending in
// `extension`, removed on destruction.
class TTempFile {
  public:
    explicit TTempFile(const std::vector<uint8_t> &bytes, const std::string &extension = ".bmp") {
        const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
        path = ::testing::TempDir() + "zym3d_" + test->test_suite_name() + "_" + test->name() +
               "_" + std::to_string(std::random_device{}()) + extension;
        WriteBytes(path, bytes);
    }
    ~TTempFile() { std::remove(path.c_str()); }
    TTempFile(const TTempFile &) = delete;
    TTempFile &operator=(const TTempFile &) = delete;

    std::string path;
};

// The colour of the bytes red, green, blue.
inline TVector Rgb(int r, int g, int b) {
    return {r / 255.0, g / 255.0, b / 255.0};
}
inline TVector Rgb(uint32_t rgb) {
    return Rgb(static_cast<int>(rgb >> 16 & 0xFF), static_cast<int>(rgb >> 8 & 0xFF),
               static_cast<int>(rgb & 0xFF));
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
