/*
 * Holds the tree's geometric rule to fixed answers in two ways. Tables of hand-picked cases sit on
 * or just beside the thresholds of ChooseSplitAxis, SetBoxFromCell, HitBox, HitFace and Overlaps,
 * and a randomized run compares HitBox with HitBoxByTheRule bit for bit. Triangles go through
 * MeshOf and are read back from the mesh's faces, while boxes are mostly filled in by hand. The
 * expected values are written for a margin of 0.01, so a change to BspMargin means working the
 * tables out again.
 */
#include "renderer/geometry/bsp_rule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "renderer/base/recording_sinks.h"
#include "renderer/geometry/bsp_oracles.h"
#include "renderer/geometry/mesh_fixtures.h"

namespace {

// Set directly, not through SetBoxFromCell, so no margin is included and the box faces lie exactly
// at 0 and 1.
TBspNode UnitBox() {
    TBspNode node;
    node.min = {0, 0, 0};
    node.size = {1, 1, 1};
    return node;
}

} // namespace

TEST(BspTree, SplitAxisIsTheLongestWithTiesToTheLater) {
    const struct {
        TFloat3 size;
        int axis;
    } cases[] = {
        {{2, 1, 1}, 0}, {{1, 2, 1}, 1}, {{1, 1, 2}, 2}, {{1, 1, 1}, 2},
        {{2, 2, 1}, 1}, {{2, 1, 2}, 2}, {{1, 2, 2}, 2}, {{3, 1, 2}, 0},
    };
    // Ties fall through the strict comparisons: for {2, 2, 1}, 2 > 2 rules out x and y then beats
    // z; for {2, 1, 2}, x beats y but not z, which leaves axis 2.
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.size[0] << " " << c.size[1] << " " << c.size[2]);
        EXPECT_EQ(ChooseSplitAxis(c.size), c.axis);
    }
}

TEST(BspTree, BoxFromCellIsWidenedBySingleMargins) {
    TBspNode node;
    SetBoxFromCell(node, {1, -2, 0.5f}, {4, 0, 0.25f});
    EXPECT_EQ(node.min, (TFloat3{static_cast<float>(1 - 0.01), static_cast<float>(-2 - 0.01),
                                 static_cast<float>(0.5 - 0.01)}));
    // Both margins go on in double before the one rounding: 4 + 2 * 0.01 gives 4.02, and a cell of
    // size 0 still gets a box 0.02 thick.
    EXPECT_EQ(node.size, (TFloat3{static_cast<float>(4.02), 0.02f, static_cast<float>(0.27)}));
}

TEST(BspTree, HitBoxAtItsThresholds) {
    const TBspNode box = UnitBox();
    const struct {
        const char *name;
        TRay ray;
        bool hit;
        float distance;
    } cases[] = {
        {"from outside along +x", {{-1, 0.5, 0.5}, {1, 0, 0}}, true, 1.0f},
        {"from outside along -y", {{0.5, 3, 0.5}, {0, -1, 0}}, true, 2.0f},
        {"from inside: the exit", {{0.5, 0.25, 0.5}, {0, 1, 0}}, true, 0.75f},
        {"pointing away", {{-1, 0.5, 0.5}, {-1, 0, 0}}, false, -1.0f},
        {"grazing the top face: bounds included", {{-1, 1, 0.5}, {1, 0, 0}}, true, 1.0f},
        {"just above the top face", {{-1, 1.000001, 0.5}, {1, 0, 0}}, false, -1.0f},
        // Direction components of 0.01 or less do not count as crossing.
        {"component exactly 0.01", {{-1, 0.5, 0.5}, {0.01, 0, 0}}, false, -1.0f},
        {"component above 0.01", {{-1, 0.5, 0.5}, {0.0125, 0, 0}}, true, 80.0f},
        {"component exactly -0.01", {{2, 0.5, 0.5}, {-0.01, 0, 0}}, false, -1.0f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // No case expects 123, so a miss passes only if HitBox itself writes the -1.
        float t = 123.0f;
        EXPECT_EQ(HitBox(box, c.ray, t), c.hit);
        EXPECT_EQ(t, c.distance);
    }
}

TEST(BspTree, HitFaceAtItsThresholds) {
    TRecordingSinks sinks;
    const auto mesh = MeshOf({{TVector{0, 0, 0}, TVector{1, 0, 0}, TVector{0, 1, 0}}},
                             FreshFolder("zym3d_bsp_hitface"));
    const TMeshFace &face = mesh->faces[0];
    // The x component that makes a direction with z = -0.01 unit length. From height 1 the ray
    // travels 1 / 0.01 = 100, so starting 100 * slant back in x lands it on (0.25, 0.25), well
    // inside the face. The slant2 case lands there too, from 0.99 / 0.0099 = 100, so the cosine
    // alone decides.
    const double slant = std::sqrt(1.0 - 0.01 * 0.01);
    const double slant2 = std::sqrt(1.0 - 0.0099 * 0.0099);
    const struct {
        const char *name;
        TRay ray;
        bool hit;
    } cases[] = {
        {"inside", {{0.25, 0.25, 1}, {0, 0, -1}}, true},
        {"from behind", {{0.25, 0.25, -1}, {0, 0, 1}}, true},
        {"on edge AB (t = 0)", {{0.5, 0, 1}, {0, 0, -1}}, false},
        {"on edge AC (s = 0)", {{0, 0.5, 1}, {0, 0, -1}}, false},
        {"on edge BC (s + t = 1)", {{0.5, 0.5, 1}, {0, 0, -1}}, false},
        {"just inside BC", {{0.49, 0.5, 1}, {0, 0, -1}}, true},
        {"outside", {{0.75, 0.75, 1}, {0, 0, -1}}, false},
        {"behind the origin", {{0.25, 0.25, 1}, {0, 0, 1}}, false},
        {"distance exactly 0.01", {{0.25, 0.25, 0.01}, {0, 0, -1}}, true},
        {"distance below 0.01", {{0.25, 0.25, 0.0099}, {0, 0, -1}}, false},
        {"cosine exactly 0.01", {{0.25 - 100 * slant, 0.25, 1}, {slant, 0, -0.01}}, true},
        {"cosine below 0.01", {{0.25 - 100 * slant2, 0.25, 0.99}, {slant2, 0, -0.0099}}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // HitFace leaves the distance unset on a miss, so only the return value is compared here.
        float t;
        EXPECT_EQ(HitFace(face, c.ray, t), c.hit);
    }
    float t;
    ASSERT_TRUE(HitFace(face, {{0.25, 0.25, 2.5}, {0, 0, -1}}, t));
    EXPECT_EQ(t, 2.5f);
}

TEST(BspTree, OverlapsAtItsThresholds) {
    TRecordingSinks sinks;
    const std::string folder = FreshFolder("zym3d_bsp_overlaps");
    const TBspNode box = UnitBox();
    const struct {
        const char *name;
        std::array<TVector, 3> triangle;
        bool overlaps;
    } cases[] = {
        {"a corner inside", {{{0.5, 0.5, 0.5}, {5, 5, 5}, {5, 6, 5}}}, true},
        {"a corner within the margin", {{{1.0099, 0.5, 0.5}, {5, 0.5, 0.5}, {5, 0.6, 0.5}}}, true},
        {"a corner beyond the margin", {{{1.0101, 0.5, 0.5}, {5, 0.5, 0.5}, {5, 0.6, 0.5}}}, false},
        // A sliver whose long edge pierces the box; no corner inside and no box
        // edge through it.
        {"an edge through the box", {{{-5, 0.5, 0.5}, {5, 0.5, 0.5}, {-5, 0.6, 0.5}}}, true},
        {"an edge ending short of the box",
         {{{-5, 0.5, 0.5}, {-0.02, 0.5, 0.5}, {-5, 0.6, 0.5}}},
         false},
        // A large triangle across the box: only the box's edges find it.
        {"box edges through the face", {{{-10, -10, 0.5}, {30, -10, 0.5}, {-10, 30, 0.5}}}, true},
        {"a large face beside the box", {{{-10, -10, 1.5}, {30, -10, 1.5}, {-10, 30, 1.5}}}, false},
        {"a large face within the margin",
         {{{-10, -10, 1.005}, {30, -10, 1.005}, {-10, 30, 1.005}}},
         true},
    };
    // The edge ending at x = -0.02 is 4.98 long and meets the box at 5; 4.98 + 0.01 falls short.
    // The large face at z = 1.005 is reached by the box's upright edges, since 1 + 0.01 > 1.005,
    // but the one at 1.5 is not.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto mesh = MeshOf({c.triangle}, folder);
        EXPECT_EQ(Overlaps(mesh->faces[0], box), c.overlaps);
    }
}

TEST(BspTree, BoxTestEqualsTheRuleOnRandomBoxesAndRays) {
    std::mt19937 random(77);
    int hits = 0;
    for (int i = 0; i < 200000; ++i) {
        TBspNode box;
        for (int a = 0; a < 3; ++a) {
            box.min[a] = static_cast<float>(8 * Uniform(random) - 4);
            // Some flat boxes, whose faces meet at one plane.
            box.size[a] = i % 7 == 0 && a == i % 3 ? 0.0f : static_cast<float>(3 * Uniform(random));
        }
        // Braced initializers are evaluated left to right, so the order of the random draws is
        // fixed; function arguments would not guarantee that.
        TVector origin{6 * Uniform(random) - 3, 6 * Uniform(random) - 3, 6 * Uniform(random) - 3};
        TVector direction = RandomDirection(random);
        if (i % 2 == 0) {
            // Half the rays aimed at a point of the box.
            const TVector target{box.min[0] + Uniform(random) * box.size[0],
                                 box.min[1] + Uniform(random) * box.size[1],
                                 box.min[2] + Uniform(random) * box.size[2]};
            // A target almost at the origin gives no dependable direction, so the random one is
            // kept.
            if (Length(target - origin) > 0.01)
                direction = Normalized(target - origin);
        }
        // Near-parallel components around the 0.01 threshold.
        if (i % 5 == 0)
            direction.y = (i % 10 == 0 ? 1 : -1) * BspMargin * (0.99 + 0.02 * Uniform(random));
        // Done after aiming, so an aimed ray that is moved here may no longer pass through its
        // target.
        if (i % 11 == 0)
            origin.x = box.min[0]; // starting on a plane
        const TRay ray{origin, direction};
        float want = 0.0f, got = 0.0f;
        const bool wantHit = HitBoxByTheRule(box, ray, want);
        ASSERT_EQ(HitBox(box, ray, got), wantHit) << i;
        // Comparing bits also tells 0 from -0, which == would accept as equal.
        ASSERT_EQ(FloatBits(got), FloatBits(want)) << i;
        hits += wantHit;
    }
    // Guards against a run in which nearly every ray misses and the comparison proves little.
    EXPECT_GT(hits, 60000);
}
