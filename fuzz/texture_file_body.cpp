#include <cmath>
#include <limits>

#include "fuzz/fuzz_bodies.h"
#include "fuzz/scratch.h"
#include "renderer/textures/texture_file.h"

void FuzzTextureFile(const uint8_t *data, size_t size) {
    const TextureFile image(WriteScratchFile("texture.bmp", data, size));
    if (image.Failed())
        return;

    // Every lookup must stay inside the pixels: the corners, one step past
    // each edge (wrapping), far beyond, and positions no image holds.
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
