/*
 * Checks the large-leaf index from a single face up to whole searches. Each test loads triangles
 * into a mesh whose flatTree already holds the index made at loading. The face tests call
 * FaceHitBox directly, for the kind it gives and for the box that must hold accepted hits; the
 * search tests then compare one-ray and four-ray results with the rule's. The last two rebuild the
 * index under several thread budgets and look at a mesh that needs none. The tests with random
 * rays also demand a minimum of hits, so they can't pass by missing everything.
 */
#include "renderer/geometry/bsp_leaf_index.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "renderer/base/recording_sinks.h"
#include "renderer/geometry/bsp_oracles.h"
#include "renderer/geometry/bsp_packet.h"
#include "renderer/geometry/bsp_rule.h"
#include "renderer/geometry/bsp_search.h"
#include "renderer/geometry/mesh_fixtures.h"
#include "renderer/platform/parallel.h"

namespace {

// The faces of `triangles` as a mesh loads them.
std::unique_ptr<TTriangulation> Faces(const std::vector<std::array<TVector, 3>> &triangles,
                                      const std::string &folderName) {
    return MeshOf(triangles, FreshFolder(folderName));
}

} // namespace

TEST(BspLeafIndex, FacesAreBoxedLeftOutOrTestedAlways) {
    TRecordingSinks sinks;
    // Right-angled with legs of length 1, the base for the cases below. Shrinking the legs to 1e-7
    // takes a dual that gives 1 against its edge to about 1e7, past the limit of 2^20 = 1048576 on
    // dual times edge size, hence Always. A zero normal is Never, decided before any range check.
    const TVector a{0, 0, 0}, b{1, 0, 0}, c{0, 1, 0};
    const struct {
        const char *name;
        std::array<TVector, 3> triangle;
        TFaceHitKind kind;
    } cases[] = {
        {"a plain face", {a, b, c}, TFaceHitKind::Boxed},
        {"a ten-millionth across: duals past the proof's range",
         {a, b * 1e-7, c * 1e-7},
         TFaceHitKind::Always},
        {"a corner twice", {a, a, c}, TFaceHitKind::Never},
        {"three corners on a line", {a, b * 0.5, b}, TFaceHitKind::Never},
        {"a sliver whose duals round coarsely",
         {a, b, b + TVector{-1e-4, 1e-4, 0}},
         TFaceHitKind::Always},
        {"a sliver whose duals round to none",
         {a, b, b + TVector{-1e-9, 1e-9, 0}},
         TFaceHitKind::Never},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        const auto mesh = Faces({k.triangle}, "zym3d_leaf_index_kinds");
        // Only the kind is compared: the corners mean something just for a Boxed face, since
        // Always can be returned after some axes have been written.
        TFloat3 lo, hi;
        EXPECT_EQ(FaceHitBox(mesh->faces[0], lo, hi), k.kind);
    }
}

// Claim 1 of the proof, tried: wherever the face test accepts a boxed face,
// the ray's point at the accepted distance lies within the face's box
// widened by an eighth of the ray's widening, for rays from near and from
// far, at faces large and small, near the origin and away from it.
TEST(BspLeafIndex, EveryAcceptedHitLiesInItsFaceBox) {
    TRecordingSinks sinks;
    std::mt19937 random(5150);
    std::vector<std::array<TVector, 3>> triangles;
    for (const double size : {1e-3, 0.05, 1.0, 40.0})
        for (const double away : {0.0, 10.0, 300.0})
            for (int i = 0; i < 8; ++i) {
                const TVector a = away * RandomDirection(random);
                triangles.push_back(
                    {a, a + size * RandomDirection(random), a + size * RandomDirection(random)});
            }
    const auto mesh = Faces(triangles, "zym3d_leaf_index_boxes");
    int hits = 0;
    for (int32_t f = 0; f < mesh->faceCount; ++f) {
        const TMeshFace &face = mesh->faces[static_cast<size_t>(f)];
        TFloat3 lo, hi;
        if (FaceHitBox(face, lo, hi) != TFaceHitKind::Boxed)
            continue;
        // Taken from this face's box alone, where the index takes the largest coordinate of all
        // its boxes. The slack is thus no wider than a search would grant, and claim 1 needs no
        // more than the face's own box within reach.
        double reach = 0.0;
        for (int k = 0; k < 3; ++k)
            reach = std::fmax(reach, std::fmax(std::fabs(lo[k]), std::fabs(hi[k])));
        reach += 1.0;
        for (int i = 0; i < 400; ++i) {
            // Toward a point of the face's plane at or just beyond its edges.
            const double s = 1.2 * Uniform(random) - 0.1, t = 1.2 * Uniform(random) - 0.1;
            const TVector target = face.origin + s * face.edge1 + t * face.edge2;
            // Spread evenly over powers of ten, from 0.1 to 1e5, so that near and far origins get
            // equal shares of the rays.
            const double distance = std::pow(10.0, 6 * Uniform(random) - 1);
            const TVector origin = target + distance * RandomDirection(random);
            const TRay ray{origin, Normalized(target - origin)};
            float d;
            if (!HitFace(face, ray, d))
                continue;
            ++hits;
            const double far =
                std::fmax(std::fabs(origin.x), std::fmax(std::fabs(origin.y), std::fabs(origin.z)));
            // W/8 with W = 2^-18 of far plus reach. For an origin at 1e5 and a reach of 1 it is
            // 100001 / 2097152, about 0.048, while rounding such a distance to float moves it by
            // at most 0.004.
            const double slack = (far + reach) / 262144.0 / 8.0;
            // Uses the float distance the face test returned, not the one the ray was built from,
            // because the claim is about the accepted d.
            const TVector y = origin + static_cast<double>(d) * ray.direction;
            const double at[3] = {y.x, y.y, y.z};
            for (int k = 0; k < 3; ++k) {
                ASSERT_GE(at[k], lo[k] - slack) << f << " ray " << i << " axis " << k;
                ASSERT_LE(at[k], hi[k] + slack) << f << " ray " << i << " axis " << k;
            }
        }
    }
    // There are 96 faces with 400 rays each, 38400 at most. Points with s and t above 0 and s + t
    // below 1 fill 0.5 of the 1.44 square sampled, so some 13300 hits are expected.
    EXPECT_GT(hits, 10000);
}

// The searches of one ray and of four through the large leaves' index
// against the rule, bit for bit, on rays at the crowded patch: from
// around it, from within its bumps, grazing it, and four close together
// as a pixel's samples are.
TEST(BspLeafIndex, SearchesThroughTheIndexEqualTheRule) {
    TRecordingSinks sinks;
    const auto mesh = Faces(CrowdedTriangles(), "zym3d_leaf_index_rule");
    const TBspFlat &tree = mesh->flatTree;
    // With no indexed leaf the comparisons below would hold without ever entering a hierarchy.
    ExpectLargeLeavesIndexed(tree);
    std::mt19937 random(8086);
    int hits = 0;
    const TVector centre{0.5, 0.5, 0.0};
    for (int i = 0; i < 20000; ++i) {
        const TVector target{Uniform(random), Uniform(random), 0.5 * Uniform(random) - 0.25};
        TVector origin;
        switch (i % 4) {
        case 0: // from around the patch
            origin = centre + (1.0 + 4.0 * Uniform(random)) * RandomDirection(random);
            break;
        case 1: // from within its bumps
            origin = {Uniform(random), Uniform(random), 0.5 * Uniform(random) - 0.25};
            break;
        case 2: // grazing it, nearly level
            // The height differs by at most 0.03 over a level distance of 3, a slope of 1 in 100,
            // so a ray crosses many boxes before it leaves the patch.
            origin = target + 3.0 * TVector{std::cos(i * 0.1), std::sin(i * 0.1),
                                            0.02 * (Uniform(random) - 0.5)};
            break;
        default: // from far away
            // The widening grows with the origin: 2^-18 of 1e4 is about 0.04, wide against a patch
            // 1 across, so boxes are passed over least sharply here.
            origin = centre + 1e4 * RandomDirection(random);
            break;
        }
        const TVector direction = Normalized(target - origin);
        TRay rays[4];
        int32_t want[4];
        // No hit has a negative distance, and misses are compared too, so a search must leave the
        // output of a missed ray just as the rule does.
        float wantDistance[4] = {-7.0f, -7.0f, -7.0f, -7.0f};
        for (int l = 0; l < 4; ++l) {
            const TVector nudge = l ? 1e-3 * TVector{Uniform(random) - 0.5, Uniform(random) - 0.5,
                                                     Uniform(random) - 0.5}
                                    : TVector{0, 0, 0};
            rays[l] = {origin, Normalized(direction + nudge)};
            want[l] = TraverseByTheRule(tree, 0, mesh->faces.data(), rays[l], wantDistance[l]);
            float got = -7.0f;
            ASSERT_EQ(Traverse(tree, mesh->faces.data(), rays[l], got), want[l]) << i << " " << l;
            ASSERT_EQ(FloatBits(got), FloatBits(wantDistance[l])) << i << " " << l;
            hits += want[l] != -1;
        }
        int32_t found[4];
        float distances[4] = {-7.0f, -7.0f, -7.0f, -7.0f};
        TraversePacket(tree, mesh->faces.data(), rays, found, distances);
        for (int l = 0; l < 4; ++l) {
            ASSERT_EQ(found[l], want[l]) << i << " lane " << l;
            ASSERT_EQ(FloatBits(distances[l]), FloatBits(wantDistance[l])) << i << " lane " << l;
        }
    }
    // Half of the 80000 rays, four for each of 20000 rounds.
    EXPECT_GT(hits, 40000);
}

// Threads fill only their own leaves' shares, whose offsets come from one serial sum, and each
// Morton key ends in the face index, so no sort has ties to settle.
TEST(BspLeafIndex, IsTheSameAtEveryThreadCount) {
    TRecordingSinks sinks;
    const auto mesh = Faces(CrowdedTriangles(), "zym3d_leaf_index_threads");
    ExpectLargeLeavesIndexed(mesh->flatTree);
    const int budget = ThreadBudget();
    for (const int threads : {1, 3, 8}) {
        SCOPED_TRACE(threads);
        SetThreadBudget(threads);
        // The copy's index is replaced whole, built from nodes and faces only; the mesh keeps its
        // own as the reference.
        TBspFlat tree = mesh->flatTree;
        IndexLargeLeaves(tree, mesh->faces.data(), mesh->faceCount);
        const TLeafIndex &a = tree.large, &b = mesh->flatTree.large;
        EXPECT_EQ(a.ofNode, b.ofNode);
        ASSERT_EQ(a.leaves.size(), b.leaves.size());
        for (size_t i = 0; i < a.leaves.size(); ++i) {
            EXPECT_EQ(a.leaves[i].root, b.leaves[i].root);
            EXPECT_EQ(a.leaves[i].always, b.leaves[i].always);
            EXPECT_EQ(a.leaves[i].alwaysCount, b.leaves[i].alwaysCount);
        }
        ASSERT_EQ(a.boxes.size(), b.boxes.size());
        // Bytes are compared, so child links, counts and even the sign of a zero bound must agree.
        for (size_t i = 0; i < a.boxes.size(); ++i)
            ASSERT_EQ(std::memcmp(&a.boxes[i], &b.boxes[i], sizeof a.boxes[i]), 0) << i;
        EXPECT_EQ(a.entryFace, b.entryFace);
        EXPECT_EQ(a.reach, b.reach);
    }
    SetThreadBudget(budget);
}

// The index is then left empty, not filled with -1 for each node, so ofNode can't be assumed to
// have an element per node.
TEST(BspLeafIndex, ATreeWithoutLargeLeavesHasNone) {
    TRecordingSinks sinks;
    const auto mesh = Faces(GridTriangles(), "zym3d_leaf_index_none");
    EXPECT_TRUE(mesh->flatTree.large.ofNode.empty());
    EXPECT_TRUE(mesh->flatTree.large.boxes.empty());
}
