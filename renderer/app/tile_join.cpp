/*
 * Builds one frame file out of tile files, working first from their names and then from their
 * pixels. JoinTiles parses each name into a TTile, and CoverageFault shows from the regions that
 * the tiles fill the frame exactly once, calling FirstGap just to name a missing pixel. After that
 * the files are read one at a time and their rows copied into a frame in memory, which the
 * output's writer stores at the end. The copies check no bounds themselves: they rely on the
 * regions having been checked against the frame.
 */
#include "renderer/app/tile_join.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>

#include "renderer/app/tile_name.h"
#include "renderer/base/sinks.h"
#include "renderer/render/frame_image.h"
#include "renderer/render/frame_reader.h"
#include "renderer/render/image_formats.h"
#include "renderer/render/image_writer.h"
#include "renderer/render/output.h"

namespace {

const char *const OutputIsTileFormat =
    "the joined frame's name %s is a tile's; name the frame's file first: --join OUT TILE...";
const char *const NotTileFormat = "%s is not named as a tile: FRAME.tile-X0,Y0,X1,Y1-of-WxH.EXT";
const char *const OtherFrameFormat = "tiles %s and %s are of different frames, %s and %s";
const char *const OtherSizeFormat =
    "tiles %s and %s are of frames of different sizes, %dx%d and %dx%d";
const char *const FrameTooLargeFormat =
    "tile %s names a frame of %d*%d pixels, which no frame file holds";
const char *const OutsideFormat = "tile %s lies outside its %d*%d frame";
const char *const TwiceFormat = "tile %s is named twice";
const char *const OverlapFormat = "tiles %s and %s both cover pixel %d, %d";
const char *const GapFormat = "no tile covers pixel %d, %d of the %d*%d frame";
const char *const TileUnreadableFormat = "tile %s %s";
const char *const LinearTileFormat =
    "tile %s holds linear colour (an EXR file): it joins only into a frame named .exr, not %s";
const char *const ByteTileFormat =
    "tile %s holds bytes (a BMP or PNG file), not the linear colour of the EXR frame %s";
const char *const FrameSizeProblemFormat = "%s cannot hold the %d*%d frame: %s";
const char *const CannotWriteFormat = "cannot write %s: %s";

struct TTile {
    std::string file; // as given
    TTileName name;   // what its name tells
};

// The first pixel, in reading order, of the frame that no tile covers; the
// tiles lie in the frame and do not overlap, and fewer pixels than the
// frame's are covered, so there is one.
std::pair<int, int> FirstGap(const std::vector<TTile> &tiles, int width, int height) {
    std::vector<std::pair<int, int>> spans; // [left, right) of the tiles on a row
    for (int y = 0; y < height; ++y) {
        spans.clear();
        for (const TTile &tile : tiles)
            if (tile.name.region.top <= y && y < tile.name.region.bottom)
                spans.emplace_back(tile.name.region.left, tile.name.region.right);
        // Tiles come in any order, so the walk needs the spans sorted by left edge. On a row 7
        // wide, [4, 7) and [0, 3) become [0, 3) and [4, 7): x moves to 3, the next span starts at
        // 4, and the gap is at 3.
        std::sort(spans.begin(), spans.end());
        int x = 0;
        for (const auto &span : spans) {
            if (span.first > x)
                break;
            x = span.second;
        }
        // Also true for a gap at the right edge and for a row without tiles, where x is still 0.
        if (x < width)
            return {x, y};
    }
    return {width, height};
}

// Why `tiles` do not cover their frame exactly once; empty when they do.
std::string CoverageFault(const std::vector<TTile> &tiles) {
    const TTile &first = tiles.front();
    const int width = first.name.width, height = first.name.height;
    if (!TOutput::Fits(width, height))
        return Format(FrameTooLargeFormat, first.file.c_str(), width, height);
    int64_t covered = 0;
    for (size_t i = 0; i < tiles.size(); ++i) {
        const TTileName &a = tiles[i].name;
        const char *file = tiles[i].file.c_str();
        // Only the last part of the path is compared, so tiles of one frame may lie in different
        // folders.
        if (std::filesystem::path(a.frame).filename() !=
            std::filesystem::path(first.name.frame).filename())
            return Format(OtherFrameFormat, first.file.c_str(), file,
                          std::filesystem::path(first.name.frame).filename().c_str(),
                          std::filesystem::path(a.frame).filename().c_str());
        if (a.width != width || a.height != height)
            return Format(OtherSizeFormat, first.file.c_str(), file, width, height, a.width,
                          a.height);
        // Must precede the sum below: a tile partly outside would add pixels that are not the
        // frame's and could hide a gap.
        if (!a.region.Within(width, height))
            return Format(OutsideFormat, file, width, height);
        for (size_t j = 0; j < i; ++j) {
            const TFrameRegion &b = tiles[j].name.region;
            // Tested before the overlap, which a repeated tile would also cause. Names are
            // compared as given, so one file spelled in two ways is not caught here.
            if (tiles[j].file == tiles[i].file)
                return Format(TwiceFormat, file);
            // The corner of the shared rectangle, which is also its first pixel in reading order.
            // For 0,0,4,5 and 3,0,7,5 it is 3, 0, and it counts because 3 < 4 and 0 < 5; tiles
            // that merely touch fail the strict comparison.
            const int left = std::max(a.region.left, b.left), top = std::max(a.region.top, b.top);
            if (left < std::min(a.region.right, b.right) &&
                top < std::min(a.region.bottom, b.bottom))
                return Format(OverlapFormat, tiles[j].file.c_str(), file, left, top);
        }
        covered += a.region.Pixels();
    }
    // With every tile inside the frame and none overlapping, the sum equals the frame's area
    // exactly when no pixel is missing. The product is taken in 64 bits.
    if (covered < static_cast<int64_t>(width) * height) {
        const std::pair<int, int> gap = FirstGap(tiles, width, height);
        return Format(GapFormat, gap.first, gap.second, width, height);
    }
    return {};
}

} // namespace

bool JoinTiles(const std::string &output, const std::vector<std::string> &tiles,
               std::string &error) {
    // Refused before anything else: with OUT left off the command line, the first tile would take
    // its place and be written over.
    TTileName outputAsTile;
    if (ParseTileName(output, outputAsTile)) {
        error = Format(OutputIsTileFormat, output.c_str());
        return false;
    }
    // Every name first, and the cover they give: nothing is read for tiles
    // that cannot make the frame.
    std::vector<TTile> parsed;
    for (const std::string &file : tiles) {
        TTile tile{file, {}};
        if (!ParseTileName(file, tile.name)) {
            error = Format(NotTileFormat, file.c_str());
            return false;
        }
        parsed.push_back(std::move(tile));
    }
    if (parsed.empty()) {
        error = "no tile to join";
        return false;
    }
    // Needs at least one tile, as the first is the reference for name and size. Success also
    // clears what the caller had in `error`.
    error = CoverageFault(parsed);
    if (!error.empty())
        return false;

    // The tiles' bytes (or an EXR frame's means) into the frame, row by row.
    const int width = parsed.front().name.width, height = parsed.front().name.height;
    const std::unique_ptr<TImageWriter> writer = WriterFor(output);
    const std::string problem = writer->SizeProblem(width, height);
    if (!problem.empty()) {
        error = Format(FrameSizeProblemFormat, output.c_str(), width, height, problem.c_str());
        return false;
    }
    TFrameImage frame(width, height, writer->WantsMeans());
    for (const TTile &tile : parsed) {
        const TFrameRegion &region = tile.name.region;
        TFrameImage pixels(0, 0);
        std::string reason;
        // The size comes from the tile's name, so a file of other dimensions fails here; the
        // copies below need rows as wide as the region.
        if (!ReadFrameFile(tile.file, region.Width(), region.Height(), pixels, reason)) {
            error = Format(TileUnreadableFormat, tile.file.c_str(), reason.c_str());
            return false;
        }
        // An EXR frame's means come only from EXR tiles: bytes are rounded
        // from the means and cannot give them back, and means rounded to
        // floats cannot give back the bytes the tracer rounded from doubles.
        if (pixels.KeepsMeans() != frame.KeepsMeans()) {
            error = Format(pixels.KeepsMeans() ? LinearTileFormat : ByteTileFormat,
                           tile.file.c_str(), output.c_str());
            return false;
        }
        const size_t left = static_cast<size_t>(region.left);
        for (int y = 0; y < pixels.Height(); ++y) {
            // Row y of the tile is row top + y of the frame, from pixel left on: the single row of
            // tile 4,1,7,2 goes to row 1 at column 4.
            std::memcpy(frame.Row(region.top + y) + left * TFrameImage::BytesPerPixel,
                        pixels.Row(y), pixels.RowBytes());
            // The offset counts floats and the length counts bytes, hence sizeof(float) in the
            // length alone.
            if (frame.KeepsMeans())
                std::memcpy(frame.MeanRow(region.top + y) + left * TFrameImage::MeanComponents,
                            pixels.MeanRow(y),
                            static_cast<size_t>(pixels.Width()) * TFrameImage::MeanComponents *
                                sizeof(float));
        }
    }

    std::string reason;
    if (!writer->Finish(frame, reason)) {
        error = Format(CannotWriteFormat, output.c_str(), reason.c_str());
        return false;
    }
    return true;
}
