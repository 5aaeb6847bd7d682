#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include <zlib.h>

#include "fuzz/fuzz_bodies.h"
#include "fuzz/scratch.h"
#include "renderer/textures/texture_file.h"

namespace {

// Every lookup must stay inside the pixels: the corners, one step past each
// edge (wrapping), far beyond, and positions no image holds.
void SampleImage(const TextureFile &image) {
    const int w = image.Width(), h = image.Height();
    const int xs[] = {0, w - 1, w, 2 * w + 1, std::numeric_limits<int>::max(), -1};
    const int ys[] = {0, h - 1, h, 3 * h + 2, std::numeric_limits<int>::max(), -1};
    double sum = 0.0;
    for (int x : xs)
        for (int y : ys) {
            const TVector c = image.Texel(x, y);
            sum += c.x + c.y + c.z;
        }
    const float us[] = {0.0f,
                        0.5f,
                        0.999999f,
                        1.0f,
                        7.3f,
                        -0.25f,
                        1e30f,
                        std::numeric_limits<float>::infinity(),
                        std::numeric_limits<float>::quiet_NaN()};
    for (float u : us)
        for (float v : us) {
            const TVector c = image.TexelAt(u, v);
            sum += c.x + c.y + c.z;
        }
    // Colours come from bytes / 255 or black: anything else is a wrong read.
    if (!(sum >= 0.0 && sum <= 3.0 * (36 + 81)))
        std::abort();
}

void LoadAndSample(const char *name, const uint8_t *data, size_t size) {
    const TextureFile image(WriteScratchFile(name, data, size));
    if (!image.Failed())
        SampleImage(image);
}

uint32_t GetBe32(const uint8_t *in) {
    return static_cast<uint32_t>(in[0]) << 24 | static_cast<uint32_t>(in[1]) << 16 |
           static_cast<uint32_t>(in[2]) << 8 | in[3];
}

} // namespace

void FuzzTextureFile(const uint8_t *data, size_t size) {
    LoadAndSample("texture.bmp", data, size);
}

void FuzzPngTexture(const uint8_t *data, size_t size) {
    // Every chunk's CRC made right, as far as the chunks are whole: a
    // mutation inside a chunk then reaches the code that reads it, not only
    // the CRC check that would refuse it.
    std::vector<uint8_t> file(data, data + size);
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t length = GetBe32(&file[at]);
        if (length > file.size() - at - 12)
            break;
        const uLong crc = crc32(0L, &file[at + 4], length + 4);
        for (int i = 0; i < 4; ++i)
            file[at + 8 + length + static_cast<size_t>(i)] =
                static_cast<uint8_t>(crc >> (24 - 8 * i));
        at += 12 + length;
    }
    LoadAndSample("texture.png", file.data(), file.size());
}

void FuzzJpegTexture(const uint8_t *data, size_t size) {
    LoadAndSample("texture.jpg", data, size);
}
