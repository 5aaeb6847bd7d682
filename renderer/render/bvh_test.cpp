#include "renderer/render/bvh.h"

#include <cmath>
#include <cstring>
#include <random>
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
                object->transform = TMatrix::Translation(Point(5));
                object->transform *= TMatrix::RotationX(static_cast<float>(Uniform(-3, 3)));
                object->transform *= TMatrix::RotationY(static_cast<float>(Uniform(-3, 3)));
                object->inverseTransform = object->transform;
                object->inverseTransform.Invert();
            }
            if (random() % 8 == 0) {
                // A twin of a sphere at the same place: hits tie exactly.
                if (auto *sphere = dynamic_cast<TSphere *>(object)) {
                    auto *twin = scene.AddObject(std::make_unique<TSphere>(
                        sphere->center, sphere->radius, surface, nullptr));
                    twin->transform = sphere->transform;
                    twin->inverseTransform = sphere->inverseTransform;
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
            TransformPoint(target->transform, sphere ? sphere->center : TVector{});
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
} // namespace

TEST(Bvh, NearestHitEqualsTheListWalk) {
    int hits = 0, ties = 0;
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        TRandomScene random(seed);
        TScene scene;
        random.Fill(scene, 10 + static_cast<int>(seed) * 3);
        for (int i = 0; i < 400; ++i) {
            const TRay ray = random.Ray(scene);
            THit listT, treeT;
            const TObject *listHit = scene.NearestHit(ray, listT);
            scene.BuildHierarchy();
            ASSERT_TRUE(scene.hierarchy.Built());
            const TObject *treeHit = scene.NearestHit(ray, treeT);
            scene.DropHierarchy();
            ASSERT_EQ(treeHit, listHit) << "ray " << i;
            ASSERT_EQ(Bits(treeT.distance), Bits(listT.distance)) << "ray " << i;
            ASSERT_EQ(treeT.face, listT.face) << "ray " << i;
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
    for (uint32_t seed = 200; seed < 220; ++seed) {
        SCOPED_TRACE(seed);
        TRandomScene random(seed);
        TScene scene;
        random.Fill(scene, 50);
        TPointLight light;
        light.intensity = 30;
        for (int i = 0; i < 300; ++i) {
            // Light and point anywhere; the point often on an object's surface.
            light.position = random.Point(25);
            TVector point = random.Point(20);
            const TRay ray = random.Ray(scene);
            THit h;
            if (scene.NearestHit(ray, h))
                point = ray.origin + static_cast<double>(h.distance) * ray.direction;
            TVector listL, treeL;
            const float listF = light.Illuminate(scene, TRay{point, {0, 0, 1}}, listL);
            scene.BuildHierarchy();
            const float treeF = light.Illuminate(scene, TRay{point, {0, 0, 1}}, treeL);
            scene.DropHierarchy();
            ASSERT_EQ(Bits(treeF), Bits(listF)) << "point " << i;
            ASSERT_EQ(treeL, listL);
        }
    }
}

TEST(Bvh, FewObjectsOrUnknownTransformsStayWithTheList) {
    TScene scene;
    for (int i = 0; i < 7; ++i)
        scene.AddObject(
            std::make_unique<TSphere>(TVector{3.0 * i, 0, 0}, 1.0, TSurface{}, nullptr));
    scene.BuildHierarchy();
    EXPECT_FALSE(scene.hierarchy.Built()); // the list walk is faster

    scene.AddObject(std::make_unique<TSphere>(TVector{30, 0, 0}, 1.0, TSurface{}, nullptr));
    scene.BuildHierarchy();
    EXPECT_TRUE(scene.hierarchy.Built());
    scene.AddObject(std::make_unique<TSphere>(TVector{40, 0, 0}, 1.0, TSurface{}, nullptr));
    EXPECT_FALSE(scene.hierarchy.Built()); // a new object drops the stale tree

    // A transform without its inverse: the sphere is tested on every ray,
    // so the hit the list walk finds is found.
    auto *odd =
        scene.AddObject(std::make_unique<TSphere>(TVector{0, 0, 0}, 1.0, TSurface{}, nullptr));
    odd->transform = TMatrix::Translation({100, 0, 0});
    odd->inverseTransform = TMatrix::Translation({0, 0, -50});
    scene.BuildHierarchy();
    THit hit;
    EXPECT_EQ(scene.NearestHit({{0, 5, 50}, {0, -1, 0}}, hit), odd);
    EXPECT_EQ(hit.distance, 4.0f);
}
