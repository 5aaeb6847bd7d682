/*
 * Checks the OpenEXR output from the stored means to the bytes on disk. Most tests fill a TOutput
 * through PutPixel, may hand rows over with FinishRow, call Save, and then read the result back as
 * raw bytes or through OpenEXR's own reader. Pixel values are compared as float bits, so NaN and
 * infinities count too. Each file test works in a scratch folder and lists it afterwards, which
 * shows a leftover temporary as an extra entry.
 */
#include "renderer/render/exr_writer.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/test_folder.h"
#include "renderer/base/recording_sinks.h"
#include "renderer/render/exr_test_support.h"
#include "renderer/render/frame_image.h"
#include "renderer/render/output.h"

namespace fs = std::filesystem;

namespace {
class ExrWriterTest : public ::testing::Test {
  protected:
    std::string Path(const std::string &name) const { return (scratch.path / name).string(); }
    // The directory iterator gives names in no specified order, so the tests compare the list only
    // when at most one name is expected, and otherwise just its size.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(scratch.path))
            names.push_back(e.path().filename().string());
        return names;
    }
    const TScratchFolder scratch{"zym3d_exr"};
};

// The colour the tracer hands on beside a mean: the mean clamped to 0..1.
TVector Clamped(const TVector &mean) {
    // The negated comparison also sends NaN to 0, since NaN >= 0.0 is false; with c < 0.0 a NaN
    // would pass through. So -0.2 and NaN give 0, and 1.7 gives 1.
    const auto clamp = [](double c) { return !(c >= 0.0) ? 0.0 : c > 1.0 ? 1.0 : c; };
    return {clamp(mean.x), clamp(mean.y), clamp(mean.z)};
}

// Stores `means` as the frame's pixels in reading order (rows from the top).
void PutMeans(TOutput &out, const std::vector<TVector> &means) {
    const int width = out.Image().Width();
    // At width 3, index 4 lands on x = 4 % 3 = 1, y = 4 / 3 = 1.
    for (size_t i = 0; i < means.size(); ++i)
        out.PutPixel(static_cast<int>(i) % width, static_cast<int>(i) / width, Clamped(means[i]),
                     means[i]);
}

// Means of pseudo-random colours from a fixed sequence, a few of them above 1.
std::vector<TVector> NoiseMeans(int pixels) {
    uint32_t state = 777;
    const auto next = [&state] {
        state = state * 1103515245u + 12345u;
        // The shift binds before the mask, so this takes bits 8 to 23 of a state that wraps at 32
        // bits. The largest result is 65535 / 16384, just under 4, and every result is a multiple
        // of 1/16384 that a float holds exactly.
        return (state >> 8 & 0xFFFF) / 16384.0; // 0 to 4
    };
    std::vector<TVector> means;
    for (int i = 0; i < pixels; ++i) {
        // Declarators are evaluated left to right, so the three draws have the same order with
        // every compiler.
        const double r = next(), g = next(), b = next();
        means.push_back({r, g, b});
    }
    return means;
}

const uint8_t ExrMagic[] = {0x76, 0x2F, 0x31, 0x01};
} // namespace

TEST(FrameImage, KeepsMeansOnlyWhenAskedEachAsTheNearestFloat) {
    TFrameImage bytesOnly(2, 1);
    EXPECT_FALSE(bytesOnly.KeepsMeans());
    EXPECT_EQ(bytesOnly.MeanRow(0), nullptr);
    bytesOnly.SetMean(1, 0, {0.5, 0.5, 0.5}); // nothing to store it in

    TFrameImage image(2, 2, true);
    ASSERT_TRUE(image.KeepsMeans());
    image.SetMean(1, 0, {0.1, 1.7, -0.2});
    image.SetMean(0, 1, {1e300, -1e300, std::nan("")});
    image.SetMean(1, 1, {1.0 / 3.0, 1e-50, 65504.0});
    const float *top = image.MeanRow(0);
    const float *bottom = image.MeanRow(1);
    // Two pixels of three floats make a row, with no padding between rows. TExrWriter::Open relies
    // on this: it gives the library only row 0's address and a fixed stride.
    ASSERT_EQ(bottom, top + 6);
    const std::vector<float> row0(top, top + 6);
    EXPECT_EQ(row0, (std::vector<float>{0, 0, 0, 0.1f, 1.7f, -0.2f})); // (0, 0) never set: 0
    // Beyond the float range: infinities of the mean's sign; NaN stays NaN.
    EXPECT_EQ(bottom[0], std::numeric_limits<float>::infinity());
    EXPECT_EQ(bottom[1], -std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(bottom[2]));
    EXPECT_EQ(bottom[3], 1.0f / 3.0f);
    EXPECT_EQ(bottom[4], 0.0f); // below the smallest float
    EXPECT_EQ(bottom[5], 65504.0f);
    // The bytes are apart from the means.
    for (int row = 0; row < 2; ++row)
        for (size_t i = 0; i < image.RowBytes(); ++i)
            EXPECT_EQ(image.Row(row)[i], 0);
}

TEST_F(ExrWriterTest, HoldsEachMeanAsTheNearestFloatUnderAFixedHeader) {
    const std::vector<TVector> means = {
        {0.1, 0.5, 0.0},    {1.7, 2.5, 100.25},          {-0.2, -3.0, 0.999},
        {1e300, -1e300, 1}, {std::nan(""), 0.25, 1e-50}, {1.0 / 3.0, 2.0 / 3.0, 65504.1},
    };
    const std::string name = Path("frame.exr");
    // Declared before the output, so it is still there when the output is destroyed.
    TRecordingSinks sinks;
    {
        TOutput out(name, 3, 2);
        PutMeans(out, means);
        out.Save();
        EXPECT_TRUE(out.Stored());
    }
    EXPECT_TRUE(sinks.lines.empty());
    const std::vector<uint8_t> file = ReadBytes(name);
    // Stops the test here if the file is shorter, as std::equal would read past its end.
    ASSERT_GE(file.size(), 4u);
    EXPECT_TRUE(std::equal(ExrMagic, ExrMagic + 4, file.begin()));

    const TReadExr read = ReadExr(name);
    ASSERT_TRUE(read.ok) << read.error;
    // Only the attributes every file must have: no time, no name of a program.
    EXPECT_EQ(read.attributes,
              (std::vector<std::string>{"channels", "compression", "dataWindow", "displayWindow",
                                        "lineOrder", "pixelAspectRatio", "screenWindowCenter",
                                        "screenWindowWidth"}));
    // The library keeps channels sorted by name, so B comes first although the writer inserts R
    // first.
    EXPECT_EQ(read.channels, (std::vector<std::string>{"B 2", "G 2", "R 2"})); // FLOAT
    EXPECT_EQ(read.compression, Imf::ZIP_COMPRESSION);
    EXPECT_EQ(read.lineOrder, Imf::INCREASING_Y);
    // The windows' maxima are inclusive: 3 × 2 pixels end at (2, 1).
    EXPECT_EQ(std::vector<int>({read.dataMinX, read.dataMinY, read.dataMaxX, read.dataMaxY}),
              std::vector<int>({0, 0, 2, 1}));
    EXPECT_EQ(
        std::vector<int>({read.displayMinX, read.displayMinY, read.displayMaxX, read.displayMaxY}),
        std::vector<int>({0, 0, 2, 1}));
    EXPECT_EQ(Bits(read.rgb), StoredMeanBits(means));
    // Read as values: above 1 and below 0 as they were; past the float
    // range, infinities.
    EXPECT_EQ(read.rgb[4], 2.5f);
    // Index 5 is pixel 1's blue; index 9 is pixel 3's red, the first value of the second row.
    EXPECT_EQ(read.rgb[5], 100.25f);
    EXPECT_EQ(read.rgb[7], -3.0f);
    EXPECT_EQ(read.rgb[9], std::numeric_limits<float>::infinity());
    EXPECT_EQ(read.rgb[10], -std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(read.rgb[12]));
    EXPECT_EQ(Entries(), std::vector<std::string>{"frame.exr"}); // no temporary left
}

TEST_F(ExrWriterTest, RowsHandedOverInAnyOrderGiveTheSameBytes) {
    // 9 × 40: two whole groups of 16 lines and a short one.
    constexpr int Width = 9, Height = 40;
    const std::vector<TVector> means = NoiseMeans(Width * Height);
    std::vector<int> reversed, shuffled;
    for (int y = Height - 1; y >= 0; --y)
        reversed.push_back(y);
    // Gives 0, 17, 34, 11 and so on, each row once.
    for (int i = 0; i < Height; ++i)
        shuffled.push_back(i * 17 % Height); // 17 and 40 share no factor
    struct Case {
        const char *name;
        std::vector<int> finished; // rows handed over before Save, in order
    };
    // In the last case row 5 waits until row 4 arrives, and then both go out together. The
    // repeated 1 and 4 are ignored through rowTaken, and rows 20 and 39 wait for Finish to supply
    // the gaps. From the bottom, nothing goes out before row 0, which releases all 40.
    const Case cases[] = {
        {"all at Save", {}},
        {"from the top",
         {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
          20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39}},
        {"from the bottom", reversed},
        {"shuffled", shuffled},
        {"some, twice, the rest at Save", {5, 0, 1, 1, 2, 3, 4, 4, 20, 39}},
    };
    const std::string reference = Path("reference.exr");
    {
        TOutput out(reference, Width, Height);
        PutMeans(out, means);
        out.Save();
    }
    const std::vector<uint8_t> bytes = ReadBytes(reference);
    const TReadExr read = ReadExr(reference);
    ASSERT_TRUE(read.ok) << read.error;
    // The reference is checked by value first, so equal bytes below also mean correct pixels.
    EXPECT_EQ(Bits(read.rgb), StoredMeanBits(means));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = Path("rows.exr");
        {
            TOutput out(name, Width, Height);
            // All means are in before any row is handed over, because the library may read a row's
            // floats as soon as it is taken.
            PutMeans(out, means);
            for (const int y : c.finished)
                out.FinishRow(y);
            out.Save();
            EXPECT_TRUE(out.Stored());
        }
        // Compared inside EXPECT_TRUE so that a mismatch does not print both files' bytes.
        EXPECT_TRUE(ReadBytes(name) == bytes);
        EXPECT_EQ(Entries().size(), 2u); // no temporary left
        fs::remove(name);
    }
}

TEST_F(ExrWriterTest, FrameNotSavedLeavesThePreviousFile) {
    const std::string name = Path("frame.exr");
    WriteText(name, "the previous frame");
    for (const bool allRows : {false, true}) {
        SCOPED_TRACE(allRows ? "every row handed over" : "one row handed over");
        // Destroyed at the end of each pass without Save, so the writer's Finish, where the
        // temporary is committed, is not asked for. Even with all 20 rows taken the target must
        // keep its old text.
        TOutput out(name, 4, 20);
        PutMeans(out, NoiseMeans(80));
        for (int y = 0; y < (allRows ? 20 : 1); ++y)
            out.FinishRow(y);
    }
    EXPECT_EQ(ReadText(name), "the previous frame");
    EXPECT_EQ(Entries(), std::vector<std::string>{"frame.exr"});
}

TEST_F(ExrWriterTest, RowTooWideIsLoggedAndStoresNothing) {
    struct Case {
        int width;
        const char *problem;
    };
    const Case cases[] = {
        {1, ""},
        {TExrWriter::MaxWidth, ""},
        {TExrWriter::MaxWidth + 1, "image too wide for an EXR file"},
        {1431655746, "image too wide for an EXR file"}, // the widest a BMP file takes
    };
    // Constructing a writer only keeps the name; the temporary is created with the first row or at
    // Finish, so this one leaves the folder empty.
    const TExrWriter writer(Path("never.exr"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(writer.SizeProblem(c.width, 1), c.problem);
    }
    // 2^30 / 192 rounded down: 5592405 × 192 is 1073741760, 64 bytes below 1 GiB, and one more
    // pixel would pass it.
    EXPECT_EQ(TExrWriter::MaxWidth, 5592405);

    TRecordingSinks sinks;
    const std::string name = Path("wide.exr");
    TOutput out(name, TExrWriter::MaxWidth + 1, 1);
    // The calls must stay harmless on a frame that was refused and has no pixels.
    out.PutPixel(0, 0, {1, 1, 1});
    out.FinishRow(0);
    out.Save();
    EXPECT_FALSE(out.Stored());
    EXPECT_EQ(out.Image().Width(), 0); // no pixel kept
    // Exactly one line is expected, however many calls follow the refusal.
    EXPECT_EQ(sinks.lines, std::vector<std::string>{"Cannot write " + name +
                                                    ": image too wide for an EXR file"});
    EXPECT_TRUE(Entries().empty());
}
