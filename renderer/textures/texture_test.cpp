#include "renderer/textures/texture.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include "renderer/base/recording_sinks.h"
#include "renderer/textures/texture_file.h"
#include "renderer/textures/texture_test_bmp.h"

namespace {

const TVector Black{};

// A loaded coded image (pixel (x, y) is red x, green y) kept for one test.
class TCodedTexture {
  public:
    TCodedTexture(int width, int height) : file(EncodeBmp(CodedImage(width, height))) {
        TRecordingSinks sinks;
        image = std::make_unique<TextureFile>(file.path);
    }
    TTempFile file;
    std::unique_ptr<TextureFile> image;
};

// The colour the coded image has at (x, y).
TVector Pixel(int x, int y) {
    return Rgb(x, y, 0);
}

struct TMappingCase {
    const char *name;
    TVector point;
    int column, row;
};

TEST(TSphericTexture, PixelChoices) {
    const TCodedTexture coded(8, 4);
    ASSERT_FALSE(coded.image->Failed());
    const TVector center{1, 2, 3};
    const TSphericTexture once(center, 1, 1, coded.image.get());
    const TMappingCase cases[] = {
        // +z pole: θ = 0, the bottom row; arccos(0) = π/2 is a quarter turn.
        {"+z pole", {1, 2, 4}, 2, 0},
        // -z pole: row H wraps to 0.
        {"-z pole", {1, 2, 2}, 2, 0},
        {"equator +x", {2, 2, 3}, 0, 2},
        {"equator +y", {1, 3, 3}, 2, 2},
        {"equator -x", {0, 2, 3}, 4, 2},
        {"equator -y", {1, 1, 3}, 6, 2},
        // Off the equator the column comes from arccos(nx): (1, 1, 1) has
        // nx = 0.577, arccos 0.9553, column 8 × 0.9553 / 2π = 1.216.
        {"(1, 1, 1) from the centre", {2, 3, 4}, 1, 1},
    };
    for (const TMappingCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(once.ColorAt(c.point), Pixel(c.column, c.row));
    }
}

// Each rounding to float can move a pixel by one: these points sit just
// below a pixel boundary in double and reach it only through the float.
TEST(TSphericTexture, FloatRoundingsChooseThePixel) {
    const TCodedTexture coded(8, 4);
    const TSphericTexture mapping({0, 0, 0}, 1, 1, coded.image.get());
    const TMappingCase cases[] = {
        // θ just under π/4: row 0.99999998 in double, 1 once rounded to float.
        {"row rounded to float", {1, 0, 1.00000003}, 1, 1},
        // arccos(nx) just under 3π/4; held in float it reaches 3π/4.
        {"azimuth held in float", {-1, 1.0000002, 0}, 3, 2},
        // 2π − φ just under 7π/4 in double; the float rounds it up.
        {"mirrored azimuth rounded to float", {1, -1.0000005, 0}, 7, 2},
        // Column 6.99999999 in double, 7 once rounded to float.
        {"column rounded to float", {1, -1.00000001, 0}, 7, 2},
    };
    for (const TMappingCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mapping.ColorAt(c.point), Pixel(c.column, c.row));
    }
}

TEST(TSphericTexture, RepeatCounts) {
    const TCodedTexture coded(8, 4);
    const TVector center{1, 2, 3};
    const TSphericTexture twiceAround(center, 2, 1, coded.image.get());
    EXPECT_EQ(twiceAround.ColorAt({2, 2, 3}), Pixel(0, 2));
    EXPECT_EQ(twiceAround.ColorAt({1, 3, 3}), Pixel(4, 2));
    EXPECT_EQ(twiceAround.ColorAt({0, 2, 3}), Pixel(0, 2));
    EXPECT_EQ(twiceAround.ColorAt({1, 1, 3}), Pixel(4, 2));
    const TSphericTexture twicePoleToPole(center, 1, 2, coded.image.get());
    EXPECT_EQ(twicePoleToPole.ColorAt({2, 2, 3}), Pixel(0, 0));
    EXPECT_EQ(twicePoleToPole.ColorAt({2, 3, 4}), Pixel(1, 2));

    // Counts of 0 or below are stored as 1 and map like 1.
    const TSphericTexture once(center, 1, 1, coded.image.get());
    for (int count : {0, -3}) {
        SCOPED_TRACE(count);
        const TSphericTexture mapping(center, count, count, coded.image.get());
        EXPECT_EQ(mapping.repeatU, 1);
        EXPECT_EQ(mapping.repeatV, 1);
        for (const TVector &p :
             {TVector{2, 2, 3}, TVector{1, 1, 3}, TVector{2, 3, 4}, TVector{0, 1, 2}})
            EXPECT_EQ(mapping.ColorAt(p), once.ColorAt(p));
    }
}

TEST(TSphericTexture, PointAtTheCentreIsBlack) {
    const TCodedTexture coded(8, 4);
    const TSphericTexture mapping({1, 2, 3}, 1, 1, coded.image.get());
    EXPECT_EQ(mapping.ColorAt({1, 2, 3}), Black);
}

TEST(TParallelTexture, PixelChoices) {
    const TCodedTexture coded(100, 100);
    ASSERT_FALSE(coded.image->Failed());
    const TParallelTexture mapping({10, 0, 0}, {0, 10, 0}, coded.image.get());
    const TMappingCase cases[] = {
        {"(0.25, 0.5, 7)", {0.25, 0.5, 7}, 2, 5},
        // Mirrored across the axes: -2.5 truncates to -2, folded to 2.
        {"(-0.25, -0.5, 7)", {-0.25, -0.5, 7}, 2, 5},
        // Truncation sends -1..1 to 0: column and row 0 are twice as wide.
        {"just either side of 0", {-0.09, 0.09, 0}, 0, 0},
        {"beyond the image", {12.34, 25.5, 0}, 23, 55},
        // -123 keeps its sign in the remainder (-23) before folding.
        {"beyond the image, negative", {-12.34, -25.5, 0}, 23, 55},
        {"exactly one image across", {10, -10, 0}, 0, 0},
    };
    for (const TMappingCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mapping.ColorAt(c.point), Pixel(c.column, c.row));
    }

    // Slanted axes: only the dot product counts.
    const TParallelTexture slanted({3, 4, 0}, {0, 1, 1}, coded.image.get());
    EXPECT_EQ(slanted.ColorAt({1, 1, 5}), Pixel(7, 6));
}

TEST(TParallelTexture, OutOfRangePositions) {
    const TCodedTexture coded(100, 100);
    // 1e12 is far beyond the int range; it wraps like any whole number.
    const TParallelTexture far({1, 0, 0}, {0, 1, 0}, coded.image.get());
    EXPECT_EQ(far.ColorAt({1e12 + 37, -1e12 - 42, 0}), Pixel(37, 42));
    EXPECT_EQ(far.ColorAt({std::numeric_limits<double>::infinity(), 0, 0}), Black);
    EXPECT_EQ(far.ColorAt({std::numeric_limits<double>::quiet_NaN(), 0, 0}), Black);
}

TEST(Texture, MappingsOverAFailedImageAreBlack) {
    TRecordingSinks sinks;
    const TextureFile missing(::testing::TempDir() + "zym3d_no_such_texture.bmp");
    ASSERT_TRUE(missing.Failed());
    const TSphericTexture spheric({0, 0, 0}, 1, 1, &missing);
    const TParallelTexture parallel({10, 0, 0}, {0, 10, 0}, &missing);
    for (const TVector &p : {TVector{0, 0, 1}, TVector{0.25, 0.5, 7}, TVector{-3, 2, 1}}) {
        EXPECT_EQ(spheric.ColorAt(p), Black);
        EXPECT_EQ(parallel.ColorAt(p), Black);
    }
}

} // namespace
