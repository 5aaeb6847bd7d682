#include "renderer/render/render.h"

#include <climits>
#include <cmath>
#include <cstdint>

#include "renderer/app/sinks.h"
#include "renderer/render/jitter.h"
#include "renderer/render/light.h"
#include "renderer/render/output.h"

namespace {
constexpr int ProgressStep = 100;      // pixels between progress updates
constexpr double MinLight = 0.01;      // light factors at or below this add nothing
constexpr float StraightLow = 0.9f;    // index ratios in [0.9, 1.1) pass unbent
constexpr float StraightHigh = 1.1f;

// A pixel component: not at least 0 (negative or NaN) gives 0, above 1 gives 1.
double Clamp(double c) {
    if (!(c >= 0.0))
        return 0.0;
    return c > 1.0 ? 1.0 : c;
}

int ClampToInt(int64_t n) { return n > INT_MAX ? INT_MAX : n < INT_MIN ? INT_MIN : static_cast<int>(n); }
} // namespace

int TRender::RenderFrame(const std::string &name, int width, int height, int distribution,
                         TJitter &jitter) {
    Log(Format("Rendering (%d*%d, %d*%d)->%s", width, height, distribution, distribution, name.c_str()));
    SetProgressMax(ClampToInt(static_cast<int64_t>(width) * height));
    SetProgressPosition(0);

    depth = 0;
    {
        TOutput output(name, width, height);
        scene->BeginFrame(width, height, distribution, distribution);
        // Average of distribution² samples; with no samples the pixel is black.
        const double samples = static_cast<double>(distribution) * distribution;
        const TMedium outer = TScene::OuterMedium();
        int64_t pixels = 0;
        while (scene->PixelsLeft()) {
            TVector sum;
            while (scene->NextSample()) {
                const TRay ray = scene->PrimaryRay(jitter);
                sum += Trace(outer, 1.0f, ray);
            }
            TVector color;
            if (distribution >= 1)
                color = {sum.x / samples, sum.y / samples, sum.z / samples};
            output.PutPixel({Clamp(color.x), Clamp(color.y), Clamp(color.z)});
            if (++pixels % ProgressStep == 0)
                SetProgressPosition(ClampToInt(pixels));
        }
    } // the file was written with the last pixel
    ShowPreview(name);
    return 0;
}

TVector TRender::Trace(const TMedium &medium, float weight, const TRay &ray) {
    float t;
    TObject *object = scene->NearestHit(ray, t);
    TVector result; // black: the depth limit and the background
    // The depth is restored on every return, the one at the limit included.
    if (++depth <= MaxDepth && object) {
        const TVector p = ray.origin + static_cast<double>(t) * ray.direction;
        result = Shade(medium, weight, TRay{p, Normalized(ray.direction)}, object);
        // Absorption over the whole stretch from the origin to the hit.
        result = result * std::exp(-(static_cast<double>(t) * medium.attenuation));
    }
    --depth;
    return result;
}

TVector TRender::Shade(const TMedium &medium, float weight, const TRay &ray, TObject *object) {
    const TVector &p = ray.origin;
    const TVector &d = ray.direction;

    // Surface at the hit, normal mapped to the world. This is the first call
    // on the object since its hit, as meshes require.
    TSurface s = object->SurfaceAt(TransformPoint(object->inverseTransform, p));
    TVector n = Normalized(TransformPoint(object->transform, s.normal) -
                           TransformPoint(object->transform, TVector{}));
    s.normal = n;

    // Ambient: white light of strength 1, never shadowed.
    TVector c = static_cast<double>(s.ambient) * s.color;

    // A ray meeting the back of the surface is leaving the object.
    bool inside = false;
    if (Dot(n, d) > 0.0) {
        n = -n;
        inside = true;
    }

    // Diffuse and specular light, lights in list order.
    for (const TLight *light = scene->lights; light; light = light->next) {
        TVector l;
        const float f = light->Illuminate(*scene, ray, l);
        const float nl = static_cast<float>(Dot(n, l));
        if (!(f > MinLight && nl > 0.0f))
            continue;
        const TVector h = Normalized(l - d);
        // The surface colour tints the highlight too.
        const TVector lc = static_cast<double>(f) * Mul(s.color, light->color);
        c += static_cast<double>(nl) * s.diffuse * lc;
        const float nh = static_cast<float>(Dot(n, h));
        c += std::pow(static_cast<double>(nh), static_cast<double>(s.p)) * s.specular * lc;
    }

    // Mirror reflection, in the current medium.
    const float wr = static_cast<float>(static_cast<double>(weight) * s.reflection);
    if (wr > MinWeight) {
        const TVector r = Normalized(d - 2.0 * Dot(d, n) * n);
        c += static_cast<double>(s.reflection) * Trace(medium, wr, TRay{p, r});
    }

    // Transmission: straight on for nearly equal indices, else bent.
    const float wt = static_cast<float>(static_cast<double>(weight) * s.transparence);
    if (wt > MinWeight) {
        const float nt = inside ? TScene::OuterMedium().refraction : s.refraction;
        const float e0 = static_cast<float>(static_cast<double>(medium.refraction) / nt);
        // Nested media are not tracked: leaving any object returns outside.
        const TMedium next = inside ? TScene::OuterMedium() : TMedium{s.refraction, s.attenuation};
        TVector t = d;
        if (!(StraightLow <= e0 && e0 < StraightHigh)) {
            // Each named intermediate is a float. e is nt over the current
            // index; past the critical angle s2 stops at 1 and no reflected
            // ray is added.
            const float c1 = static_cast<float>(-Dot(d, n));
            const float s1 = static_cast<float>(std::sqrt(1.0 - static_cast<double>(c1) * c1));
            const float e = static_cast<float>(1.0 / e0);
            float s2 = static_cast<float>(static_cast<double>(e) * s1);
            if (s2 > 1.0f)
                s2 = 1.0f;
            const float c2 = static_cast<float>(std::sqrt(1.0 - static_cast<double>(s2) * s2));
            const float k = static_cast<float>(static_cast<double>(c2) / e - c1);
            t = Normalized(d + static_cast<double>(k) * n);
        }
        c += static_cast<double>(s.transparence) * Trace(next, wt, TRay{p, t});
    }
    return c;
}
