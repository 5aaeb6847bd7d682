#include "renderer/render/scene.h"

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/base/error.h"
#include "renderer/base/newest_first.h"
#include "renderer/base/recording_sinks.h"
#include "renderer/geometry/bsp_oracles.h"
#include "renderer/geometry/mesh_fixtures.h"
#include "renderer/geometry/mesh_instance.h"
#include "renderer/geometry/primed_hits.h"
#include "renderer/geometry/primitives.h"
#include "renderer/render/jitter.h"
#include "renderer/render/light.h"
#include "renderer/render/render.h"

namespace {
// As a view angle this gives tan(π/4) = 1 for the half angle, so the image spans −1 to 1 at
// distance 1 and the expected numbers stay simple.
constexpr float HalfPi = 1.57079637f;
// From this state the next two draws are 0 and 0 (the state passes 0, then 1).
constexpr uint32_t StateBeforeZeroDraws = 3604671459u;

// Null except inside the one test that sets it, so named spheres used elsewhere log nothing.
std::vector<std::string> *deletions = nullptr; // records destructor order

class TNamedSphere : public TSphere {
  public:
    explicit TNamedSphere(std::string name, TVector center = {0, 0, 5})
        : TSphere(center, 1.0, TSurface{}, nullptr), name(std::move(name)) {}
    // The destructor body runs before the members are destroyed, so `name` can still be copied
    // here.
    ~TNamedSphere() override {
        if (deletions)
            deletions->push_back(name);
    }
    std::string name;
};

// Writes to the same log as the spheres, which makes the order between objects and lights visible.
class TNamedLight : public TPointLight {
  public:
    explicit TNamedLight(std::string name) : name(std::move(name)) {}
    ~TNamedLight() override {
        if (deletions)
            deletions->push_back(name);
    }
    std::string name;
};
} // namespace

TEST(Camera, DefaultPoseAndBasis) {
    TScene scene;
    EXPECT_EQ(scene.eye, (TVector{0, 0, 0}));
    EXPECT_EQ(scene.right, (TVector{1, 0, 0}));
    EXPECT_EQ(scene.forward, (TVector{0, 0, 1}));
    EXPECT_EQ(scene.down, (TVector{0, -1, 0}));
    EXPECT_EQ(scene.angleH, 1.0f);
    EXPECT_EQ(scene.angleV, 1.0f);
    EXPECT_TRUE(scene.objects.empty());
    EXPECT_TRUE(scene.lights.empty());
}

// Taking the part along the direction out of up (0, 5, 5) leaves (0, 5, 0), so the basis equals
// that of up (0, 1, 0). `direction` keeps its length of 2 while `forward` is a unit vector.
TEST(Camera, UpNeedNotBePerpendicularNorUnit) {
    TScene scene;
    scene.SetCamera({1, 2, 3}, {0, 0, 2}, {0, 5, 5}, 0.5f, 0.25f);
    EXPECT_EQ(scene.eye, (TVector{1, 2, 3}));
    EXPECT_EQ(scene.direction, (TVector{0, 0, 2}));
    EXPECT_EQ(scene.right, (TVector{1, 0, 0}));
    EXPECT_EQ(scene.forward, (TVector{0, 0, 1}));
    EXPECT_EQ(scene.down, (TVector{0, -1, 0}));
}

// ValidPose and SetCamera must agree on what is refused, because callers such as the camera
// animation ask the first before they call the second.
TEST(Camera, PoseWithoutBasisIsRaised) {
    struct Case {
        const char *name;
        TVector direction, up;
    };
    const Case cases[] = {
        {"zero direction", {0, 0, 0}, {0, 1, 0}},
        {"up along direction", {0, 2, 0}, {0, 1, 0}},
        {"up against direction", {1, 1, 0}, {-3, -3, 0}},
        {"zero up", {0, 0, 1}, {0, 0, 0}},
        {"NaN direction", {std::nan(""), 0, 1}, {0, 1, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TScene scene;
        EXPECT_FALSE(TCamera::ValidPose(c.direction, c.up));
        try {
            scene.SetCamera({9, 9, 9}, c.direction, c.up, 0.5f, 0.5f);
            // ADD_FAILURE lets the test go on to the pose checks and the other cases, where FAIL
            // would return at once.
            ADD_FAILURE() << "no error raised";
        } catch (const TError &e) {
            EXPECT_STREQ(e.what(), "Camera direction is zero or parallel to its up vector");
        }
        EXPECT_EQ(scene.eye, (TVector{0, 0, 0})); // the old pose stays
        EXPECT_EQ(scene.right, (TVector{1, 0, 0}));
    }
    EXPECT_EQ(BadCameraPoseInFrame(12),
              "Camera direction is zero or parallel to its up vector in frame 12");
}

TEST(Camera, PixelAndSampleSizes) {
    TScene scene;
    scene.SetCamera({0, 0, 0}, {0, 0, 1}, {0, 1, 0}, HalfPi, 1.0f);
    // The arguments are 2 pixels across, 4 down, then 2 samples across and 3 down per pixel.
    // Across, an image width of 2 gives pixels of 2 / 2 = 1 and samples of 1 / 2 = 0.5.
    scene.BeginFrame(2, 4, 2, 3);
    // 2·tan(π/4) rounds to the float 2 before the division.
    EXPECT_EQ(scene.pixelWidth, 1.0f);
    EXPECT_EQ(scene.sampleWidth, 0.5f);
    // 2·tan(0.5) = 1.09260497..., rounded to float, then divided by 4 and 3.
    EXPECT_NEAR(scene.pixelHeight, 0.27315124, 1e-7);
    // Exact equality fixes the rounding steps too: the pixel height is rounded to float first, and
    // the sample height is derived from that rounded value.
    EXPECT_EQ(scene.pixelHeight, static_cast<float>(1.09260499f / 4.0));
    EXPECT_EQ(scene.sampleHeight, static_cast<float>(static_cast<double>(scene.pixelHeight) / 3));
}

TEST(Camera, WalkOrderTwoByTwoWithTwoByTwoSamples) {
    TScene scene;
    TJitter jitter;
    scene.BeginFrame(2, 2, 2, 2);
    std::vector<std::pair<int, int>> pixels;
    std::vector<std::pair<int, int>> samples;
    int rays = 0;
    while (scene.PixelsLeft()) {
        // The pixel position is read before the first NextSample of the pixel, the sample position
        // after NextSample has returned true. In both lists x runs faster than y.
        pixels.emplace_back(scene.pixelX, scene.pixelY);
        int trues = 0;
        while (scene.NextSample()) {
            ++trues;
            if (pixels.size() == 1)
                samples.emplace_back(scene.sampleX, scene.sampleY);
            scene.PrimaryRay(jitter);
            ++rays;
        }
        EXPECT_EQ(trues, 4);
    }
    EXPECT_EQ(rays, 16);
    EXPECT_EQ(pixels, (std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {0, 1}, {1, 1}}));
    EXPECT_EQ(samples, (std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {0, 1}, {1, 1}}));
    // Two draws per ray, nothing else.
    TJitter reference;
    // 2 × 2 pixels with 2 × 2 samples give 16 rays, hence 32 draws.
    reference.Skip(32);
    EXPECT_EQ(jitter.State(), reference.State());
}

// With zero samples the inner loop never runs, yet the walk must still move on, or this loop would
// not end.
TEST(Camera, NoSamplesStillVisitsEveryPixelOnce) {
    TScene scene;
    scene.BeginFrame(3, 2, 0, 0);
    int visits = 0;
    while (scene.PixelsLeft()) {
        EXPECT_FALSE(scene.NextSample());
        ++visits;
    }
    EXPECT_EQ(visits, 6);
}

// Zero jitter puts the ray on the outer corner of the top left pixel, one unit left and one unit
// up from the centre of the view. The eye shifts the origin but not the direction.
TEST(Camera, TopLeftRayWithZeroJitterIsFortyFiveDegreesOff) {
    TScene scene;
    scene.SetCamera({1, 2, 3}, {0, 0, 1}, {0, 1, 0}, HalfPi, HalfPi);
    scene.BeginFrame(2, 2, 1, 1);
    TJitter jitter;
    jitter.SetState(StateBeforeZeroDraws);
    ASSERT_TRUE(scene.NextSample());
    const TRay ray = scene.PrimaryRay(jitter);
    EXPECT_EQ(ray.origin, (TVector{1, 2, 3}));
    // forward − right − down = (−1, 1, 1).
    EXPECT_EQ(ray.direction, Normalized(TVector{-1, 1, 1}));
    EXPECT_EQ(jitter.State(), 1u);
}

TEST(Camera, FirstRayUsesTheFirstTwoDraws) {
    // From state 1 the draws are 346 and 130: jitter 346/32767 across,
    // 130/32767 down, inside a one-pixel image spanning ±tan(π/4).
    TScene scene;
    scene.SetCamera({0, 0, 0}, {0, 0, 1}, {0, 1, 0}, HalfPi, HalfPi);
    scene.BeginFrame(1, 1, 1, 1);
    TJitter jitter;
    ASSERT_TRUE(scene.NextSample());
    const TRay ray = scene.PrimaryRay(jitter);
    // Here u is about −0.979 and v about −0.992. v counts downward, so it enters y with its sign
    // turned. Swapping the two draws would change the direction by far more than the tolerance.
    const double u = 346.0 / 32767 * 2 - 1, v = 130.0 / 32767 * 2 - 1;
    const TVector want = Normalized(TVector{u, -v, 1});
    EXPECT_NEAR(ray.direction.x, want.x, 1e-7);
    EXPECT_NEAR(ray.direction.y, want.y, 1e-7);
    EXPECT_NEAR(ray.direction.z, want.z, 1e-7);
    EXPECT_FALSE(scene.NextSample());
    EXPECT_FALSE(scene.PixelsLeft());
}

TEST(Scene, ListsAreWalkedNewestFirstAndClearDeletesObjectsThenLights) {
    std::vector<std::string> order;
    // The log must outlive the scene, whose destructor writes to it, which is why the scene sits
    // in an inner block.
    deletions = &order;
    {
        TScene scene;
        scene.Clear(); // empty: nothing happens
        TNamedSphere *a = scene.AddObject(std::make_unique<TNamedSphere>("A"));
        TNamedSphere *b = scene.AddObject(std::make_unique<TNamedSphere>("B"));
        std::vector<const TObject *> walked;
        for (const auto &object : NewestFirst(scene.objects))
            walked.push_back(object.get());
        EXPECT_EQ(walked, (std::vector<const TObject *>{b, a}));
        scene.AddLight(std::make_unique<TNamedLight>("L1"));
        scene.AddLight(std::make_unique<TNamedLight>("L2"));
        scene.Clear();
        EXPECT_TRUE(scene.objects.empty());
        EXPECT_TRUE(scene.lights.empty());
        // Each once, every object before any light.
        ASSERT_EQ(order.size(), 4u);
        // Sets are compared because the order among the objects, or among the lights, is left
        // open.
        EXPECT_EQ(std::set<std::string>(order.begin(), order.begin() + 2),
                  (std::set<std::string>{"A", "B"}));
        EXPECT_EQ(std::set<std::string>(order.begin() + 2, order.end()),
                  (std::set<std::string>{"L1", "L2"}));
        scene.AddObject(std::make_unique<TNamedSphere>("C"));
    } // the destructor clears what is left
    EXPECT_EQ(order.back(), "C");
    // `order` is about to go out of scope, and later tests also destroy named spheres.
    deletions = nullptr;
}

TEST(Scene, SamplesTravelInAnOuterMediumThatNeitherBendsNorAbsorbs) {
    // A glass ball of index 1.05, within a tenth of the outer medium's index
    // 1, before a small target 1000 units off that only an unbent ray
    // meets. Ray 3 off the axis: it enters the ball at z = 6 and leaves at
    // z = 14 (exact roots); its light is absorbed over those 8 units alone.
    TScene scene;
    TSurface target;
    target.ambient = 1.0f;
    target.color = {1, 1, 1};
    scene.AddObject(std::make_unique<TRect>(TVector{2.5, -0.5, 1000}, TVector{1, 0, 0},
                                            TVector{0, 1, 0}, target, nullptr));
    TSurface glass;
    glass.transparence = 1.0f;
    glass.refraction = 1.05f;
    glass.attenuation = 0.1f;
    scene.AddObject(std::make_unique<TSphere>(TVector{0, 0, 10}, 5.0, glass, nullptr));
    TRender render(&scene);
    const TVector seen = render.TraceSample({{3, 0, 0}, {0, 0, 1}});
    EXPECT_DOUBLE_EQ(seen.x, std::exp(-8.0 * static_cast<double>(0.1f)));
}

// The spheres have radius 1, so along +z near is met at 4 and far at 9. The same `hit` is reused
// throughout, so a miss has to overwrite the old distance with −1.
TEST(Scene, NearestHitRules) {
    TScene scene;
    scene.AddObject(std::make_unique<TNamedSphere>("far", TVector{0, 0, 10}));
    auto *near = scene.AddObject(std::make_unique<TNamedSphere>("near", TVector{0, 0, 5}));
    THit hit;
    EXPECT_EQ(scene.NearestHit({{0, 0, 0}, {0, 0, 1}}, hit), near);
    EXPECT_EQ(hit.distance, 4.0f);
    EXPECT_EQ(scene.NearestHit({{0, 0, 0}, {0, 1, 0}}, hit), nullptr);
    EXPECT_EQ(hit.distance, -1.0f);
    // Starting on near's surface, its own far side (2 away) is the hit.
    EXPECT_EQ(scene.NearestHit({{0, 0, 4}, {0, 0, 1}}, hit), near);
    EXPECT_EQ(hit.distance, 2.0f);

    // A twin at the same place added later wins the tie.
    auto *twin = scene.AddObject(std::make_unique<TNamedSphere>("twin", TVector{0, 0, 5}));
    EXPECT_EQ(scene.NearestHit({{0, 0, 0}, {0, 0, 1}}, hit), twin);
}

TEST(Scene, HitsNearerThanOneHundredthAreIgnored) {
    TScene scene;
    // The sphere reports its far side 0.005 ahead; the scene ignores it.
    auto *sphere =
        scene.AddObject(std::make_unique<TSphere>(TVector{0, 0, 0}, 1.0, TSurface{}, nullptr));
    THit hit;
    EXPECT_EQ(scene.NearestHit({{0, 0, 0.995}, {0, 0, 1}}, hit), nullptr);
    // From 0.98 the far side is 0.02 ahead, above the limit. Without a limit, rounding could make
    // a ray leaving a surface hit that same surface again.
    EXPECT_EQ(scene.NearestHit({{0, 0, 0.98}, {0, 0, 1}}, hit), sphere);
}

TEST(Scene, NearestHitMapsTheRayIntoObjectSpace) {
    TScene scene;
    // A unit sphere at the object origin, placed at (0, 0, 5) and turned.
    auto *sphere =
        scene.AddObject(std::make_unique<TSphere>(TVector{0, 0, 0}, 1.0, TSurface{}, nullptr));
    TMatrix toWorld = TMatrix::Translation({0, 0, 5});
    toWorld *= TMatrix::RotationY(0.5f);
    TMatrix toObject = toWorld;
    toObject.Invert();
    sphere->SetTransform(toWorld, toObject);
    THit hit;
    EXPECT_EQ(scene.NearestHit({{0, 0, 0}, {0, 0, 1}}, hit), sphere);
    EXPECT_NEAR(hit.distance, 4.0, 1e-6);
    EXPECT_EQ(scene.NearestHit({{3, 0, 0}, {0, 0, 1}}, hit), nullptr);
}

TEST(Scene, EveryInstanceOfASharedMeshIsPrimedForItself) {
    // Three objects over one loaded grid, side by side: a pixel's samples
    // announced to the scene are searched four at a time for each of them,
    // each keeping its answers under itself, so that the searches that
    // follow take them instead of asking the mesh again.
    TRecordingSinks sinks;
    const std::shared_ptr<const TTriangulation> mesh =
        MeshOf(GridTriangles(), FreshFolder("zym3d_scene_instances"));
    TScene scene;
    std::vector<const TMeshInstance *> instances;
    for (const double x : {-5.0, 0.0, 5.0}) {
        auto *instance = scene.AddObject(std::make_unique<TMeshInstance>(mesh));
        instance->SetTransform(TMatrix::Translation({x, 0, 0}), TMatrix::Translation({-x, 0, 0}));
        instances.push_back(instance);
    }
    scene.BuildHierarchy();
    ASSERT_TRUE(scene.SearchesSamplesTogether());
    // Sixteen samples from above the middle grid, spread over all three.
    TRay rays[TScene::MostSamplesTogether];
    for (int i = 0; i < TScene::MostSamplesTogether; ++i)
        rays[i] = {{2, 2, 8}, Normalized(TVector{-1.6 + 0.2 * i, 0.05 * (i % 3), -1})};
    TPrimedHits primed;
    scene.PrepareSamples(rays, TScene::MostSamplesTogether, primed);
    for (const TMeshInstance *instance : instances) {
        // Each grid is hit: an instance all misses would prove little.
        int hitsFound = 0;
        for (const TRay &ray : rays) {
            const TRay inObject = ToObjectSpace(*instance, ray);
            bool hits = false;
            THit hit, want;
            ASSERT_TRUE(primed.Find(*instance, inObject, hits, hit));
            ASSERT_EQ(hits, instance->Intersect(inObject, want));
            if (hits) {
                ++hitsFound;
                EXPECT_EQ(hit.face, want.face);
                EXPECT_EQ(hit.distance, want.distance);
            }
        }
        EXPECT_GT(hitsFound, 0);
    }
    for (const TRay &ray : rays) {
        THit primedHit, askedHit;
        EXPECT_EQ(scene.NearestHit(ray, primedHit, &primed), scene.NearestHit(ray, askedHit));
        EXPECT_EQ(primedHit.face, askedHit.face);
        EXPECT_EQ(primedHit.distance, askedHit.distance);
    }
}
