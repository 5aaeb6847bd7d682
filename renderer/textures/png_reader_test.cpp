// PNG textures: every kind of PNG gives the texels a BMP of the same
// pixels gives; a file that is cut, damaged or too large fails like a BMP
// that cannot be used.

#include "renderer/textures/png_reader.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "renderer/base/recording_sinks.h"
#include "renderer/textures/texture_file.h"
#include "renderer/textures/texture_test_bmp.h"
#include "renderer/textures/texture_test_images.h"

namespace {

const TVector Black{};

// A 24-bit BMP of `colours` (0xRRGGBB, top row first).
TTestBmp BmpOf(int width, int height, const std::vector<uint32_t> &colours) {
    TTestBmp bmp;
    bmp.width = width;
    bmp.height = height;
    const size_t rowSize = (3 * static_cast<size_t>(width) + 3) / 4 * 4;
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x) {
            const uint32_t rgb = colours.at(static_cast<size_t>(y * width + x));
            bmp.data.push_back(static_cast<uint8_t>(rgb));
            bmp.data.push_back(static_cast<uint8_t>(rgb >> 8));
            bmp.data.push_back(static_cast<uint8_t>(rgb >> 16));
        }
        bmp.data.resize(bmp.data.size() + rowSize - 3 * static_cast<size_t>(width), 0);
    }
    return bmp;
}

// Every texel of `image` equals that of `reference`, one step beyond each
// edge (wrapping) and at negative positions (black) too, and so do lookups
// by texture coordinates.
void ExpectSameTexels(const TextureFile &image, const TextureFile &reference) {
    ASSERT_EQ(image.Width(), reference.Width());
    ASSERT_EQ(image.Height(), reference.Height());
    const int w = image.Width(), h = image.Height();
    int mismatches = 0;
    for (int y = -1; y <= h; ++y)
        for (int x = -1; x <= w; ++x)
            if (!(image.Texel(x, y) == reference.Texel(x, y)) && mismatches++ < 3)
                ADD_FAILURE() << "Texel(" << x << ", " << y << "): " << image.Texel(x, y)
                              << ", the BMP's " << reference.Texel(x, y);
    for (float u : {0.0f, 0.3f, 0.99f, 1.5f})
        EXPECT_EQ(image.TexelAt(u, 1.0f - u), reference.TexelAt(u, 1.0f - u));
}

// A sample of channel `c` of pixel `i` at 8 bits: distinct from pixel to
// pixel and channel to channel, 0 and 255 among them.
uint8_t Level(int i, int c) {
    return static_cast<uint8_t>((i * 37 + c * 85 + (i == 5 ? 252 : 0)) % 256);
}

// The sample of 8-bit level `b` at `bits`: 16 bits a little off b × 257 (by
// less than half of 257, so that it rounds back to b).
uint16_t Widened(uint8_t b, int bits, int i) {
    if (bits == 8)
        return b;
    const int off = (i % 3 - 1) * 128;
    const int value = b * 257 + off;
    return static_cast<uint16_t>(value < 0 ? 0 : value > 65535 ? 65535 : value);
}

uint32_t Grey(int level) {
    return static_cast<uint32_t>(level) * 0x010101;
}

// Colour-table entries that differ in every component.
uint32_t Entry(int i) {
    return static_cast<uint32_t>(i & 0xFF) << 16 | static_cast<uint32_t>(255 - (i & 0xFF)) << 8 |
           static_cast<uint32_t>((i * 7) & 0xFF);
}

// The chunks of a PNG file: where each starts, and its CRC made right again
// after a change.
struct TChunk {
    size_t start; // of its length field
    uint32_t length;
    std::string type;
};

uint32_t GetBe32(const std::vector<uint8_t> &file, size_t at) {
    return static_cast<uint32_t>(file.at(at)) << 24 | static_cast<uint32_t>(file.at(at + 1)) << 16 |
           static_cast<uint32_t>(file.at(at + 2)) << 8 | file.at(at + 3);
}
void PutBe32(std::vector<uint8_t> &file, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        file.at(at + static_cast<size_t>(i)) = static_cast<uint8_t>(value >> (24 - 8 * i));
}

std::vector<TChunk> Chunks(const std::vector<uint8_t> &file) {
    std::vector<TChunk> chunks;
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t length = GetBe32(file, at);
        chunks.push_back({at, length,
                          std::string(file.begin() + static_cast<long>(at) + 4,
                                      file.begin() + static_cast<long>(at) + 8)});
        at += 12 + length;
    }
    return chunks;
}
TChunk Chunk(const std::vector<uint8_t> &file, const std::string &type) {
    for (const TChunk &chunk : Chunks(file))
        if (chunk.type == type)
            return chunk;
    throw std::runtime_error("no chunk " + type);
}
void FixCrc(std::vector<uint8_t> &file, const TChunk &chunk) {
    const uLong crc = crc32(0L, file.data() + chunk.start + 4, chunk.length + 4);
    PutBe32(file, chunk.start + 8 + chunk.length, static_cast<uint32_t>(crc));
}
// The PLTE chunk cut to its first `entries` entries, the CRC right.
void CutPalette(std::vector<uint8_t> &file, int entries) {
    const TChunk palette = Chunk(file, "PLTE");
    const uint32_t length = 3 * static_cast<uint32_t>(entries);
    const auto begin = file.begin() + static_cast<long>(palette.start);
    file.erase(begin + 8 + length, begin + 8 + palette.length);
    PutBe32(file, palette.start, length);
    FixCrc(file, {palette.start, length, "PLTE"});
}
// `data` as a chunk of `type` right before the first IDAT chunk, its CRC
// right unless `badCrc`.
void InsertChunk(std::vector<uint8_t> &file, const char *type, const std::string &data,
                 bool badCrc = false) {
    const size_t at = Chunk(file, "IDAT").start;
    std::vector<uint8_t> chunk(8 + data.size() + 4, 0);
    PutBe32(chunk, 0, static_cast<uint32_t>(data.size()));
    std::copy(type, type + 4, chunk.begin() + 4);
    std::copy(data.begin(), data.end(), chunk.begin() + 8);
    file.insert(file.begin() + static_cast<long>(at), chunk.begin(), chunk.end());
    FixCrc(file, {at, static_cast<uint32_t>(data.size()), type});
    if (badCrc)
        file[at + 8 + data.size()] ^= 0xFF;
}
// The IHDR chunk declaring `width` × `height`, its CRC right.
void Declare(std::vector<uint8_t> &file, uint32_t width, uint32_t height) {
    const TChunk header = Chunk(file, "IHDR");
    PutBe32(file, header.start + 8, width);
    PutBe32(file, header.start + 12, height);
    FixCrc(file, header);
}

struct TPngCase {
    const char *name;
    TTestPng png;
    std::vector<uint32_t> colours; // what each pixel must show, top row first
    const char *size;              // the end of the log line
    int paletteCut = 0;            // when above 0, the file's PLTE is cut to this many entries
};

// Grey of `bits` (1, 2, 4, 8 or 16), with alpha when asked.
TPngCase GreyCase(const char *name, int bits, bool alpha, int width, int height, const char *size) {
    TPngCase c{name, {}, {}, size};
    c.png.width = width;
    c.png.height = height;
    c.png.colorType = alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY;
    c.png.bitDepth = bits;
    for (int i = 0; i < width * height; ++i) {
        if (bits < 8) {
            // A sample of n bits spans 0 to 255: 2^n − 1 is 255.
            const int top = (1 << bits) - 1;
            const int value = Level(i, 0) % (top + 1);
            c.png.samples.push_back(static_cast<uint16_t>(value));
            c.colours.push_back(Grey(value * 255 / top));
        } else {
            c.png.samples.push_back(Widened(Level(i, 0), bits, i));
            c.colours.push_back(Grey(Level(i, 0)));
        }
        if (alpha)
            c.png.samples.push_back(Widened(Level(i, 3), bits, i));
    }
    return c;
}

TPngCase ColourCase(const char *name, int bits, bool alpha, int width, int height,
                    const char *size) {
    TPngCase c{name, {}, {}, size};
    c.png.width = width;
    c.png.height = height;
    c.png.colorType = alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    c.png.bitDepth = bits;
    for (int i = 0; i < width * height; ++i) {
        for (int channel = 0; channel < (alpha ? 4 : 3); ++channel)
            c.png.samples.push_back(Widened(Level(i, channel), bits, i));
        c.colours.push_back(static_cast<uint32_t>(Level(i, 0)) << 16 |
                            static_cast<uint32_t>(Level(i, 1)) << 8 | Level(i, 2));
    }
    return c;
}

// A palette of `entries` at `bits` per index; indexes past the table show
// black. libpng writes no index past the table, so a shorter table is cut
// from the written file.
TPngCase PaletteCase(const char *name, int bits, int entries, int width, int height,
                     const char *size) {
    TPngCase c{name, {}, {}, size, entries < (1 << bits) ? entries : 0};
    c.png.width = width;
    c.png.height = height;
    c.png.colorType = PNG_COLOR_TYPE_PALETTE;
    c.png.bitDepth = bits;
    for (int k = 0; k < (1 << bits); ++k)
        c.png.palette.push_back(Entry(k));
    for (int i = 0; i < width * height; ++i) {
        const int index = Level(i, 0) % (1 << bits);
        c.png.samples.push_back(static_cast<uint16_t>(index));
        c.colours.push_back(index < entries ? Entry(index) : 0);
    }
    return c;
}

std::vector<TPngCase> PngCases() {
    std::vector<TPngCase> cases = {
        GreyCase("grey, 8 bits", 8, false, 4, 4, "4x4, 8-bit"),
        GreyCase("grey, 1 bit, 9 wide: a row of 2 bytes", 1, false, 9, 2, "9x2, 1-bit"),
        GreyCase("grey, 2 bits", 2, false, 7, 3, "7x3, 2-bit"),
        GreyCase("grey, 4 bits", 4, false, 4, 4, "4x4, 4-bit"),
        GreyCase("grey, 16 bits: the nearest 8-bit value", 16, false, 4, 4, "4x4, 16-bit"),
        GreyCase("grey and alpha, 8 bits: alpha dropped", 8, true, 4, 4, "4x4, 16-bit"),
        GreyCase("grey and alpha, 16 bits", 16, true, 4, 4, "4x4, 32-bit"),
        ColourCase("RGB, 8 bits", 8, false, 4, 4, "4x4, 24-bit"),
        ColourCase("RGB, 5 wide: BMP rows padded to 16 bytes", 8, false, 5, 3, "5x3, 24-bit"),
        ColourCase("RGB, 16 bits", 16, false, 4, 4, "4x4, 48-bit"),
        ColourCase("RGBA, 8 bits: alpha dropped", 8, true, 4, 4, "4x4, 32-bit"),
        ColourCase("RGBA, 16 bits", 16, true, 4, 4, "4x4, 64-bit"),
        PaletteCase("palette, 8 bits", 8, 256, 4, 4, "4x4, 8-bit"),
        PaletteCase("palette, 8 bits, 200 entries", 8, 200, 4, 4, "4x4, 8-bit"),
        PaletteCase("palette, 4 bits", 4, 16, 5, 3, "5x3, 4-bit"),
        PaletteCase("palette, 2 bits", 2, 4, 4, 4, "4x4, 2-bit"),
        PaletteCase("palette, 1 bit", 1, 2, 9, 2, "9x2, 1-bit"),
        PaletteCase("palette shorter than its indexes", 4, 5, 4, 4, "4x4, 4-bit"),
    };
    TPngCase transparent =
        PaletteCase("palette with transparency: dropped", 8, 256, 4, 4, "4x4, 8-bit");
    transparent.png.transparency = {0, 255, 128, 7};
    cases.push_back(transparent);
    // Adam7 spreads each 8 × 8 block over seven passes; 9 × 7 gives every
    // pass pixels, and a partial block at each edge.
    TPngCase interlaced = ColourCase("RGB, interlaced", 8, false, 9, 7, "9x7, 24-bit");
    interlaced.png.interlaced = true;
    cases.push_back(interlaced);
    TPngCase interlacedPalette =
        PaletteCase("palette, 4 bits, interlaced", 4, 16, 9, 7, "9x7, 4-bit");
    interlacedPalette.png.interlaced = true;
    cases.push_back(interlacedPalette);
    TPngCase interlacedGrey = GreyCase("grey, 16 bits, interlaced", 16, false, 9, 7, "9x7, 16-bit");
    interlacedGrey.png.interlaced = true;
    cases.push_back(interlacedGrey);
    return cases;
}

TEST(PngTexture, EveryKindGivesTheTexelsOfTheBmpOfItsPixels) {
    for (const TPngCase &c : PngCases()) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> png = EncodeTestPng(c.png);
        ASSERT_FALSE(png.empty());
        if (c.paletteCut > 0)
            CutPalette(png, c.paletteCut);
        const TTempFile pngFile(png, ".png");
        const TTempFile bmpFile(EncodeBmp(BmpOf(c.png.width, c.png.height, c.colours)));
        TRecordingSinks sinks;
        const TextureFile image(pngFile.path);
        const TextureFile reference(bmpFile.path);
        ASSERT_FALSE(image.Failed());
        ASSERT_FALSE(reference.Failed());
        EXPECT_EQ(sinks.lines.at(0), "Loaded texture " + pngFile.path + ", " + c.size);
        ExpectSameTexels(image, reference);
    }
}

// The samples that the conversions meet at their edges, spelt out.
TEST(PngTexture, SamplesBecomeTheseBytes) {
    struct Case {
        const char *name;
        int colorType, bitDepth;
        std::vector<uint16_t> samples; // one pixel
        TVector color;
    };
    const Case cases[] = {
        {"1-bit grey 1 is white", PNG_COLOR_TYPE_GRAY, 1, {1}, Rgb(255, 255, 255)},
        {"2-bit grey 1 is 85", PNG_COLOR_TYPE_GRAY, 2, {1}, Rgb(85, 85, 85)},
        {"4-bit grey 7 is 119", PNG_COLOR_TYPE_GRAY, 4, {7}, Rgb(119, 119, 119)},
        {"16-bit 0x1292 is 18 (18.498)", PNG_COLOR_TYPE_GRAY, 16, {0x1292}, Rgb(18, 18, 18)},
        {"16-bit 0x1293 is 19 (18.502)", PNG_COLOR_TYPE_GRAY, 16, {0x1293}, Rgb(19, 19, 19)},
        {"16-bit 0xFFFF is 255", PNG_COLOR_TYPE_GRAY, 16, {0xFFFF}, Rgb(255, 255, 255)},
        {"16-bit 0x0080 is 0", PNG_COLOR_TYPE_GRAY, 16, {0x0080}, Black},
        {"16-bit RGB", PNG_COLOR_TYPE_RGB, 16, {0x0100, 0x7F7F, 0xFEFF}, Rgb(1, 127, 254)},
        {"RGBA, transparent: the colour as stored",
         PNG_COLOR_TYPE_RGB_ALPHA,
         8,
         {200, 100, 50, 0},
         Rgb(200, 100, 50)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TTestPng drawn;
        drawn.colorType = c.colorType;
        drawn.bitDepth = c.bitDepth;
        drawn.samples = c.samples;
        const TTempFile file(EncodeTestPng(drawn), ".png");
        TRecordingSinks sinks;
        const TextureFile image(file.path);
        ASSERT_FALSE(image.Failed());
        EXPECT_EQ(image.Texel(0, 0), c.color);
    }
}

// A whole PNG file of one IHDR (grey, 1 bit per pixel), the picture data of
// `height` rows of `width` black pixels in one IDAT chunk, and IEND.
std::vector<uint8_t> BlackPng(uint32_t width, uint32_t height) {
    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const auto chunk = [&file](const char *type, const std::vector<uint8_t> &data) {
        const size_t start = file.size();
        file.resize(start + 8);
        PutBe32(file, start, static_cast<uint32_t>(data.size()));
        std::copy(type, type + 4, file.begin() + static_cast<long>(start) + 4);
        file.insert(file.end(), data.begin(), data.end());
        file.resize(file.size() + 4);
        FixCrc(file, {start, static_cast<uint32_t>(data.size()), type});
    };
    std::vector<uint8_t> header(13, 0);
    PutBe32(header, 0, width);
    PutBe32(header, 4, height);
    header[8] = 1; // bit depth; colour type 0, grey
    chunk("IHDR", header);
    // Every row: filter byte 0, then the bits of the pixels, all 0.
    const std::vector<uint8_t> raw(static_cast<size_t>(height) * (1 + (width + 7) / 8), 0);
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 9);
    packed.resize(packedSize);
    chunk("IDAT", packed);
    chunk("IEND", {});
    return file;
}

// The chunks besides the picture's are passed over, whatever they hold: no
// gamma, profile or background is applied, and a damaged one (a bad CRC,
// contents no decoder could read) costs nothing.
TEST(PngTexture, OtherChunksChangeNoTexel) {
    const TPngCase c = ColourCase("RGB", 8, false, 4, 4, "4x4, 24-bit");
    std::vector<uint8_t> png = EncodeTestPng(c.png);
    InsertChunk(png, "gAMA", std::string("\x00\x00\x27\x10", 4)); // gamma 0.1
    InsertChunk(png, "sRGB", std::string("\x00", 1));
    InsertChunk(png, "bKGD", std::string("\x00\xFF\x00\x00\x00\x00", 6));
    InsertChunk(png, "iCCP", "not a profile");
    InsertChunk(png, "tEXt", "Comment\0with a bad CRC", true);
    InsertChunk(png, "prVt", "a private chunk");
    const TTempFile pngFile(png, ".png");
    const TTempFile bmpFile(EncodeBmp(BmpOf(4, 4, c.colours)));
    TRecordingSinks sinks;
    const TextureFile image(pngFile.path);
    const TextureFile reference(bmpFile.path);
    ASSERT_FALSE(image.Failed());
    ExpectSameTexels(image, reference);
}

// Every PNG file that cannot be used: black everywhere, one line naming it.
TEST(PngTexture, UnusableFilesFail) {
    TTestPng drawn = ColourCase("", 8, false, 16, 16, "").png;
    const std::vector<uint8_t> good = EncodeTestPng(drawn);
    struct Case {
        const char *name;
        std::function<void(std::vector<uint8_t> &)> change;
    };
    const Case cases[] = {
        {"empty file", [](std::vector<uint8_t> &f) { f.clear(); }},
        {"the signature only", [](std::vector<uint8_t> &f) { f.resize(8); }},
        {"signature wrong", [](std::vector<uint8_t> &f) { f[1] = 'Q'; }},
        {"a BMP file", [](std::vector<uint8_t> &f) { f = EncodeBmp(CodedImage(2, 2)); }},
        {"cut inside the header chunk", [](std::vector<uint8_t> &f) { f.resize(20); }},
        {"cut inside the picture data",
         [](std::vector<uint8_t> &f) {
             const TChunk data = Chunk(f, "IDAT");
             f.resize(data.start + 8 + data.length / 2);
         }},
        {"cut after the picture data, before IEND",
         [](std::vector<uint8_t> &f) { f.resize(f.size() - 12); }},
        {"a picture data byte changed: its chunk's CRC is wrong",
         [](std::vector<uint8_t> &f) { f[Chunk(f, "IDAT").start + 20] ^= 0x40; }},
        {"compressed data damaged under a right CRC",
         [](std::vector<uint8_t> &f) {
             const TChunk data = Chunk(f, "IDAT");
             f[data.start + 8 + data.length - 2] ^= 0x40; // inside the checksum
             FixCrc(f, data);
         }},
        {"colour type 1 (no such kind)",
         [](std::vector<uint8_t> &f) {
             const TChunk header = Chunk(f, "IHDR");
             f[header.start + 8 + 9] = 1;
             FixCrc(f, header);
         }},
        {"an unknown critical chunk",
         [](std::vector<uint8_t> &f) { InsertChunk(f, "CRIT", "must be understood"); }},
        {"width 0", [](std::vector<uint8_t> &f) { Declare(f, 0, 16); }},
        {"height 2^31", [](std::vector<uint8_t> &f) { Declare(f, 16, 0x80000000u); }},
        {"65536 × 65536 declared", [](std::vector<uint8_t> &f) { Declare(f, 65536, 65536); }},
        {"more pixels declared than the file can hold",
         [](std::vector<uint8_t> &f) { Declare(f, 4000, 4000); }},
        {"8193 × 8192 black pixels: past the limit",
         [](std::vector<uint8_t> &f) { f = BlackPng(8193, 8192); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = good;
        c.change(bytes);
        const TTempFile file(bytes, ".png");
        TRecordingSinks sinks;
        const TextureFile image(file.path);
        EXPECT_TRUE(image.Failed());
        EXPECT_EQ(sinks.lines, std::vector<std::string>{"Fault to load texture " + file.path});
        EXPECT_EQ(image.Texel(0, 0), Black);
        EXPECT_EQ(image.TexelAt(0.5f, 0.5f), Black);
    }
}

// The most pixels a PNG may declare load; the limit is a count, not a side.
TEST(PngTexture, PicturesUpToTheLimitLoad) {
    for (const auto &[width, height] : {std::pair<uint32_t, uint32_t>{8192, 8192}, {65536, 1024}}) {
        SCOPED_TRACE(testing::Message() << width << " x " << height);
        const TTempFile file(BlackPng(width, height), ".png");
        TRecordingSinks sinks;
        const TextureFile image(file.path);
        ASSERT_FALSE(image.Failed());
        EXPECT_EQ(image.Width(), static_cast<int>(width));
        EXPECT_EQ(image.Texel(static_cast<int>(width) - 1, static_cast<int>(height) - 1), Black);
    }
}

} // namespace
