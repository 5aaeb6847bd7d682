#pragma once
// TOutput: one frame's file. Collects the frame's pixels in a frame image as
// the tracer finishes them, hands each finished row on to the writer of the
// file's format (chosen by the name, image_formats.h), has the file put in
// place after the last row, and logs a file that could not be written.

#include <memory>
#include <string>

#include "common/vector.h"
#include "renderer/render/frame_image.h"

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
    TOutput(const TOutput &) = delete;
    TOutput &operator=(const TOutput &) = delete;
    // Writes nothing: a frame not saved leaves no file, and the previous file
    // of its name as it was.
    ~TOutput();

    // Stores the pixel at `column`, `row` (0 = top): `color` is its colour
    // clamped to 0..1, `mean` the unclamped mean it was clamped from, kept
    // only for a writer that wants means (image_writer.h); red, green, blue
    // in x, y, z. Threads may store distinct pixels at the same time.
    // Ignored outside the frame and once it is saved. Inline: it runs for
    // every pixel.
    void PutPixel(int column, int row, const TVector &color, const TVector &mean) {
        if (writer && column >= 0 && column < image.Width() && row >= 0 && row < image.Height()) {
            image.Set(column, row, color);
            image.SetMean(column, row, mean);
        }
    }
    // A pixel whose mean is its colour, each component 0..1.
    void PutPixel(int column, int row, const TVector &color) {
        PutPixel(column, row, color, color);
    }
    // Row `row` (0 = top) has all its pixels: the writer may take it now (a
    // BMP file writes it with its neighbours, while other rows are still
    // being rendered). On one thread at a time, after the row's PutPixel
    // calls.
    void FinishRow(int row);
    // Writes the file unless it has been written (or tried) already: the
    // rows the writer has not yet taken, then the file under its name.
    void Save();
    // True once the complete file is on disk under its name; false before,
    // and for good when it could not be written (the reason is logged).
    bool Stored() const { return stored; }

    // The pixels stored so far.
    const TFrameImage &Image() const { return image; }

  private:
    std::string fileName; // the output file
    TFrameImage image;    // no pixels when the size does not fit; means when the writer wants them
    // The file's writer; owned. Null once saved, and for a size that does not
    // fit or that its format cannot hold.
    std::unique_ptr<TImageWriter> writer;
    bool stored = false; // once the complete file has its name
};
