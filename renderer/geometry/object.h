#pragma once
// TObject: the abstract scene object. Geometry is given in the object's own
// coordinates; `transform` maps them to the world.
//
// A ray query has two steps and nothing is kept in the object between
// them: Intersect finds the hit and returns what describing it needs (a
// THit), SurfaceAt describes it from that record. Objects are not changed
// by either, so any number of threads may query one object at once.

#include <cstdint>
#include <optional>

#include "common/surface.h"
#include "common/vector.h"
#include "renderer/geometry/matrix.h"
#include "renderer/geometry/ray.h"

class TPrimedHits;

// The nearest-hit search ignores hits at this distance or nearer: a ray
// that starts on a surface must not find that surface again where it left
// it. Objects whose own test would otherwise stop at such a hit (the
// sphere's near root) go on to the next one beyond it.
constexpr double MinHitDistance = 0.01;

// One hit of a ray on an object, as Intersect finds it.
struct THit {
    float distance = 0.0f; // along the ray, object units
    int32_t face = -1;     // mesh: the face hit; not used by the primitives
};

// An axis-aligned box: every point p with low ≤ p ≤ high, per coordinate.
struct TBox {
    TVector low;
    TVector high;
};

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
    // fills `hit`; on a miss `hit` may have been written and means nothing.
    virtual bool Intersect(const TRay &ray, THit &hit) const = 0;
    // The surface at `point` (object space) of `hit`, a hit this object's
    // Intersect reported: normal in object space, texture colour applied.
    virtual TSurface SurfaceAt(const THit &hit, const TVector &point) const = 0;
    // A box (object space) that holds every point where Intersect reports a
    // hit, up to the float roundings of the hit test (the scene's hierarchy
    // pads for them), or none when the object has no finite one (a plane).
    // The hierarchy leaves a bounded object out of a search only where its
    // box proves it missed, and tests one without bounds on every ray. Every
    // kind says which it is; a subclass that changes Intersect says its own.
    virtual std::optional<TBox> Bounds() const = 0;
    // Whether the object gains from searching a pixel's samples together
    // (PrepareSamples); a mesh does.
    virtual bool SearchesSamplesTogether() const { return false; }
    // Rays a tracer will soon ask Intersect about (object space: a pixel's
    // samples or a few neighbouring pixels' one sample each, or their shadow
    // rays toward one light): the object may
    // search them together now and keep in `primed` (the tracer's) what
    // Intersect would find for each, as far as it has room.
    virtual void PrepareSamples(const TRay *rays, int count, TPrimedHits &primed) const {
        (void)rays;
        (void)count;
        (void)primed;
    }
};

// `ray` expressed in `object`'s own space: the origin mapped as a point, the
// direction by the linear part of inverseTransform, normalised. Inline: it
// runs for every object on every ray.
inline TRay ToObjectSpace(const TObject &object, const TRay &ray) {
    const TMatrix &m = object.inverseTransform;
    return {TransformPoint(m, ray.origin),
            Normalized(TransformPoint(m, ray.direction) - TransformPoint(m, TVector{}))};
}
