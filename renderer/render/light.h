#pragma once
// Lights: how much of a light reaches a surface point, and from where.

#include "common/vector.h"
#include "renderer/geometry/ray.h"

class TBvh;
class TPrimedHits;

class TLight {
  public:
    TLight() = default;
    TLight(const TLight &) = delete;
    TLight &operator=(const TLight &) = delete;
    virtual ~TLight() = default;

    // The light factor (0 or more) reaching ray.origin (world space; the
    // ray's direction is not used), with the shadows of the scene's
    // `objects`; `toLight` gets the unit vector from that point towards the
    // light. The colour is applied by the shading, not here. An object's
    // answer for the shadow ray kept in `primed` (null: none) is taken
    // instead of asking the object. Overrides give `primed` the same default.
    virtual float Illuminate(const TBvh &objects, const TRay &ray, TVector &toLight,
                             const TPrimedHits *primed = nullptr) const = 0;
    // The `toLight` of Illuminate at `point` (world space), without the
    // shadows: the shading asks it first and leaves a light behind the
    // surface alone, sparing its shadow search.
    virtual TVector Toward(const TVector &point) const = 0;

    TVector position;  // world space
    TVector color;     // red, green, blue
    int intensity = 0; // > 0: inverse square, 1 at that distance; < 0: constant square; 0: off
};

class TPointLight : public TLight {
  public:
    float Illuminate(const TBvh &objects, const TRay &ray, TVector &toLight,
                     const TPrimedHits *primed = nullptr) const override;
    TVector Toward(const TVector &point) const override;
};
