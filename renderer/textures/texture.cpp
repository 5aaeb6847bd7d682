#include "renderer/textures/texture.h"

#include <cmath>

#include "renderer/textures/texture_file.h"

namespace {

constexpr double Pi = 3.14159265358979323846;

// A whole, finite, non-negative position wrapped into 0..size-1. The
// remainder is taken in double, where it is exact, so positions beyond the
// int range wrap like any other instead of overflowing a conversion.
int Wrap(double position, int size) {
    return static_cast<int>(std::fmod(position, size));
}

bool Usable(double position) {
    return std::isfinite(position) && position >= 0.0;
}

} // namespace

TSphericTexture::TSphericTexture(const TVector &center, int repeatU, int repeatV,
                                 const TextureFile *image)
    : center(center), repeatU(repeatU > 0 ? repeatU : 1), repeatV(repeatV > 0 ? repeatV : 1),
      image(image) {}

TVector TSphericTexture::ColorAt(const TVector &point) const {
    if (image == nullptr || image->Failed())
        return {};
    const int w = image->Width();
    const int h = image->Height();
    const TVector n = Normalized(point - center);

    // Row from the angle to the +z pole, rounded to float before truncation.
    const double theta = std::acos(n.z);
    const float rowScaled = static_cast<float>(h * theta / Pi * repeatV);

    // Column from arccos(nx), held in float, and carried round to the -y half.
    float phi = static_cast<float>(std::acos(n.x));
    if (n.y < 0.0)
        phi = static_cast<float>(2.0 * Pi - phi);
    const float columnScaled =
        static_cast<float>(w * static_cast<double>(phi) / (2.0 * Pi) * repeatU);

    const double row = std::trunc(static_cast<double>(rowScaled));
    const double column = std::trunc(static_cast<double>(columnScaled));
    // A point at the centre has no direction: its angles are NaN.
    if (!Usable(row) || !Usable(column))
        return {};
    return image->Texel(Wrap(column, w), Wrap(row, h));
}

TParallelTexture::TParallelTexture(const TVector &axisU, const TVector &axisV,
                                   const TextureFile *image)
    : axisU(axisU), axisV(axisV), image(image) {}

TVector TParallelTexture::ColorAt(const TVector &point) const {
    if (image == nullptr || image->Failed())
        return {};
    // Truncated, then the remainder with the dividend's sign, then folded:
    // the image mirrors across the planes point·axis = 0.
    const double column = std::fabs(std::fmod(std::trunc(Dot(point, axisU)), image->Width()));
    const double row = std::fabs(std::fmod(std::trunc(Dot(point, axisV)), image->Height()));
    // Infinite or NaN products (a point or axis out of range) have no pixel.
    if (!Usable(row) || !Usable(column))
        return {};
    return image->Texel(static_cast<int>(column), static_cast<int>(row));
}
