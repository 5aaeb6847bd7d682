#pragma once
// Texture mappings: turn a point in space (object coordinates) into a pixel
// of an image and return its colour.

#include "common/vector.h"

class TextureFile;

class Texture {
  public:
    Texture() = default;
    Texture(const Texture &) = delete;
    Texture &operator=(const Texture &) = delete;
    virtual ~Texture() = default;
    // Colour of the surface at `point`; black over a failed image.
    virtual TVector ColorAt(const TVector &point) const = 0;
};

// Spherical projection around `center`.
class TSphericTexture : public Texture {
  public:
    // Repeat counts of 0 or below are stored as 1. `image` is not owned.
    TSphericTexture(const TVector &center, int repeatU, int repeatV, const TextureFile *image);
    TVector ColorAt(const TVector &point) const override;

    TVector center;
    int repeatU;              // times around the z axis
    int repeatV;              // times from pole to pole
    const TextureFile *image; // not owned
};

// Parallel projection: point·axisU is the column, point·axisV the row.
class TParallelTexture : public Texture {
  public:
    TParallelTexture(const TVector &axisU, const TVector &axisV, const TextureFile *image);
    TVector ColorAt(const TVector &point) const override;

    TVector axisU;            // pixels per unit along the image's columns
    TVector axisV;            // pixels per unit along the image's rows
    const TextureFile *image; // not owned
};
