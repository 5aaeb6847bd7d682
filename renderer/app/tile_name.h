#pragma once
// Tiles: files holding one region of a frame (--region), and the rule that
// names them. A tile's name is its frame's name with
// ".tile-X0,Y0,X1,Y1-of-WxH" put before the extension (the last dot of the
// file's own name and what follows it; at the end when the file's name has
// no dot after its first character): the region in the frame's pixel
// coordinates (X1 and Y1 the first column and row past it) and the frame's
// size. Frame "frame007.png" of 640 × 480 pixels, region 0,0,320,240, gives
// tile "frame007.tile-0,0,320,240-of-640x480.png". The extension stays
// last, so a tile is written in its frame's format.
//
// The name carries everything a join needs: a tile copied off a farm's node
// keeps it with no file beside it to lose, the tiles of one frame never
// overwrite each other or the frame, one pattern picks them all
// ("frame007.tile-*"), and the frame's size shows a strip no tile covers
// even at the frame's edge.

#include <string>

#include "renderer/render/frame_region.h"

// "X0,Y0,X1,Y1", as --region takes it.
std::string RegionText(const TFrameRegion &region);

// Reads "X0,Y0,X1,Y1": four whole decimal numbers of 0 or more with a comma
// between each two, nothing else. True and `region` set; false (`region`
// unchanged) otherwise. An empty region is read as it stands.
bool ParseRegionText(const std::string &text, TFrameRegion &region);

// The name of the tile of region `region` of the `width` × `height` frame
// whose file is `frameName` (a folder part stays in front).
std::string TileName(const std::string &frameName, const TFrameRegion &region, int width,
                     int height);

// What a tile's name tells.
struct TTileName {
    std::string frame;   // the frame's name, folder part as in the tile's
    TFrameRegion region; // the tile's pixels in the frame
    int width = 0;       // the frame's size
    int height = 0;
};

// Reads the parts of a tile's name; false when `name` does not follow the
// rule (`tile` then unchanged). The region and size are read as they
// stand: whether the region lies in the frame is the caller's to check.
bool ParseTileName(const std::string &name, TTileName &tile);
