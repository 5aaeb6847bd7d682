#include "renderer/render/frame_image.h"

#include <new>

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
