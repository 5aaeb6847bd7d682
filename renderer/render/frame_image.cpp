#include "renderer/render/frame_image.h"

#include <new>

namespace {
// One colour component 0..1 as a byte, truncated toward zero. Values outside
// 0..1 (and NaN) are pinned first so no conversion can overflow a byte.
uint8_t ComponentByte(double c) {
    if (!(c >= 0.0))
        c = 0.0;
    if (c > 1.0)
        c = 1.0;
    return static_cast<uint8_t>(static_cast<int>(c * 255));
}
} // namespace

TFrameImage::TFrameImage(int width, int height) {
    if (width < 1 || height < 1)
        return;
    this->width = width;
    this->height = height;
    const size_t bytes = RowBytes() * static_cast<size_t>(height);
    pixels.reset(static_cast<uint8_t *>(std::calloc(bytes, 1)));
    if (!pixels)
        throw std::bad_alloc();
}

void TFrameImage::Set(int column, int row, const TVector &color) {
    uint8_t *pixel = pixels.get() + static_cast<size_t>(row) * RowBytes() +
                     static_cast<size_t>(column) * BytesPerPixel;
    pixel[0] = ComponentByte(color.x);
    pixel[1] = ComponentByte(color.y);
    pixel[2] = ComponentByte(color.z);
}
