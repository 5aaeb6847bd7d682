#pragma once
// TObject: the abstract scene object. Geometry is given in the object's own
// coordinates; `transform` maps them to the world.

#include "common/surface.h"
#include "renderer/geometry/matrix.h"
#include "renderer/geometry/ray.h"

// The nearest-hit search ignores hits at this distance or nearer: a ray
// that starts on a surface must not find that surface again where it left
// it. Objects whose own test would otherwise stop at such a hit (the
// sphere's near root) go on to the next one beyond it.
constexpr double MinHitDistance = 0.01;

class TObject {
  public:
    TMatrix transform;        // object to world; identity at construction
    TMatrix inverseTransform; // world to object; identity at construction

    TObject() = default;
    TObject(const TObject &) = delete;
    TObject &operator=(const TObject &) = delete;
    virtual ~TObject() = default;

    // Kind code: 1 sphere, 2 plane, 3 triangle mesh, 4 parallelogram.
    virtual int Kind() const = 0;
    // `ray` in object space with a unit direction. On a hit returns true and
    // the distance along the ray (object units) in `distance`.
    virtual bool Intersect(const TRay &ray, float &distance) = 0;
    // The surface at `point` (object space, on the most recent hit of this
    // object): normal in object space, texture colour applied.
    virtual TSurface SurfaceAt(const TVector &point) = 0;
};
