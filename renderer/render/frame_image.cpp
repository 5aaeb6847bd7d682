/*
 * Allocates the zeroed buffers of one frame, the means only on request.
 */
#include "renderer/render/frame_image.h"

#include <new>

TFrameImage::TFrameImage(int width, int height, bool keepMeans) {
    if (width < 1 || height < 1)
        return;
    this->width = width;
    this->height = height;
    // RowBytes uses the member `width`, so it must be set first; 5 by 3 pixels take 15 * 3 = 45
    // bytes.
    const size_t bytes = RowBytes() * static_cast<size_t>(height);
    pixels.reset(static_cast<uint8_t *>(std::calloc(bytes, 1)));
    if (!pixels)
        throw std::bad_alloc();
    if (!keepMeans)
        return;
    const size_t floats = static_cast<size_t>(width) * static_cast<size_t>(height) * MeanComponents;
    means.reset(static_cast<float *>(std::calloc(floats, sizeof(float))));
    if (!means)
        throw std::bad_alloc();
}
