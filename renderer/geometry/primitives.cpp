#include "renderer/geometry/primitives.h"

#include <cmath>

#include "renderer/textures/texture.h"

namespace {
// The object's surface with the normal of the hit and, when mapped, the
// texture's colour of that very point.
TSurface Describe(const TSurface &surface, const TVector &normal, const Texture *texture,
                  const TVector &point) {
    TSurface s = surface;
    s.normal = normal;
    if (texture)
        s.color = texture->ColorAt(point);
    return s;
}
} // namespace

// ---- Sphere ----

TSphere::TSphere(const TVector &center, double radius, const TSurface &surface,
                 const Texture *texture)
    : center(center), radius(static_cast<float>(radius)), surface(surface), texture(texture) {}

bool TSphere::Intersect(const TRay &ray, THit &hit) const {
    float &distance = hit.distance; // the distance goes straight into the record
    const TVector l = ray.origin - center;
    // The quadratic is solved in single precision; the unit direction needs
    // no division by d·d.
    const float b = static_cast<float>(Dot(ray.direction, l));
    const float c = static_cast<float>(Dot(l, l));
    const float r2 = static_cast<float>(static_cast<double>(radius) * radius);
    const float disc = static_cast<float>(static_cast<double>(b) * b - c + r2);
    if (!(disc > 0.0f))
        return false; // a tangent ray (disc 0) misses
    const double root = std::sqrt(static_cast<double>(disc));
    // Near root first, when the nearest-hit search would take it. A ray
    // leaving the surface inward (refracted into glass, or a shadow ray
    // through the sphere) has a near root of 0 that rounds to either side
    // of it; stopping there would hide the far side, which is the hit. From
    // inside the sphere the far root is the hit too.
    distance = static_cast<float>(-static_cast<double>(b) - root);
    if (distance > MinHitDistance)
        return true;
    distance = static_cast<float>(-static_cast<double>(b) + root);
    return distance > 0.0f;
}

TSurface TSphere::SurfaceAt(const THit &, const TVector &point) const {
    // Outward normal, whatever side the ray came from.
    return Describe(surface, Normalized(point - center), texture, point);
}

std::optional<TBox> TSphere::Bounds() const {
    const double r = std::fabs(static_cast<double>(radius)); // a negative radius acts as |r|
    return TBox{center - TVector{r, r, r}, center + TVector{r, r, r}};
}

// ---- Plane ----

namespace {
constexpr double PlaneParallelCos = 0.01; // |cos| below this: ray runs along the plane
constexpr double PlaneMinDistance = 0.01; // nearer hits are not counted
} // namespace

TPlane::TPlane(const TVector &normal, double offset, const TSurface &surface,
               const Texture *texture)
    : normal(), offset(static_cast<float>(offset)), surface(surface), texture(texture) {
    const double length = Length(normal);
    degenerate = !(length > 0.0) || !Finite(normal) || !std::isfinite(length);
    if (!degenerate) {
        this->normal = normal / length;
        hitNormal = Normalized(this->normal);
    }
}

bool TPlane::Intersect(const TRay &ray, THit &hit) const {
    float &distance = hit.distance; // the distance goes straight into the record
    if (degenerate)
        return false;
    const float cos = static_cast<float>(Dot(ray.direction, hitNormal));
    if (-PlaneParallelCos < cos && cos < PlaneParallelCos)
        return false;
    const double height = Dot(ray.origin, hitNormal) + offset; // signed, above the plane
    // The distance −height / cos is at least PlaneMinDistance only when
    // −height and cos have one strict sign; a zero or NaN height, or signs
    // that differ, give a quotient of 0, negative or NaN, which fails the
    // test too (as a float as well). Most shadow rays leave the plane or run
    // away from it: they are told so without the division.
    if (!(height < 0.0 ? cos > 0.0f : height > 0.0 && cos < 0.0f))
        return false;
    distance = static_cast<float>(-height / cos);
    return distance >= PlaneMinDistance; // both sides alike
}

TSurface TPlane::SurfaceAt(const THit &, const TVector &point) const {
    return Describe(surface, normal, texture, point);
}

// ---- Parallelogram ----

namespace {
constexpr double RectParallelCos = 0.001; // |cos| below this: ray runs along the face
constexpr double RectMinDistance = 0.001; // nearer hits are not counted
} // namespace

TRect::TRect(const TVector &corner, const TVector &edge1, const TVector &edge2,
             const TSurface &surface, const Texture *texture)
    : corner(corner), edge1(edge1), edge2(edge2), uDual(), vDual(), normal(), uOffset(0.0f),
      vOffset(0.0f), surface(surface), texture(texture) {
    // Set-up in double: normal, Gram determinant, dual vectors.
    const TVector cross = Cross(edge1, edge2);
    const double crossLength = Length(cross);
    const double d11 = Dot(edge1, edge1);
    const double d12 = Dot(edge1, edge2);
    const double d22 = Dot(edge2, edge2);
    const double det = d11 * d22 - d12 * d12;
    // Parallel or zero-length edges leave no normal and det 0: such a
    // parallelogram keeps zero vectors and is never hit.
    degenerate =
        !(crossLength > 0.0) || !(det > 0.0) || !std::isfinite(crossLength) || !std::isfinite(det);
    if (!degenerate) {
        normal = cross / crossLength;
        uDual = (d22 * edge1 - d12 * edge2) / det;
        vDual = (d11 * edge2 - d12 * edge1) / det;
        uOffset = static_cast<float>(-Dot(corner, uDual));
        vOffset = static_cast<float>(-Dot(corner, vDual));
        degenerate = !Finite(normal) || !Finite(uDual) || !Finite(vDual);
    }
    this->surface.normal = normal;
}

bool TRect::Intersect(const TRay &ray, THit &hit) const {
    float &distance = hit.distance; // the distance goes straight into the record
    if (degenerate)
        return false;
    const float cos = static_cast<float>(Dot(normal, ray.direction));
    if (-RectParallelCos < cos && cos < RectParallelCos)
        return false;
    const double t = Dot(corner - ray.origin, normal) / cos;
    distance = static_cast<float>(t);
    if (t < RectMinDistance)
        return false;
    // The hit point comes from the float distance, as the caller will see it.
    const TVector p = ray.origin + static_cast<double>(distance) * ray.direction;
    const float u = static_cast<float>(Dot(p, uDual) + uOffset);
    const float v = static_cast<float>(Dot(p, vDual) + vOffset);
    return 0.0f < u && u < 1.0f && 0.0f < v && v < 1.0f; // strictly inside
}

TSurface TRect::SurfaceAt(const THit &, const TVector &point) const {
    return Describe(surface, normal, texture, point);
}

std::optional<TBox> TRect::Bounds() const {
    TBox box{corner, corner};
    for (const TVector &c : {corner + edge1, corner + edge2, corner + edge1 + edge2}) {
        const TVector &low = box.low, &high = box.high;
        box.low = {std::fmin(low.x, c.x), std::fmin(low.y, c.y), std::fmin(low.z, c.z)};
        box.high = {std::fmax(high.x, c.x), std::fmax(high.y, c.y), std::fmax(high.z, c.z)};
    }
    return box;
}
