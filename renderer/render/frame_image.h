#pragma once
// TFrameImage: the pixels of one frame, as the tracer makes them: rows from
// the top, each row from the left, three bytes per pixel (red, green, blue)
// and no padding. Beside the bytes it may keep each pixel's mean, the colour
// before the clamp to 0..1 and the rounding to a byte, as three floats; only
// an image made to keep them does (a writer of linear colour asks for it),
// so that the bytes alone cost what they always did. It knows nothing of
// files; each format's writer (image_writer.h) lays the rows out for its own.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "common/vector.h"

class TFrameImage {
  public:
    static constexpr int BytesPerPixel = 3;

    static constexpr int MeanComponents = 3; // floats per pixel mean: red, green, blue

    // A black image of `width` × `height` pixels; a side below 1 gives an
    // image of no pixels. `keepMeans`: it also keeps each pixel's mean, all
    // 0 until set.
    TFrameImage(int width, int height, bool keepMeans = false);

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
    // The same row to fill with bytes as Set stores them (a frame file read
    // back, whose bytes must come through unchanged).
    uint8_t *Row(int row) { return pixels.get() + static_cast<size_t>(row) * RowBytes(); }
    size_t RowBytes() const { return static_cast<size_t>(width) * BytesPerPixel; }

    // True when the image keeps pixel means (see the constructor).
    bool KeepsMeans() const { return means != nullptr; }
    // Stores the mean of the pixel at `column`, `row` (0 = top; both inside
    // the image) when the image keeps means, else nothing: red, green, blue
    // in x, y, z, unclamped, each rounded to the nearest float (a mean beyond
    // the float range becomes an infinity of its sign; NaN stays NaN).
    // Threads may store distinct pixels at the same time.
    void SetMean(int column, int row, const TVector &mean) {
        if (!means)
            return;
        float *pixel = means.get() + (static_cast<size_t>(row) * static_cast<size_t>(width) +
                                      static_cast<size_t>(column)) *
                                         MeanComponents;
        // The stored form of a mean: a float, rounded to nearest from the double.
        pixel[0] = static_cast<float>(mean.x);
        pixel[1] = static_cast<float>(mean.y);
        pixel[2] = static_cast<float>(mean.z);
    }
    // The Width() · 3 floats of row `row` (0 = top), red first; null when the
    // image keeps no means.
    const float *MeanRow(int row) const {
        if (!means)
            return nullptr;
        return means.get() + static_cast<size_t>(row) * static_cast<size_t>(width) * MeanComponents;
    }
    // The same row to fill with floats as SetMean stores them (an EXR file
    // read back); null when the image keeps no means.
    float *MeanRow(int row) {
        if (!means)
            return nullptr;
        return means.get() + static_cast<size_t>(row) * static_cast<size_t>(width) * MeanComponents;
    }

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
        void operator()(void *p) const { std::free(p); }
    };
    // Owned; null for an image of no pixels. From calloc, which hands a large
    // block over as fresh zero pages: they are first touched by the threads
    // that render the rows, not cleared on one thread before they start.
    std::unique_ptr<uint8_t, TFree> pixels;
    // Owned; null unless the image keeps means and has pixels. From calloc
    // for the same reason.
    std::unique_ptr<float, TFree> means;
    int width = 0;  // pixels per row
    int height = 0; // number of rows
};
