#include "renderer/render/render.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "renderer/base/recording_sinks.h"
#include "renderer/geometry/mesh_fixtures.h"
#include "renderer/geometry/primitives.h"
#include "renderer/geometry/triangulation.h"
#include "renderer/platform/parallel_test_support.h"
#include "renderer/render/jitter.h"
#include "renderer/render/light.h"

namespace fs = std::filesystem;

namespace {
TSurface Ambient(const TVector &color, float ambient = 1.0f) {
    TSurface s;
    s.ambient = ambient;
    s.color = color;
    s.refraction = 1.0f;
    return s;
}

std::unique_ptr<TPointLight> MakeLight(const TVector &position, const TVector &color,
                                       int intensity) {
    auto light = std::make_unique<TPointLight>();
    light->position = position;
    light->color = color;
    light->intensity = intensity;
    return light;
}

std::vector<uint8_t> ReadFile(const std::string &name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Red, green, blue of pixel (column, row from the top) of a written frame.
struct TRgb {
    int r, g, b;
};
TRgb PixelOf(const std::vector<uint8_t> &file, int width, int height, int column, int row) {
    const int rowSize = (width * 3 + 3) / 4 * 4;
    const size_t at = 54 + static_cast<size_t>(height - 1 - row) * rowSize + column * 3;
    return {file.at(at + 2), file.at(at + 1), file.at(at)};
}

// A fresh folder per test, removed afterwards.
class RenderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder = fs::temp_directory_path() /
                 ("zym3d_render_" + std::string(info->name()) + "_" + std::to_string(getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }
    std::string Path(const std::string &name) const { return (folder / name).string(); }

    // Renders `scene` to a file and returns its bytes.
    std::vector<uint8_t> Render(TScene &scene, int width, int height, int distribution) {
        TRender render(&scene);
        TJitter jitter;
        const std::string name = Path("frame.bmp");
        EXPECT_TRUE(render.RenderFrame(name, width, height, distribution, jitter));
        EXPECT_EQ(render.depth, 0);
        return ReadFile(name);
    }

    fs::path folder;
};
} // namespace

TEST_F(RenderTest, EmptySceneIsBlackWithHeadingProgressAndPreview) {
    TRecordingSinks sinks;
    TScene scene;
    const std::vector<uint8_t> file = Render(scene, 25, 10, 1);
    const std::string name = Path("frame.bmp");
    EXPECT_EQ(sinks.calls,
              (std::vector<std::string>{"log:Rendering (25*10, 1*1)->" + name, "max:250", "pos:0",
                                        "pos:100", "pos:200", "preview:" + name}));
    ASSERT_EQ(file.size(), 54u + 76u * 10u);
    for (size_t i = 54; i < file.size(); ++i)
        ASSERT_EQ(file[i], 0) << "byte " << i;
}

TEST_F(RenderTest, PixelsAreClampedNaNToZero) {
    struct Case {
        const char *name;
        TVector color;
        TRgb want;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {"above, below, inside", {1.7, -0.2, 0.5}, {255, 0, 127}},
        {"not a number", {nan, 1.0, 0.999}, {0, 255, 254}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TScene scene;
        // A sphere around the eye fills the view with its ambient colour.
        scene.AddObject(
            std::make_unique<TSphere>(TVector{0, 0, 0}, 10.0, Ambient(c.color), nullptr));
        const std::vector<uint8_t> file = Render(scene, 1, 1, 1);
        const TRgb p = PixelOf(file, 1, 1, 0, 0);
        EXPECT_EQ(p.r, c.want.r);
        EXPECT_EQ(p.g, c.want.g);
        EXPECT_EQ(p.b, c.want.b);
    }
}

TEST_F(RenderTest, DistributionDrawsTwoJittersPerSample) {
    struct Case {
        int distribution;
        uint64_t draws;
    };
    for (const Case c :
         {Case{1, 2 * 6}, Case{2, 8 * 6}, Case{3, 18 * 6}, Case{0, 0}, Case{-2, 0}}) {
        SCOPED_TRACE(c.distribution);
        TScene scene;
        scene.AddObject(
            std::make_unique<TSphere>(TVector{0, 0, 0}, 10.0, Ambient({0.5, 0.5, 0.5}), nullptr));
        TRender render(&scene);
        TJitter jitter, reference;
        render.RenderFrame(Path("d.bmp"), 3, 2, c.distribution, jitter);
        reference.Skip(c.draws);
        EXPECT_EQ(jitter.State(), reference.State());
        // Every sample sees 0.5: the average of any count is 0.5 (127), and
        // no samples at all is black.
        const TRgb p = PixelOf(ReadFile(Path("d.bmp")), 3, 2, 2, 1);
        EXPECT_EQ(p.g, c.distribution >= 1 ? 127 : 0);
    }
}

TEST(Render, FrameSamplesFitTwoToTheFortieth) {
    // Products that leave the int range (46341², 65536² and more) and
    // the uint64 range (INT_MAX⁴) are judged as the numbers they are.
    struct Case {
        const char *name;
        int width, height, distribution;
        bool fits;
    };
    const Case cases[] = {
        {"a draft", 320, 240, 2, true},
        {"no samples", 320, 240, 0, true},
        {"no pixels", 0, 240, 2147483647, true},
        {"one pixel of 2^40 samples", 1, 1, 1048576, true},
        {"one pixel of one sample more", 1, 1, 1048577, false},
        {"one pixel, squared past the int range", 1, 1, 46341, true},
        {"a small frame, squared past the int range", 32, 24, 46341, false},
        {"squared to 2^32", 320, 240, 65536, false},
        {"squared to 4 modulo 2^32", 1, 1, 2147483646, false},
        {"2^40 exactly", 1024, 1024, 1024, true},
        {"2^40 and a row of samples", 1024, 1025, 1024, false},
        {"8K of 128*128", 7680, 4320, 128, true},
        {"every factor at the int limit", 2147483647, 2147483647, 2147483647, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TRender::SamplesFit(c.width, c.height, c.distribution), c.fits);
    }
}

TEST(Render, MirrorsFacingEachOtherAreCutAtDepthOneHundred) {
    // Planes z = 0 and z = 1, perfect mirrors with a little ambient light.
    TScene scene;
    TSurface mirror = Ambient({1, 1, 1}, 0.01f);
    mirror.reflection = 1.0f;
    scene.AddObject(std::make_unique<TPlane>(TVector{0, 0, 1}, 0.0, mirror, nullptr));
    scene.AddObject(std::make_unique<TPlane>(TVector{0, 0, -1}, 1.0, mirror, nullptr));
    TRender render(&scene);
    const TVector c = render.TraceSample({{0, 0, 0.5}, {0, 0, 1}});
    // One hundred shaded hits, each ambient + 1 · (the rest), from the innermost out.
    double want = 0.0;
    for (int i = 0; i < 100; ++i)
        want = static_cast<double>(0.01f) + 1.0 * want;
    EXPECT_EQ(c.x, want);
    EXPECT_EQ(render.depth, 0);
    // 101 rays: the cut at depth 101 is a ray searched for a hit too.
    EXPECT_EQ(render.rays, 101);
    EXPECT_FALSE(render.budgetReached);
}

namespace {
// A sphere of radius 2 in one of radius 3, both at the origin, both
// reflecting and passing 0.9 of the light with index 1: a ray from inside
// splits at every hit and its weights reach 0.01 only after 43 hits.
void NestedMirrorGlass(TScene &scene) {
    TSurface s = Ambient({0.2, 0.4, 0.6}, 0.1f);
    s.reflection = 0.9f;
    s.transparence = 0.9f;
    scene.AddObject(std::make_unique<TSphere>(TVector{0, 0, 0}, 3.0, s, nullptr));
    scene.AddObject(std::make_unique<TSphere>(TVector{0, 0, 0}, 2.0, s, nullptr));
}
} // namespace

TEST(Render, RayTreeIsCutAtTheBudget) {
    TScene scene;
    NestedMirrorGlass(scene);
    TRender render(&scene);
    const TVector c = render.TraceSample({{0, 0, 0}, {0, 0, 1}});
    EXPECT_EQ(render.rays, TRender::RayBudget);
    EXPECT_TRUE(render.budgetReached);
    EXPECT_EQ(render.depth, 0);
    EXPECT_TRUE(std::isfinite(c.x) && c.x > 0.0);
    // The next sample has the whole budget again: one ray into nothing.
    EXPECT_EQ(render.TraceSample({{0, 0, 4}, {0, 0, 1}}), (TVector{}));
    EXPECT_EQ(render.rays, 1);
    EXPECT_FALSE(render.budgetReached);
}

namespace {
// A point light that counts its shadow searches.
class TCountedLight : public TPointLight {
  public:
    explicit TCountedLight(int &searches) : searches(searches) {}
    float Illuminate(const TBvh &objects, const TRay &ray, TVector &toLight,
                     const TPrimedHits *primed = nullptr) const override {
        ++searches;
        return TPointLight::Illuminate(objects, ray, toLight, primed);
    }

  private:
    int &searches; // not owned
};

// Adds `n` counted lights of constant factor 1 at `z`, a little apart in x;
// -n lights that are off (intensity 0).
void AddCountedLights(TScene &scene, int n, double z, int &searches) {
    for (int i = 0; i < std::abs(n); ++i) {
        TPointLight *light = scene.AddLight(std::make_unique<TCountedLight>(searches));
        light->position = {0.001 * (i % 100) - 0.05, 0.0, z};
        light->color = {0.001, 0.001, 0.001};
        light->intensity = n > 0 ? -1 : 0;
    }
}
} // namespace

TEST(Render, ShadowRaysCountInTheBudget) {
    // A matte plane z = 2 facing the eye with lights in front of it or
    // behind it; and the nested mirror glass with a thousand lights at its
    // centre, where every ray of the tree casts a shadow ray per light.
    struct Case {
        const char *name;
        bool mirrorGlass;
        int lights;
        double lightZ;
        int searches; // shadow rays traced
        int rays;     // rays of the sample, shadow rays included
        bool cut;
    };
    const Case cases[] = {
        {"lights in front, within the budget", false, 9999, 1.0, 9999, 10000, false},
        {"one light past the budget", false, 10000, 1.0, 9999, 10000, true},
        {"lights behind the surface cast none", false, 10000, 3.0, 0, 1, false},
        {"lights that are off cast none", false, -10000, 1.0, 0, 1, false},
        {"a thousand lights over mirror glass", true, 1000, 0.0, 9990, 10000, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TScene scene;
        if (c.mirrorGlass)
            NestedMirrorGlass(scene);
        else
            scene.AddObject(std::make_unique<TPlane>(TVector{0, 0, -1}, 2.0,
                                                     Ambient({1, 1, 1}, 0.1f), nullptr));
        int searches = 0;
        AddCountedLights(scene, c.lights, c.lightZ, searches);
        TRender render(&scene);
        render.TraceSample({{0, 0, 0}, {0, 0, 1}});
        EXPECT_EQ(searches, c.searches);
        EXPECT_EQ(render.rays, c.rays);
        EXPECT_EQ(render.budgetReached, c.cut);
        EXPECT_EQ(render.depth, 0);
    }
}

TEST(Render, WeightThresholdStopsFaintRays) {
    // A mirror plane z = 0 facing a bright sphere behind the eye.
    struct Case {
        const char *name;
        float weight, reflection;
        bool reflected;
    };
    const Case cases[] = {
        {"reflection 0.009", 1.0f, 0.009f, false},
        {"reflection 0.011", 1.0f, 0.011f, true},
        {"weight times reflection 0.01", 0.5f, 0.02f, false},
        {"weight times reflection 0.0125", 0.5f, 0.025f, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TScene scene;
        TSurface mirror = Ambient({0, 0, 0}, 0.0f);
        mirror.reflection = c.reflection;
        scene.AddObject(std::make_unique<TPlane>(TVector{0, 0, 1}, 0.0, mirror, nullptr));
        scene.AddObject(
            std::make_unique<TSphere>(TVector{0, 0, 5}, 1.0, Ambient({1, 1, 1}), nullptr));
        TRender render(&scene);
        const TVector col = render.Trace(TScene::OuterMedium(), c.weight, {{0, 0, 1}, {0, 0, -1}});
        EXPECT_EQ(col.x, c.reflected ? static_cast<double>(c.reflection) : 0.0);
    }
}

TEST(Render, TieGoesToTheObjectAddedLater) {
    TScene scene;
    scene.AddObject(std::make_unique<TSphere>(TVector{0, 0, 5}, 1.0, Ambient({1, 0, 0}), nullptr));
    scene.AddObject(std::make_unique<TSphere>(TVector{0, 0, 5}, 1.0, Ambient({0, 1, 0}), nullptr));
    TRender render(&scene);
    EXPECT_EQ(render.Trace(TScene::OuterMedium(), 1.0f, {{0, 0, 0}, {0, 0, 1}}),
              (TVector{0, 1, 0}));
}

TEST(Render, DiffuseAndSpecularHeadOn) {
    // Plane z = 2 facing the eye, light at the eye with constant factor 1:
    // N·L = N·H = 1, so colour = ambient + diffuse + specular, tinted.
    TScene scene;
    TSurface s = Ambient({1, 0.5, 0.25}, 0.25f);
    s.diffuse = 0.5f;
    s.specular = 0.25f;
    s.p = 7;
    scene.AddObject(std::make_unique<TPlane>(TVector{0, 0, -1}, 2.0, s, nullptr));
    scene.AddLight(MakeLight({0, 0, 0}, {1, 1, 0.5}, -1));
    TRender render(&scene);
    const TVector c = render.Trace(TScene::OuterMedium(), 1.0f, {{0, 0, 0}, {0, 0, 1}});
    EXPECT_EQ(c, (TVector{1.0, 0.5, 0.25 * 0.25 + 0.125 * 0.5 + 0.125 * 0.25}));

    // A light of intensity 0 adds nothing.
    scene.lights.back()->intensity = 0;
    EXPECT_EQ(render.Trace(TScene::OuterMedium(), 1.0f, {{0, 0, 0}, {0, 0, 1}}),
              (TVector{0.25, 0.125, 0.0625}));
}

TEST(Render, AHighlightLeftOutLeavesTheSumsBits) {
    // Wherever the power is left out, adding it would have given the very
    // bits of the sum; the cases where it would not are added as before.
    const double inf = HUGE_VAL, nan = std::nan("");
    struct Case {
        const char *name;
        float specular, nh, p;
        TVector lc, c;
        bool leftOut;
    };
    const Case cases[] = {
        {"a matt surface", 0.0f, 0.7f, 20.0f, {0.3, 0.2, 0.1}, {0.5, 0.25, 0.125}, true},
        {"a matt surface, a -0 specular", -0.0f, 1.0f, 0.0f, {1, 1, 1}, {0, 0, 0}, true},
        {"nh 0 and p 0: the power is 1", 0.0f, 0.0f, 0.0f, {1, 1, 1}, {1, 1, 1}, true},
        {"a shiny surface", 0.3f, 0.7f, 20.0f, {0.3, 0.2, 0.1}, {0.5, 0.25, 0.125}, false},
        {"a -0 in the sum would become +0", 0.0f, 0.5f, 2.0f, {1, 1, 1}, {0.5, -0.0, 1}, false},
        {"nh below 0: a NaN power", 0.0f, -0.5f, 2.5f, {1, 1, 1}, {1, 1, 1}, false},
        {"nh past 1 with a huge p: an infinite power",
         0.0f,
         1.0000001f,
         3e38f,
         {1, 1, 1},
         {1, 1, 1},
         false},
        {"a negative p at nh 0: an infinite power", 0.0f, 0.0f, -1.0f, {1, 1, 1}, {1, 1, 1}, false},
        {"an infinite light", 0.0f, 0.5f, 2.0f, {inf, 1, 1}, {1, 1, 1}, false},
        {"a NaN light", 0.0f, 0.5f, 2.0f, {1, nan, 1}, {1, 1, 1}, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        TSurface s;
        s.specular = k.specular;
        s.p = k.p;
        const bool leftOut = HighlightAddsNothing(s, k.nh, k.lc, k.c);
        EXPECT_EQ(leftOut, k.leftOut);
        if (leftOut) {
            TVector sum = k.c;
            sum +=
                std::pow(static_cast<double>(k.nh), static_cast<double>(k.p)) * s.specular * k.lc;
            EXPECT_EQ(std::memcmp(&sum, &k.c, sizeof sum), 0);
        }
    }
}

TEST(Render, GlassBendsAndAbsorbs) {
    // A unit glass sphere at z = 5 before a white wall at z = 10. On the axis
    // the ray is bent by nothing; it crosses 2 units of glass.
    TScene scene;
    scene.AddObject(std::make_unique<TPlane>(TVector{0, 0, -1}, 10.0, Ambient({1, 1, 1}), nullptr));
    TSurface glass = Ambient({1, 1, 1}, 0.0f);
    glass.transparence = 1.0f;
    glass.refraction = 1.5f;
    glass.attenuation = 0.5f;
    scene.AddObject(std::make_unique<TSphere>(TVector{0, 0, 5}, 1.0, glass, nullptr));
    TRender render(&scene);
    const TVector axis = render.Trace(TScene::OuterMedium(), 1.0f, {{0, 0, 0}, {0, 0, 1}});
    EXPECT_DOUBLE_EQ(axis.x, std::exp(-1.0));

    // Index 1.05: the ratio lies in [0.9, 1.1), the ray goes straight, and
    // the attenuation still applies inside. Sphere of radius 5 at z = 10, ray
    // 3 off the axis: it enters at z = 6 and, the roots being exact (the
    // near one exactly 0 from the entry point), leaves at z = 14.
    TSurface nearlyAir = glass;
    nearlyAir.refraction = 1.05f;
    nearlyAir.attenuation = 0.1f;
    TScene straight;
    straight.AddObject(
        std::make_unique<TPlane>(TVector{0, 0, -1}, 20.0, Ambient({1, 1, 1}), nullptr));
    straight.AddObject(std::make_unique<TSphere>(TVector{0, 0, 10}, 5.0, nearlyAir, nullptr));
    TRender through(&straight);
    const TRay offAxis{{3, 0, 0}, {0, 0, 1}};
    const TVector off = through.Trace(TScene::OuterMedium(), 1.0f, offAxis);
    EXPECT_DOUBLE_EQ(off.x, std::exp(-8.0 * static_cast<double>(0.1f)));

    // Index 1.5 bends the same ray onto another path through the glass.
    TSurface dense = nearlyAir;
    dense.refraction = 1.5f;
    TScene bending;
    bending.AddObject(
        std::make_unique<TPlane>(TVector{0, 0, -1}, 20.0, Ambient({1, 1, 1}), nullptr));
    bending.AddObject(std::make_unique<TSphere>(TVector{0, 0, 10}, 5.0, dense, nullptr));
    TRender lens(&bending);
    const TVector bent = lens.Trace(TScene::OuterMedium(), 1.0f, offAxis);
    EXPECT_GT(std::fabs(bent.x - off.x), 0.01);
}

// ---- Whole frames, checked at chosen pixels ----

namespace {
// A narrow camera: the 8 × 8 image spans ±0.1 of the distance, so one pixel
// is 0.025 of the distance wide and pixel (4, 4) looks just right of and
// below `direction`.
void NarrowCamera(TScene &scene, const TVector &eye, const TVector &direction) {
    const float angle = static_cast<float>(2 * std::atan(0.1));
    scene.SetCamera(eye, direction, {0, 1, 0}, angle, angle);
}
} // namespace

TEST_F(RenderTest, FrameLitSphere) {
    // A red sphere of radius 4 at z = 10, lit from behind the eye with the
    // constant factor 1. Pixel (4, 4) sees within 2° of the axis: the normal
    // is within 5° of −z (sin φ ≤ 10/4 · 0.0354), N·L ≥ 0.994, so red lies
    // between 0.1 + 0.8 · 0.994 and 0.9: byte 228 or 229.
    TScene scene;
    NarrowCamera(scene, {0, 0, 0}, {0, 0, 1});
    TSurface red = Ambient({1, 0, 0}, 0.1f);
    red.diffuse = 0.8f;
    scene.AddObject(std::make_unique<TSphere>(TVector{0, 0, 10}, 4.0, red, nullptr));
    scene.AddLight(MakeLight({0, 0, -1000}, {1, 1, 1}, -1));
    const std::vector<uint8_t> file = Render(scene, 8, 8, 2);
    const TRgb p = PixelOf(file, 8, 8, 4, 4);
    EXPECT_GE(p.r, 228);
    EXPECT_LE(p.r, 229);
    EXPECT_EQ(p.g, 0);
    EXPECT_EQ(p.b, 0);
}

TEST_F(RenderTest, FrameShadowedFloor) {
    // A green floor y = −1, an opaque ball of radius 1 at (0, 1, 10) and a
    // light far up and behind at 45°: the ball's shadow is an ellipse around
    // (0, −1, 8) with half-axes 1 (x) and 1.41 (z). The eye at (0, 4, 0)
    // looks at (0, −1, 8); pixel (4, 4) covers about x 0 … 0.24,
    // z 7.55 … 8 of the floor: all in shadow, ambient only, 0.2 · 255.
    TScene scene;
    NarrowCamera(scene, {0, 4, 0}, {0, -5, 8});
    TSurface floor = Ambient({0, 1, 0}, 0.2f);
    floor.diffuse = 0.5f;
    scene.AddObject(std::make_unique<TPlane>(TVector{0, 1, 0}, 1.0, floor, nullptr));
    scene.AddObject(
        std::make_unique<TSphere>(TVector{0, 1, 10}, 1.0, Ambient({1, 1, 1}, 0.5f), nullptr));
    scene.AddLight(MakeLight({0, 1001, 1010}, {1, 1, 1}, -1));
    const std::vector<uint8_t> file = Render(scene, 8, 8, 2);
    const TRgb shadow = PixelOf(file, 8, 8, 4, 4);
    EXPECT_EQ(shadow.r, 0);
    EXPECT_EQ(shadow.g, 51);
    EXPECT_EQ(shadow.b, 0);
    // The top-left pixel looks 0.1 higher and left: the floor near x −1.2 …
    // at z ≈ 13, outside the shadow: 0.2 + 0.5 · N·L with N·L = L.y ≈ 0.707.
    const TRgb lit = PixelOf(file, 8, 8, 0, 0);
    EXPECT_NEAR(lit.g, (0.2 + 0.5 * std::sqrt(0.5)) * 255, 1.0);
}

TEST_F(RenderTest, FrameThroughGlassHasNoSpeckle) {
    // A glass sphere (transparence 0.8, index 1.5, nothing else) of radius 2
    // at z = 10 fills the view before a white wall. Every sample crosses the
    // front surface (0.8), is bent, finds the far side from the entry point
    // (0.8 again) and meets the wall: 0.64 of white in every pixel of a clear
    // ball, and in an absorbing one no less than 0.64 · exp(-0.5 · 4), the
    // longest chord. A sample that lost the far side would go on inside the
    // glass to the wall: 0.8 of white through clear glass, black through
    // absorbing glass.
    struct Case {
        const char *name;
        float attenuation;
        int low, high; // of every byte
    };
    const int twoCrossings = static_cast<int>(static_cast<double>(0.8f) * 0.8f * 255);
    const Case cases[] = {
        {"clear", 0.0f, twoCrossings, twoCrossings},
        {"absorbing", 0.5f,
         static_cast<int>(static_cast<double>(0.8f) * 0.8f * std::exp(-2.0) * 255), twoCrossings},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TScene scene;
        NarrowCamera(scene, {0, 0, 0}, {0, 0, 1});
        scene.AddObject(
            std::make_unique<TPlane>(TVector{0, 0, -1}, 30.0, Ambient({1, 1, 1}), nullptr));
        TSurface glass = Ambient({1, 1, 1}, 0.0f);
        glass.transparence = 0.8f;
        glass.refraction = 1.5f;
        glass.attenuation = c.attenuation;
        scene.AddObject(std::make_unique<TSphere>(TVector{0, 0, 10}, 2.0, glass, nullptr));
        const std::vector<uint8_t> file = Render(scene, 8, 8, 2);
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                SCOPED_TRACE(testing::Message() << "pixel (" << x << ", " << y << ")");
                const TRgb p = PixelOf(file, 8, 8, x, y);
                EXPECT_EQ(p.r, p.g);
                EXPECT_EQ(p.g, p.b);
                EXPECT_GE(p.r, c.low);
                EXPECT_LE(p.r, c.high);
            }
        }
    }
}

// ---- Byte-for-byte regression ----

namespace {
// A small scene with every feature: matte, mirror and absorbing glass
// spheres, a floor, a tilted parallelogram, two lights, a moved object.
void BuildRegressionScene(TScene &scene) {
    scene.SetCamera({0, 2, -6}, {0, -0.3, 1}, {0, 1, 0}, 1.0f, 0.8f);
    TSurface floor = Ambient({0.8, 0.8, 0.7}, 0.1f);
    floor.diffuse = 0.7f;
    floor.reflection = 0.2f;
    scene.AddObject(std::make_unique<TPlane>(TVector{0, 1, 0}, 1.0, floor, nullptr));

    TSurface matte = Ambient({1, 0.4, 0.2}, 0.1f);
    matte.diffuse = 0.7f;
    matte.specular = 0.4f;
    matte.p = 20;
    scene.AddObject(std::make_unique<TSphere>(TVector{-1.6, 0, 1}, 1.0, matte, nullptr));

    TSurface mirror = Ambient({0.9, 0.9, 1}, 0.05f);
    mirror.diffuse = 0.2f;
    mirror.specular = 0.6f;
    mirror.p = 60;
    mirror.reflection = 0.7f;
    auto *moved =
        scene.AddObject(std::make_unique<TSphere>(TVector{0, 0, 0}, 0.8, mirror, nullptr));
    TMatrix toWorld = TMatrix::Translation({1.5, -0.2, 2});
    toWorld *= TMatrix::RotationY(0.4f);
    TMatrix toObject = toWorld;
    toObject.Invert();
    moved->SetTransform(toWorld, toObject);

    TSurface glass = Ambient({0.9, 1, 0.9}, 0.0f);
    glass.diffuse = 0.1f;
    glass.specular = 0.5f;
    glass.p = 40;
    glass.transparence = 0.8f;
    glass.reflection = 0.1f;
    glass.refraction = 1.5f;
    glass.attenuation = 0.3f;
    scene.AddObject(std::make_unique<TSphere>(TVector{0, -0.3, -0.5}, 0.7, glass, nullptr));

    TSurface panel = Ambient({0.2, 0.5, 1}, 0.2f);
    panel.diffuse = 0.6f;
    scene.AddObject(std::make_unique<TRect>(TVector{-3, -1, 4}, TVector{4, 0, 1},
                                            TVector{0.5, 3, 0}, panel, nullptr));

    scene.AddLight(MakeLight({-4, 6, -4}, {1, 1, 1}, 9));
    scene.AddLight(MakeLight({5, 4, -2}, {0.6, 0.6, 0.8}, -1));
}
} // namespace

TEST_F(RenderTest, RegressionFrameMatchesStoredBytes) {
    TScene scene;
    BuildRegressionScene(scene);
    const std::vector<uint8_t> file = Render(scene, 32, 24, 2);
    const std::string stored = std::string(ZYM_TRACER_DATA) + "/tracer_regression.bmp";
    // Set ZYM_UPDATE_TRACER_DATA=1 to store a new reference after a deliberate change.
    if (std::getenv("ZYM_UPDATE_TRACER_DATA"))
        fs::copy_file(Path("frame.bmp"), stored, fs::copy_options::overwrite_existing);
    const std::vector<uint8_t> want = ReadFile(stored);
    ASSERT_EQ(want.size(), 54u + 96u * 24u);
    EXPECT_TRUE(file == want) << "the frame differs from " << stored;
}

TEST_F(RenderTest, FrameNamesTheFirstPixelCutAtTheBudgetOnce) {
    // The eye inside the nested spheres; a dull panel in front of it hides
    // them from the left half of the top two rows (the π/2 view spans −1 to
    // 1 at z = 1: columns of 1/2, rows of 2/3). Read row by row, the first
    // cut pixel is in the top row; read column by column, in the bottom one.
    // With a speck of a mesh far above, out of the rays' way, the pixels go
    // to its search together, two rows at a time (where the machine
    // searches four rays at once), and each row's first cut counts alone.
    for (const bool speck : {false, true}) {
        SCOPED_TRACE(speck ? "a speck of a mesh" : "primitives alone");
        TScene scene;
        NestedMirrorGlass(scene);
        scene.AddObject(std::make_unique<TRect>(TVector{-2, -0.45, 1}, TVector{2.1, 0, 0},
                                                TVector{0, 2.45, 0}, Ambient({1, 1, 1}), nullptr));
        if (speck) {
            const std::string file = Path("speck.zym");
            WriteBytes(file,
                       TMeshFixture::OfTriangles(
                           {{TVector{0, 1000, 0}, TVector{0.01, 1000, 0}, TVector{0, 1000, 0.01}}})
                           .Bytes());
            const TRecordingSinks quiet; // the loading log is not under test here
            scene.AddObject(std::make_unique<TTriangulation>(file, 1.0f, 1.0f, 0, std::nullopt));
        }
        const float angle = static_cast<float>(2 * std::atan(1.0));
        scene.SetCamera({0, 0, 0}, {0, 0, 1}, {0, 1, 0}, angle, angle);
        constexpr int Width = 4, Height = 3;

        // The samples traced here one after the other: which are cut, the
        // first in reading order, and how many.
        bool cut[Height][Width] = {};
        int cutX = -1, cutY = -1, cuts = 0;
        {
            TRender tracer(&scene);
            TJitter jitter;
            scene.BeginFrame(Width, Height, 1, 1);
            for (int y = 0; y < Height; ++y)
                for (int x = 0; x < Width; ++x) {
                    tracer.TraceSample(scene.SampleRay(x, y, 0, 0, jitter));
                    cut[y][x] = tracer.budgetReached;
                    if (tracer.budgetReached && cuts++ == 0) {
                        cutX = x;
                        cutY = y;
                    }
                }
        }
        ASSERT_EQ(cutY, 0);
        ASSERT_GE(cutX, 2);
        ASSERT_GT(cuts, 1); // one line for all of them
        ASSERT_FALSE(cut[0][0] || cut[0][1] || cut[1][0] || cut[1][1]);

        // A region names the first cut pixel of its own, in the frame's
        // coordinates; one without a cut pixel has no line.
        const TFrameRegion regions[] = {
            {0, 0, Width, Height}, {0, 1, Width, Height}, {1, 0, 3, 3}, {0, 0, 2, 2}};
        for (const TFrameRegion &region : regions) {
            SCOPED_TRACE(testing::Message() << "region " << region.left << "," << region.top << ","
                                            << region.right << "," << region.bottom);
            std::vector<std::string> lines = {"Rendering (4*3, 1*1)->" + Path("frame.bmp")};
            for (int y = region.top; y < region.bottom && lines.size() == 1; ++y)
                for (int x = region.left; x < region.right && lines.size() == 1; ++x)
                    if (cut[y][x])
                        lines.push_back("Ray budget of 10000 rays reached at pixel " +
                                        std::to_string(x) + ", " + std::to_string(y) +
                                        "; further rays give black");
            for (const int threads : {1, 2, 0}) {
                SCOPED_TRACE(threads);
                TRecordingSinks sinks;
                const TThreadBudgetScope budget(threads);
                TRender render(&scene);
                render.SetRegion(region);
                TJitter jitter;
                const std::string name = Path("frame.bmp");
                render.RenderFrame(name, Width, Height, 1, jitter);
                EXPECT_EQ(sinks.lines, lines);
                EXPECT_EQ(ReadFile(name).size(),
                          54u + static_cast<size_t>((region.Width() * 3 + 3) / 4 * 4) *
                                    static_cast<size_t>(region.Height()));
            }
        }
    }
}
