#include "renderer/render/bvh.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/base/newest_first.h"
#include "renderer/geometry/primitives.h"
#include "renderer/render/light.h"
#include "renderer/render/scene.h"

namespace {
// Random scenes: spheres (some of negative or tiny radius), parallelograms,
// planes, twins at the very same place (exact ties), a few objects turned
// and moved by float matrices, all in a box of about ±20 units.
class TRandomScene {
  public:
    explicit TRandomScene(uint32_t seed) : random(seed) {}

    double Uniform(double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(random);
    }
    TVector Point(double size) {
        return {Uniform(-size, size), Uniform(-size, size), Uniform(-size, size)};
    }
    TVector Direction() {
        for (;;) {
            const TVector d = Point(1.0);
            if (Length(d) > 0.1)
                return Normalized(d);
        }
    }

    void Fill(TScene &scene, int count) {
        for (int i = 0; i < count; ++i) {
            TSurface surface;
            // Opaque (a negative value too), clear and in between: shadows
            // block, pass, or multiply.
            const float transparences[] = {0.0f, 0.005f, -0.5f, 0.5f, 0.9f};
            surface.transparence = transparences[random() % 5];
            std::unique_ptr<TObject> made;
            const unsigned kind = random() % 10;
            if (kind < 6) {
                const double r =
                    kind == 0 ? Uniform(0.001, 0.05) : Uniform(0.3, 3.0) * (kind == 1 ? -1 : 1);
                made = std::make_unique<TSphere>(Point(15), r, surface, nullptr);
            } else if (kind < 9) {
                made = std::make_unique<TRect>(Point(15), Point(4), Point(4), surface, nullptr);
            } else {
                made = std::make_unique<TPlane>(Direction(), Uniform(-20, 20), surface, nullptr);
            }
            TObject *object = scene.AddObject(std::move(made));
            if (random() % 3 == 0) {
                TMatrix toWorld = TMatrix::Translation(Point(5));
                toWorld *= TMatrix::RotationX(static_cast<float>(Uniform(-3, 3)));
                toWorld *= TMatrix::RotationY(static_cast<float>(Uniform(-3, 3)));
                TMatrix toObject = toWorld;
                toObject.Invert();
                object->SetTransform(toWorld, toObject);
            }
            if (random() % 8 == 0) {
                // A twin of a sphere at the same place: hits tie exactly.
                if (auto *sphere = dynamic_cast<TSphere *>(object)) {
                    auto *twin = scene.AddObject(std::make_unique<TSphere>(
                        sphere->center, sphere->radius, surface, nullptr));
                    twin->SetTransform(sphere->Transform(), sphere->InverseTransform());
                }
            }
        }
    }

    // A ray from anywhere, or aimed at an object's centre or grazing a
    // sphere's silhouette, where the float hit test rounds most.
    TRay Ray(const TScene &scene) {
        const TVector origin = Point(random() % 4 == 0 ? 60 : 25);
        std::vector<const TObject *> list;
        for (const auto &o : NewestFirst(scene.objects))
            list.push_back(o.get());
        const TObject *target = list[random() % list.size()];
        const unsigned how = random() % 4;
        if (how == 0)
            return {origin, Direction()};
        const auto *sphere = dynamic_cast<const TSphere *>(target);
        const TVector centre =
            TransformPoint(target->Transform(), sphere ? sphere->center : TVector{});
        TVector aim = centre - origin;
        if (how == 3) {
            // Level with the centre, passing just above it by about the
            // radius: the ray skims the top face of a tight box, where the
            // single-precision quadratic may still report a hit.
            if (sphere) {
                const double r = std::fabs(static_cast<double>(sphere->radius));
                const double skim = Uniform(-1e-6, 2e-6) * Length(aim);
                const TVector start{origin.x, origin.y, centre.z + r + skim};
                return {start, TVector{centre.x - origin.x, centre.y - origin.y, 0.0}};
            }
        }
        if (how == 2) {
            if (sphere) {
                const TVector side = Normalized(Cross(aim, Direction()));
                aim = aim + side * (std::fabs(static_cast<double>(sphere->radius)) *
                                    Uniform(0.999, 1.001));
            }
        }
        // Not always of unit length: the tracer's rays need not be.
        return {origin, aim * Uniform(0.5, 2.0)};
    }

    std::mt19937 random;
};

uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// A kind the hierarchy knows nothing of: a unit ball that counts the rays it
// is asked about, giving its bounds or none.
class TCountingBall : public TObject {
  public:
    TCountingBall(const TVector &center, bool bounded)
        : ball(center, 1.0, TSurface{}, nullptr), bounded(bounded) {}
    int Kind() const override { return 0; }
    bool Intersect(const TRay &ray, THit &hit) const override {
        ++asked;
        return ball.Intersect(ray, hit);
    }
    TSurface SurfaceAt(const THit &hit, const TVector &point) const override {
        return ball.SurfaceAt(hit, point);
    }
    std::optional<TBox> Bounds() const override { return bounded ? ball.Bounds() : std::nullopt; }

    TSphere ball;
    bool bounded;
    mutable int asked = 0; // Intersect calls; one thread only
};

// The oracle: the walk over the object list that the hierarchy stands for.
// Every object in list order; the nearest hit farther than 0.01 wins, of
// equal distances the first met.
const TObject *ListNearestHit(const TScene &scene, const TRay &ray, THit &hit) {
    hit = THit{-1.0f, -1};
    const TObject *found = nullptr;
    for (const auto &o : NewestFirst(scene.objects)) {
        THit h;
        if (o->Intersect(ToObjectSpace(*o, ray), h) && h.distance > 0.01 &&
            (!found || h.distance < hit.distance)) {
            hit = h;
            found = o.get();
        }
    }
    return found;
}

// The point light's factor at `point` with shadows from the list walk:
// every object in list order, once, with its nearest hit; the first opaque
// occluder ends it, transparent ones multiply in.
float ListLightFactor(const TScene &scene, const TPointLight &light, const TVector &point) {
    TVector toLight = light.position - point;
    const double distance = Length(toLight);
    const float dist = static_cast<float>(distance);
    if (!(dist > 0.0f))
        return 0.0f;
    float s = light.intensity > 0 ? static_cast<float>(light.intensity / static_cast<double>(dist))
                                  : static_cast<float>(-static_cast<double>(light.intensity));
    s = static_cast<float>(static_cast<double>(s) * s);
    toLight = toLight / dist;
    for (const auto &o : NewestFirst(scene.objects)) {
        THit h;
        if (!o->Intersect(ToObjectSpace(*o, TRay{point, toLight}), h) || distance < h.distance ||
            std::fabs(static_cast<double>(h.distance)) <= 0.02)
            continue;
        const TVector q = point + static_cast<double>(h.distance) * toLight;
        const float transparence =
            o->SurfaceAt(h, TransformPoint(o->InverseTransform(), q)).transparence;
        if (transparence < 0.01f)
            return 0.0f;
        s = static_cast<float>(static_cast<double>(s) * transparence);
    }
    return s;
}
} // namespace

TEST(Bvh, NearestHitEqualsTheListWalk) {
    int hits = 0, ties = 0;
    // Scenes of 13 to 130 objects, and of 1 to 7, which get no tree or a
    // small one.
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE(seed);
        TRandomScene random(seed);
        TScene scene;
        random.Fill(scene, seed <= 40 ? 10 + static_cast<int>(seed) * 3 : 1 + seed % 7);
        for (int i = 0; i < 400; ++i) {
            const TRay ray = random.Ray(scene);
            THit listT, plainT, treeT;
            const TObject *listHit = ListNearestHit(scene, ray, listT);
            const TObject *plainHit = scene.NearestHit(ray, plainT);
            scene.BuildHierarchy();
            if (seed <= 40) {
                ASSERT_TRUE(scene.hierarchy.Built());
            }
            const TObject *treeHit = scene.NearestHit(ray, treeT);
            scene.DropHierarchy();
            for (const auto &[name, object, got] :
                 {std::make_tuple("without tree", plainHit, plainT),
                  std::make_tuple("with tree", treeHit, treeT)}) {
                SCOPED_TRACE(name);
                ASSERT_EQ(object, listHit) << "ray " << i;
                ASSERT_EQ(Bits(got.distance), Bits(listT.distance)) << "ray " << i;
                ASSERT_EQ(got.face, listT.face) << "ray " << i;
            }
            if (listHit) {
                ++hits;
                // Count the rays whose nearest distance another object shares.
                int same = 0;
                for (const auto &o : scene.objects) {
                    THit h;
                    if (o->Intersect(ToObjectSpace(*o, ray), h) && h.distance == listT.distance)
                        ++same;
                }
                ties += same > 1;
            }
        }
    }
    // The sweep must exercise hits and exact ties, not only misses.
    EXPECT_GT(hits, 4000);
    EXPECT_GT(ties, 20);
}

TEST(Bvh, CandidatesHoldEveryObjectHitWithinTheDistance) {
    for (uint32_t seed = 100; seed < 120; ++seed) {
        SCOPED_TRACE(seed);
        TRandomScene random(seed);
        TScene scene;
        random.Fill(scene, 60);
        scene.BuildHierarchy();
        std::vector<int> candidates;
        for (int i = 0; i < 400; ++i) {
            const TRay ray = random.Ray(scene);
            const double limit = random.Uniform(0.0, 60.0);
            scene.hierarchy.Candidates(ray, limit, candidates);
            ASSERT_TRUE(std::is_sorted(candidates.begin(), candidates.end()));
            int index = 0;
            size_t next = 0;
            const TRay unit{ray.origin, Normalized(ray.direction)};
            for (const auto &o : NewestFirst(scene.objects)) {
                while (next < candidates.size() && candidates[next] < index)
                    ++next;
                const bool listed = next < candidates.size() && candidates[next] == index;
                THit h;
                if (o->Intersect(ToObjectSpace(*o, unit), h) && !(limit < h.distance)) {
                    ASSERT_TRUE(listed)
                        << "object " << index << " hit at " << h.distance << " within " << limit;
                }
                if (listed) {
                    EXPECT_EQ(scene.hierarchy.Object(index), o.get());
                }
                ++index;
            }
        }
    }
}

TEST(Bvh, ShadowFactorsEqualTheListWalk) {
    for (uint32_t seed = 200; seed < 230; ++seed) {
        SCOPED_TRACE(seed);
        TRandomScene random(seed);
        TScene scene;
        random.Fill(scene, seed < 220 ? 50 : 1 + seed % 7);
        TPointLight light;
        light.intensity = 30;
        for (int i = 0; i < 300; ++i) {
            // Light and point anywhere; the point often on an object's surface.
            light.position = random.Point(25);
            TVector point = random.Point(20);
            const TRay ray = random.Ray(scene);
            THit h;
            if (ListNearestHit(scene, ray, h))
                point = ray.origin + static_cast<double>(h.distance) * ray.direction;
            const float listF = ListLightFactor(scene, light, point);
            TVector plainL, treeL;
            const float plainF = light.Illuminate(scene.hierarchy, TRay{point, {0, 0, 1}}, plainL);
            scene.BuildHierarchy();
            const float treeF = light.Illuminate(scene.hierarchy, TRay{point, {0, 0, 1}}, treeL);
            scene.DropHierarchy();
            ASSERT_EQ(Bits(plainF), Bits(listF)) << "point " << i;
            ASSERT_EQ(Bits(treeF), Bits(listF)) << "point " << i;
            ASSERT_EQ(treeL, plainL);
        }
    }
}

TEST(Bvh, TreeOnlyForTwoBoundedObjectsAndObjectsAddedLaterAreFound) {
    TScene scene;
    scene.AddObject(std::make_unique<TPlane>(TVector{0, 1, 0}, 5.0, TSurface{}, nullptr));
    auto *first =
        scene.AddObject(std::make_unique<TSphere>(TVector{0, 0, 0}, 1.0, TSurface{}, nullptr));
    scene.BuildHierarchy();
    EXPECT_FALSE(scene.hierarchy.Built()); // one bounded object: tested on every ray
    scene.DropHierarchy();
    scene.AddObject(std::make_unique<TSphere>(TVector{3, 0, 0}, 1.0, TSurface{}, nullptr));
    scene.BuildHierarchy();
    EXPECT_TRUE(scene.hierarchy.Built());

    // An object added after the tree was made is tested on every ray.
    auto *late =
        scene.AddObject(std::make_unique<TSphere>(TVector{0, 0, 10}, 1.0, TSurface{}, nullptr));
    THit hit;
    EXPECT_EQ(scene.NearestHit({{0, 0, 20}, {0, 0, -1}}, hit), late);
    EXPECT_EQ(hit.distance, 9.0f);
    // A twin of `first` added later wins the tie, tree or not.
    auto *twin =
        scene.AddObject(std::make_unique<TSphere>(first->center, 1.0, TSurface{}, nullptr));
    EXPECT_EQ(scene.NearestHit({{0, 0, -5}, {0, 0, 1}}, hit), twin);
    scene.DropHierarchy();
    EXPECT_EQ(scene.NearestHit({{0, 0, -5}, {0, 0, 1}}, hit), twin);
    EXPECT_EQ(scene.hierarchy.Count(), 5);
    EXPECT_EQ(scene.hierarchy.Object(0), twin);
    EXPECT_EQ(scene.hierarchy.Object(1), late);

    // A transform without its inverse: the sphere is tested on every ray,
    // so the hit the list walk finds is found.
    auto *odd =
        scene.AddObject(std::make_unique<TSphere>(TVector{0, 0, 0}, 1.0, TSurface{}, nullptr));
    odd->SetTransform(TMatrix::Translation({100, 0, 0}), TMatrix::Translation({0, 0, -50}));
    scene.BuildHierarchy();
    EXPECT_EQ(scene.NearestHit({{0, 5, 50}, {0, -1, 0}}, hit), odd);
    EXPECT_EQ(hit.distance, 4.0f);

    scene.Clear();
    EXPECT_EQ(scene.hierarchy.Count(), 0);
    EXPECT_EQ(scene.NearestHit({{0, 5, 50}, {0, -1, 0}}, hit), nullptr);
}

TEST(Bvh, ObjectsAreBoxedByTheBoundsTheyGiveAndTestedOnEveryRayWithout) {
    TScene scene;
    auto *near = scene.AddObject(std::make_unique<TCountingBall>(TVector{0, 0, 10}, true));
    auto *aside = scene.AddObject(std::make_unique<TCountingBall>(TVector{50, 0, 10}, true));
    auto *loose = scene.AddObject(std::make_unique<TCountingBall>(TVector{-50, 0, 10}, false));
    scene.BuildHierarchy();
    ASSERT_TRUE(scene.hierarchy.Built());
    THit hit;
    EXPECT_EQ(scene.NearestHit({{0, 0, 0}, {0, 0, 1}}, hit), near);
    EXPECT_EQ(hit.distance, 9.0f);
    EXPECT_EQ(near->asked, 1);
    EXPECT_EQ(aside->asked, 0); // its box is off the ray
    EXPECT_EQ(loose->asked, 1); // no bounds: asked about every ray
    EXPECT_EQ(scene.NearestHit({{-50, 0, 0}, {0, 0, 1}}, hit), loose);
    EXPECT_EQ(near->asked, 1);
    EXPECT_EQ(aside->asked, 0);

    // The shadow search likewise: list positions, 0 the newest.
    std::vector<int> indices;
    scene.hierarchy.Candidates({{0, 0, 0}, {0, 0, 1}}, 100.0, indices);
    EXPECT_EQ(indices, (std::vector<int>{0, 2}));
}

TEST(Bvh, NestedObjectsAreFoundThroughADeepTree) {
    // Concentric spheres, each twice the size of the one before: the surface
    // area split takes a few of the largest off at every level, which goes
    // past the depth where the split halves instead (so that no search
    // outgrows its stack); both kinds of node lie on the way to the small
    // spheres.
    TScene scene;
    constexpr int Spheres = 500;
    for (int i = 0; i < Spheres; ++i)
        scene.AddObject(
            std::make_unique<TSphere>(TVector{0, 0, 0}, std::ldexp(0.05, i), TSurface{}, nullptr));
    const TRay rays[] = {
        {{0, 0, -1e95}, {0, 0, 1}},     // from outside: the largest
        {{0.001, 0, 0}, {0, 1, 0}},     // from the centre: the smallest
        {{0, 1.234, 0}, {0.6, 0.8, 0}}, // from between two
        {{0, 3e40, 0}, {0.36, 0.48, 0.8}}, {{1e95, 1e95, 0}, {-0.6, 0.8, 0}}, // a miss
    };
    scene.BuildHierarchy();
    ASSERT_TRUE(scene.hierarchy.Built());
    for (const TRay &ray : rays) {
        THit listT, treeT;
        const TObject *listHit = ListNearestHit(scene, ray, listT);
        EXPECT_EQ(scene.NearestHit(ray, treeT), listHit);
        EXPECT_EQ(Bits(treeT.distance), Bits(listT.distance));
    }
    scene.DropHierarchy();
}

TEST(Bvh, RaysAlongTheAxesEqualTheListWalk) {
    // A grid of balls on a floor, as in the benchmark: rays along each axis
    // both ways (a zero coordinate of either sign, where a slab's inverse is
    // infinite and the entry and exit planes swap with the sign), from the
    // balls' tops, their sides and the very planes of their boxes.
    TScene scene;
    TSurface glass;
    glass.transparence = 0.5f;
    scene.AddObject(std::make_unique<TPlane>(TVector{0, 1, 0}, 0.0, TSurface{}, nullptr));
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j)
            scene.AddObject(std::make_unique<TSphere>(TVector{2.0 * i - 4, 0.8, 2.0 * j - 4}, 0.8,
                                                      (i + j) % 2 ? glass : TSurface{}, nullptr));
    const double axes[][3] = {{1, 0, 0},  {-1, 0, 0},   {0, 1, 0},       {0, -1, 0},      {0, 0, 1},
                              {0, 0, -1}, {-0.0, 1, 0}, {1, -0.0, -0.0}, {0.6, 0.8, -0.0}};
    const double starts[] = {0.0, 0.8, 1.6, 0.8 + 0.8 * 1e-4, 1.6 + 1e-9, -0.8};
    TPointLight light;
    light.intensity = 25;
    scene.BuildHierarchy();
    ASSERT_TRUE(scene.hierarchy.Built());
    int hits = 0;
    for (const auto &axis : axes)
        for (const double a : starts)
            for (const double b : starts) {
                const TVector d{axis[0], axis[1], axis[2]};
                // Offset from the grid's lines across the direction.
                const TVector origin = d.x != 0.0   ? TVector{-9 * d.x, a, b - 2}
                                       : d.y != 0.0 ? TVector{a - 2, d.y > 0 ? -5.0 : 5.0, b}
                                                    : TVector{a, b, -9 * d.z};
                SCOPED_TRACE(testing::Message() << origin.x << ", " << origin.y << ", " << origin.z
                                                << " toward " << d.x << ", " << d.y << ", " << d.z);
                const TRay ray{origin, d};
                THit listT, treeT;
                const TObject *listHit = ListNearestHit(scene, ray, listT);
                ASSERT_EQ(scene.NearestHit(ray, treeT), listHit);
                ASSERT_EQ(Bits(treeT.distance), Bits(listT.distance));
                hits += listHit != nullptr;
                light.position = origin + 30.0 * d;
                TVector toLight;
                ASSERT_EQ(Bits(light.Illuminate(scene.hierarchy, TRay{origin, d}, toLight)),
                          Bits(ListLightFactor(scene, light, origin)));
            }
    scene.DropHierarchy();
    EXPECT_GT(hits, 100);
}
