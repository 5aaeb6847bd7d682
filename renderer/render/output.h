#pragma once
// TOutput: one frame's file. Collects the frame's pixels in a frame image as
// the tracer finishes them, hands each finished row on to the writer of the
// file's format (chosen by the name, image_formats.h), has the file put in
// place after the last row, and logs a file that could not be written. The
// file holds the whole frame, or one region of it (a tile): the pixels
// arrive in the frame's coordinates either way.

#include <cstdint>
#include <memory>
#include <string>

#include "common/vector.h"
#include "renderer/render/frame_image.h"
#include "renderer/render/frame_region.h"

class TImageWriter;

class TOutput {
  public:
    // True when a frame of `width` × `height` pixels can be stored: both at
    // least 1, and small enough for a BMP file. Frames of every format are
    // held to that limit: the job checks its size once, before any frame is
    // named, and a frame renders alike whatever its name.
    static bool Fits(int width, int height);

    // A black frame of `width` × `height` pixels for `fileName`. A size that
    // does not fit (see Fits), or that the file's format cannot hold, is
    // logged; such a frame stores no pixel and writes no file.
    TOutput(const std::string &fileName, int width, int height);
    // A file of region `region` of a frame alone: an image of the region's
    // size, its top left pixel the frame's pixel `region.left`,
    // `region.top`. A region that does not fit (Fits of its size, and
    // neither edge below 0) is logged as above.
    TOutput(const std::string &fileName, const TFrameRegion &region);
    TOutput(const TOutput &) = delete;
    TOutput &operator=(const TOutput &) = delete;
    // Writes nothing: a frame not saved leaves no file, and the previous file
    // of its name as it was.
    ~TOutput();

    // Stores the frame's pixel at `column`, `row` (0 = top): `color` is its
    // colour clamped to 0..1, `mean` the unclamped mean it was clamped from,
    // kept only for a writer that wants means (image_writer.h); red, green,
    // blue in x, y, z. Threads may store distinct pixels at the same time.
    // Ignored outside the file's region and once it is saved. Inline: it
    // runs for every pixel.
    void PutPixel(int column, int row, const TVector &color, const TVector &mean) {
        // In 64 bits: a column near the int range's end minus an edge.
        const int64_t x = int64_t{column} - left, y = int64_t{row} - top;
        if (writer && x >= 0 && x < image.Width() && y >= 0 && y < image.Height()) {
            image.Set(static_cast<int>(x), static_cast<int>(y), color);
            image.SetMean(static_cast<int>(x), static_cast<int>(y), mean);
        }
    }
    // A pixel whose mean is its colour, each component 0..1.
    void PutPixel(int column, int row, const TVector &color) {
        PutPixel(column, row, color, color);
    }
    // The frame's row `row` (0 = top) has all its pixels in the region: the
    // writer may take it now (a BMP file writes it with its neighbours,
    // while other rows are still being rendered). On one thread at a time,
    // after the row's PutPixel calls.
    void FinishRow(int row);
    // Writes the file unless it has been written (or tried) already: the
    // rows the writer has not yet taken, then the file under its name.
    void Save();
    // True once the complete file is on disk under its name; false before,
    // and for good when it could not be written (the reason is logged).
    bool Stored() const { return stored; }

    // The pixels stored so far: the region's, its top left pixel first.
    const TFrameImage &Image() const { return image; }

  private:
    std::string fileName; // the output file
    int left = 0;         // the frame's column of the image's column 0
    int top = 0;          // the frame's row of the image's row 0
    TFrameImage image;    // no pixels when the size does not fit; means when the writer wants them
    // The file's writer; owned. Null once saved, and for a size that does not
    // fit or that its format cannot hold.
    std::unique_ptr<TImageWriter> writer;
    bool stored = false; // once the complete file has its name
};
