#include "renderer/geometry/bsp_search.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "renderer/base/recording_sinks.h"
#include "renderer/geometry/bsp_oracles.h"
#include "renderer/geometry/bsp_packet.h"
#include "renderer/geometry/bsp_rule.h"
#include "renderer/geometry/mesh_fixtures.h"
#include "renderer/geometry/primed_hits.h"

TEST(BspTree, FewFacesMakeOneLeafAndTiesGoToTheFirstListed) {
    TRecordingSinks sinks;
    const TVector a{0, 0, 0}, b{1, 0, 0}, c{0, 1, 0};
    // Face 0 behind the others; faces 1 and 2 the same triangle.
    const auto mesh =
        MeshOf({{TVector{0, 0, -1}, TVector{1, 0, -1}, TVector{0, 1, -1}}, {a, b, c}, {a, b, c}},
               FreshFolder("zym3d_bsp_leaf"));
    ASSERT_EQ(mesh->flatTree.nodes.size(), 1u);
    ASSERT_EQ(mesh->flatTree.nodes[0].inner, 0);
    ASSERT_EQ(mesh->flatTree.nodes[0].faceCount, 3);
    float t;
    EXPECT_EQ(Traverse(mesh->flatTree, mesh->faces.data(), {{0.2, 0.2, 1}, {0, 0, -1}}, t), 1);
    EXPECT_EQ(t, 1.0f);
    EXPECT_EQ(Traverse(mesh->flatTree, mesh->faces.data(), {{0.2, 0.2, -3}, {0, 0, 1}}, t), 0);
    EXPECT_EQ(t, 2.0f);
    EXPECT_EQ(Traverse(mesh->flatTree, mesh->faces.data(), {{0.8, 0.8, 1}, {0, 0, -1}}, t), -1);
}

namespace {

// Every face with HitFace: the nearest, the first listed on ties.
int32_t NearestOfAll(const TTriangulation &mesh, const TRay &ray, float &distance) {
    int32_t best = -1;
    for (int32_t i = 0; i < mesh.faceCount; ++i) {
        float t;
        if (HitFace(mesh.faces[i], ray, t) && (best == -1 || t < distance)) {
            best = i;
            distance = t;
        }
    }
    return best;
}

// Every leaf whose box (and whose ancestors' boxes) the ray hits, without
// the early exit: the nearest face, the lowest index on ties.
void NearestInHitLeaves(const TBspFlat &tree, int32_t index, const TTriangulation &mesh,
                        const TRay &ray, int32_t &best, float &distance) {
    const TBspNode &node = Node(tree, index);
    float t;
    if (!HitBox(node, ray, t))
        return;
    if (node.inner) {
        NearestInHitLeaves(tree, Left(tree, index), mesh, ray, best, distance);
        NearestInHitLeaves(tree, Right(tree, index), mesh, ray, best, distance);
        return;
    }
    for (int32_t i = 0; i < node.faceCount; ++i) {
        const int32_t f = LeafFace(tree, node, i);
        if (HitFace(mesh.faces[f], ray, t) &&
            (best == -1 || t < distance || (t == distance && f < best))) {
            best = f;
            distance = t;
        }
    }
}

// The first of the nearest faces of a leaf's list, or -1.
int32_t NearestInLeaf(const TBspFlat &tree, const TBspNode &leaf, const TMeshFace *faces,
                      const TRay &ray, float &distance) {
    int32_t best = -1;
    float bestDistance = 0.0f;
    for (int32_t i = 0; i < leaf.faceCount; ++i) {
        const int32_t f = LeafFace(tree, leaf, i);
        float t;
        if (HitFace(faces[f], ray, t) && (best == -1 || t < bestDistance)) {
            best = f;
            bestDistance = t;
        }
    }
    if (best != -1)
        distance = bestDistance;
    return best;
}

// Traverse without its early exit: the far child is always searched too
// (and still replaces the near child's hit only when strictly nearer).
int32_t TraverseBothChildren(const TBspFlat &tree, int32_t index, const TMeshFace *faces,
                             const TRay &ray, float &distance) {
    const TBspNode &node = Node(tree, index);
    float t;
    if (!HitBox(node, ray, t))
        return -1;
    if (!node.inner)
        return NearestInLeaf(tree, node, faces, ray, distance);
    float tL, tR;
    HitBox(Node(tree, Left(tree, index)), ray, tL);
    HitBox(Node(tree, Right(tree, index)), ray, tR);
    const int32_t nearChild = tL >= tR ? Right(tree, index) : Left(tree, index);
    const int32_t farChild = tL >= tR ? Left(tree, index) : Right(tree, index);
    float tNear, tFar;
    const int32_t r = TraverseBothChildren(tree, nearChild, faces, ray, tNear);
    const int32_t r2 = TraverseBothChildren(tree, farChild, faces, ray, tFar);
    if (r2 != -1 && (r == -1 || tFar < tNear)) {
        distance = tFar;
        return r2;
    }
    distance = tNear;
    return r;
}

} // namespace

TEST(BspTree, TraversalAgreesWithTestingEveryFaceOnTheBunny) {
    TRecordingSinks sinks;
    const TTriangulation mesh(BunnyMeshFile("zym3d_bsp_bunny"), 200.0f, 1.0f, 1, std::nullopt);

    const TBspFlat &tree = mesh.flatTree;
    const TBoxBall box(tree.nodes[0]);
    const TVector &lo = box.lo, &extent = box.extent, &center = box.center;
    const double radius = box.radius;

    std::mt19937 random(20240611);
    constexpr int RayCount = 2400;
    // Per kind of ray (0: from outside the box, 1: from inside it).
    int rays[2] = {}, differ[2] = {}, ties = 0, farther = 0, explained = 0;
    int hits = 0, treeMisses = 0, missed = 0, nearer = 0;
    for (int i = 0; i < RayCount; ++i) {
        const TVector inBox{lo.x + Uniform(random) * extent.x, lo.y + Uniform(random) * extent.y,
                            lo.z + Uniform(random) * extent.z};
        const int kind = i % 4 == 3 ? 1 : 0;
        TRay ray;
        if (kind == 1) {
            // A ray starting inside the bounding box, in any direction.
            ray = {inBox, RandomDirection(random)};
        } else {
            // A ray from far outside toward a point of the box.
            const TVector origin = center + radius * RandomDirection(random);
            ray = {origin, Normalized(inBox - origin)};
        }
        ++rays[kind];
        float tAll = 0, tTree = 0, tLeaves = 0;
        const int32_t all = NearestOfAll(mesh, ray, tAll);
        const int32_t found = Traverse(tree, mesh.faces.data(), ray, tTree);
        int32_t leaves = -1;
        NearestInHitLeaves(tree, 0, mesh, ray, leaves, tLeaves);

        // The tree lists every face where a ray can meet it.
        if (leaves != all || (all != -1 && tLeaves != tAll))
            ++treeMisses;
        if (all != -1)
            ++hits;
        if (found == all && (all == -1 || tTree == tAll))
            continue;
        ++differ[kind];
        if (found == -1)
            ++missed;
        else if (all == -1 || tTree < tAll)
            ++nearer;
        else if (tTree == tAll)
            ++ties; // the near child keeps a tie: the far one replaces it only when nearer
        else
            ++farther;
        // Searching the far child as well gives the nearest face: the early
        // exit at the near child, and nothing else, made the difference.
        float tBoth = 0;
        if (TraverseBothChildren(tree, 0, mesh.faces.data(), ray, tBoth) == all && tBoth == tAll)
            ++explained;
    }
    std::printf("bunny: %d rays from outside the box, %d differ; %d from inside, %d differ "
                "(%d ties, %d farther; %d explained by the early exit)\n",
                rays[0], differ[0], rays[1], differ[1], ties, farther, explained);
    EXPECT_GT(hits, RayCount / 4);
    EXPECT_EQ(treeMisses, 0);
    EXPECT_EQ(missed, 0);
    EXPECT_EQ(nearer, 0);
    EXPECT_LE(differ[0], rays[0] / 1000);
    EXPECT_EQ(explained, differ[0] + differ[1]);
}

TEST(BspTree, TraversalsEqualTheRecursiveRuleOnTheBunny) {
    TRecordingSinks sinks;
    const TTriangulation mesh(BunnyMeshFile("zym3d_bsp_bunny_rule"), 200.0f, 1.0f, 1, std::nullopt);
    const TBspFlat &tree = mesh.flatTree;
    const TBoxBall box(tree.nodes[0]);
    const TVector &lo = box.lo, &extent = box.extent, &center = box.center;
    const double radius = box.radius;

    std::mt19937 random(99);
    int hits = 0;
    for (int i = 0; i < 20000; ++i) {
        const TVector inBox{lo.x + Uniform(random) * extent.x, lo.y + Uniform(random) * extent.y,
                            lo.z + Uniform(random) * extent.z};
        TRay ray;
        if (i % 4 == 3)
            ray = {inBox, RandomDirection(random)};
        else {
            const TVector origin = center + radius * RandomDirection(random);
            ray = {origin, Normalized(inBox - origin)};
        }
        float want = -7.0f, got = -7.0f; // untouched on a miss, alike
        const int32_t wantFace = TraverseByTheRule(tree, 0, mesh.faces.data(), ray, want);
        ASSERT_EQ(Traverse(tree, mesh.faces.data(), ray, got), wantFace) << i;
        ASSERT_EQ(FloatBits(got), FloatBits(want)) << i;
        float baseline = -7.0f;
        ASSERT_EQ(TraverseWithoutAvx2(tree, mesh.faces.data(), ray, baseline), wantFace) << i;
        ASSERT_EQ(FloatBits(baseline), FloatBits(want)) << i;
        hits += wantFace != -1;
    }
    EXPECT_GT(hits, 5000);
}

// The searches of one ray and of four against the recursive rule, bit for
// bit, on rays chosen where their shortcuts could part from it.
TEST(BspTree, TraversalEqualsTheRuleOnAwkwardRays) {
    ExpectSearchesEqualTheRuleOnAwkwardRays("zym3d_bsp_awkward", Traverse, TraversePacket, 3000);
    // The one-ray search without AVX2, which Traverse leaves aside on a
    // processor that has it.
    ExpectSearchesEqualTheRuleOnAwkwardRays("zym3d_bsp_awkward_sse2", TraverseWithoutAvx2,
                                            TraversePacket, 3000);
}

TEST(BspTree, PrimedHitsAnswerAsTheSearchWouldForEachMesh) {
    // Five meshes (the grid loaded four times): more than a pixel's answers
    // keep, and the same rays searched in different trees.
    TRecordingSinks sinks;
    const std::string folder = FreshFolder("zym3d_bsp_primed");
    std::vector<std::unique_ptr<TTriangulation>> meshes;
    meshes.push_back(std::make_unique<TTriangulation>(BunnyMeshFile("zym3d_bsp_primed_bunny"),
                                                      200.0f, 1.0f, 1, std::nullopt));
    for (int i = 0; i < 4; ++i)
        meshes.push_back(MeshOf(GridTriangles(), folder));

    std::mt19937 random(4242);
    TPrimedHits primed;
    for (int round = 0; round < 400; ++round) {
        // A pixel's samples and their shadow rays: close together, for one
        // mesh after another, in groups of four, more than one mesh keeps.
        // The answers of five rounds are kept together, the fifth mesh's
        // finding no room.
        if (round % 5 == 0)
            primed.Clear();
        const TTriangulation &mesh = *meshes[static_cast<size_t>(round) % meshes.size()];
        const TBoxBall box(mesh.flatTree.nodes[0]);
        const TVector origin = box.center + box.radius * RandomDirection(random);
        const TVector toward = Normalized(PointInBox(random, box) - origin);
        std::vector<TRay> rays;
        for (int i = 0; i < 20; ++i) {
            const TVector spread{1e-3 * (Uniform(random) - 0.5), 1e-3 * (Uniform(random) - 0.5),
                                 1e-3 * (Uniform(random) - 0.5)};
            rays.push_back({origin, Normalized(toward + spread)});
        }
        for (size_t first = 0; first < rays.size(); first += 4)
            mesh.PrepareSamples(rays.data() + first, 4, primed);
        // Every mesh answers every one of these rays as its own search does.
        for (const auto &other : meshes)
            for (size_t i = 0; i < rays.size(); ++i) {
                float want = -7.0f;
                const int32_t wantFace =
                    TraverseByTheRule(other->flatTree, 0, other->faces.data(), rays[i], want);
                THit hit;
                ASSERT_EQ(IntersectPrimed(*other, rays[i], &primed, hit), wantFace != -1)
                    << round << " ray " << i;
                if (wantFace != -1) {
                    ASSERT_EQ(hit.face, wantFace) << round << " ray " << i;
                    ASSERT_EQ(FloatBits(hit.distance), FloatBits(want)) << round << " ray " << i;
                }
            }
    }
}
