#pragma once
// TOutput: collects one frame's pixels in the order the tracer produces them
// (top row first, left to right) and writes the frame as soon as the last
// pixel has arrived: as an 8-bit RGB PNG file when its name ends in ".png",
// otherwise as an uncompressed 24-bit BMP file. Both hold the same pixels.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/vector.h"

class TAtomicFile;

// True when the frame file `fileName` is written as PNG: the name ends in
// ".png" in any letter case. Every other name gets a BMP file.
bool WritesPng(const std::string &fileName);

class TOutput {
  public:
    // BMP headers: 14-byte file header and 40-byte information header.
    static constexpr int HeaderSize = 54;

    // True when a frame of `width` × `height` pixels can be stored: both at
    // least 1, and the file (54 + row size × height bytes) no larger than
    // the 32-bit size field of a BMP can tell.
    static bool Fits(int width, int height);

    // An image of `width` × `height` pixels for `fileName`. A size that does
    // not fit (see Fits) is logged and writes no file.
    TOutput(const std::string &fileName, int width, int height);
    TOutput(const TOutput &) = delete;
    TOutput &operator=(const TOutput &) = delete;
    // Releases the pixels; writes nothing (an incomplete frame leaves no file,
    // and a file opened by OpenFile goes with its temporary).
    ~TOutput();

    // Stores the next pixel: red, green, blue in x, y, z, each 0..1. After
    // the last pixel the file is written; later pixels are ignored.
    void PutPixel(const TVector &color);
    // Stores the pixel at `column`, `row` (0 = top) without moving the
    // cursor of PutPixel and without writing the file: threads may store
    // distinct pixels at the same time; Save writes the frame afterwards.
    void PutPixelAt(int column, int row, const TVector &color);
    // Opens a BMP frame's file and writes its headers, so that its rows can
    // go to it as they are finished (WriteRow) while others are still being
    // rendered. A PNG frame, encoded whole, waits for Save; so does a frame
    // that writes no file.
    void OpenFile();
    // Writes the stored row `row` (0 = top) to the file OpenFile opened, once
    // all its pixels are in; nothing without such a file.
    void WriteRow(int row);
    // Writes the file unless it has been written already: the rows not yet
    // written, then the file under its name.
    void Save();
    // True once the complete file is on disk under its name; false before,
    // and for good when it could not be written (the reason is logged).
    bool Stored() const { return stored; }

    // Bytes per stored row: width · 3 rounded up to a multiple of 4.
    int64_t RowSize() const { return rowSize; }
    // The stored rows, bottom row of the image first, blue-green-red, and
    // their size in bytes.
    const uint8_t *Pixels() const { return pixels.get(); }
    size_t PixelBytes() const { return pixelBytes; }

  private:
    // The 54 bytes of BMP headers in front of the stored rows.
    std::vector<uint8_t> BmpHeaders() const;

    struct TFree {
        void operator()(uint8_t *p) const { std::free(p); }
    };
    // File order, bottom row first; owned. From calloc, which hands a large
    // block over as fresh zero pages: they are first touched by the threads
    // that render the rows, not cleared on one thread before they start.
    std::unique_ptr<uint8_t, TFree> pixels;
    size_t pixelBytes = 0;
    int64_t rowSize = 0;   // bytes per row, padding included; past 2^31 for the widest frames
    int width;             // pixels per row
    int height;            // number of rows
    int column = 0;        // column of the next pixel, 0 = leftmost
    int row = 0;           // row of the next pixel, 0 = top row
    bool accepting = true; // until the last pixel has been stored
    bool written = false;  // once the file has been written (or tried)
    bool stored = false;   // once the complete file has its name
    std::string fileName;  // the output file
    std::unique_ptr<TAtomicFile> file; // opened by OpenFile; until then none
    std::vector<uint8_t> rowWritten;   // with `file`: per stored row, 1 once written
    int rowsSinceWriteback = 0;        // rows written since the last StartWriteback
};
