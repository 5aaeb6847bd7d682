/*
 * Tests JoinTiles on real files in a scratch folder. WriteRegion stores a whole frame or a single
 * tile through TOutput, with colours computed from the frame's coordinates, so joined tiles can be
 * compared byte for byte with a frame written in one go. The second test passes sets of tiles that
 * cannot be joined and compares each message in full, so a message changed in the joiner must be
 * changed here too.
 */
#include "renderer/app/tile_join.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/test_folder.h"
#include "renderer/app/tile_name.h"
#include "renderer/base/recording_sinks.h"
#include "renderer/render/output.h"

namespace fs = std::filesystem;

namespace {

// The splits, regions and expected messages below are written out for 7x5 and must follow a change
// of size.
constexpr int Width = 7, Height = 5;

// A colour for every pixel of the frame, of every byte value now and then.
TVector ColorAt(int x, int y) {
    // The product wraps modulo 2^32, as unsigned arithmetic does, and its upper three bytes become
    // the colour. Pixel 1, 0 gives 0x9E3779B1, hence 121/255, 55/255 and 158/255; pixel 0, 0 is
    // black.
    const uint32_t n = static_cast<uint32_t>(y * Width + x) * 2654435761u;
    return {(n >> 8 & 0xFF) / 255.0, (n >> 16 & 0xFF) / 255.0, (n >> 24) / 255.0};
}

// Writes `region` of the frame to `name` (the whole frame when the region
// is), as the tracer stores its pixels.
void WriteRegion(const std::string &name, const TFrameRegion &region) {
    TRecordingSinks quiet;
    TOutput out(name, region);
    for (int y = region.top; y < region.bottom; ++y)
        for (int x = region.left; x < region.right; ++x) {
            // Taken at the frame's x and y, not the tile's, so a pixel has the same colour in its
            // tile and in the whole frame. The means made from it run from -1 to 3.
            const TVector color = ColorAt(x, y);
            // Means beyond 0..1, for an EXR file.
            out.PutPixel(x, y, color, 4.0 * color - TVector{1, 1, 1});
        }
    out.Save();
    // A failed ASSERT_TRUE leaves only this function, which must return void for it; the calling
    // test goes on.
    ASSERT_TRUE(out.Stored());
}

class TileJoinTest : public ::testing::Test {
  protected:
    std::string Path(const std::string &name) const { return (scratch.path / name).string(); }
    // Writes the tile of `region` of frame `frame` (in the scratch folder)
    // and returns its name.
    std::string Tile(const std::string &frame, const TFrameRegion &region) {
        const std::string name = TileName(Path(frame), region, Width, Height);
        WriteRegion(name, region);
        return name;
    }
    const TScratchFolder scratch;
};

} // namespace

// The first split's areas, 6 + 4 + 1 + 3 + 21, add up to the frame's 35 pixels.
TEST_F(TileJoinTest, TilesJoinIntoTheWholeFramesBytes) {
    // Rows split at odd columns, a 1x1 tile, tiles of one row; and one tile
    // that is the whole frame.
    const std::vector<std::vector<TFrameRegion>> splits = {
        {{0, 0, 3, 2}, {3, 0, 7, 1}, {3, 1, 4, 2}, {4, 1, 7, 2}, {0, 2, 7, 5}},
        {{0, 0, 7, 5}},
    };
    for (const char *frame : {"frame.bmp", "frame.png", "frame.exr"}) {
        WriteRegion(Path(frame), TFrameRegion::Whole(Width, Height));
        for (const auto &split : splits) {
            SCOPED_TRACE(testing::Message() << frame << ", " << split.size() << " tiles");
            std::vector<std::string> tiles;
            // Given in any order.
            for (auto region = split.rbegin(); region != split.rend(); ++region)
                tiles.push_back(Tile(frame, *region));
            // The extension chooses the writer, so it must be the frame's for the bytes to match.
            // The second split writes over the file joined from the first.
            const std::string joined =
                Path(std::string("joined") + fs::path(frame).extension().string());
            std::string error;
            ASSERT_TRUE(JoinTiles(joined, tiles, error)) << error;
            EXPECT_TRUE(ReadBytes(joined) == ReadBytes(Path(frame)));
            for (const std::string &tile : tiles)
                fs::remove(tile);
        }
    }
    // PNG tiles into a BMP frame: the pixels are the same.
    WriteRegion(Path("frame.bmp"), TFrameRegion::Whole(Width, Height));
    std::string error;
    // Tiles' frame names are compared only with each other, so the output may differ from them in
    // name and extension.
    ASSERT_TRUE(JoinTiles(Path("other.bmp"),
                          {Tile("frame.png", {0, 0, 7, 3}), Tile("frame.png", {0, 3, 7, 5})},
                          error))
        << error;
    EXPECT_TRUE(ReadBytes(Path("other.bmp")) == ReadBytes(Path("frame.bmp")));
}

TEST_F(TileJoinTest, TilesThatDoNotMakeTheFrameAreRefusedAndNothingIsWritten) {
    const std::string left = Tile("frame.bmp", {0, 0, 4, 5});
    const std::string right = Tile("frame.bmp", {4, 0, 7, 5});
    const std::string wide = Tile("frame.bmp", {3, 0, 7, 5});
    const std::string top = Tile("frame.bmp", {4, 0, 7, 4});
    const std::string otherFrame = Tile("frame2.bmp", {4, 0, 7, 5});
    // A tile of a 7x6 frame, and one whose file is not the size its name
    // gives (the right tile's name on three rows of four).
    const std::string taller = TileName(Path("frame.bmp"), {4, 0, 7, 5}, Width, Height + 1);
    WriteRegion(taller, {4, 0, 7, 5});
    const std::string misnamed = Path("misnamed.bmp");
    WriteRegion(misnamed, {4, 0, 7, 4});
    // No file is written for this name, nor for `huge` and `missing`. The first two are refused by
    // name; `missing` covers all 35 pixels by its name, so the join gets as far as opening it.
    const std::string outside = TileName(Path("frame.bmp"), {4, 0, 8, 5}, Width, Height);
    const std::string huge = TileName(Path("frame.bmp"), {0, 0, 1, 1}, 100000, 100000);
    const std::string missing = TileName(Path("gone.bmp"), {0, 0, 7, 5}, Width, Height);
    const std::string exrTile = Tile("frame.exr", {0, 0, 7, 5});
    const std::string joined = Path("joined.bmp");

    struct Case {
        const char *what;
        std::string output;
        std::vector<std::string> tiles;
        std::string error;
    };
    // In the second case `left` and `top` cover 20 + 12 of 35 pixels: rows 0 to 3 are full, and
    // row 4 stops at column 4.
    const Case cases[] = {
        {"a gap", joined, {left}, "no tile covers pixel 4, 0 of the 7*5 frame"},
        {"a gap at the bottom", joined, {left, top}, "no tile covers pixel 4, 4 of the 7*5 frame"},
        {"an overlap",
         joined,
         {left, wide},
         "tiles " + left + " and " + wide + " both cover pixel 3, 0"},
        {"a tile twice", joined, {left, right, left}, "tile " + left + " is named twice"},
        {"another frame",
         joined,
         {left, otherFrame},
         "tiles " + left + " and " + otherFrame +
             " are of different frames, frame.bmp and frame2.bmp"},
        {"another frame size",
         joined,
         {left, taller},
         "tiles " + left + " and " + taller + " are of frames of different sizes, 7x5 and 7x6"},
        {"a file of another size",
         joined,
         {left, right},
         "tile " + right + " is 3*4 pixels, not 3*5"},
        {"outside the frame",
         joined,
         {left, outside},
         "tile " + outside + " lies outside its 7*5 frame"},
        {"a frame too large",
         joined,
         {huge},
         "tile " + huge + " names a frame of 100000*100000 pixels, which no frame file holds"},
        {"a file that is not there", joined, {missing}, "tile " + missing + " cannot be opened"},
        {"EXR tiles into a PNG frame",
         joined,
         {exrTile},
         "tile " + exrTile + " holds linear colour (an EXR file): it joins only into a frame " +
             "named .exr, not " + joined},
        {"BMP tiles into an EXR frame",
         Path("joined.exr"),
         {left, right},
         "tile " + left + " holds bytes (a BMP or PNG file), not the linear colour of the EXR " +
             "frame " + Path("joined.exr")},
        {"not a tile's name",
         joined,
         {left, Path("frame.bmp")},
         Path("frame.bmp") + " is not named as a tile: FRAME.tile-X0,Y0,X1,Y1-of-WxH.EXT"},
        {"the output named as a tile",
         right,
         {left},
         "the joined frame's name " + right +
             " is a tile's; name the frame's file first: --join OUT TILE..."},
    };
    // From here the file behind `right` holds 3x4 pixels under a name that says 3x5. Only the case
    // of a file of another size reads it; the join into an EXR frame already stops at `left`.
    fs::copy_file(misnamed, right, fs::copy_options::overwrite_existing);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        EXPECT_FALSE(JoinTiles(c.output, c.tiles, error));
        EXPECT_EQ(error, c.error);
        // A file left here by one case would fail this check in the later ones too.
        EXPECT_FALSE(fs::exists(joined));
    }
    // A file that cannot be written is told with its reason.
    WriteRegion(right, {4, 0, 7, 5});
    std::string error;
    // `right` has its five rows again, so both tiles can be read and the join gets as far as
    // writing.
    EXPECT_FALSE(JoinTiles(Path("no/such/folder.bmp"), {left, right}, error));
    // rfind from position 0 matches only at the start, which leaves the wording of the reason
    // open.
    EXPECT_EQ(error.rfind("cannot write " + Path("no/such/folder.bmp") + ": ", 0), 0u) << error;
}
