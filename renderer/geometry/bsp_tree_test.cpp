#include "renderer/geometry/bsp_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "renderer/base/recording_sinks.h"
#include "renderer/geometry/bsp_cache.h"
#include "renderer/geometry/bsp_packet.h"
#include "renderer/geometry/mesh_fixtures.h"
#include "renderer/geometry/triangulation.h"

namespace {

// A mesh of the given triangles (vertex triples), loaded like any mesh file.
std::unique_ptr<TTriangulation> MeshOf(const std::vector<std::array<TVector, 3>> &triangles,
                                       const std::string &folder) {
    const TMeshFixture m = TMeshFixture::OfTriangles(triangles);
    const std::string path = folder + "/mesh.zym";
    WriteBytes(path, m.Bytes());
    return std::make_unique<TTriangulation>(path, 1.0f, 1.0f, 0, std::nullopt);
}

TBspNode UnitBox() {
    TBspNode node;
    node.min = {0, 0, 0};
    node.size = {1, 1, 1};
    return node;
}

// The children of inner node `index`: the left one right after it.
int32_t Left(const TBspFlat &, int32_t index) {
    return index + 1;
}
int32_t Right(const TBspFlat &tree, int32_t index) {
    return tree.nodes[static_cast<size_t>(index)].right;
}
const TBspNode &Node(const TBspFlat &tree, int32_t index) {
    return tree.nodes[static_cast<size_t>(index)];
}
// Entry i of leaf `node`'s face list.
int32_t LeafFace(const TBspFlat &tree, const TBspNode &node, int32_t i) {
    return tree.faces[static_cast<size_t>(node.first + i)];
}

// Depth of the deepest leaf below node `index`; `deepestCount`: the most
// faces in a leaf at DEPTH_MAX.
int Depth(const TBspFlat &tree, int32_t index, int depth, int &deepestCount) {
    const TBspNode &node = Node(tree, index);
    if (!node.inner) {
        if (depth == DEPTH_MAX)
            deepestCount = std::max(deepestCount, node.faceCount);
        return depth;
    }
    const int left = Depth(tree, Left(tree, index), depth + 1, deepestCount);
    const int right = Depth(tree, Right(tree, index), depth + 1, deepestCount);
    return std::max(left, right);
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
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto mesh = MeshOf({c.triangle}, folder);
        EXPECT_EQ(Overlaps(mesh->faces[0], box), c.overlaps);
    }
}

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

TEST(BspTree, SubdivisionStopsAtDepthMax) {
    TRecordingSinks sinks;
    // Sixteen copies of a tiny triangle in one corner of a large box (the
    // box set by a lone vertex): no split ever separates them.
    TMeshFixture m;
    m.AddVertex(100, 100, 100);
    for (int i = 0; i < 16; ++i) {
        const int32_t first = static_cast<int32_t>(m.vertices.size());
        m.AddVertex(0, 0, 0);
        m.AddVertex(0.001f, 0, 0);
        m.AddVertex(0, 0.001f, 0);
        m.AddFace(first, first + 1, first + 2);
    }
    m.AddMaterial({1, 1, 1});
    const std::string path = FreshFolder("zym3d_bsp_depth") + "/mesh.zym";
    WriteBytes(path, m.Bytes());
    TTriangulation mesh(path, 1.0f, 1.0f, 0, std::nullopt);
    int deepest = 0;
    EXPECT_EQ(Depth(mesh.flatTree, 0, 0, deepest), DEPTH_MAX);
    EXPECT_EQ(deepest, 16);
    EXPECT_EQ(mesh.depth, 0);
    EXPECT_EQ(mesh.progress, BspProgressTotal);
    EXPECT_EQ(sinks.progressPositions.back(), BspProgressTotal);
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

double Uniform(std::mt19937 &random) {
    return random() / 4294967296.0;
}

TVector RandomDirection(std::mt19937 &random) {
    for (;;) {
        const TVector d{2 * Uniform(random) - 1, 2 * Uniform(random) - 1, 2 * Uniform(random) - 1};
        const double l = Length(d);
        if (l > 0.1 && l <= 1.0)
            return d / l;
    }
}

// The bunny of the test data written as a mesh file into a fresh folder
// named `folderName`; returns the file's path.
std::string BunnyMeshFile(const std::string &folderName) {
    const TMeshFixture bunny = ReadObjFixture(ZYM_DATA_DIR "/meshes/stanford-bunny.obj");
    EXPECT_EQ(bunny.faces.size(), 69451u);
    const std::string path = FreshFolder(folderName) + "/bunny.zym";
    WriteBytes(path, bunny.Bytes());
    return path;
}

// Centre and size of a root box, for rays aimed at it.
struct TBoxBall {
    explicit TBoxBall(const TBspNode &root)
        : lo{root.min[0], root.min[1], root.min[2]}, extent{root.size[0], root.size[1],
                                                            root.size[2]},
          center(lo + 0.5 * extent), radius(Length(extent)) {}
    TVector lo, extent, center;
    double radius;
};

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

namespace {
// The box test as the rule states it, step by step: every plane crossing at
// distance >= 0 whose point lies within the face, the nearest kept.
bool HitBoxByTheRule(const TBspNode &node, const TRay &ray, float &distance) {
    const auto component = [](const TVector &v, int axis) {
        return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
    };
    float best = -1.0f;
    for (int a = 0; a < 3; ++a) {
        const double d = component(ray.direction, a);
        if (!(d > BspMargin || d < -BspMargin))
            continue;
        const double planes[2] = {node.min[a], static_cast<double>(node.min[a]) + node.size[a]};
        for (double plane : planes) {
            const float t = static_cast<float>((plane - component(ray.origin, a)) / d);
            if (!(t >= 0.0f))
                continue;
            const TVector p = ray.origin + static_cast<double>(t) * ray.direction;
            bool within = true;
            for (int o = 0; o < 3; ++o) {
                if (o == a)
                    continue;
                const double c = component(p, o);
                const double lo = node.min[o];
                const double hi = static_cast<double>(node.min[o]) + node.size[o];
                if (!(lo <= c && c <= hi))
                    within = false;
            }
            if (within && (best == -1.0f || best > t))
                best = t;
        }
    }
    distance = best;
    return best >= 0.0f;
}

// The traversal as the rule states it: recursive, every child's box tested
// again on entering it.
int32_t TraverseByTheRule(const TBspFlat &tree, int32_t index, const TMeshFace *faces,
                          const TRay &ray, float &distance) {
    const TBspNode &node = Node(tree, index);
    float boxDistance;
    if (!HitBoxByTheRule(node, ray, boxDistance))
        return -1;
    if (!node.inner) {
        int32_t best = -1;
        float bestDistance = 0.0f;
        for (int32_t i = 0; i < node.faceCount; ++i) {
            float t;
            const int32_t f = LeafFace(tree, node, i);
            if (HitFace(faces[f], ray, t) && (best == -1 || t < bestDistance)) {
                best = f;
                bestDistance = t;
            }
        }
        if (best != -1)
            distance = bestDistance;
        return best;
    }
    const int32_t left = Left(tree, index), right = Right(tree, index);
    float tL, tR;
    const bool hitL = HitBoxByTheRule(Node(tree, left), ray, tL);
    const bool hitR = HitBoxByTheRule(Node(tree, right), ray, tR);
    if (!(hitL && hitR))
        return TraverseByTheRule(tree, hitL ? left : right, faces, ray, distance);
    const int32_t nearChild = tL >= tR ? right : left;
    const int32_t farChild = tL >= tR ? left : right;
    float t;
    const int32_t r = TraverseByTheRule(tree, nearChild, faces, ray, t);
    if (r == -1)
        return TraverseByTheRule(tree, farChild, faces, ray, distance);
    const TVector p = ray.origin + static_cast<double>(t) * ray.direction;
    const TBspNode &nearNode = Node(tree, nearChild);
    bool inside = true;
    for (int a = 0; a < 3; ++a) {
        const double c = a == 0 ? p.x : a == 1 ? p.y : p.z;
        if (!(static_cast<double>(nearNode.min[a]) - BspMargin <= c &&
              c <= static_cast<double>(nearNode.min[a]) + nearNode.size[a] + BspMargin))
            inside = false;
    }
    if (inside) {
        distance = t;
        return r;
    }
    float t2;
    const int32_t r2 = TraverseByTheRule(tree, farChild, faces, ray, t2);
    if (r2 != -1 && t2 < t) {
        distance = t2;
        return r2;
    }
    distance = t;
    return r;
}

uint32_t FloatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}
} // namespace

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
        TVector origin{6 * Uniform(random) - 3, 6 * Uniform(random) - 3, 6 * Uniform(random) - 3};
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
        if (i % 11 == 0)
            origin.x = box.min[0]; // starting on a plane
        const TRay ray{origin, direction};
        float want = 0.0f, got = 0.0f;
        const bool wantHit = HitBoxByTheRule(box, ray, want);
        ASSERT_EQ(HitBox(box, ray, got), wantHit) << i;
        ASSERT_EQ(FloatBits(got), FloatBits(want)) << i;
        hits += wantHit;
    }
    EXPECT_GT(hits, 60000);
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
        hits += wantFace != -1;
    }
    EXPECT_GT(hits, 5000);
}

namespace {
// Test meshes whose trees have many cells, each with its own awkward
// geometry: faces lying on the cells' planes, rays starting inside, faces
// meeting at shared edges.
std::vector<std::array<TVector, 3>> GridTriangles() {
    // A 24 x 24 height field over [0, 4]^2: its vertices on a regular grid,
    // its edges where the cells split.
    std::vector<std::array<TVector, 3>> triangles;
    const auto height = [](int i, int j) { return 0.25 * ((i * 7 + j * 3) % 5); };
    const double step = 4.0 / 24;
    for (int i = 0; i < 24; ++i)
        for (int j = 0; j < 24; ++j) {
            const TVector a{i * step, j * step, height(i, j)};
            const TVector b{(i + 1) * step, j * step, height(i + 1, j)};
            const TVector c{i * step, (j + 1) * step, height(i, j + 1)};
            const TVector d{(i + 1) * step, (j + 1) * step, height(i + 1, j + 1)};
            triangles.push_back({a, b, d});
            triangles.push_back({a, d, c});
        }
    return triangles;
}

std::vector<std::array<TVector, 3>> CubeShellTriangles() {
    // The six sides of the cube [-1, 1]^3, each cut into 6 x 6 squares:
    // seen from inside, every ray leaves through it.
    std::vector<std::array<TVector, 3>> triangles;
    const int n = 6;
    for (int axis = 0; axis < 3; ++axis)
        for (const double side : {-1.0, 1.0})
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j) {
                    const auto at = [&](int u, int v) {
                        const double p[3] = {side, -1 + 2.0 * u / n, -1 + 2.0 * v / n};
                        // The side's own axis gets `side`, the others the square's corner.
                        double q[3];
                        q[axis] = p[0];
                        q[(axis + 1) % 3] = p[1];
                        q[(axis + 2) % 3] = p[2];
                        return TVector{q[0], q[1], q[2]};
                    };
                    triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
                    triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
                }
    return triangles;
}

std::vector<std::array<TVector, 3>> SoupTriangles() {
    // Small triangles strewn through a box, overlapping and crossing.
    std::mt19937 random(4242);
    std::vector<std::array<TVector, 3>> triangles;
    for (int i = 0; i < 600; ++i) {
        const TVector a{3 * Uniform(random), 2 * Uniform(random), 1 * Uniform(random)};
        triangles.push_back(
            {a, a + 0.3 * RandomDirection(random), a + 0.3 * RandomDirection(random)});
    }
    return triangles;
}

// A plane of the tree: the lower or upper plane of some node's box on `axis`,
// as the box test computes it.
double TreePlane(const TBspFlat &tree, std::mt19937 &random, int &axis) {
    const TBspNode &node = tree.nodes[random() % tree.nodes.size()];
    axis = static_cast<int>(random() % 3);
    const double lo = node.min[axis];
    return random() % 2 ? lo : lo + static_cast<double>(node.size[axis]);
}

TVector PointInBox(std::mt19937 &random, const TBoxBall &box) {
    return {box.lo.x + Uniform(random) * box.extent.x, box.lo.y + Uniform(random) * box.extent.y,
            box.lo.z + Uniform(random) * box.extent.z};
}

void SetComponent(TVector &v, int axis, double value) {
    (axis == 0 ? v.x : axis == 1 ? v.y : v.z) = value;
}

// A unit direction whose component on `axis` is exactly `value`.
TVector DirectionWithComponent(std::mt19937 &random, int axis, double value) {
    const double angle = 2 * M_PI * Uniform(random);
    const double rest = std::sqrt(1 - value * value);
    double d[3];
    d[axis] = value;
    d[(axis + 1) % 3] = rest * std::cos(angle);
    d[(axis + 2) % 3] = rest * std::sin(angle);
    return {d[0], d[1], d[2]};
}
} // namespace

// The search against the recursive rule written out above, face and
// distance bit for bit, on rays chosen where the shortcuts of the search
// could part from the rule: starting inside, along the axes, at the
// direction threshold, on and along the planes of the tree, through box
// corners, at the edges and corners of faces.
TEST(BspTree, TraversalEqualsTheRuleOnAwkwardRays) {
    TRecordingSinks sinks;
    const std::string folder = FreshFolder("zym3d_bsp_awkward");
    std::vector<std::pair<std::string, std::unique_ptr<TTriangulation>>> meshes;
    for (const auto &[name, triangles] : {std::pair{"grid", GridTriangles()},
                                          {"cube shell", CubeShellTriangles()},
                                          {"soup", SoupTriangles()}}) {
        std::filesystem::create_directories(folder + "/" + name);
        meshes.emplace_back(name, MeshOf(triangles, folder + "/" + name));
    }
    meshes.emplace_back("bunny",
                        std::make_unique<TTriangulation>(BunnyMeshFile("zym3d_bsp_awkward_bunny"),
                                                         200.0f, 1.0f, 1, std::nullopt));

    // Each kind of ray from a seed, the mesh (its tree and faces) and its root box.
    using TRayKind = TRay (*)(std::mt19937 &, const TTriangulation &, const TBoxBall &);
    const struct {
        const char *name;
        TRayKind ray;
    } kinds[] = {
        {"from outside toward the box",
         [](std::mt19937 &random, const TTriangulation &, const TBoxBall &box) {
             const TVector origin = box.center + box.radius * RandomDirection(random);
             return TRay{origin, Normalized(PointInBox(random, box) - origin)};
         }},
        {"from inside",
         [](std::mt19937 &random, const TTriangulation &, const TBoxBall &box) {
             return TRay{PointInBox(random, box), RandomDirection(random)};
         }},
        {"along an axis",
         [](std::mt19937 &random, const TTriangulation &, const TBoxBall &box) {
             TVector origin = PointInBox(random, box);
             const int axis = static_cast<int>(random() % 3);
             const double sign = random() % 2 ? 1.0 : -1.0;
             TVector direction{0, 0, 0};
             SetComponent(direction, axis, sign);
             if (random() % 2) // from outside the box on that axis
                 origin = origin - box.radius * direction;
             return TRay{origin, direction};
         }},
        {"a component at the 0.01 threshold",
         [](std::mt19937 &random, const TTriangulation &, const TBoxBall &box) {
             const double values[] = {0.0099, std::nextafter(0.01, 0.0), 0.01,
                                      std::nextafter(0.01, 1.0), 0.0101};
             const double sign = random() % 2 ? 1.0 : -1.0;
             const double value = sign * values[random() % 5];
             const TVector direction =
                 DirectionWithComponent(random, static_cast<int>(random() % 3), value);
             TVector origin = PointInBox(random, box);
             if (random() % 2)
                 origin = origin - box.radius * direction;
             return TRay{origin, direction};
         }},
        {"starting on a plane of the tree",
         [](std::mt19937 &random, const TTriangulation &mesh, const TBoxBall &box) {
             const TBspFlat &tree = mesh.flatTree;
             TVector origin = PointInBox(random, box);
             int axis;
             // TreePlane chooses the axis: it runs before the axis is read.
             const double plane = TreePlane(tree, random, axis);
             SetComponent(origin, axis, plane);
             return TRay{origin, RandomDirection(random)};
         }},
        {"running within a plane of the tree",
         [](std::mt19937 &random, const TTriangulation &mesh, const TBoxBall &box) {
             const TBspFlat &tree = mesh.flatTree;
             int axis;
             const double plane = TreePlane(tree, random, axis);
             TVector origin = PointInBox(random, box);
             SetComponent(origin, axis, plane);
             return TRay{origin, DirectionWithComponent(random, axis, 0.0)};
         }},
        {"through a box corner",
         [](std::mt19937 &random, const TTriangulation &mesh, const TBoxBall &box) {
             const TBspFlat &tree = mesh.flatTree;
             const TBspNode &node = tree.nodes[random() % tree.nodes.size()];
             TVector corner{node.min[0], node.min[1], node.min[2]};
             for (int a = 0; a < 3; ++a)
                 if (random() % 2)
                     SetComponent(corner, a, static_cast<double>(node.min[a]) + node.size[a]);
             const TVector origin = box.center + box.radius * RandomDirection(random);
             return TRay{origin, Normalized(corner - origin)};
         }},
        {"at an edge or a corner of a face",
         [](std::mt19937 &random, const TTriangulation &mesh, const TBoxBall &box) {
             // Where the face test's coordinates are 0 or sum to 1: its
             // outcome there turns on the last bit of every step.
             const TMeshFace &f = mesh.faces[random() % static_cast<size_t>(mesh.faceCount)];
             const double w = random() % 4 == 0 ? 0.0 : Uniform(random);
             const TVector b = f.origin + f.edge1, c = f.origin + f.edge2;
             const TVector starts[3] = {f.origin, f.origin, b};
             const TVector ends[3] = {b, c, c};
             const int edge = static_cast<int>(random() % 3);
             const TVector target = starts[edge] + w * (ends[edge] - starts[edge]);
             const TVector origin = box.center + box.radius * RandomDirection(random);
             return TRay{origin, Normalized(target - origin)};
         }},
    };

    std::mt19937 random(31337);
    for (const auto &kind : kinds) {
        SCOPED_TRACE(kind.name);
        int hits = 0;
        for (const auto &named : meshes) {
            // Plain references: the lambdas below capture them.
            const std::string &name = named.first;
            const std::unique_ptr<TTriangulation> &mesh = named.second;
            SCOPED_TRACE(name);
            const TBspFlat &tree = mesh->flatTree;
            ASSERT_GT(tree.nodes.size(), 1u); // a tree with inner nodes
            const TBoxBall box(tree.nodes[0]);
            // Four rays at once: four unrelated rays of the kind, and each
            // ray with three neighbours (as a pixel's samples are).
            TRay unrelated[4];
            int32_t unrelatedFace[4];
            float unrelatedDistance[4];
            const auto expectPacket = [&](const TRay *rays, const int32_t *wantFaces,
                                          const float *wantDistances, int i) {
                int32_t found[4];
                float distances[4] = {-7.0f, -7.0f, -7.0f, -7.0f};
                TraversePacket(tree, mesh->faces.data(), rays, found, distances);
                for (int l = 0; l < 4; ++l) {
                    ASSERT_EQ(found[l], wantFaces[l]) << i << " lane " << l;
                    ASSERT_EQ(FloatBits(distances[l]), FloatBits(wantDistances[l]))
                        << i << " lane " << l;
                }
            };
            for (int i = 0; i < 3000; ++i) {
                const TRay ray = kind.ray(random, *mesh, box);
                float want = -7.0f, got = -7.0f; // untouched on a miss, alike
                const int32_t wantFace = TraverseByTheRule(tree, 0, mesh->faces.data(), ray, want);
                ASSERT_EQ(Traverse(tree, mesh->faces.data(), ray, got), wantFace) << i;
                ASSERT_EQ(FloatBits(got), FloatBits(want)) << i;
                hits += wantFace != -1;

                unrelated[i % 4] = ray;
                unrelatedFace[i % 4] = wantFace;
                unrelatedDistance[i % 4] = want;
                if (i % 4 == 3)
                    expectPacket(unrelated, unrelatedFace, unrelatedDistance, i);

                TRay near[4] = {ray, ray, ray, ray};
                int32_t nearFace[4] = {wantFace};
                float nearDistance[4] = {want, -7.0f, -7.0f, -7.0f};
                // Each neighbour moves one component of the direction a little.
                const double along[3] = {ray.direction.x, ray.direction.y, ray.direction.z};
                for (int l = 1; l < 4; ++l) {
                    const double nudge = 1e-4 * (Uniform(random) - 0.5);
                    SetComponent(near[l].direction, l - 1, along[l - 1] + nudge);
                    nearFace[l] =
                        TraverseByTheRule(tree, 0, mesh->faces.data(), near[l], nearDistance[l]);
                }
                expectPacket(near, nearFace, nearDistance, i);
            }
        }
        // Every kind meets faces often enough to tell.
        EXPECT_GT(hits, 1000);
    }
}

TEST(BspTree, PrimedSearchesAnswerAsTheSearchWouldForEachTree) {
    // Five trees over two meshes (the grid loaded four times): more trees
    // than a thread keeps, and the same rays searched in different trees.
    TRecordingSinks sinks;
    const std::string folder = FreshFolder("zym3d_bsp_primed");
    std::vector<std::unique_ptr<TTriangulation>> meshes;
    meshes.push_back(std::make_unique<TTriangulation>(BunnyMeshFile("zym3d_bsp_primed_bunny"),
                                                      200.0f, 1.0f, 1, std::nullopt));
    for (int i = 0; i < 4; ++i)
        meshes.push_back(MeshOf(GridTriangles(), folder));

    std::mt19937 random(4242);
    for (int round = 0; round < 400; ++round) {
        // A pixel's four samples and their shadow rays: close together, for
        // one tree after another.
        const TTriangulation &mesh = *meshes[static_cast<size_t>(round) % meshes.size()];
        const TBoxBall box(mesh.flatTree.nodes[0]);
        const TVector origin = box.center + box.radius * RandomDirection(random);
        const TVector toward = Normalized(PointInBox(random, box) - origin);
        std::vector<TRay> rays;
        for (int i = 0; i < 8; ++i) {
            const TVector spread{1e-3 * (Uniform(random) - 0.5), 1e-3 * (Uniform(random) - 0.5),
                                 1e-3 * (Uniform(random) - 0.5)};
            rays.push_back({origin, Normalized(toward + spread)});
        }
        PrimeTraverse(mesh.flatTree, mesh.faces.data(), rays.data(), 4, false);
        PrimeTraverse(mesh.flatTree, mesh.faces.data(), rays.data() + 4, 4, true);
        // Every tree answers every one of these rays as its own search does.
        for (const auto &other : meshes)
            for (size_t i = 0; i < rays.size(); ++i) {
                float want = -7.0f, got = -7.0f;
                const int32_t wantFace =
                    TraverseByTheRule(other->flatTree, 0, other->faces.data(), rays[i], want);
                ASSERT_EQ(Traverse(other->flatTree, other->faces.data(), rays[i], got), wantFace)
                    << round << " ray " << i;
                ASSERT_EQ(FloatBits(got), FloatBits(want)) << round << " ray " << i;
            }
    }
}

namespace {
// The progress values a one-thread build reports: after each leaf in
// depth-first order, the running sum of 2^(DEPTH_MAX − its depth).
void LeafProgress(const TBspFlat &tree, int32_t index, int32_t depth, int32_t &progress,
                  std::vector<int> &values) {
    if (!Node(tree, index).inner) {
        progress += 1 << (DEPTH_MAX - depth);
        values.push_back(progress);
        return;
    }
    LeafProgress(tree, Left(tree, index), depth + 1, progress, values);
    LeafProgress(tree, Right(tree, index), depth + 1, progress, values);
}

// The progress calls between the build's heading and its next line.
std::vector<int> BuildProgress(const TRecordingSinks &sinks) {
    std::vector<int> reported;
    bool building = false;
    for (const std::string &call : sinks.calls) {
        if (call.find("building BSP-tree") != std::string::npos) {
            building = true;
        } else if (building && call.rfind("pos:", 0) == 0) {
            reported.push_back(std::stoi(call.substr(4)));
        } else if (building && call.rfind("log:", 0) == 0) {
            break;
        }
    }
    return reported;
}

void ExpectSameTree(const TBspFlat &a, const TBspFlat &b) {
    ASSERT_EQ(a.nodes.size(), b.nodes.size());
    for (size_t i = 0; i < a.nodes.size(); ++i) {
        const TBspNode &p = a.nodes[i], &q = b.nodes[i];
        ASSERT_EQ(p.min, q.min) << i;
        ASSERT_EQ(p.size, q.size) << i;
        ASSERT_EQ(p.inner, q.inner) << i;
        ASSERT_EQ(p.axis, q.axis) << i;
        ASSERT_EQ(p.right, q.right) << i;
        ASSERT_EQ(p.first, q.first) << i;
        ASSERT_EQ(p.faceCount, q.faceCount) << i;
    }
    EXPECT_EQ(a.faces, b.faces);
}

// The mesh's tree built again into `tree`, on this thread alone unless
// `parallel`; its progress values in `values`, its entries in `entries`.
// Raises TBspOverBudget past `limit`.
void BuildAgain(const TTriangulation &mesh, int64_t limit, bool parallel, TBspFlat &tree,
                std::vector<int> &values, int64_t &entries) {
    TFloat3 corner, size;
    mesh.RootCell(corner, size);
    std::vector<int32_t> all(static_cast<size_t>(mesh.faceCount));
    for (int32_t i = 0; i < mesh.faceCount; ++i)
        all[static_cast<size_t>(i)] = i;
    int32_t depth = 0, progress = 0;
    TBspBudget budget(limit);
    TBspBuild build{mesh.faces.data(), depth, progress, tree, budget};
    build.parallel = parallel;
    TRecordingSinks sinks;
    Build(build, all.data(), mesh.faceCount, corner, size);
    values = sinks.progressPositions;
    entries = budget.used;
}
} // namespace

TEST(BspTree, BuildOnThreadsEqualsTheOneThreadBuildAndItsCache) {
    const TMeshFixture bunny = ReadObjFixture(ZYM_DATA_DIR "/meshes/stanford-bunny.obj");
    ASSERT_EQ(bunny.faces.size(), 69451u);
    const std::string folder = FreshFolder("zym3d_bsp_bunny_progress");
    WriteBytes(folder + "/bunny.zym", bunny.Bytes());
    TRecordingSinks sinks;
    const TTriangulation built(folder + "/bunny.zym", 200.0f, 1.0f, 1, folder + "/bunny.bsp");

    std::vector<int> expected;
    int32_t progress = 0;
    LeafProgress(built.flatTree, 0, 0, progress, expected);
    EXPECT_EQ(progress, BspProgressTotal);
    EXPECT_EQ(BuildProgress(sinks), expected);

    // The same nodes, lists and progress values as a build on one thread.
    TBspFlat alone;
    std::vector<int> aloneProgress;
    int64_t entries = 0;
    BuildAgain(built, INT64_MAX, false, alone, aloneProgress, entries);
    ExpectSameTree(built.flatTree, alone);
    EXPECT_EQ(aloneProgress, expected);

    // Every leaf lists its faces in increasing order, as its parent did.
    for (const TBspNode &node : built.flatTree.nodes)
        for (int32_t i = 1; i < (node.inner ? 0 : node.faceCount); ++i)
            ASSERT_LT(LeafFace(built.flatTree, node, i - 1), LeafFace(built.flatTree, node, i));

    // The cache holds the nodes in their order; read back, the same tree.
    EXPECT_EQ(ReadBytes(folder + "/bunny.bsp"), CacheBytes(alone));
    const TTriangulation loaded(folder + "/bunny.zym", 200.0f, 1.0f, 1, folder + "/bunny.bsp");
    ASSERT_NE(std::find(sinks.lines.begin(), sinks.lines.end(),
                        "    BSP-tree has been loaded from cache"),
              sinks.lines.end());
    ExpectSameTree(built.flatTree, loaded.flatTree);
}

TEST(BspTree, BuildStopsPastTheBudgetOnOneThreadOrMany) {
    TRecordingSinks sinks;
    const TTriangulation mesh(BunnyMeshFile("zym3d_bsp_bunny_budget"), 200.0f, 1.0f, 1,
                              std::nullopt);
    TBspFlat unlimited;
    std::vector<int> progress;
    int64_t entries = 0;
    BuildAgain(mesh, INT64_MAX, false, unlimited, progress, entries);
    // The bunny at its scenes' scale keeps far inside its budget.
    EXPECT_LE(4 * entries, BspEntryBudget(mesh.faceCount));
    for (const bool parallel : {false, true}) {
        SCOPED_TRACE(parallel ? "on many threads" : "on one thread");
        TBspFlat exact;
        int64_t used = 0;
        BuildAgain(mesh, entries, parallel, exact, progress, used);
        ExpectSameTree(exact, unlimited);
        TBspFlat refused;
        EXPECT_THROW(BuildAgain(mesh, entries - 1, parallel, refused, progress, used),
                     TBspOverBudget);
    }
}
