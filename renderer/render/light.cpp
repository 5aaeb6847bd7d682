#include "renderer/render/light.h"

#include <cmath>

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

    // Shadows: each object counts once, with its nearest hit.
    for (TObject *o = scene.objects; o; o = o->next) {
        float t;
        if (!o->Intersect(ToObjectSpace(*o, TRay{p, toLight}), t))
            continue;
        if (distance < t)
            continue; // beyond the light
        if (std::fabs(static_cast<double>(t)) <= SelfHitDistance)
            continue;
        const TVector q = p + static_cast<double>(t) * toLight;
        const float transparence = o->SurfaceAt(TransformPoint(o->inverseTransform, q)).transparence;
        if (transparence < OpaqueBelow)
            return 0.0f;
        s = static_cast<float>(static_cast<double>(s) * transparence);
    }
    return s;
}
