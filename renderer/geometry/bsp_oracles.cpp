/*
 * Checks fast BSP searches against a slow, literal version of the same rule, and supplies the
 * meshes and rays for it. Triangles are written to mesh files and loaded back, so the searches run
 * on the trees that loading builds. For each ray the recursive traversal, resting on the plain box
 * test, gives the expected face and distance, and the single-ray and four-ray searches must match
 * both bit for bit. Random numbers come from fixed seeds and are drawn in a set order, so adding
 * or moving a draw changes the rays that follow it.
 */
#include "renderer/geometry/bsp_oracles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "renderer/base/recording_sinks.h"
#include "renderer/geometry/bsp_rule.h"
#include "renderer/geometry/mesh_fixtures.h"

// The file name is fixed, so two meshes made in one folder would share a path: give each its own
// folder, which must already exist.
std::unique_ptr<TTriangulation> MeshOf(const std::vector<std::array<TVector, 3>> &triangles,
                                       const std::string &folder) {
    const TMeshFixture m = TMeshFixture::OfTriangles(triangles);
    const std::string path = folder + "/mesh.zym";
    WriteBytes(path, m.Bytes());
    return std::make_unique<TTriangulation>(path, 1.0f, 1.0f, 0, std::nullopt);
}

int32_t Left(const TBspFlat &, int32_t index) {
    return index + 1;
}
int32_t Right(const TBspFlat &tree, int32_t index) {
    return tree.nodes[static_cast<size_t>(index)].right;
}
const TBspNode &Node(const TBspFlat &tree, int32_t index) {
    return tree.nodes[static_cast<size_t>(index)];
}
// i runs from 0 to node.faceCount - 1. The result is an index into the mesh's face array, not a
// position in tree.faces.
int32_t LeafFace(const TBspFlat &tree, const TBspNode &node, int32_t i) {
    return tree.faces[static_cast<size_t>(node.first + i)];
}

// mt19937 yields whole numbers from 0 to 2^32 - 1, so the quotient lies in [0, 1) and never
// reaches 1. Unlike std::uniform_real_distribution, the plain division gives the same sequence
// with every standard library.
double Uniform(std::mt19937 &random) {
    return random() / 4294967296.0;
}

// Draws points in the cube [-1, 1)^3 until one falls in the unit ball, then scales it to length 1.
// Keeping points beyond the ball would favour directions toward the cube's corners, and the lower
// bound of 0.1 keeps the division away from zero. The number of draws varies from call to call.
TVector RandomDirection(std::mt19937 &random) {
    for (;;) {
        const TVector d{2 * Uniform(random) - 1, 2 * Uniform(random) - 1, 2 * Uniform(random) - 1};
        const double l = Length(d);
        if (l > 0.1 && l <= 1.0)
            return d / l;
    }
}

// Comparing bits is stricter than comparing floats: 0.0 and -0.0 differ, and a NaN equals itself
// when its bits are the same.
uint32_t FloatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

std::string BunnyMeshFile(const std::string &folderName) {
    const TMeshFixture bunny = ReadObjFixture(ZYM_DATA_DIR "/meshes/stanford-bunny.obj");
    // A wrong face count is reported but does not stop the test: the fatal ASSERT macros can't be
    // used in a function that returns a value.
    EXPECT_EQ(bunny.faces.size(), 69451u);
    const std::string path = FreshFolder(folderName) + "/bunny.zym";
    WriteBytes(path, bunny.Bytes());
    return path;
}

TVector PointInBox(std::mt19937 &random, const TBoxBall &box) {
    return {box.lo.x + Uniform(random) * box.extent.x, box.lo.y + Uniform(random) * box.extent.y,
            box.lo.z + Uniform(random) * box.extent.z};
}

// On a miss the distance is set to -1. A ray starting inside gets the distance to where it leaves:
// for the box [0, 4] x [0, 2] x [0, 2], origin (1, 1, 1) and direction (1, 0, 0), the x planes lie
// at -1 and 3, the first is rejected, y and z are skipped, and the result is 3.
bool HitBoxByTheRule(const TBspNode &node, const TRay &ray, float &distance) {
    const auto component = [](const TVector &v, int axis) {
        return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
    };
    float best = -1.0f;
    for (int a = 0; a < 3; ++a) {
        const double d = component(ray.direction, a);
        // An axis the ray hardly moves along is left out, a component of exactly BspMargin
        // included. Such a ray can still hit the box through the planes of another axis.
        if (!(d > BspMargin || d < -BspMargin))
            continue;
        // The upper plane is summed in double. TreePlane forms the same sum, which lets it place a
        // ray's origin exactly on a plane.
        const double planes[2] = {node.min[a], static_cast<double>(node.min[a]) + node.size[a]};
        for (double plane : planes) {
            // The distance is rounded to float before the crossing point is computed from it, so
            // the rounding can decide whether the point counts as within the box. A search has to
            // round at the same step to agree near the borders.
            const float t = static_cast<float>((plane - component(ray.origin, a)) / d);
            if (!(t >= 0.0f))
                continue;
            const TVector p = ray.origin + static_cast<double>(t) * ray.direction;
            bool within = true;
            for (int o = 0; o < 3; ++o) {
                // The crossing's own axis is not checked: after the rounding of t the point may
                // lie just off the plane it was computed for.
                if (o == a)
                    continue;
                const double c = component(p, o);
                const double lo = node.min[o];
                const double hi = static_cast<double>(node.min[o]) + node.size[o];
                // Both bounds count as inside and no margin is added, so a point on a plane shared
                // by two boxes belongs to both.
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

// Returns the index of the face hit, or -1. The distance is written only on a hit, so the caller's
// value survives a miss, and callers here must not read it before checking the result.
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
            // The strict comparison lets the face listed first in the leaf win among equal
            // distances.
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
    // With one box hit, only that child is searched. With neither hit the call goes to the right
    // child, whose own box test then returns -1.
    if (!(hitL && hitR))
        return TraverseByTheRule(tree, hitL ? left : right, faces, ray, distance);
    // Equal box distances send the ray into the right child first. The order matters, because a
    // hit in the near child can end the search below without a look at the far one.
    const int32_t nearChild = tL >= tR ? right : left;
    const int32_t farChild = tL >= tR ? left : right;
    float t;
    const int32_t r = TraverseByTheRule(tree, nearChild, faces, ray, t);
    // t is set only when the near child reports a hit, so this return must come before the hit
    // point is computed.
    if (r == -1)
        return TraverseByTheRule(tree, farChild, faces, ray, distance);
    const TVector p = ray.origin + static_cast<double>(t) * ray.direction;
    const TBspNode &nearNode = Node(tree, nearChild);
    bool inside = true;
    for (int a = 0; a < 3; ++a) {
        const double c = a == 0 ? p.x : a == 1 ? p.y : p.z;
        // A face can reach beyond the cell that lists it, so the near child may report a hit
        // outside its own box. If that box spans 0 to 2 on x and the hit lies at 2.5, further out
        // than the margin, the far child may hold a nearer face and has to be searched too.
        if (!(static_cast<double>(nearNode.min[a]) - BspMargin <= c &&
              c <= static_cast<double>(nearNode.min[a]) + nearNode.size[a] + BspMargin))
            inside = false;
    }
    // A hit within the margin is final: the far child is not searched, even if it holds a face at
    // a smaller distance. The searches under test must stop in the same case.
    if (inside) {
        distance = t;
        return r;
    }
    float t2;
    const int32_t r2 = TraverseByTheRule(tree, farChild, faces, ray, t2);
    // On equal distances the near child's face stays. t2 is read only after r2 shows a hit, since
    // a miss leaves it unset.
    if (r2 != -1 && t2 < t) {
        distance = t2;
        return r2;
    }
    distance = t;
    return r;
}

void ExpectSameTree(const TBspFlat &a, const TBspFlat &b) {
    // Checked first and fatally, because the loop below indexes both trees with one counter.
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
    // The search's copy of the split planes, the same doubles.
    ASSERT_EQ(a.splits.size(), b.splits.size());
    for (size_t i = 0; i < a.splits.size(); ++i) {
        const TBspSplit &p = a.splits[i], &q = b.splits[i];
        // Compares bytes, so two planes that differ only in the sign of a zero count as different.
        EXPECT_EQ(std::memcmp(&p, &q, sizeof p), 0) << i;
    }
}

std::vector<std::array<TVector, 3>> GridTriangles() {
    // A 24 x 24 height field over [0, 4]^2: its vertices on a regular grid,
    // its edges where the cells split.
    std::vector<std::array<TVector, 3>> triangles;
    // Heights are 0, 0.25, 0.5, 0.75 or 1. For i = 1, j = 0 the remainder 7 % 5 is 2, giving 0.5;
    // for i = 1, j = 1 it is 10 % 5 = 0, giving 0.
    const auto height = [](int i, int j) { return 0.25 * ((i * 7 + j * 3) % 5); };
    const double step = 4.0 / 24;
    for (int i = 0; i < 24; ++i)
        for (int j = 0; j < 24; ++j) {
            // Each corner is computed from its whole-number grid position alone, so neighbouring
            // cells get bit-identical vertices and share their edges without gaps.
            const TVector a{i * step, j * step, height(i, j)};
            const TVector b{(i + 1) * step, j * step, height(i + 1, j)};
            const TVector c{i * step, (j + 1) * step, height(i, j + 1)};
            const TVector d{(i + 1) * step, (j + 1) * step, height(i + 1, j + 1)};
            triangles.push_back({a, b, d});
            triangles.push_back({a, d, c});
        }
    return triangles;
}

namespace {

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
                        // u and v run from 0 to 6, which maps to -1, -2/3 and so on up to 1. Both
                        // sides of an axis list their corners in the same order, so their normals
                        // point the same way: outward on one side, inward on the other.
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
        // Coordinates are drawn in the order written, as braces guarantee from left to right. Two
        // edges of each triangle are 0.3 long, so a triangle can stick out of the 3 x 2 x 1 box by
        // up to that much.
        const TVector a{3 * Uniform(random), 2 * Uniform(random), 1 * Uniform(random)};
        triangles.push_back(
            {a, a + 0.3 * RandomDirection(random), a + 0.3 * RandomDirection(random)});
    }
    return triangles;
}
} // namespace

std::vector<std::array<TVector, 3>> CrowdedTriangles() {
    // A bumpy 96 x 96 height field over [0, 1]^2 in a root box eight units
    // across (two small faces at its corners): the depth limit leaves cells
    // of 1/16, each touched by a hundred faces and more, most faces
    // touching several.
    std::vector<std::array<TVector, 3>> triangles;
    constexpr int Cells = 96;
    const auto at = [](int i, int j) {
        const double x = static_cast<double>(i) / Cells, y = static_cast<double>(j) / Cells;
        return TVector{x, y, 0.25 * std::sin(7 * x) * std::cos(5 * y)};
    };
    std::mt19937 random(77);
    for (int i = 0; i < Cells; ++i)
        for (int j = 0; j < Cells; ++j) {
            const TVector a = at(i, j), b = at(i + 1, j), c = at(i, j + 1), d = at(i + 1, j + 1);
            triangles.push_back({a, b, d});
            triangles.push_back({a, d, c});
            // One draw per cell, whatever comes of it. Each of the five special cases is expected
            // in about 9216 / 64 = 144 cells; the other cells get only their two ordinary
            // triangles.
            const uint32_t pick = random() % 64;
            if (pick == 0) // the same face again: a tie, the first listed wins
                triangles.push_back({a, b, d});
            else if (pick == 1) // its corners in another order: a tie of another face
                triangles.push_back({d, a, b});
            else if (pick == 2) // a corner twice: no area
                triangles.push_back({a, a, d});
            else if (pick == 3) // three corners on a line: no area either
                triangles.push_back({a, 0.5 * (a + d), d});
            else if (pick == 4) // a sliver, whose face coordinates round coarsely
                triangles.push_back({a, d, d + 1e-4 * (b - c)});
        }
    // The first small face starts at -3.5 and the second ends at 4.45 + 0.05 = 4.5, which makes
    // the root box eight units wide on each axis.
    for (const double corner : {-3.5, 4.45})
        triangles.push_back({TVector{corner, corner, corner},
                             TVector{corner + 0.05, corner, corner},
                             TVector{corner, corner + 0.05, corner + 0.05}});
    return triangles;
}

namespace {

// A plane of the tree: the lower or upper plane of some node's box on `axis`,
// as the box test computes it.
double TreePlane(const TBspFlat &tree, std::mt19937 &random, int &axis) {
    // The node may be an inner one or a leaf. The tree must not be empty, or the remainder would
    // divide by zero.
    const TBspNode &node = tree.nodes[random() % tree.nodes.size()];
    axis = static_cast<int>(random() % 3);
    const double lo = node.min[axis];
    return random() % 2 ? lo : lo + static_cast<double>(node.size[axis]);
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

void ExpectLargeLeavesIndexed(const TBspFlat &tree) {
    // Leaves with a hierarchy of several levels, and faces it tests always.
    const TLeafIndex &index = tree.large;
    ASSERT_EQ(index.ofNode.size(), tree.nodes.size());
    int32_t deep = 0, always = 0;
    for (const TLeafIndexOf &leaf : index.leaves) {
        // Counts the leaves whose root box and the box after it both have a count of 0. The test
        // for a root of at least 0 comes first, because a negative one can't be used as an index.
        deep += leaf.root >= 0 && index.boxes[static_cast<size_t>(leaf.root)].count == 0 &&
                index.boxes[static_cast<size_t>(leaf.root) + 1].count == 0;
        always += leaf.alwaysCount;
    }
    EXPECT_GT(index.leaves.size(), 100u);
    EXPECT_GT(deep, 50);
    EXPECT_GT(always, 0);
}

void ExpectSearchesEqualTheRuleOnAwkwardRays(const std::string &folderName, TSearchOne one,
                                             TSearchFour four, int raysPerKind) {
    TRecordingSinks sinks;
    const std::string folder = FreshFolder(folderName);
    std::vector<std::pair<std::string, std::unique_ptr<TTriangulation>>> meshes;
    for (const auto &[name, triangles] : {std::pair{"grid", GridTriangles()},
                                          {"cube shell", CubeShellTriangles()},
                                          {"soup", SoupTriangles()},
                                          {"crowded", CrowdedTriangles()}}) {
        // MeshOf writes to the same file name each time, so each mesh gets a folder of its own.
        std::filesystem::create_directories(folder + "/" + name);
        meshes.emplace_back(name, MeshOf(triangles, folder + "/" + name));
    }
    meshes.emplace_back("bunny",
                        std::make_unique<TTriangulation>(BunnyMeshFile(folderName + "_bunny"),
                                                         200.0f, 1.0f, 1, std::nullopt));

    // Each kind of ray from a seed, the mesh (its tree and faces) and its root box.
    using TRayKind = TRay (*)(std::mt19937 &, const TTriangulation &, const TBoxBall &);
    const struct {
        const char *name;
        TRayKind ray;
    } kinds[] = {
        {"from outside toward the box",
         [](std::mt19937 &random, const TTriangulation &, const TBoxBall &box) {
             // box.radius is the whole diagonal, twice the distance from the centre to a corner,
             // so the origin always lies outside. A box of 2 x 2 x 2 has a radius of about 3.46
             // and corners about 1.73 from the centre.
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
             // The diagonal is at least as long as any side, so stepping back by it clears the
             // box, and the ray still runs through the point drawn inside.
             if (random() % 2) // from outside the box on that axis
                 origin = origin - box.radius * direction;
             return TRay{origin, direction};
         }},
        {"a component at the 0.01 threshold",
         [](std::mt19937 &random, const TTriangulation &, const TBoxBall &box) {
             // The middle three are 0.01 and the doubles directly below and above it. Rounded to
             // float they become one number, so a search that tests the threshold in float can't
             // tell them apart.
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
             // The box test subtracts this same double, so the distance to the plane comes out as
             // zero, the smallest value that t >= 0 accepts.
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
             // With a component of 0 the ray keeps its exact coordinate on this axis. The box test
             // skips the axis as a source of crossings, but still finds the point within the boxes
             // on both sides of the plane, as their bounds are inclusive.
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
        {"along the plane of a face",
         [](std::mt19937 &random, const TTriangulation &mesh, const TBoxBall &box) {
             // Starting in the plane of a face, on it or beside it: that
             // face is never hit, its neighbours may be.
             const TMeshFace &f = mesh.faces[random() % static_cast<size_t>(mesh.faceCount)];
             // Both factors lie in [-0.5, 1.5). The start is on the face when neither is negative
             // and their sum is at most 1, and beside it otherwise.
             const double s = 2 * Uniform(random) - 0.5, t = 2 * Uniform(random) - 0.5;
             const TVector origin = f.origin + s * f.edge1 + t * f.edge2;
             const double angle = 2 * M_PI * Uniform(random);
             const TVector along = std::cos(angle) * f.edge1 + std::sin(angle) * f.edge2;
             const double length = Length(along);
             // In a face without area the edges can be zero or cancel out. Dividing by that length
             // would give a direction of NaN, so an ordinary ray from inside the box takes its
             // place.
             if (!(length > 0.0))
                 return TRay{PointInBox(random, box), RandomDirection(random)};
             return TRay{origin, along / length};
         }},
        {"at an edge or a corner of a face",
         [](std::mt19937 &random, const TTriangulation &mesh, const TBoxBall &box) {
             // Where the face test's coordinates are 0 or sum to 1: its
             // outcome there turns on the last bit of every step.
             const TMeshFace &f = mesh.faces[random() % static_cast<size_t>(mesh.faceCount)];
             // One target in four is the start of the chosen edge, which is a corner; the others
             // lie along the edge.
             const double w = random() % 4 == 0 ? 0.0 : Uniform(random);
             const TVector b = f.origin + f.edge1, c = f.origin + f.edge2;
             // Edge 0 has a second face coordinate of 0 and edge 1 a first one of 0. On edge 2 the
             // coordinates are 1 - w and w, which sum to 1.
             const TVector starts[3] = {f.origin, f.origin, b};
             const TVector ends[3] = {b, c, c};
             const int edge = static_cast<int>(random() % 3);
             const TVector target = starts[edge] + w * (ends[edge] - starts[edge]);
             const TVector origin = box.center + box.radius * RandomDirection(random);
             return TRay{origin, Normalized(target - origin)};
         }},
    };

    // One generator serves all kinds and meshes in turn, so a new kind put in the middle changes
    // the rays of those after it.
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
            if (name == "crowded")
                ExpectLargeLeavesIndexed(tree);
            const TBoxBall box(tree.nodes[0]);
            // Four rays at once: four unrelated rays of the kind, and each
            // ray with three neighbours (as a pixel's samples are).
            TRay unrelated[4];
            int32_t unrelatedFace[4];
            float unrelatedDistance[4];
            // Runs the four-ray search and compares each lane with the expected results. A failed
            // ASSERT leaves only this lambda, and the loop that called it goes on.
            const auto expectPacket = [&](const TRay *rays, const int32_t *wantFaces,
                                          const float *wantDistances, int i) {
                int32_t found[4];
                // Filled with the value the expected distances start from, so a lane that writes a
                // distance on a miss is caught by the bit comparison.
                float distances[4] = {-7.0f, -7.0f, -7.0f, -7.0f};
                four(tree, mesh->faces.data(), rays, found, distances);
                for (int l = 0; l < 4; ++l) {
                    ASSERT_EQ(found[l], wantFaces[l]) << i << " lane " << l;
                    ASSERT_EQ(FloatBits(distances[l]), FloatBits(wantDistances[l]))
                        << i << " lane " << l;
                }
            };
            for (int i = 0; i < raysPerKind; ++i) {
                const TRay ray = kind.ray(random, *mesh, box);
                float want = -7.0f, got = -7.0f; // untouched on a miss, alike
                const int32_t wantFace = TraverseByTheRule(tree, 0, mesh->faces.data(), ray, want);
                ASSERT_EQ(one(tree, mesh->faces.data(), ray, got), wantFace) << i;
                ASSERT_EQ(FloatBits(got), FloatBits(want)) << i;
                // Counts only the ray itself, not its neighbours, and adds up over all the meshes
                // of the kind.
                hits += wantFace != -1;

                unrelated[i % 4] = ray;
                unrelatedFace[i % 4] = wantFace;
                unrelatedDistance[i % 4] = want;
                // Full groups end at i = 3, 7, 11 and so on. With 10 rays, the last two are
                // checked singly and with their neighbours, but in no unrelated group.
                if (i % 4 == 3)
                    expectPacket(unrelated, unrelatedFace, unrelatedDistance, i);

                TRay near[4] = {ray, ray, ray, ray};
                int32_t nearFace[4] = {wantFace};
                float nearDistance[4] = {want, -7.0f, -7.0f, -7.0f};
                // Each neighbour moves one component of the direction a little.
                const double along[3] = {ray.direction.x, ray.direction.y, ray.direction.z};
                for (int l = 1; l < 4; ++l) {
                    // The nudge lies within 0.00005 either way. That is enough to carry a
                    // component over the threshold or change its sign, so rays of one packet can
                    // need different choices at a node.
                    const double nudge = 1e-4 * (Uniform(random) - 0.5);
                    // Lane 1 changes x, lane 2 y and lane 3 z, while lane 0 keeps the original
                    // ray. The nudged directions are not normalised again, so their length is
                    // slightly off 1 for both the rule and the search.
                    SetComponent(near[l].direction, l - 1, along[l - 1] + nudge);
                    nearFace[l] =
                        TraverseByTheRule(tree, 0, mesh->faces.data(), near[l], nearDistance[l]);
                }
                expectPacket(near, nearFace, nearDistance, i);
            }
        }
        // Every kind meets faces often enough to tell: a twelfth of its rays
        // over the four meshes.
        EXPECT_GT(hits, raysPerKind / 3);
    }
}
