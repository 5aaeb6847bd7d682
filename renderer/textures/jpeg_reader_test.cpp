// JPEG textures: the texels are the samples libjpeg's own decoding gives;
// a file that is cut, damaged, CMYK or too large fails like a BMP that
// cannot be used.

#include "renderer/textures/jpeg_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "renderer/base/recording_sinks.h"
#include "renderer/textures/texture_file.h"
#include "renderer/textures/texture_test_bmp.h"
#include "renderer/textures/texture_test_images.h"

namespace {

const TVector Black{};

// A picture of smooth ramps with one sharp edge, so that the transform and
// the chroma upsampling both have work: `components` per pixel.
TTestJpeg Picture(int width, int height, int components) {
    TTestJpeg drawn;
    drawn.width = width;
    drawn.height = height;
    drawn.components = components;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c) {
                const int ramp = (x * 255 / width + y * 97 / height + c * 60) % 256;
                drawn.samples.push_back(static_cast<uint8_t>(x == width / 2 ? 255 - ramp : ramp));
            }
    return drawn;
}

// A progression of one grey component in `scans` scans (at least 442): the
// DC coefficient in one, then each AC coefficient on its own, first at its
// top bits and then refined bit by bit down to bit 0.
TTestJpeg ManyScans(int scans) {
    TTestJpeg drawn = Picture(8, 8, 1);
    drawn.progressive = true;
    drawn.scans.push_back({1, {0, 0, 0, 0}, 0, 0, 0, 0});
    const int extra = scans - 1 - 63 * 7; // coefficients that take 8 scans instead of 7
    for (int k = 1; k <= 63; ++k) {
        const int low = k <= extra ? 7 : 6; // the bit the first scan stops at
        drawn.scans.push_back({1, {0, 0, 0, 0}, k, k, 0, low});
        for (int bit = low; bit > 0; --bit)
            drawn.scans.push_back({1, {0, 0, 0, 0}, k, k, bit, bit - 1});
    }
    return drawn;
}

// The offset of the first marker FF `code` in `file`; the end when none.
size_t Marker(const std::vector<uint8_t> &file, uint8_t code) {
    for (size_t i = 0; i + 1 < file.size(); ++i)
        if (file[i] == 0xFF && file[i + 1] == code)
            return i;
    return file.size();
}
// The frame header (SOF0 or SOF2): its precision and size bytes.
size_t FrameHeader(const std::vector<uint8_t> &file) {
    const size_t baseline = Marker(file, 0xC0);
    return baseline < file.size() ? baseline : Marker(file, 0xC2);
}
void Declare(std::vector<uint8_t> &file, int width, int height) {
    const size_t frame = FrameHeader(file);
    file.at(frame + 5) = static_cast<uint8_t>(height >> 8);
    file.at(frame + 6) = static_cast<uint8_t>(height);
    file.at(frame + 7) = static_cast<uint8_t>(width >> 8);
    file.at(frame + 8) = static_cast<uint8_t>(width);
}

// A whole baseline JPEG file of `width` × `height` black grey pixels
// (each side a multiple of 8), written by hand: one 1-bit code for DC
// difference 0 and one for the end of a block, so that every block takes
// two 0 bits and a picture of millions of pixels fits in a small file.
std::vector<uint8_t> BlackJpeg(int width, int height) {
    std::vector<uint8_t> file = {0xFF, 0xD8};
    const auto segment = [&file](uint8_t marker, const std::vector<uint8_t> &data) {
        const size_t length = data.size() + 2;
        file.insert(file.end(), {0xFF, marker, static_cast<uint8_t>(length >> 8),
                                 static_cast<uint8_t>(length)});
        file.insert(file.end(), data.begin(), data.end());
    };
    std::vector<uint8_t> quantisation(65, 1);
    quantisation[0] = 0; // 8-bit table 0
    segment(0xDB, quantisation);
    segment(0xC0, {8, static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(height),
                   static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(width), 1, 1, 0x11, 0});
    for (uint8_t tableClass : {0x00, 0x10}) { // DC table 0, AC table 0
        std::vector<uint8_t> table(18, 0);
        table[0] = tableClass;
        table[1] = 1; // one code of 1 bit, for symbol 0: difference 0, end of block
        segment(0xC4, table);
    }
    segment(0xDA, {1, 1, 0x00, 0, 63, 0});
    // Two 0 bits a block, the last byte filled up with 1 bits.
    const size_t bits = 2 * static_cast<size_t>(width / 8) * static_cast<size_t>(height / 8);
    file.resize(file.size() + (bits + 7) / 8, 0);
    if (bits % 8 != 0)
        file.back() = static_cast<uint8_t>((1 << (8 - bits % 8)) - 1);
    file.insert(file.end(), {0xFF, 0xD9});
    return file;
}

TEST(JpegTexture, TexelsAreLibjpegsOwnDecoding) {
    struct Case {
        const char *name;
        std::vector<uint8_t> file;
        const char *extension;
        const char *size; // the end of the log line
    };
    TTestJpeg progressive = Picture(16, 16, 3);
    progressive.progressive = true;
    TTestJpeg fullChroma = Picture(4, 4, 3);
    fullChroma.fullChroma = true;
    TTestJpeg arithmetic = Picture(16, 16, 3);
    arithmetic.arithmetic = true;
    TTestJpeg restarts = Picture(16, 32, 1);
    restarts.restartRows = 1;
    const Case cases[] = {
        {"grey", EncodeTestJpeg(Picture(4, 4, 1)), ".jpg", "4x4, 8-bit"},
        {"colour, chroma halved", EncodeTestJpeg(Picture(4, 4, 3)), ".jpg", "4x4, 24-bit"},
        {"colour, 5 wide: BMP rows padded to 16 bytes", EncodeTestJpeg(Picture(5, 3, 3)), ".JPG",
         "5x3, 24-bit"},
        {"colour, full chroma", EncodeTestJpeg(fullChroma), ".jpeg", "4x4, 24-bit"},
        {"colour, progressive", EncodeTestJpeg(progressive), ".JPEG", "16x16, 24-bit"},
        {"grey, a restart marker every row", EncodeTestJpeg(restarts), ".Jpg", "16x32, 8-bit"},
        {"colour, arithmetic coding", EncodeTestJpeg(arithmetic), ".jpg", "16x16, 24-bit"},
        {"grey, progressive in 500 scans", EncodeTestJpeg(ManyScans(500)), ".jpg", "8x8, 8-bit"},
        {"grey, written by hand", BlackJpeg(24, 16), ".jpg", "24x16, 8-bit"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> &jpeg = c.file;
        ASSERT_FALSE(jpeg.empty());
        const TTestJpegSamples decoded = DecodeTestJpeg(jpeg);
        ASSERT_TRUE(decoded.ok);
        const TTempFile file(jpeg, c.extension);
        TRecordingSinks sinks;
        const TextureFile image(file.path);
        EXPECT_EQ(sinks.lines,
                  std::vector<std::string>{"Loaded texture " + file.path + ", " + c.size});
        ASSERT_FALSE(image.Failed());
        ASSERT_EQ(image.Width(), decoded.width);
        ASSERT_EQ(image.Height(), decoded.height);
        // Texel row 0 is the bottom row, libjpeg's last.
        int mismatches = 0;
        for (int y = 0; y < decoded.height; ++y)
            for (int x = 0; x < decoded.width; ++x) {
                const uint8_t *p = &decoded.samples[static_cast<size_t>(
                    ((decoded.height - 1 - y) * decoded.width + x) * decoded.components)];
                const TVector expected =
                    decoded.components == 1 ? Rgb(p[0], p[0], p[0]) : Rgb(p[0], p[1], p[2]);
                if (!(image.Texel(x, y) == expected) && mismatches++ < 3)
                    ADD_FAILURE() << "Texel(" << x << ", " << y << "): " << image.Texel(x, y)
                                  << ", libjpeg's " << expected;
            }
        EXPECT_EQ(image.Texel(decoded.width, decoded.height), image.Texel(0, 0));
        EXPECT_EQ(image.Texel(-1, 0), Black);
    }
}

// Every JPEG file that cannot be used: black everywhere, one line naming it.
TEST(JpegTexture, UnusableFilesFail) {
    const std::vector<uint8_t> good = EncodeTestJpeg(Picture(16, 16, 3));
    struct Case {
        const char *name;
        std::function<std::vector<uint8_t>()> file;
    };
    const auto changed = [&good](const std::function<void(std::vector<uint8_t> &)> &change) {
        return [&good, change] {
            std::vector<uint8_t> bytes = good;
            change(bytes);
            return bytes;
        };
    };
    const Case cases[] = {
        {"empty file", [] { return std::vector<uint8_t>(); }},
        {"the start marker only", changed([](std::vector<uint8_t> &f) { f.resize(2); })},
        {"a BMP file", [] { return EncodeBmp(CodedImage(2, 2)); }},
        {"a PNG file",
         [] {
             return EncodeTestPng(TTestPng{1, 1, 2, 8, false, {1, 2, 3}, {}, {}});
         }},
        {"cut inside the header", changed([](std::vector<uint8_t> &f) { f.resize(100); })},
        {"cut inside the picture data",
         changed([](std::vector<uint8_t> &f) { f.resize(Marker(f, 0xDA) + 40); })},
        {"cut before the end marker",
         changed([](std::vector<uint8_t> &f) { f.resize(f.size() - 2); })},
        {"an end marker inside the picture data", changed([](std::vector<uint8_t> &f) {
             f.resize(Marker(f, 0xDA) + 40);
             f.insert(f.end(), {0xFF, 0xD9});
         })},
        {"CMYK", [] { return EncodeTestJpeg(Picture(4, 4, 4)); }},
        {"12-bit samples", changed([](std::vector<uint8_t> &f) { f.at(FrameHeader(f) + 4) = 12; })},
        {"width 0", changed([](std::vector<uint8_t> &f) { Declare(f, 0, 16); })},
        {"65000 × 65000 declared",
         changed([](std::vector<uint8_t> &f) { Declare(f, 65000, 65000); })},
        {"8193 × 8192 declared", changed([](std::vector<uint8_t> &f) { Declare(f, 8193, 8192); })},
        {"a whole picture of 8200 × 8192: past the limit", [] { return BlackJpeg(8200, 8192); }},
        {"progressive in 501 scans", [] { return EncodeTestJpeg(ManyScans(501)); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TTempFile file(c.file(), ".jpg");
        TRecordingSinks sinks;
        const TextureFile image(file.path);
        EXPECT_TRUE(image.Failed());
        EXPECT_EQ(sinks.lines, std::vector<std::string>{"Fault to load texture " + file.path});
        EXPECT_EQ(image.Texel(0, 0), Black);
        EXPECT_EQ(image.TexelAt(0.5f, 0.5f), Black);
    }
}

} // namespace
