#include "renderer/render/light.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "renderer/geometry/primitives.h"
#include "renderer/render/render.h"
#include "renderer/render/scene.h"

namespace {
std::unique_ptr<TPointLight> MakeLight(const TVector &position, int intensity) {
    auto light = std::make_unique<TPointLight>();
    light->position = position;
    light->color = {1, 1, 1};
    light->intensity = intensity;
    return light;
}

TSurface WithTransparence(float transparence) {
    TSurface s;
    s.transparence = transparence;
    return s;
}

float Illuminate(const TScene &scene, const TLight &light, const TVector &point, TVector &toLight) {
    return light.Illuminate(scene.hierarchy, TRay{point, {0, 0, 1}}, toLight);
}
} // namespace

TEST(PointLight, ALightNoTrackHasSteppedAddsNothing) {
    // A lit, shiny ball seen head on, first with no light, then with a
    // light as made, then with that light stepped to a place and a power.
    TScene scene;
    TSurface shiny;
    shiny.ambient = 0.1f;
    shiny.diffuse = 0.7f;
    shiny.specular = 0.3f;
    shiny.p = 1;
    shiny.color = {1, 1, 1};
    scene.AddObject(std::make_unique<TSphere>(TVector{0, 0, 5}, 1.0, shiny, nullptr));
    TRender render(&scene);
    const TRay ray{{0, 0, 0}, {0, 0, 1}};
    const TVector unlit = render.TraceSample(ray);
    auto *light = scene.AddLight(std::make_unique<TPointLight>());
    EXPECT_EQ(render.TraceSample(ray), unlit);
    light->position = {0, 0, -1};
    light->color = {1, 1, 1};
    light->intensity = 5;
    EXPECT_GT(render.TraceSample(ray).x, unlit.x + 0.5);
}

TEST(PointLight, DistanceLaw) {
    struct Case {
        const char *name;
        int intensity;
        double distance;
        float factor;
    };
    const float hundredth = 0.01f;
    const Case cases[] = {
        {"1 at the intensity's distance", 10, 10, 1.0f},
        {"inverse square", 10, 20, 0.25f},
        // 10 / 1000 is rounded to a float before squaring.
        {"far away", 10, 1000, static_cast<float>(static_cast<double>(hundredth) * hundredth)},
        {"negative: constant", -2, 3, 4.0f},
        {"negative: constant far off", -2, 5000, 4.0f},
        {"zero: off", 0, 3, 0.0f},
    };
    TScene scene;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TPointLight light;
        light.intensity = c.intensity;
        light.position = {1, 2 + c.distance, 3};
        TVector toLight;
        EXPECT_EQ(Illuminate(scene, light, {1, 2, 3}, toLight), c.factor);
        EXPECT_EQ(toLight, (TVector{0, 1, 0}));
    }
}

TEST(PointLight, LightAtThePointContributesNothing) {
    TScene scene;
    TPointLight light;
    light.intensity = -3;
    light.position = {1, 2, 3};
    TVector toLight{5, 5, 5};
    EXPECT_EQ(Illuminate(scene, light, {1, 2, 3}, toLight), 0.0f);
    EXPECT_EQ(toLight, (TVector{}));
}

TEST(PointLight, Shadows) {
    // Point at the origin, light 10 above with constant factor 1; unit
    // spheres on the way at the given heights.
    struct Case {
        const char *name;
        std::vector<std::pair<double, float>> spheres; // centre height, transparence
        float factor;
    };
    const Case cases[] = {
        {"no objects", {}, 1.0f},
        {"opaque sphere between", {{5, 0.0f}}, 0.0f},
        {"transparence just below 0.01 blocks", {{5, 0.0099f}}, 0.0f},
        // The float 0.01f lies just below 0.01.
        {"transparence 0.01f blocks", {{5, 0.01f}}, 0.0f},
        {"transparence 0.02 lets that share through", {{5, 0.02f}}, 0.02f},
        {"half transparent", {{5, 0.5f}}, 0.5f},
        {"two half transparent", {{3, 0.5f}, {7, 0.5f}}, 0.25f},
        {"opaque beyond the light", {{20, 0.0f}}, 1.0f},
        // Near side 0.015 from the point: the point itself.
        {"touching the point", {{1.015, 0.0f}}, 1.0f},
        // Near side 1/128 from the point, nearer than any hit counts: the
        // sphere's far side stands between.
        {"nearer than a hit counts", {{1.0078125, 0.0f}}, 0.0f},
        {"half a unit away", {{1.5, 0.0f}}, 0.0f},
        {"off to the side", {{0, 0.0f}}, 1.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TScene scene;
        for (const auto &[height, transparence] : c.spheres) {
            const TVector center = height == 0 ? TVector{3, 5, 0} : TVector{0, height, 0};
            scene.AddObject(
                std::make_unique<TSphere>(center, 1.0, WithTransparence(transparence), nullptr));
        }
        TPointLight *light = scene.AddLight(MakeLight({0, 10, 0}, -1));
        TVector toLight;
        EXPECT_EQ(Illuminate(scene, *light, {0, 0, 0}, toLight), c.factor);
    }
}

TEST(PointLight, TransparentSphereAroundThePointCountsOnce) {
    // The point sits inside a glass sphere; its far side is the one hit.
    TScene scene;
    scene.AddObject(
        std::make_unique<TSphere>(TVector{0, 0, 0}, 2.0, WithTransparence(0.5f), nullptr));
    TPointLight *light = scene.AddLight(MakeLight({0, 10, 0}, 10));
    TVector toLight;
    EXPECT_EQ(Illuminate(scene, *light, {0, 0, 0}, toLight), 0.5f);
}

TEST(PointLight, ShadowRayFromTheSurfaceThroughTheSphereIsScaledOnce) {
    // Points on the far side of a half-transparent sphere from the light:
    // the shadow ray leaves the surface inward, crosses the sphere and is
    // scaled by its transparence once, wherever on that side it starts.
    const TVector center{0.2, 0.1, 3};
    const double radius = 1.5;
    TScene scene;
    scene.AddObject(std::make_unique<TSphere>(center, radius, WithTransparence(0.5f), nullptr));
    TPointLight *light = scene.AddLight(MakeLight({0.2, 40, 3}, -1));
    for (int i = 0; i < 60; ++i) {
        // Around the lower cap, below 30 degrees from the bottom.
        const double azimuth = 0.37 * i, tilt = 0.5 * (i % 7) / 7.0;
        const TVector outward{std::sin(tilt) * std::cos(azimuth), -std::cos(tilt),
                              std::sin(tilt) * std::sin(azimuth)};
        const TVector point = center + radius * outward;
        SCOPED_TRACE(testing::Message() << "point " << i);
        TVector toLight;
        EXPECT_EQ(Illuminate(scene, *light, point, toLight), 0.5f);
    }
}

TEST(PointLight, ShadowRayIsMappedIntoObjectSpace) {
    TScene scene;
    // A sphere at the object origin, moved to (0, 5, 0) by its matrices.
    auto *sphere = scene.AddObject(
        std::make_unique<TSphere>(TVector{0, 0, 0}, 1.0, WithTransparence(0.0f), nullptr));
    sphere->SetTransform(TMatrix::Translation({0, 5, 0}), TMatrix::Translation({0, -5, 0}));
    TPointLight *light = scene.AddLight(MakeLight({0, 10, 0}, -1));
    TVector toLight;
    EXPECT_EQ(Illuminate(scene, *light, {0, 0, 0}, toLight), 0.0f);
    EXPECT_EQ(Illuminate(scene, *light, {4, 0, 0}, toLight), 1.0f);
}

TEST(PointLight, TowardIsTheDirectionIlluminateGives) {
    // The shading decides with Toward whether a light is behind the surface
    // before it asks for the shadows: the two must agree bit for bit,
    // whatever the roundings of the way.
    struct Case {
        const char *name;
        TVector point, position;
    };
    const Case cases[] = {
        {"straight up", {1, 2, 3}, {1, 12, 3}},
        {"oblique, non-representable length", {0.1, -0.7, 2.3}, {-13.37, 41.1, 0.003}},
        {"far away", {0, 0, 0}, {1e6, -3e5, 7e4}},
        {"very close", {1, 1, 1}, {1 + 1e-7, 1, 1 - 3e-8}},
        {"at the point: no direction", {4, 5, 6}, {4, 5, 6}},
    };
    TScene scene;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<TPointLight> light = MakeLight(c.position, 5);
        TVector toLight{9, 9, 9};
        Illuminate(scene, *light, c.point, toLight);
        const TVector toward = light->Toward(c.point);
        EXPECT_EQ(std::memcmp(&toward, &toLight, sizeof toward), 0)
            << toward.x << " " << toward.y << " " << toward.z;
    }
}
