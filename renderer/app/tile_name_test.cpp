/*
 * Checks that a tile name can be built and read back without loss, and that both readers refuse
 * malformed text and leave their output unchanged. Each test walks a list of cases and tags
 * failures with the case's text, so a bad row can be told from the others.
 */
#include "renderer/app/tile_name.h"

#include <gtest/gtest.h>

#include <string>

TEST(TileName, RegionAndFrameSizeGoBeforeTheExtension) {
    struct Case {
        const char *frame;
        TFrameRegion region;
        int width, height;
        const char *tile;
    };
    const Case cases[] = {
        {"frame007.png", {0, 0, 320, 240}, 640, 480, "frame007.tile-0,0,320,240-of-640x480.png"},
        {"out/a.b/f12.BMP", {5, 7, 6, 8}, 10, 9, "out/a.b/f12.tile-5,7,6,8-of-10x9.BMP"},
        // No extension, or a dot only at the start or in the folder part.
        {"frame", {1, 2, 3, 4}, 5, 6, "frame.tile-1,2,3,4-of-5x6"},
        {".hidden", {0, 0, 1, 1}, 1, 1, ".hidden.tile-0,0,1,1-of-1x1"},
        {"a.d/frame", {0, 0, 1, 1}, 2, 2, "a.d/frame.tile-0,0,1,1-of-2x2"},
        {"frame.007", {0, 0, 1, 1}, 2, 2, "frame.tile-0,0,1,1-of-2x2.007"},
    };
    // Both directions must agree: for "frame.007" the last dot starts the extension, so the mark
    // goes before ".007", and reading joins the two halves again.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frame);
        EXPECT_EQ(TileName(c.frame, c.region, c.width, c.height), c.tile);
        TTileName parsed;
        ASSERT_TRUE(ParseTileName(c.tile, parsed));
        EXPECT_EQ(parsed.frame, c.frame);
        EXPECT_EQ(parsed.region, c.region);
        EXPECT_EQ(parsed.width, c.width);
        EXPECT_EQ(parsed.height, c.height);
    }
}

TEST(TileName, NamesNotMadeByTheRuleAreNoTiles) {
    // "01" reads as 1 and is refused only because the name rebuilt from the parts has "1" there.
    // "2x2x3" fails earlier: the last side takes all the remaining text, "2x3", which is not
    // digits only.
    for (const char *name : {
             "frame007.png",
             "frame007.tile-0,0,1,1.png",           // no frame size
             "frame007.tile-0,0,1-of-2x2.png",      // three numbers
             "frame007.tile-0,0,1,1-of-2x2x3.png",  // three sides
             "frame007.tile-0,0,01,1-of-2x2.png",   // a leading zero
             "frame007.tile--1,0,1,1-of-2x2.png",   // a sign
             "frame007.tile-0,0,1,1-of-2x2b.png",   // text after the size
             "tiles.tile-0,0,1,1-of-2x2/frame.png", // in the folder part
         }) {
        SCOPED_TRACE(name);
        TTileName parsed;
        // Neither the default 0 nor a width used in the names, so an early write would show.
        parsed.width = 42;
        EXPECT_FALSE(ParseTileName(name, parsed));
        EXPECT_EQ(parsed.width, 42);
    }
}

TEST(TileName, RegionTextIsFourWholeNumbers) {
    struct Case {
        const char *text;
        bool ok;
        TFrameRegion region;
    };
    // "1,2,3," fails on its empty fourth field; 9999999999 passes the digits check and must be
    // refused for not fitting an int.
    const Case cases[] = {
        {"0,0,640,480", true, {0, 0, 640, 480}},
        {"10,20,10,5", true, {10, 20, 10, 5}}, // read as it stands: empty
        {"1,2,3", false, {}},
        {"1,2,3,4,5", false, {}},
        {"1,2,3,", false, {}},
        {"-1,0,3,4", false, {}},
        {"+1,0,3,4", false, {}},
        {"1, 2,3,4", false, {}},
        {"1;2;3;4", false, {}},
        {"0,0,0x10,4", false, {}},
        {"0,0,9999999999,4", false, {}},
        {"", false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const TFrameRegion untouched{9, 9, 9, 9};
        TFrameRegion region = untouched;
        EXPECT_EQ(ParseRegionText(c.text, region), c.ok);
        EXPECT_EQ(region, c.ok ? c.region : untouched);
    }
    EXPECT_EQ(RegionText({3, 5, 29, 6}), "3,5,29,6");
}
