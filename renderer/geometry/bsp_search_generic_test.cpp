// The search core in the forms it takes on a processor without SSE2 or
// AVX2 (its comparison bits and float conversions written for any
// processor), held to the rule as the built searches are. This source
// builds its own copy of the core so.
#define ZYM_GENERIC_LANES 1
#include "renderer/geometry/bsp_search_core.h"

#include <gtest/gtest.h>

#include <random>

#include "renderer/geometry/bsp_oracles.h"
#include "renderer/geometry/bsp_rule.h"
#include "renderer/geometry/mesh_fixtures.h"

namespace {

int32_t GenericTraverse(const TBspFlat &tree, const TMeshFace *faces, const TRay &ray,
                        float &distance) {
    if (tree.nodes.empty())
        return -1;
    int32_t found;
    SearchTree<1>(tree, faces, &ray, &found, &distance);
    return found;
}

void GenericTraversePacket(const TBspFlat &tree, const TMeshFace *faces, const TRay *rays,
                           int32_t *found, float *distances) {
    SearchTree<4>(tree, faces, rays, found, distances);
}

} // namespace

// Fewer rays than for the built searches: the steps and the traversal are
// the same source; what differs is the lanes' few operations, which every
// kind of ray reaches.
TEST(BspSearchGeneric, TraversalsEqualTheRuleOnAwkwardRays) {
    ExpectSearchesEqualTheRuleOnAwkwardRays("zym3d_bsp_generic", GenericTraverse,
                                            GenericTraversePacket, 600);
}

TEST(BspSearchGeneric, BoxAndFaceTestsEqualTheRule) {
    // The box test on random boxes and rays, and the face test on one face,
    // as HitBoxByTheRule and HitFace find them.
    std::mt19937 random(78);
    int boxHits = 0;
    for (int i = 0; i < 20000; ++i) {
        TBspNode box;
        for (int a = 0; a < 3; ++a) {
            box.min[a] = static_cast<float>(8 * Uniform(random) - 4);
            box.size[a] = i % 7 == 0 && a == i % 3 ? 0.0f : static_cast<float>(3 * Uniform(random));
        }
        const TVector origin{6 * Uniform(random) - 3, 6 * Uniform(random) - 3,
                             6 * Uniform(random) - 3};
        TVector direction = RandomDirection(random);
        if (i % 2 == 0) {
            // Half the rays aimed at a point of the box.
            const TVector target{box.min[0] + Uniform(random) * box.size[0],
                                 box.min[1] + Uniform(random) * box.size[1],
                                 box.min[2] + Uniform(random) * box.size[2]};
            if (Length(target - origin) > 0.01)
                direction = Normalized(target - origin);
        }
        // Near-parallel components around the 0.01 threshold.
        if (i % 5 == 0)
            direction.y = (i % 10 == 0 ? 1 : -1) * BspMargin * (0.99 + 0.02 * Uniform(random));
        const TRay ray{origin, direction};
        float want = 0.0f;
        const bool wantHit = HitBoxByTheRule(box, ray, want);
        const TRays<1> rays = MakeRays<1>(&ray);
        TCrossings<1> crossings;
        CrossAll(box, rays, crossings);
        const uint32_t valid = ValidCrossings(crossings);
        ASSERT_EQ(valid != 0, wantHit) << i;
        if (wantHit) {
            ASSERT_EQ(FloatBits(NearestValid(crossings, valid)), FloatBits(want)) << i;
        }
        boxHits += wantHit;
    }
    EXPECT_GT(boxHits, 6000);

    const auto mesh = MeshOf({{TVector{0, 0, 0}, TVector{1, 0, 0}, TVector{0, 1, 0}}},
                             FreshFolder("zym3d_bsp_generic_face"));
    int faceHits = 0;
    for (int i = 0; i < 20000; ++i) {
        // From either side toward the face's plane around the face, some
        // from within the margin.
        const TVector origin{2 * Uniform(random) - 0.5, 2 * Uniform(random) - 0.5,
                             (i % 2 ? 1 : -1) * (i % 9 == 0 ? 0.02 * Uniform(random) : 2.0)};
        const TVector target{1.4 * Uniform(random) - 0.2, 1.4 * Uniform(random) - 0.2, 0.0};
        const TRay ray{origin, Normalized(target - origin)};
        float want = -7.0f;
        const bool wantHit = HitFace(mesh->faces[0], ray, want);
        const double o[3] = {ray.origin.x, ray.origin.y, ray.origin.z};
        const double d[3] = {ray.direction.x, ray.direction.y, ray.direction.z};
        const auto got = FaceDistance(TOneFace{mesh->faces[0]}, o, d);
        ASSERT_EQ(got.hits != 0, wantHit) << i;
        if (wantHit) {
            ASSERT_EQ(FloatBits(got.distance), FloatBits(want)) << i;
        }
        faceHits += wantHit;
    }
    EXPECT_GT(faceHits, 4000);
}
