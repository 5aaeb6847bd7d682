#include "renderer/render/output.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "common/atomic_file.h"
#include "common/byte_order.h"
#include "common/test_folder.h"
#include "renderer/base/recording_sinks.h"
#include "renderer/render/bmp_writer.h"
#include "renderer/render/frame_image.h"
#include "renderer/render/png_test_support.h"
#include "renderer/render/png_writer.h"

namespace fs = std::filesystem;

namespace {
// A fresh folder per test, removed afterwards.
class OutputTest : public ::testing::Test {
  protected:
    std::string Path(const std::string &name) const { return (folder / name).string(); }
    const TScratchFolder scratch{"zym3d_output"};
    const fs::path folder = scratch.path;
};

std::vector<std::string> FolderEntries(const fs::path &folder) {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    return names;
}

// Stores `colors` as the frame's pixels in reading order (rows from the top).
void PutAll(TOutput &out, const std::vector<TVector> &colors) {
    const int width = out.Image().Width();
    for (size_t i = 0; i < colors.size(); ++i)
        out.PutPixel(static_cast<int>(i) % width, static_cast<int>(i) / width, colors[i]);
}
} // namespace

TEST(FrameImage, RowsFromTheTopInRedGreenBlueWithoutPadding) {
    // Components truncate toward zero; beyond 0..1 (and NaN) they are pinned.
    TFrameImage image(2, 2);
    ASSERT_EQ(image.RowBytes(), 6u);
    image.Set(0, 0, {1.0, 0.5, 0.0});
    image.Set(1, 0, {0.999, 1.5, -0.5});
    image.Set(1, 1, {std::nan(""), 0.25, 2.0});
    const std::vector<uint8_t> top(image.Row(0), image.Row(0) + 6);
    const std::vector<uint8_t> bottom(image.Row(1), image.Row(1) + 6);
    EXPECT_EQ(top, (std::vector<uint8_t>{255, 127, 0, 254, 255, 0}));
    EXPECT_EQ(bottom, (std::vector<uint8_t>{0, 0, 0, 0, 63, 255})); // (0, 1) never set: black
    EXPECT_EQ(image.Row(1), image.Row(0) + 6);

    const TFrameImage none(0, 5);
    EXPECT_EQ(none.Width(), 0);
    EXPECT_EQ(none.Height(), 0);
}

TEST(BmpWriter, RowSizeRoundsUpToFourBytes) {
    struct Case {
        int width;
        int64_t rowSize;
    };
    for (const Case c : {Case{4, 12}, Case{5, 16}, Case{1, 4}, Case{2, 8}, Case{3, 12},
                         Case{2147483647, 6442450944}}) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(TBmpWriter::RowSize(c.width), c.rowSize);
    }
}

TEST_F(OutputTest, OnePixelFileIsFiftyEightBytes) {
    TRecordingSinks sinks;
    const std::string name = Path("one.bmp");
    {
        TOutput out(name, 1, 1);
        out.PutPixel(0, 0, {1.0, 0.5, 0.0});
        out.Save();
        EXPECT_TRUE(out.Stored());
    }
    // Laid out one file field or one pixel row per line.
    // clang-format off
    const std::vector<uint8_t> want = {
        'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,          // file header
        40, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 24, 0,        // size, width, height, planes, bits
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // no compression ...
        0, 127, 255, 0,                                          // blue, green, red, padding
    };
    // clang-format on
    EXPECT_EQ(ReadBytes(name), want);
    EXPECT_TRUE(sinks.lines.empty());
    EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"one.bmp"}); // no temporary left
}

TEST_F(OutputTest, RowsAreStoredBottomUp) {
    const std::string name = Path("four.bmp");
    TOutput out(name, 2, 2);
    out.PutPixel(0, 0, {1, 0, 0});       // top left
    out.PutPixel(1, 0, {0, 1, 0});       // top right
    out.PutPixel(0, 1, {0, 0, 1});       // bottom left
    out.PutPixel(1, 1, {0.999, 1, 0.5}); // bottom right: 0.999 truncates to 254
    out.Save();
    const std::vector<uint8_t> file = ReadBytes(name);
    ASSERT_EQ(file.size(), 54u + 16u);
    EXPECT_EQ(file[2], 70);
    const std::vector<uint8_t> rows(file.begin() + 54, file.end());
    // Laid out one file field or one pixel row per line.
    // clang-format off
    const std::vector<uint8_t> want = {
        255, 0, 0, 127, 255, 254, 0, 0, // bottom row: blue, then (0.5, 1, 0.999)
        0, 0, 255, 0, 255, 0, 0, 0,     // top row: red, green
    };
    // clang-format on
    EXPECT_EQ(rows, want);
}

TEST_F(OutputTest, PixelsOutsideTheFrameOrAfterSaveAreIgnoredAndTheFileWrittenOnce) {
    const std::string name = Path("once.bmp");
    TOutput out(name, 1, 2);
    out.PutPixel(0, 0, {1, 1, 1});
    for (const auto &[column, row] : {std::pair{1, 0}, {-1, 0}, {0, 2}, {0, -1}})
        out.PutPixel(column, row, {0.5, 0.5, 0.5});
    out.FinishRow(2);
    out.FinishRow(-1);
    out.Save();
    const std::vector<uint8_t> first = ReadBytes(name);
    fs::remove(name);
    out.PutPixel(0, 1, {0.5, 0.5, 0.5});
    out.FinishRow(1);
    out.Save();
    EXPECT_FALSE(fs::exists(name));
    EXPECT_EQ(out.Image().Row(1)[0], 0);
    // Laid out one file field or one pixel row per line.
    // clang-format off
    const std::vector<uint8_t> rows = {
        0, 0, 0, 0,       // bottom row: black
        255, 255, 255, 0, // top row: white
    };
    // clang-format on
    ASSERT_EQ(first.size(), 62u);
    EXPECT_EQ(std::vector<uint8_t>(first.begin() + 54, first.end()), rows);
}

TEST_F(OutputTest, RegionFileHoldsTheRegionsPixelsInFrameCoordinates) {
    // Region 2,1,4,3 of a frame: columns 2 and 3 of rows 1 and 2. Pixels
    // and rows come in the frame's coordinates; the rest are ignored.
    const std::string name = Path("tile.bmp");
    TOutput out(name, TFrameRegion{2, 1, 4, 3});
    ASSERT_EQ(out.Image().Width(), 2);
    ASSERT_EQ(out.Image().Height(), 2);
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 5; ++column)
            out.PutPixel(column, row, {column / 4.0, row / 4.0, 1.0});
    for (int row = 0; row < 4; ++row)
        out.FinishRow(row);
    out.Save();
    ASSERT_TRUE(out.Stored());
    // Laid out one file field or one pixel row per line.
    // clang-format off
    const std::vector<uint8_t> rows = {
        255, 127, 127, 255, 127, 191, 0, 0, // bottom row, frame row 2: columns 2 and 3
        255, 63, 127, 255, 63, 191, 0, 0,   // top row, frame row 1
    };
    // clang-format on
    const std::vector<uint8_t> file = ReadBytes(name);
    ASSERT_EQ(file.size(), 54u + 16u);
    EXPECT_EQ(GetInt32(&file[18]), 2);
    EXPECT_EQ(GetInt32(&file[22]), 2);
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 54, file.end()), rows);

    // A region that no file can hold is logged and writes nothing.
    for (const TFrameRegion region :
         {TFrameRegion{-1, 0, 2, 2}, TFrameRegion{3, 0, 3, 2}, TFrameRegion{0, 5, 4, 2}}) {
        TRecordingSinks sinks;
        TOutput none(Path("none.bmp"), region);
        none.PutPixel(0, 0, {1, 1, 1});
        none.Save();
        EXPECT_FALSE(fs::exists(Path("none.bmp")));
        EXPECT_EQ(sinks.lines, std::vector<std::string>{"Cannot write " + Path("none.bmp") +
                                                        ": image size out of range"});
    }
}

namespace {
// The temporary file the last frame writer made, told by the writer's hook.
std::string lastTemporary;
void KeepTemporaryName(const std::string &temporary) {
    lastTemporary = temporary;
}
} // namespace

TEST_F(OutputTest, RowsWrittenAsTheyAreFinishedMakeTheSameFile) {
    // Frames of rows with padding, their rows finished in a shuffled order
    // and written as they are finished, against the same pixels saved
    // whole; and frames with some rows finished and the others left to
    // Save. Rows 30001 pixels wide go to the file two by two, the last alone.
    constexpr int Height = 7;
    for (const int width : {5, 30001}) {
        SCOPED_TRACE(width);
        const TScratchFolder frames{"zym3d_output"};
        const fs::path &here = frames.path;
        const auto put = [width](TOutput &out, int y) {
            for (int x = 0; x < width; ++x)
                out.PutPixel(x, y, {x % 5 / 4.0, y / 6.0, (x + y) % 3 / 2.0});
        };
        const std::string whole = (here / "whole.bmp").string();
        const std::string rows = (here / "rows.bmp").string();
        const std::string late = (here / "late.bmp").string();
        WriteText(rows, "the previous frame");
        {
            TOutput out(whole, width, Height);
            for (int y = 0; y < Height; ++y)
                put(out, y);
            out.Save();
            EXPECT_TRUE(out.Stored());
        }
        {
            SetTemporaryCreatedHook(KeepTemporaryName);
            lastTemporary.clear();
            TOutput out(rows, width, Height);
            const int order[Height] = {3, 0, 6, 1, 5, 2, 4};
            for (const int y : order) {
                put(out, y);
                out.FinishRow(y);
                out.FinishRow(y); // once is enough
                EXPECT_EQ(ReadText(rows), "the previous frame");
            }
            SetTemporaryCreatedHook(nullptr);
            // Every row is in the temporary file before Save.
            ASSERT_FALSE(lastTemporary.empty());
            EXPECT_EQ(ReadBytes(lastTemporary), ReadBytes(whole));
            out.Save();
            EXPECT_TRUE(out.Stored());
        }
        {
            TOutput out(late, width, Height);
            for (int y = 0; y < Height; ++y)
                put(out, y);
            out.FinishRow(4);
            out.FinishRow(0);
            out.Save();
        }
        EXPECT_EQ(ReadBytes(rows), ReadBytes(whole));
        EXPECT_EQ(ReadBytes(late), ReadBytes(whole));
        EXPECT_EQ(FolderEntries(here).size(), 3u); // no temporary left

        // Rows written and never saved: the previous file stays, no temporary.
        {
            TOutput out(rows, width, Height);
            for (int y = 0; y < Height; ++y) {
                put(out, y);
                out.FinishRow(y);
            }
        }
        EXPECT_EQ(ReadBytes(rows), ReadBytes(whole));
        EXPECT_EQ(FolderEntries(here).size(), 3u);
    }
}

TEST_F(OutputTest, EarlyDestructionLeavesPreviousFileUntouched) {
    const std::string name = Path("frame.bmp");
    WriteText(name, "previous frame");
    {
        TOutput out(name, 2, 2);
        PutAll(out, {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}});
        out.FinishRow(0);
    }
    const std::vector<uint8_t> bytes = ReadBytes(name);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "previous frame");
    EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"frame.bmp"});

    const std::string fresh = Path("fresh.bmp");
    { TOutput out(fresh, 1, 1); }
    EXPECT_FALSE(fs::exists(fresh));
}

TEST_F(OutputTest, CompletedFrameReplacesPreviousFile) {
    const std::string name = Path("frame.bmp");
    WriteText(name, "previous frame, longer than the new one is not");
    TOutput out(name, 1, 1);
    out.PutPixel(0, 0, {0, 0, 0});
    out.Save();
    EXPECT_EQ(ReadBytes(name).size(), 58u);
}

TEST_F(OutputTest, UnwritableFileIsLoggedAndRenderGoesOn) {
    for (const char *frame : {"missing/frame.bmp", "missing/frame.png", "missing/frame.exr"}) {
        SCOPED_TRACE(frame);
        const std::string name = Path(frame);
        for (const bool streamed : {false, true}) {
            TRecordingSinks sinks;
            TOutput out(name, 1, 1);
            out.PutPixel(0, 0, {1, 1, 1});
            if (streamed)
                out.FinishRow(0);
            out.Save();
            EXPECT_EQ(sinks.lines, std::vector<std::string>{"Cannot write " + name +
                                                            ": No such file or directory"});
            EXPECT_FALSE(out.Stored());
        }
    }
}

TEST_F(OutputTest, StoredOnceTheFileHasItsName) {
    struct Case {
        const char *name;
        std::string file;
        bool stored;
    };
    fs::create_directories(folder / "in the way.bmp");
    const Case cases[] = {
        {"written", Path("frame.bmp"), true},
        {"missing folder", Path("missing/frame.bmp"), false},
        {"a folder in the way", Path("in the way.bmp"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TRecordingSinks sinks;
        TOutput out(c.file, 2, 1);
        PutAll(out, {{1, 1, 1}, {1, 1, 1}});
        out.FinishRow(0);
        EXPECT_FALSE(out.Stored());
        out.Save();
        EXPECT_EQ(out.Stored(), c.stored);
        EXPECT_EQ(sinks.lines.size(), c.stored ? 0u : 1u);
    }
}

TEST_F(OutputTest, FitsWhenTheFileSizeFitsThirtyTwoBits) {
    // 54 + row size × height must be at most 2^32 - 1 = 54 + 4294967241.
    struct Case {
        int width, height;
        bool fits;
    };
    const Case cases[] = {
        {1, 1, true},
        {0, 1, false},
        {1, 0, false},
        {-5, -5, false},
        // Row 12 bytes: 12 × 357913936 = 4294967232 fits, one row more does not.
        {4, 357913936, true},
        {4, 357913937, false},
        // One row: 3 × 1431655746 = 4294967238 rounds to 4294967240; one
        // pixel more rounds to 4294967244.
        {1431655746, 1, true},
        {1431655747, 1, false},
        {100000, 100000, false},
        // Width × 3 and row size × height both pass the int range here.
        {2147483647, 2147483647, false},
        {2147483647, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        EXPECT_EQ(TBmpWriter::Fits(c.width, c.height), c.fits);
        EXPECT_EQ(TOutput::Fits(c.width, c.height), c.fits);
    }
}

TEST_F(OutputTest, SizeThatDoesNotFitIsLoggedAndStoresNothing) {
    struct Case {
        int width, height;
    };
    for (const Case c : {Case{0, 3}, Case{2147483647, 2147483647}, Case{100000, 100000}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        TRecordingSinks sinks;
        const std::string name = Path("empty.bmp");
        TOutput out(name, c.width, c.height);
        out.PutPixel(0, 0, {1, 1, 1});
        out.FinishRow(0);
        out.Save();
        EXPECT_FALSE(fs::exists(name));
        EXPECT_FALSE(out.Stored());
        EXPECT_EQ(sinks.lines,
                  std::vector<std::string>{"Cannot write " + name + ": image size out of range"});
    }
}

namespace {
// Writes an image of pseudo-random colours (a fixed sequence, some pinned to
// exactly 0 and 1) to `name` through the writer.
void WriteNoise(const std::string &name, int width, int height) {
    TOutput out(name, width, height);
    uint32_t state = 12345;
    const auto next = [&state] {
        state = state * 1103515245u + 12345u;
        const uint32_t bits = state >> 8;
        if (bits % 17 == 0)
            return 1.0;
        if (bits % 19 == 0)
            return 0.0;
        return (bits & 0xFFFF) / 65536.0;
    };
    std::vector<TVector> colors;
    for (int i = 0; i < width * height; ++i) {
        const double r = next(), g = next(), b = next();
        colors.push_back({r, g, b});
    }
    PutAll(out, colors);
    out.Save();
}
} // namespace

TEST_F(OutputTest, NameDecidesTheFormat) {
    enum class TFormat { Bmp, Png, Exr };
    struct Case {
        const char *name;
        TFormat format;
    };
    const TFormat Bmp = TFormat::Bmp, Png = TFormat::Png, Exr = TFormat::Exr;
    const Case cases[] = {
        {"f.png", Png},     {"f.PNG", Png},     {"f.Png", Png},     {"f.pNg", Png},
        {"f.bmp.png", Png}, {".png", Png},      {"f.bmp", Bmp},     {"f.png.bmp", Bmp},
        {"fpng", Bmp},      {"f.pngx", Bmp},    {"f.png ", Bmp},    {"f_png", Bmp},
        {"f.jpg", Bmp},     {"frame", Bmp},     {"png", Bmp},       {"f.exr", Exr},
        {"f.EXR", Exr},     {"f.eXr", Exr},     {"f.png.exr", Exr}, {".exr", Exr},
        {"f.exr.png", Png}, {"f.exr.bmp", Bmp}, {"fexr", Bmp},      {"f.exr ", Bmp},
        {"f.exrs", Bmp},    {"exr", Bmp},
    };
    const uint8_t pngSignature[] = {0x89, 'P', 'N', 'G'};
    const uint8_t exrMagic[] = {0x76, 0x2F, 0x31, 0x01};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = Path(c.name);
        {
            TOutput out(name, 1, 1);
            out.PutPixel(0, 0, {1.0, 0.5, 0.0});
            out.Save();
        }
        const std::vector<uint8_t> file = ReadBytes(name);
        ASSERT_GE(file.size(), 4u);
        switch (c.format) {
        case TFormat::Png:
            EXPECT_TRUE(std::equal(pngSignature, pngSignature + 4, file.begin()));
            break;
        case TFormat::Exr:
            EXPECT_TRUE(std::equal(exrMagic, exrMagic + 4, file.begin()));
            break;
        case TFormat::Bmp:
            EXPECT_EQ(file.size(), 58u);
            EXPECT_EQ(file[0], 'B');
            EXPECT_EQ(file[1], 'M');
            break;
        }
        fs::remove(name);
    }
    EXPECT_TRUE(FolderEntries(folder).empty()); // no temporary left
}

TEST_F(OutputTest, PngHoldsThePixelsOfTheBmp) {
    // 101 × 67: rows with padding in the BMP, and noise that takes the PNG
    // over several data chunks.
    constexpr int Width = 101, Height = 67;
    TRecordingSinks sinks;
    WriteNoise(Path("noise.bmp"), Width, Height);
    WriteNoise(Path("noise.png"), Width, Height);
    WriteNoise(Path("again.PNG"), Width, Height);
    EXPECT_TRUE(sinks.lines.empty());

    const std::vector<uint8_t> png = ReadBytes(Path("noise.png"));
    const TDecodedPng decoded = DecodePng(png);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_TRUE(decoded.plainRgb);
    EXPECT_EQ(decoded.width, Width);
    EXPECT_EQ(decoded.height, Height);
    const std::vector<uint8_t> bmp = ReadBytes(Path("noise.bmp"));
    ASSERT_EQ(bmp.size(), 54u + 304u * Height);
    const std::vector<uint8_t> want = BmpAsRgb(bmp, Width, Height);
    ASSERT_EQ(decoded.rgb.size(), want.size());
    for (size_t i = 0; i < want.size(); i += 3) {
        SCOPED_TRACE("pixel " + std::to_string(i / 3 % Width) + "," +
                     std::to_string(i / 3 / Width));
        ASSERT_EQ(std::vector<uint8_t>(decoded.rgb.begin() + i, decoded.rgb.begin() + i + 3),
                  std::vector<uint8_t>(want.begin() + i, want.begin() + i + 3));
    }

    // Header, data, end and nothing else: no time or other chunk that could
    // make two renders of one frame differ.
    const std::vector<std::string> chunks = PngChunkTypes(png);
    ASSERT_GE(chunks.size(), 4u);
    EXPECT_EQ(chunks.front(), "IHDR");
    EXPECT_EQ(chunks.back(), "IEND");
    for (size_t i = 1; i + 1 < chunks.size(); ++i)
        EXPECT_EQ(chunks[i], "IDAT") << i;
    EXPECT_EQ(ReadBytes(Path("again.PNG")), png);
}

TEST(PngEncoder, ReportsWhatLibpngRefuses) {
    // An image of no pixels is the one refusal the frame's own size check
    // keeps from it; the encoder still ends in order with libpng's reason.
    std::vector<uint8_t> file = {1, 2, 3};
    std::string error;
    EXPECT_FALSE(EncodePng(TFrameImage(0, 1), file, error));
    EXPECT_TRUE(file.empty());
    EXPECT_NE(error.find("IHDR"), std::string::npos) << error; // libpng's own words
}
