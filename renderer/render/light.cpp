#include "renderer/render/light.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "renderer/geometry/object.h"
#include "renderer/geometry/primed_hits.h"
#include "renderer/render/bvh.h"

namespace {
constexpr double SelfHitDistance = 0.02; // an occluder this close is the shaded point itself
constexpr double OpaqueBelow = 0.01;     // transparence below this blocks the light

// The way from a point to the light: the vector, its length, and that
// length as the float the distance law and the unit vector use.
struct TWay {
    TVector toLight;
    double distance;
    float dist;
};

TWay WayFrom(const TVector &p, const TVector &position) {
    TWay way;
    way.toLight = position - p;
    way.distance = Length(way.toLight);
    way.dist = static_cast<float>(way.distance);
    return way;
}
} // namespace

TVector TPointLight::Toward(const TVector &point) const {
    const TWay way = WayFrom(point, position);
    // A light exactly at the point has no direction.
    if (!(way.dist > 0.0f))
        return TVector{};
    return way.toLight / way.dist;
}

float TPointLight::Illuminate(const TBvh &objects, const TRay &ray, TVector &toLight,
                              const TPrimedHits *primed) const {
    const TVector &p = ray.origin;
    const TWay way = WayFrom(p, position);
    toLight = way.toLight;
    const double distance = way.distance;
    const float dist = way.dist;
    // A light exactly at the point has no direction: it contributes nothing.
    if (!(dist > 0.0f)) {
        toLight = TVector{};
        return 0.0f;
    }

    // Distance law, chosen by the sign of the intensity.
    float s = intensity > 0 ? static_cast<float>(intensity / static_cast<double>(dist))
                            : static_cast<float>(-static_cast<double>(intensity));
    s = static_cast<float>(static_cast<double>(s) * s);
    toLight = toLight / dist;

    // Shadows: each object counts once, with its nearest hit. True when the
    // object stands between the point and the light, with the transparence
    // of its surface there.
    THit hit; // read only after a hit, which writes what its object's record holds
    const TRay shadow{p, toLight};
    TObjectRays rays(shadow);
    const auto stands = [&](const TObject *o, float &transparence) {
        if (!IntersectPrimed(*o, rays.For(*o), primed, hit))
            return false;
        const float t = hit.distance;
        if (distance < t)
            return false; // beyond the light
        if (std::fabs(static_cast<double>(t)) <= SelfHitDistance)
            return false;
        const TVector q = p + static_cast<double>(t) * toLight;
        transparence = o->TransparenceAt(hit, ToObjectPoint(*o, q));
        return true;
    };

    // In list order the first blocking object returns 0, so any blocking
    // object does; the others' factors are multiplied in list order
    // afterwards. One buffer per thread, reused from ray to ray.
    thread_local std::vector<std::pair<int, float>> factors;
    factors.clear();
    const bool open = objects.Visit(rays, distance, [&](int index, const TObject *o) {
        float transparence;
        if (!stands(o, transparence))
            return true;
        if (transparence < OpaqueBelow)
            return false; // blocks the light
        factors.emplace_back(index, transparence);
        return true;
    });
    if (!open)
        return 0.0f;
    std::sort(factors.begin(), factors.end(),
              [](const std::pair<int, float> &a, const std::pair<int, float> &b) {
                  return a.first < b.first;
              });
    for (const auto &factor : factors)
        s = static_cast<float>(static_cast<double>(s) * factor.second);
    return s;
}
