// Writes the seeds of the PNG and JPEG fuzzers: one small picture of every
// kind the readers take, and of a few they refuse, written by libpng and
// libjpeg themselves.
//
//   fuzz_texture_seeds PNG_FOLDER JPEG_FOLDER

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/test_files.h"
#include "renderer/textures/texture_test_images.h"

namespace {

// Turns two tables of picture kinds into seed files: each row is expanded into pictures, filled
// with computed samples, encoded in memory and written to the folder of its format. The samples
// depend only on their index and bit depth, so each run hands the encoders the same input. A
// picture that fails is named on stderr and the loops go on; the exit status is then 1, while a
// wrong argument count ends the run with 2 before a folder is made.
constexpr int Side = 16;

// Samples that change from pixel to pixel and channel to channel, below 2^bits.
std::vector<uint16_t> Samples(int count, int bits) {
    std::vector<uint16_t> samples;
    // The product wraps modulo 2^32 as unsigned arithmetic. With 8 bits the first samples are 0,
    // 243 and 230: for i = 1, 2654435761 >> 7 is 20737779, and that modulo 256 is 243.
    for (int i = 0; i < count; ++i)
        samples.push_back(static_cast<uint16_t>((i * 2654435761u >> 7) % (1u << bits)));
    return samples;
}

bool Write(const std::filesystem::path &path, const std::vector<uint8_t> &bytes) {
    // An empty encoding counts as a failure, so no empty file is left as a seed.
    if (bytes.empty() || !WriteBytes(path, bytes)) {
        std::fprintf(stderr, "fuzz_texture_seeds: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: fuzz_texture_seeds PNG_FOLDER JPEG_FOLDER\n");
        return 2;
    }
    const std::filesystem::path pngs = argv[1], jpegs = argv[2];
    std::filesystem::create_directories(pngs);
    std::filesystem::create_directories(jpegs);
    bool written = true;

    struct PngKind {
        const char *name;
        int colorType;
        std::vector<int> depths;
    };
    // The depths follow what PNG allows: below 8 bits only grey and palette, and no palette of 16
    // bits.
    const PngKind kinds[] = {
        {"grey", PNG_COLOR_TYPE_GRAY, {1, 2, 4, 8, 16}},
        {"grey-alpha", PNG_COLOR_TYPE_GRAY_ALPHA, {8, 16}},
        {"rgb", PNG_COLOR_TYPE_RGB, {8, 16}},
        {"rgba", PNG_COLOR_TYPE_RGB_ALPHA, {8, 16}},
        {"palette", PNG_COLOR_TYPE_PALETTE, {1, 2, 4, 8}},
    };
    for (const PngKind &kind : kinds)
        for (int bits : kind.depths)
            for (bool interlaced : {false, true}) {
                TTestPng png;
                png.width = Side;
                // 13 rows are no multiple of 8, so the interlacing pattern is cut short at the
                // bottom.
                png.height = Side - 3;
                png.colorType = kind.colorType;
                png.bitDepth = bits;
                png.interlaced = interlaced;
                png.samples =
                    Samples(png.width * png.height * TestPngChannels(kind.colorType), bits);
                if (kind.colorType == PNG_COLOR_TYPE_PALETTE) {
                    // 2^bits entries give every sample, being below 2^bits, a colour to point at.
                    for (int i = 0; i < (1 << bits); ++i)
                        png.palette.push_back(static_cast<uint32_t>(i * 0x0A1B2C) & 0xFFFFFF);
                    // Covers the first two entries only; PNG takes the entries past a shorter list
                    // as opaque.
                    png.transparency = {0, 128};
                }
                const std::string name = std::string(kind.name) + "-" + std::to_string(bits) +
                                         (interlaced ? "-interlaced" : "") + ".png";
                // Write stands left of && so that it still runs after an earlier failure.
                written = Write(pngs / name, EncodeTestPng(png)) && written;
            }

    struct JpegKind {
        const char *name;
        int components;
        bool progressive, fullChroma, arithmetic;
        unsigned restartRows;
    };
    const JpegKind jpegKinds[] = {
        {"grey", 1, false, false, false, 0},
        {"grey-progressive", 1, true, false, false, 0},
        {"colour", 3, false, false, false, 0},
        {"colour-full-chroma", 3, false, true, false, 0},
        {"colour-progressive", 3, true, false, false, 0},
        {"colour-arithmetic", 3, false, false, true, 0},
        {"colour-progressive-arithmetic", 3, true, false, true, 0},
        {"colour-restarts", 3, false, false, false, 1},
        {"cmyk", 4, false, false, false, 0},
    };
    for (const JpegKind &kind : jpegKinds) {
        TTestJpeg jpeg;
        // 19 columns end in a partial 8 by 8 block, which JPEG has to pad.
        jpeg.width = Side + 3;
        jpeg.height = Side;
        jpeg.components = kind.components;
        jpeg.progressive = kind.progressive;
        jpeg.fullChroma = kind.fullChroma;
        jpeg.arithmetic = kind.arithmetic;
        jpeg.restartRows = kind.restartRows;
        for (uint16_t sample : Samples(jpeg.width * jpeg.height * kind.components, 8))
            jpeg.samples.push_back(static_cast<uint8_t>(sample));
        written = Write(jpegs / (std::string(kind.name) + ".jpg"), EncodeTestJpeg(jpeg)) && written;
    }
    return written ? 0 : 1;
}
