#include "renderer/textures/texture_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <random>

#include "renderer/base/recording_sinks.h"
#include "renderer/textures/texture_test_bmp.h"
#include "renderer/textures/texture_test_images.h"

namespace {

const TVector Black{};

// Colour-table entries that differ in every component.
uint32_t Entry(uint32_t i) {
    return (i & 0xFF) << 16 | (255 - (i & 0xFF)) << 8 | ((i * 7) & 0xFF);
}
std::vector<uint32_t> Table(uint32_t entries) {
    std::vector<uint32_t> table;
    for (uint32_t i = 0; i < entries; ++i)
        table.push_back(Entry(i));
    return table;
}

// 2 × 2 at 24 bits: rows of 6 bytes padded to 8.
TTestBmp Image24() {
    TTestBmp bmp;
    bmp.width = 2;
    bmp.height = 2;
    bmp.data = {0,   0, 255, 0,  255, 0,  0xEE, 0xEE,  // bottom row: red, green
                255, 0, 0,   30, 20,  10, 0xEE, 0xEE}; // top row: blue, (10, 20, 30)
    return bmp;
}

// 100 × 2 at 1 bit: 13 bytes of pixels padded to 16 per row.
TTestBmp Image1() {
    TTestBmp bmp;
    bmp.width = 100;
    bmp.height = 2;
    bmp.bits = 1;
    bmp.table = {0x102030, 0xF0E0D0};
    bmp.data.assign(32, 0);
    bmp.data[0] = 0xA0;  // pixels 0 and 2 of the bottom row
    bmp.data[12] = 0x10; // pixel 99, the last; the low nibble lies past the row's end
    bmp.data[12] |= 0x0F;
    bmp.data[13] = bmp.data[14] = bmp.data[15] = 0xFF; // padding
    bmp.data[16] = 0x40;                               // pixel 1 of the second row
    return bmp;
}

// 5 × 2 at 4 bits: 3 bytes of pixels padded to 4 per row.
TTestBmp Image4() {
    TTestBmp bmp;
    bmp.width = 5;
    bmp.height = 2;
    bmp.bits = 4;
    bmp.table = Table(16);
    bmp.data = {0x12, 0x34, 0x5F, 0xEE,  // bottom row 1 2 3 4 5 (F unused)
                0x6A, 0x00, 0x7F, 0xEE}; // top row 6 A 0 0 7
    return bmp;
}

// 10 × 3 at 8 bits, pixel (x, y) holding index 10y + x; rows padded to 12.
TTestBmp Image8() {
    TTestBmp bmp;
    bmp.width = 10;
    bmp.height = 3;
    bmp.bits = 8;
    bmp.table = Table(256);
    for (uint8_t y = 0; y < 3; ++y) {
        for (uint8_t x = 0; x < 10; ++x)
            bmp.data.push_back(static_cast<uint8_t>(10 * y + x));
        bmp.data.push_back(0xFF);
        bmp.data.push_back(0xFF);
    }
    return bmp;
}

struct TLookup {
    int x, y;
    TVector color;
};

TEST(TextureFile, DecodesEachDepth) {
    struct Case {
        const char *name;
        TTestBmp bmp;
        const char *size; // the end of the log line
        std::vector<TLookup> lookups;
    };
    const Case cases[] = {
        {"24-bit, padded rows",
         Image24(),
         "2x2, 24-bit",
         {{0, 0, Rgb(255, 0, 0)},
          {1, 0, Rgb(0, 255, 0)},
          {0, 1, Rgb(0, 0, 255)},
          {1, 1, Rgb(10, 20, 30)},
          {2, 0, Rgb(255, 0, 0)},
          {3, 5, Rgb(10, 20, 30)},
          {-1, 0, Black},
          {0, -1, Black}}},
        {"1-bit, most significant bit first, 16-byte rows",
         Image1(),
         "100x2, 1-bit",
         {{0, 0, Rgb(0xF0E0D0)},
          {1, 0, Rgb(0x102030)},
          {2, 0, Rgb(0xF0E0D0)},
          {98, 0, Rgb(0x102030)},
          {99, 0, Rgb(0xF0E0D0)},
          {0, 1, Rgb(0x102030)},
          {1, 1, Rgb(0xF0E0D0)},
          {100, 0, Rgb(0xF0E0D0)},
          {101, 3, Rgb(0xF0E0D0)},
          {-5, 1, Black}}},
        {"4-bit, left pixel in the high nibble",
         Image4(),
         "5x2, 4-bit",
         {{0, 0, Rgb(Entry(1))},
          {1, 0, Rgb(Entry(2))},
          {3, 0, Rgb(Entry(4))},
          {4, 0, Rgb(Entry(5))},
          {0, 1, Rgb(Entry(6))},
          {1, 1, Rgb(Entry(10))},
          {2, 1, Rgb(Entry(0))},
          {4, 1, Rgb(Entry(7))},
          {5, 2, Rgb(Entry(1))}}},
        {"8-bit, one index per byte",
         Image8(),
         "10x3, 8-bit",
         {{0, 0, Rgb(Entry(0))},
          {9, 0, Rgb(Entry(9))},
          {0, 1, Rgb(Entry(10))},
          {7, 2, Rgb(Entry(27))},
          {10, 3, Rgb(Entry(0))},
          {0, -1, Black}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TTempFile file(EncodeBmp(c.bmp));
        TRecordingSinks sinks;
        const TextureFile image(file.path);
        EXPECT_EQ(sinks.lines,
                  std::vector<std::string>{"Loaded texture " + file.path + ", " + c.size});
        ASSERT_FALSE(image.Failed());
        EXPECT_EQ(image.Width(), c.bmp.width);
        EXPECT_EQ(image.Height(), c.bmp.height);
        for (const TLookup &l : c.lookups) {
            SCOPED_TRACE(testing::Message() << "Texel(" << l.x << ", " << l.y << ")");
            EXPECT_EQ(image.Texel(l.x, l.y), l.color);
        }
    }
}

TEST(TextureFile, TexelAtTruncatesTheDoubleProduct) {
    TTestBmp square = CodedImage(3, 3);
    TTempFile squareFile(EncodeBmp(square));
    TTempFile wideFile(EncodeBmp(Image8()));
    TRecordingSinks sinks;
    const TextureFile image3(squareFile.path);
    const TextureFile image10(wideFile.path);
    struct Case {
        const TextureFile *image;
        float u, v;
        int x, y; // -1: black
    };
    const Case cases[] = {
        {&image3, 0.5f, 0.5f, 1, 1},
        {&image3, 0.0f, 0.99f, 0, 2},
        {&image3, 1.0f, 2.5f, 0, 1},     // 3 and 7 wrap to 0 and 1
        {&image3, -0.2f, 0.0f, 0, 0},    // -0.6 truncates to 0
        {&image3, -0.34f, 0.0f, -1, -1}, // -1.02 truncates to -1
        {&image10, 0.7f, 0.0f, 6, 0},    // 10 × 0.7f is 6.99999988 in double
        {&image10, 1e30f, 0.0f, 0, 0},   // far beyond the int range: a whole multiple of 10
        {&image10, -1e30f, 0.0f, -1, -1},
        {&image10, std::numeric_limits<float>::infinity(), 0.0f, -1, -1},
        {&image10, std::numeric_limits<float>::quiet_NaN(), 0.0f, -1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "TexelAt(" << c.u << ", " << c.v << ")");
        EXPECT_EQ(c.image->TexelAt(c.u, c.v), c.x < 0 ? Black : c.image->Texel(c.x, c.y));
    }
    EXPECT_EQ(image3.TexelAt(0.5f, 0.5f), Rgb(1, 1, 0));
}

// Every file that cannot be used: black everywhere, one line naming it.
TEST(TextureFile, UnusableFilesFail) {
    const auto base = Image8;
    struct Case {
        const char *name;
        std::function<void(TTestBmp &)> change;
    };
    const Case cases[] = {
        {"empty file", [](TTestBmp &b) { b.length = 0; }},
        {"file header cut short", [](TTestBmp &b) { b.length = 13; }},
        {"type not BM", [](TTestBmp &b) { b.type[1] = 'A'; }},
        {"no info header", [](TTestBmp &b) { b.length = 14; }},
        {"info header cut short", [](TTestBmp &b) { b.length = 53; }},
        // Below 40 bytes of info header the fields read past it are the
        // colour table's: here its first entry gives compression 0xFF00.
        {"16-byte info header, table read as compression", [](TTestBmp &b) { b.infoSize = 16; }},
        // ... and here the bit count, read inside the first entry, is 0.
        {"12-byte info header, table read as bit count", [](TTestBmp &b) { b.infoSize = 12; }},
        {"16-byte info header, file shorter than 54 bytes",
         [](TTestBmp &b) {
             b.infoSize = 16;
             b.length = 53;
         }},
        {"run-length compression", [](TTestBmp &b) { b.compression = 1; }},
        {"bit fields", [](TTestBmp &b) { b.compression = 3; }},
        {"2 bits per pixel", [](TTestBmp &b) { b.bits = 2; }},
        {"0 bits per pixel", [](TTestBmp &b) { b.bits = 0; }},
        {"16 bits per pixel",
         [](TTestBmp &b) {
             b.bits = 16;
             b.table.clear();
         }},
        {"32 bits per pixel",
         [](TTestBmp &b) {
             b.bits = 32;
             b.table.clear();
         }},
        {"colour table cut short", [](TTestBmp &b) { b.length = 54 + 4 * 255 + 3; }},
        {"short table cut short",
         [](TTestBmp &b) {
             b.table = Table(30);
             b.colorsUsed = 31;
             b.data.clear();
         }},
        {"width 0", [](TTestBmp &b) { b.width = 0; }},
        {"negative width", [](TTestBmp &b) { b.width = -10; }},
        {"height 0", [](TTestBmp &b) { b.height = 0; }},
        {"pixel data one byte short", [](TTestBmp &b) { b.data.pop_back(); }},
        {"top-down pixel data one byte short",
         [](TTestBmp &b) {
             b.height = -3;
             b.data.pop_back();
         }},
        {"pixel data offset at the end", [](TTestBmp &b) { b.offBits = 54 + 1024 + 36; }},
        {"pixel data offset beyond the end", [](TTestBmp &b) { b.offBits = 54 + 1024 + 37; }},
        {"pixel data offset far beyond the end", [](TTestBmp &b) { b.offBits = 0xFFFFFFFF; }},
        {"height -2^31", [](TTestBmp &b) { b.height = std::numeric_limits<int32_t>::min(); }},
        {"row size beyond 32 bits",
         [](TTestBmp &b) {
             b.bits = 24;
             b.table.clear();
             b.width = 0x7FFFFFFF;
         }},
        {"row size × height beyond 64 bits",
         [](TTestBmp &b) {
             b.bits = 24;
             b.table.clear();
             b.width = 0x7FFFFFFF;
             b.height = 0x7FFFFFFF;
         }},
        {"1-bit rows × height beyond 32 bits",
         [](TTestBmp &b) {
             b.bits = 1;
             b.table = Table(2);
             b.width = 0x7FFFFFFF;
             b.height = -0x7FFFFFFF;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TTestBmp bmp = base();
        c.change(bmp);
        TTempFile file(EncodeBmp(bmp));
        TRecordingSinks sinks;
        const TextureFile image(file.path);
        EXPECT_TRUE(image.Failed());
        EXPECT_EQ(sinks.lines, std::vector<std::string>{"Fault to load texture " + file.path});
        EXPECT_EQ(image.Texel(0, 0), Black);
        EXPECT_EQ(image.Texel(1, 2), Black);
        EXPECT_EQ(image.TexelAt(0.5f, 0.5f), Black);
    }
}

TEST(TextureFile, SizesAreKeptWhenALaterCheckFails) {
    TTestBmp bmp = Image8();
    bmp.compression = 1;
    TTempFile file(EncodeBmp(bmp));
    TRecordingSinks sinks;
    const TextureFile image(file.path);
    EXPECT_TRUE(image.Failed());
    EXPECT_EQ(image.Width(), 10);
    EXPECT_EQ(image.Height(), 3);
}

// A file that cannot be opened fails like any other: one log line, black.
TEST(TextureFile, FileThatCannotBeOpenedIsLoggedAndBlack) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(::testing::TempDir()) /
                            ("zym3d_texture_unopened_" + std::to_string(std::random_device{}()));
    fs::create_directories(folder);
    const TTempFile valid(EncodeBmp(Image24()));
    const std::string missing = (folder / "missing.bmp").string();
    const std::string directory = (folder / "folder.bmp").string();
    fs::create_directory(directory);
    const std::string fifo = (folder / "fifo.bmp").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Held open for writing, so that a loader that opened the FIFO would
    // not wait for a writer forever.
    const int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    const std::string dangling = (folder / "dangling.bmp").string();
    fs::create_symlink(missing, dangling);
    const std::string locked = (folder / "locked.bmp").string();
    fs::copy_file(valid.path, locked);
    fs::permissions(locked, fs::perms::none);
    const bool lockedReadable = std::ifstream(locked).is_open(); // as root it is

    for (const std::string &path : {missing, directory, fifo, dangling, locked}) {
        SCOPED_TRACE(path);
        if (path == locked && lockedReadable)
            continue;
        TRecordingSinks sinks;
        const TextureFile image(path);
        EXPECT_TRUE(image.Failed());
        EXPECT_EQ(sinks.lines, std::vector<std::string>{"Fault to load texture " + path});
        EXPECT_EQ(image.Texel(0, 0), Black);
        EXPECT_EQ(image.TexelAt(0.0f, 0.0f), Black);
    }
    {
        SCOPED_TRACE("a link to a regular file");
        const std::string link = (folder / "link.bmp").string();
        fs::create_symlink(valid.path, link);
        TRecordingSinks sinks;
        const TextureFile image(link);
        EXPECT_EQ(sinks.lines,
                  std::vector<std::string>{"Loaded texture " + link + ", 2x2, 24-bit"});
    }
    ::close(writer);
    fs::remove_all(folder);
}

// Rows stored top row first are turned over on load: row 0 is still the
// bottom row, and the height is positive.
TEST(TextureFile, TopDownRowsAreTurnedOver) {
    struct Case {
        const char *name;
        TTestBmp bmp;
        const char *size;
        std::vector<TLookup> lookups;
    };
    TTestBmp rgb;
    rgb.width = 1;
    rgb.height = -3;
    rgb.data = {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0}; // top row first: red, green, blue
    TTestBmp nibbles = Image4();
    nibbles.height = -2;
    const Case cases[] = {
        {"24-bit",
         rgb,
         "1x3, 24-bit",
         {{0, 0, Rgb(0, 0, 255)},
          {0, 1, Rgb(0, 255, 0)},
          {0, 2, Rgb(255, 0, 0)},
          {0, 3, Rgb(0, 0, 255)}}},
        {"4-bit",
         nibbles,
         "5x2, 4-bit",
         {{0, 0, Rgb(Entry(6))},
          {4, 0, Rgb(Entry(7))},
          {0, 1, Rgb(Entry(1))},
          {4, 1, Rgb(Entry(5))}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TTempFile file(EncodeBmp(c.bmp));
        TRecordingSinks sinks;
        const TextureFile image(file.path);
        EXPECT_EQ(sinks.lines,
                  std::vector<std::string>{"Loaded texture " + file.path + ", " + c.size});
        ASSERT_FALSE(image.Failed());
        EXPECT_EQ(image.Height(), -c.bmp.height);
        for (const TLookup &l : c.lookups) {
            SCOPED_TRACE(testing::Message() << "Texel(" << l.x << ", " << l.y << ")");
            EXPECT_EQ(image.Texel(l.x, l.y), l.color);
        }
    }
}

// The colour table follows the info header, however long the file says it is.
TEST(TextureFile, ColourTableFollowsTheInfoHeader) {
    for (uint32_t infoSize : {40u, 52u, 56u, 64u, 108u, 124u}) {
        SCOPED_TRACE(infoSize);
        TTestBmp bmp;
        bmp.width = 3;
        bmp.bits = 8;
        bmp.infoSize = infoSize;
        bmp.colorsUsed = 3;
        bmp.table = {0x112233, 0x445566, 0x778899};
        bmp.data = {2, 0, 1, 0};
        TTempFile file(EncodeBmp(bmp));
        TRecordingSinks sinks;
        const TextureFile image(file.path);
        ASSERT_FALSE(image.Failed());
        EXPECT_EQ(image.Texel(0, 0), Rgb(0x778899));
        EXPECT_EQ(image.Texel(1, 0), Rgb(0x112233));
        EXPECT_EQ(image.Texel(2, 0), Rgb(0x445566));
    }
}

// An info header shorter than 40 bytes: the 40 bytes after the file header
// are read as ever, the fields past its end coming from the colour table,
// which starts where the header says it ends.
TEST(TextureFile, ShortInfoHeaderLoadsWithTheTableAfterIt) {
    TTestBmp bmp;
    bmp.width = 3;
    bmp.bits = 8;
    bmp.infoSize = 16;
    // Entry 0 black: compression, read from it, is 0. biClrUsed, read from
    // entry 4, is far above 256, so the full table is read.
    bmp.table = Table(256);
    bmp.table[0] = 0;
    bmp.data = {7, 0, 255, 0};
    TTempFile file(EncodeBmp(bmp));
    TRecordingSinks sinks;
    const TextureFile image(file.path);
    EXPECT_EQ(sinks.lines,
              std::vector<std::string>{"Loaded texture " + file.path + ", 3x1, 8-bit"});
    ASSERT_FALSE(image.Failed());
    EXPECT_EQ(image.Texel(0, 0), Rgb(Entry(7)));
    EXPECT_EQ(image.Texel(1, 0), Black);
    EXPECT_EQ(image.Texel(2, 0), Rgb(Entry(255)));
}

// biClrUsed entries are read when it lies in 1..2^bits, else the full table;
// entries the file does not supply are black.
TEST(TextureFile, ColourTableLengthFromColoursUsed) {
    struct Case {
        const char *name;
        uint16_t bits;
        uint32_t colorsUsed;
        uint32_t entries; // written to the file
        uint8_t pixel;    // the one pixel's byte
        TVector color;
    };
    const Case cases[] = {
        {"8-bit, 2 used, index 1", 8, 2, 2, 1, Rgb(Entry(1))},
        {"8-bit, 2 used, index 2 beyond the table", 8, 2, 2, 2, Black},
        {"8-bit, 256 used", 8, 256, 256, 255, Rgb(Entry(255))},
        {"8-bit, 300 used: 256 read", 8, 300, 256, 255, Rgb(Entry(255))},
        {"8-bit, none used: 256 read", 8, 0, 256, 200, Rgb(Entry(200))},
        {"4-bit, 3 used, index 2", 4, 3, 3, 0x20, Rgb(Entry(2))},
        {"4-bit, 3 used, index 15", 4, 3, 3, 0xF0, Black},
        {"1-bit, 1 used, index 1", 1, 1, 1, 0x80, Black},
        {"1-bit, 1 used, index 0", 1, 1, 1, 0x00, Rgb(Entry(0))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TTestBmp bmp;
        bmp.bits = c.bits;
        bmp.colorsUsed = c.colorsUsed;
        bmp.table = Table(c.entries);
        bmp.data = {c.pixel, 0, 0, 0};
        TTempFile file(EncodeBmp(bmp));
        TRecordingSinks sinks;
        const TextureFile image(file.path);
        ASSERT_FALSE(image.Failed());
        EXPECT_EQ(image.Texel(0, 0), c.color);
    }
}

TEST(TextureFile, PixelDataStartsAtItsOffset) {
    TTestBmp bmp = Image24();
    bmp.gap = 6; // bytes between header and pixels that are not pixels
    TTempFile file(EncodeBmp(bmp));
    TRecordingSinks sinks;
    const TextureFile image(file.path);
    ASSERT_FALSE(image.Failed());
    EXPECT_EQ(image.Texel(0, 0), Rgb(255, 0, 0));
    EXPECT_EQ(image.Texel(1, 1), Rgb(10, 20, 30));
}

// The name's extension, in any letter case, says what the file must be;
// every name but PNG's and JPEG's is a BMP's.
TEST(TextureFile, ExtensionSaysTheFormat) {
    const std::vector<uint8_t> bmp = EncodeBmp(Image24());
    TTestPng rgb;
    rgb.width = 2;
    rgb.height = 2;
    rgb.samples = {0, 0, 255, 10, 20, 30, 255, 0, 0, 0, 255, 0};
    const std::vector<uint8_t> png = EncodeTestPng(rgb);
    TTestJpeg grey;
    grey.components = 1;
    grey.samples.assign(16, 128);
    const std::vector<uint8_t> jpeg = EncodeTestJpeg(grey);
    struct Case {
        const char *extension;
        const std::vector<uint8_t> *file;
        const char *size; // the end of the log line; null: the load fails
    };
    const Case cases[] = {
        {".bmp", &bmp, "2x2, 24-bit"},     {".BMP", &bmp, "2x2, 24-bit"},
        {"", &bmp, "2x2, 24-bit"},         {".scn", &bmp, "2x2, 24-bit"},
        {".png.bmp", &bmp, "2x2, 24-bit"}, {".png ", &bmp, "2x2, 24-bit"},
        {".pngx", &bmp, "2x2, 24-bit"},    {".jpe", &bmp, "2x2, 24-bit"},
        {".png", &png, "2x2, 24-bit"},     {".PNG", &png, "2x2, 24-bit"},
        {".pNg", &png, "2x2, 24-bit"},     {".bmp.png", &png, "2x2, 24-bit"},
        {".jpg", &jpeg, "4x4, 8-bit"},     {".JPG", &jpeg, "4x4, 8-bit"},
        {".jpeg", &jpeg, "4x4, 8-bit"},    {".JpEg", &jpeg, "4x4, 8-bit"},
        {".png", &bmp, nullptr},           {".jpg", &bmp, nullptr},
        {".jpeg", &png, nullptr},          {".png", &jpeg, nullptr},
        {".bmp", &png, nullptr},           {".jpe", &jpeg, nullptr},
        {".pngx", &png, nullptr},          {"", &jpeg, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "'" << c.extension << "' holding "
                                        << (c.file == &bmp   ? "a BMP"
                                            : c.file == &png ? "a PNG"
                                                             : "a JPEG"));
        const TTempFile file(*c.file, c.extension);
        TRecordingSinks sinks;
        const TextureFile image(file.path);
        EXPECT_EQ(image.Failed(), c.size == nullptr);
        EXPECT_EQ(sinks.lines,
                  std::vector<std::string>{c.size ? "Loaded texture " + file.path + ", " + c.size
                                                  : "Fault to load texture " + file.path});
    }
}

// What a check of the scene says a readable file that fails is not.
TEST(TextureFile, WhyNotLoadedFollowsTheExtension) {
    const std::string bmp =
        "not an uncompressed BMP file of 1, 4, 8 or 24 bits per pixel, or unreadable";
    const std::string png =
        "not a whole and undamaged PNG file of at most 67108864 pixels, or unreadable";
    const std::string jpeg = "not a whole and undamaged grey, YCbCr or RGB JPEG file of 8-bit "
                             "samples and at most 67108864 pixels, or unreadable";
    for (const auto &[name, text] : std::vector<std::pair<std::string, std::string>>{
             {"wood.bmp", bmp},
             {"scene.scn", bmp},
             {"wood.png.bmp", bmp},
             {"wood", bmp},
             {"wood.png", png},
             {"dir/WOOD.PNG", png},
             {"wood.jpg", jpeg},
             {"wood.Jpeg", jpeg},
         }) {
        SCOPED_TRACE(name);
        EXPECT_EQ(TextureFile::WhyNotLoaded(name), text);
    }
}

} // namespace
