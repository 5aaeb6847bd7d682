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

// What a transform is, recognised once when it is set: the points it maps
// skip the matrix arithmetic where that gives the same doubles.
enum class TFrameKind {
    Identity,    // IsIdentity: p + 0 per coordinate
    Translation, // IsTranslation: p + t per coordinate
    General,     // the matrix arithmetic
};

class TObject {
  public:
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
    // SurfaceAt(hit, point).transparence, for the shadow rays, which need no
    // more; a kind whose transparence is its table entry's says so cheaply.
    virtual float TransparenceAt(const THit &hit, const TVector &point) const {
        return SurfaceAt(hit, point).transparence;
    }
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

    // Object to world; the identity at construction.
    const TMatrix &Transform() const { return transform; }
    // World to object; the identity at construction.
    const TMatrix &InverseTransform() const { return inverseTransform; }
    // Sets both (`toObject` should undo `toWorld`: the hierarchy tests an
    // object whose two do not on every ray) and recognises their kinds.
    void SetTransform(const TMatrix &toWorld, const TMatrix &toObject) {
        transform = toWorld;
        inverseTransform = toObject;
        toWorldKind = KindOf(toWorld);
        toObjectKind = KindOf(toObject);
    }
    TFrameKind ToWorldKind() const { return toWorldKind; }
    TFrameKind ToObjectKind() const { return toObjectKind; }

  private:
    static TFrameKind KindOf(const TMatrix &m) {
        return IsIdentity(m)      ? TFrameKind::Identity
               : IsTranslation(m) ? TFrameKind::Translation
                                  : TFrameKind::General;
    }

    TMatrix transform;        // object to world
    TMatrix inverseTransform; // world to object
    TFrameKind toWorldKind = TFrameKind::Identity;
    TFrameKind toObjectKind = TFrameKind::Identity;
};

// TransformPoint(m, p) for a matrix of kind `kind`: the same doubles.
inline TVector MapPoint(const TMatrix &m, TFrameKind kind, const TVector &p) {
    return kind == TFrameKind::General ? TransformPoint(m, p) : TranslatePoint(m, p);
}
// `p` (world space) in `object`'s own space.
inline TVector ToObjectPoint(const TObject &object, const TVector &p) {
    return MapPoint(object.InverseTransform(), object.ToObjectKind(), p);
}
// `p` (object space) in the world.
inline TVector ToWorldPoint(const TObject &object, const TVector &p) {
    return MapPoint(object.Transform(), object.ToWorldKind(), p);
}
// `v` (object space) by the linear part of the transform, not normalised:
// the image of v less the image of the origin, as a normal is mapped.
inline TVector ToWorldVector(const TObject &object, const TVector &v) {
    return ToWorldPoint(object, v) - ToWorldPoint(object, TVector{});
}

// `ray` expressed in `object`'s own space: the origin mapped as a point, the
// direction by the linear part of inverseTransform, normalised. Inline: it
// runs for every object on every ray.
inline TRay ToObjectSpace(const TObject &object, const TRay &ray) {
    const TMatrix &m = object.InverseTransform();
    const TFrameKind kind = object.ToObjectKind();
    return {MapPoint(m, kind, ray.origin),
            Normalized(MapPoint(m, kind, ray.direction) - MapPoint(m, kind, TVector{}))};
}

// One world ray as a search hands it to many objects: the form the objects
// whose transform is the identity see (all alike) is made once, at the
// first of them; every other object gets ToObjectSpace of its own.
class TObjectRays {
  public:
    explicit TObjectRays(const TRay &world) : world(world) {}
    TObjectRays(const TObjectRays &) = delete;
    TObjectRays &operator=(const TObjectRays &) = delete;

    const TRay &World() const { return world; }
    // The world direction normalised, as the identity's object-space ray
    // has it (zero coordinates +0); made once.
    const TVector &UnitDirection() {
        MakeIdentity();
        return identity.direction;
    }
    // ToObjectSpace(object, World()); valid until the next call.
    const TRay &For(const TObject &object) {
        if (object.ToObjectKind() != TFrameKind::Identity) {
            other = ToObjectSpace(object, world);
            return other;
        }
        MakeIdentity();
        return identity;
    }

  private:
    void MakeIdentity() {
        if (!identityMade) {
            identity = {TranslatePoint(TMatrix(), world.origin),
                        Normalized(TranslatePoint(TMatrix(), world.direction))};
            identityMade = true;
        }
    }

    const TRay &world; // not owned; outlives this
    TRay identity;     // ToObjectSpace for an identity transform, once made
    bool identityMade = false;
    TRay other; // the last other object's ray
};
