#include "renderer/render/light.h"

#include <cmath>
#include <vector>

#include "renderer/geometry/object.h"
#include "renderer/render/scene.h"

namespace {
constexpr double SelfHitDistance = 0.02; // an occluder this close is the shaded point itself
constexpr double OpaqueBelow = 0.01;     // transparence below this blocks the light
} // namespace

float TPointLight::Illuminate(const TScene &scene, const TRay &ray, TVector &toLight) const {
    const TVector &p = ray.origin;
    toLight = position - p;
    const double distance = Length(toLight);
    const float dist = static_cast<float>(distance);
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

    // Shadows: each object counts once, with its nearest hit; factors are
    // multiplied in list order. Returns false when the object blocks the light.
    const auto passes = [&](TObject *o) {
        float t;
        if (!o->Intersect(ToObjectSpace(*o, TRay{p, toLight}), t))
            return true;
        if (distance < t)
            return true; // beyond the light
        if (std::fabs(static_cast<double>(t)) <= SelfHitDistance)
            return true;
        const TVector q = p + static_cast<double>(t) * toLight;
        const float transparence = o->SurfaceAt(TransformPoint(o->inverseTransform, q)).transparence;
        if (transparence < OpaqueBelow)
            return false;
        s = static_cast<float>(static_cast<double>(s) * transparence);
        return true;
    };
    if (scene.hierarchy.Built()) {
        // The objects the hierarchy cannot rule out, in list order; one
        // buffer per thread, reused from ray to ray.
        thread_local std::vector<int> candidates;
        scene.hierarchy.Candidates(TRay{p, toLight}, distance, candidates);
        for (const int index : candidates)
            if (!passes(scene.hierarchy.Object(index)))
                return 0.0f;
        return s;
    }
    for (TObject *o = scene.objects; o; o = o->next)
        if (!passes(o))
            return 0.0f;
    return s;
}
