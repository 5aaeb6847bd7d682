#pragma once
// TFrameRegion: a rectangle of a frame's pixels, in the coordinates the log
// names pixels by: columns from the left, rows from the top, both from 0.
// Half-open: `left` and `top` are the first column and row inside it,
// `right` and `bottom` the first ones past it. A region thus holds
// right − left by bottom − top pixels, and regions that meet share the
// number of their edge (0,0,320,240 and 320,0,640,240 split a row of tiles
// without a gap or a column twice).

#include <cstdint>

struct TFrameRegion {
    int left = 0;   // first column inside
    int top = 0;    // first row inside
    int right = 0;  // first column past it
    int bottom = 0; // first row past it

    // The whole of a frame of `width` × `height` pixels.
    static TFrameRegion Whole(int width, int height) { return {0, 0, width, height}; }

    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    int64_t Pixels() const { return static_cast<int64_t>(Width()) * Height(); }
    // True when the region holds a pixel and every one of its pixels lies in
    // a frame of `width` × `height` pixels.
    bool Within(int width, int height) const {
        return 0 <= left && left < right && right <= width && 0 <= top && top < bottom &&
               bottom <= height;
    }
    bool operator==(const TFrameRegion &other) const {
        return left == other.left && top == other.top && right == other.right &&
               bottom == other.bottom;
    }
    bool operator!=(const TFrameRegion &other) const { return !(*this == other); }
};
