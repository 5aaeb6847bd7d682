#pragma once
// TFrameImage: the pixels of one frame, as the tracer makes them: rows from
// the top, each row from the left, three bytes per pixel (red, green, blue)
// and no padding. It knows nothing of files; each format's writer
// (image_writer.h) lays the rows out for its own.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "common/vector.h"

class TFrameImage {
  public:
    static constexpr int BytesPerPixel = 3;

    // A black image of `width` × `height` pixels; a side below 1 gives an
    // image of no pixels.
    TFrameImage(int width, int height);

    int Width() const { return width; }
    int Height() const { return height; }
    // Stores the pixel at `column`, `row` (0 = top; both inside the image):
    // red, green, blue in x, y, z, each 0..1, as bytes truncated toward zero
    // (1.0 gives 255, 0.999 gives 254). Threads may store distinct pixels at
    // the same time. Inline: it runs for every pixel.
    void Set(int column, int row, const TVector &color) {
        uint8_t *pixel = pixels.get() + static_cast<size_t>(row) * RowBytes() +
                         static_cast<size_t>(column) * BytesPerPixel;
        pixel[0] = ComponentByte(color.x);
        pixel[1] = ComponentByte(color.y);
        pixel[2] = ComponentByte(color.z);
    }
    // The Width() · 3 bytes of row `row` (0 = top), red first.
    const uint8_t *Row(int row) const {
        return pixels.get() + static_cast<size_t>(row) * RowBytes();
    }
    size_t RowBytes() const { return static_cast<size_t>(width) * BytesPerPixel; }

  private:
    // One colour component 0..1 as a byte, truncated toward zero. Values
    // outside 0..1 (and NaN) are pinned first so no conversion can overflow
    // a byte.
    static uint8_t ComponentByte(double c) {
        if (!(c >= 0.0))
            c = 0.0;
        if (c > 1.0)
            c = 1.0;
        return static_cast<uint8_t>(static_cast<int>(c * 255));
    }

    struct TFree {
        void operator()(uint8_t *p) const { std::free(p); }
    };
    // Owned; null for an image of no pixels. From calloc, which hands a large
    // block over as fresh zero pages: they are first touched by the threads
    // that render the rows, not cleared on one thread before they start.
    std::unique_ptr<uint8_t, TFree> pixels;
    int width = 0;  // pixels per row
    int height = 0; // number of rows
};
