#pragma once
// The analytic primitives: sphere, plane and parallelogram. Geometry is in
// object coordinates; rays given to Intersect have a unit direction.

#include "common/surface.h"
#include "common/vector.h"
#include "renderer/geometry/object.h"
#include "renderer/geometry/ray.h"

class Texture;

class TSphere : public TObject {
  public:
    static constexpr int KindCode = 1;
    // `texture` is not owned and may be null.
    TSphere(const TVector &center, double radius, const TSurface &surface, const Texture *texture);
    int Kind() const override { return KindCode; }
    bool Intersect(const TRay &ray, THit &hit) const override;
    TSurface SurfaceAt(const THit &hit, const TVector &point) const override;
    // The table entry's: a texture gives the colour only.
    float TransparenceAt(const THit &, const TVector &) const override {
        return surface.transparence;
    }
    // The cube around the sphere.
    std::optional<TBox> Bounds() const override;

    TVector center;         // object coordinates
    float radius;           // a negative radius acts as its absolute value
    TSurface surface;       // copy of the table entry
    const Texture *texture; // mapping or null; not owned
};

class TPlane : public TObject {
  public:
    static constexpr int KindCode = 2;
    // Stores `normal` divided by its length; `offset` is measured against the
    // unit normal. A zero normal gives a plane that is never hit.
    TPlane(const TVector &normal, double offset, const TSurface &surface, const Texture *texture);
    int Kind() const override { return KindCode; }
    bool Intersect(const TRay &ray, THit &hit) const override;
    TSurface SurfaceAt(const THit &hit, const TVector &point) const override;
    // The table entry's: a texture gives the colour only.
    float TransparenceAt(const THit &, const TVector &) const override {
        return surface.transparence;
    }
    // None: a plane reaches past every box.
    std::optional<TBox> Bounds() const override { return std::nullopt; }

    TVector normal;         // unit normal, object coordinates; zero when degenerate
    float offset;           // plane: normal·x + offset = 0
    TSurface surface;       // copy of the table entry
    const Texture *texture; // mapping or null; not owned

  private:
    TVector hitNormal;       // `normal` normalised once more, as the hit test uses it
    bool degenerate = false; // zero (or not finite) normal: never hit
};

// A parallelogram: corner + u·edge1 + v·edge2 for 0 < u, v < 1.
class TRect : public TObject {
  public:
    static constexpr int KindCode = 4;
    // Precomputes the normal, the dual vectors and their offsets. Edges that
    // are parallel or of zero length give a parallelogram that is never hit.
    TRect(const TVector &corner, const TVector &edge1, const TVector &edge2,
          const TSurface &surface, const Texture *texture);
    int Kind() const override { return KindCode; }
    bool Intersect(const TRay &ray, THit &hit) const override;
    TSurface SurfaceAt(const THit &hit, const TVector &point) const override;
    // The table entry's: a texture gives the colour only.
    float TransparenceAt(const THit &, const TVector &) const override {
        return surface.transparence;
    }
    // The box of the four corners.
    std::optional<TBox> Bounds() const override;

    TVector corner;         // object coordinates
    TVector edge1;          // first edge, from `corner`
    TVector edge2;          // second edge, from `corner`
    TVector uDual;          // (P − corner)·uDual is P's coordinate along edge1
    TVector vDual;          // (P − corner)·vDual is P's coordinate along edge2
    TVector normal;         // unit normal edge1 × edge2
    float uOffset;          // −(corner·uDual)
    float vOffset;          // −(corner·vDual)
    TSurface surface;       // copy of the table entry; its normal is `normal`
    const Texture *texture; // mapping or null; not owned

  private:
    bool degenerate = false; // no normal or no dual vectors: never hit
};
