#include "renderer/geometry/bsp_pretest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

#include "common/byte_order.h"
#include "renderer/base/recording_sinks.h"
#include "renderer/geometry/bsp_rule.h"
#include "renderer/geometry/mesh_fixtures.h"
#include "renderer/geometry/triangulation.h"

namespace {

double Uniform(std::mt19937 &random) {
    return random() / 4294967296.0;
}

double Component(const TVector &v, int axis) {
    return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
}

// A mesh of the given triangles, loaded like any mesh file, with a tree of
// one leaf read from a cache written beside it: these faces are only there
// to be tested, and a build over thousands of random large faces would pass
// the tree budget.
std::unique_ptr<TTriangulation> FacesOf(const std::vector<std::array<TVector, 3>> &triangles,
                                        const std::string &folderName) {
    const TMeshFixture m = TMeshFixture::OfTriangles(triangles);
    const std::string folder = FreshFolder(folderName);
    WriteBytes(folder + "/faces.zym", m.Bytes());
    std::vector<uint8_t> leaf;
    PutInt32(leaf, 0);
    PutInt32(leaf, static_cast<int32_t>(triangles.size()));
    for (size_t i = 0; i < triangles.size(); ++i)
        PutInt32(leaf, static_cast<int32_t>(i));
    WriteBytes(folder + "/faces.bsp", leaf);
    return std::make_unique<TTriangulation>(folder + "/faces.zym", 1.0f, 1.0f, 0,
                                            folder + "/faces.bsp");
}

TVector RandomPoint(std::mt19937 &random, double reach) {
    return {reach * (2 * Uniform(random) - 1), reach * (2 * Uniform(random) - 1),
            reach * (2 * Uniform(random) - 1)};
}

// A size drawn over many magnitudes, 10^lo .. 10^hi.
double Magnitude(std::mt19937 &random, double lo, double hi) {
    return std::pow(10.0, lo + (hi - lo) * Uniform(random));
}

// Random triangles of every kind the pre-test must not misjudge.
std::vector<std::array<TVector, 3>> RandomTriangles(std::mt19937 &random, int count) {
    std::vector<std::array<TVector, 3>> triangles;
    for (int i = 0; i < count; ++i) {
        const TVector a = RandomPoint(random, i % 9 == 0 ? 2e6 : 4.0);
        const double size = Magnitude(random, -4, i % 9 == 0 ? 6 : 1.5);
        TVector b = a + size * RandomPoint(random, 1.0);
        TVector c = a + size * RandomPoint(random, 1.0);
        switch (i % 8) {
        case 1:
        case 7: { // a sliver: c almost on the line ab
            const double along = 2 * Uniform(random) - 0.5;
            c = a + along * (b - a) + Magnitude(random, -9, -3) * size * RandomPoint(random, 1.0);
            break;
        }
        case 2: // tiny
            b = a + Magnitude(random, -7, -4) * RandomPoint(random, 1.0);
            c = a + Magnitude(random, -7, -4) * RandomPoint(random, 1.0);
            break;
        case 3: { // in a plane across an axis, as in exported buildings
            const int axis = static_cast<int>(random() % 3);
            (axis == 0 ? b.x : axis == 1 ? b.y : b.z) = Component(a, axis);
            (axis == 0 ? c.x : axis == 1 ? c.y : c.z) = Component(a, axis);
            break;
        }
        case 6: // a needle: c almost at b
            c = b + Magnitude(random, -9, -3) * size * RandomPoint(random, 1.0);
            break;
        case 4: // two corners in one point, or all three on a line
            if (i % 16 == 4)
                b = a;
            else
                c = a + 0.5 * (b - a);
            break;
        case 5: // far out, past the range the pre-test covers
            if (i % 40 == 5) {
                const TVector far{3e7, -4e7, 2e7};
                b = b + far;
                c = c + far;
                triangles.push_back({a + far, b, c});
                continue;
            }
            break;
        default:
            break;
        }
        triangles.push_back({a, b, c});
    }
    return triangles;
}

// The range of the face's stored corners on axis k.
void CornerRange(const TMeshFace &face, int k, double &lo, double &hi) {
    const TVector corners[3] = {face.origin, face.origin + face.edge1, face.origin + face.edge2};
    lo = hi = Component(corners[0], k);
    for (const TVector &p : corners) {
        lo = std::min(lo, Component(p, k));
        hi = std::max(hi, Component(p, k));
    }
}

// A box beside the face's bounds on one axis, `gap` beyond them (negative:
// into them), its other axes across part of the face's extent.
TBspNode BoxBeside(const TMeshFace &face, std::mt19937 &random, double gap) {
    const int axis = static_cast<int>(random() % 3);
    const bool above = random() % 2 == 0;
    const double sizes[] = {0.0, 1e-3, 0.02, 0.5, 3.0, 1e3};
    TBspNode box;
    for (int k = 0; k < 3; ++k) {
        double lo, hi;
        CornerRange(face, k, lo, hi);
        const double size = sizes[random() % 6] * (0.5 + Uniform(random));
        if (k == axis) {
            box.min[k] = static_cast<float>(above ? hi + gap : lo - gap - size);
            box.size[k] = static_cast<float>(size);
        } else {
            const double extent = hi - lo;
            box.min[k] = static_cast<float>(lo + (1.4 * Uniform(random) - 0.7) * extent -
                                            size * Uniform(random));
            box.size[k] = static_cast<float>(size + extent * Uniform(random));
        }
    }
    return box;
}

// How far the box lies from the face's corners: the largest gap between
// them on any axis (negative when they overlap on every axis).
double Separation(const TMeshFace &face, const TBspNode &box) {
    double separation = -std::numeric_limits<double>::infinity();
    for (int k = 0; k < 3; ++k) {
        double lo, hi;
        CornerRange(face, k, lo, hi);
        const double boxLo = box.min[k];
        const double boxHi = boxLo + static_cast<double>(box.size[k]);
        separation = std::max({separation, boxLo - hi, lo - boxHi});
    }
    return separation;
}

} // namespace

TEST(BspPreTest, NeverPassesOverAFaceTheFullTestKeepsOnRandomFacesAndBoxes) {
    TRecordingSinks sinks;
    std::mt19937 random(160001);
    const auto mesh = FacesOf(RandomTriangles(random, 16000), "zym3d_pretest_random");
    // Gaps around the margin, where the proof's slack is all there is.
    const double gaps[] = {-0.1,   0.0,    0.005, 0.0099, 0.00999, 0.01, 0.01 + 1e-9, 0.010001,
                           0.0101, 0.0102, 0.011, 0.015,  0.02,    0.05, 1.0};
    // Overlaps at a gap just past 0.0099, where only the margin's slack
    // separates the two outcomes; and the largest gap with an overlap (a
    // sliver, whose dual vectors are off by their float roundings, can
    // reach far past its corners).
    int64_t pairs = 0, passedOver = 0, wrong = 0, overlapsAtTheMargin = 0;
    double farthestOverlap = 0.0;
    for (const TMeshFace &face : mesh->faces) {
        const TFaceBounds bounds = FaceBounds(face);
        const double longest =
            std::max({Length(face.edge1), Length(face.edge2), Length(face.edge2 - face.edge1)});
        for (int j = 0; j < 24; ++j) {
            // Gaps around the margin, then any gap up to the face's own size:
            // the faces of a sliver can reach that far.
            const double gap = j < 15   ? gaps[j]
                               : j < 19 ? 0.03 * Uniform(random)
                                        : longest * Uniform(random);
            TBspNode box = BoxBeside(face, random, gap);
            if (j == 23) // now and then a box anywhere, of any size
                for (int k = 0; k < 3; ++k) {
                    box.min[k] = static_cast<float>(8 * Uniform(random) - 4);
                    box.size[k] = static_cast<float>(Magnitude(random, -4, 2));
                }
            const bool overlaps = Overlaps(face, box);
            ++pairs;
            if (overlaps) {
                const double separation = Separation(face, box);
                overlapsAtTheMargin += separation > 0.0099 && separation <= 0.0101;
                farthestOverlap = std::max(farthestOverlap, separation);
            }
            if (ClearlyOutside(bounds, PreTestBox(box))) {
                ++passedOver;
                if (overlaps) {
                    ++wrong;
                    ADD_FAILURE() << "face " << &face - mesh->faces.data() << ", box " << j;
                }
            }
        }
    }
    std::printf("%lld pairs, %lld passed over; %lld overlapping at a gap of 0.0099 to 0.0101, "
                "the largest gap of an overlap %.9g\n",
                static_cast<long long>(pairs), static_cast<long long>(passedOver),
                static_cast<long long>(overlapsAtTheMargin), farthestOverlap);
    EXPECT_EQ(wrong, 0);
    // The test reaches both sides of the threshold.
    EXPECT_GT(passedOver, pairs / 4);
    EXPECT_GT(overlapsAtTheMargin, 1000);
}

TEST(BspPreTest, NeverKeepsUnreadAFaceTheFullTestRejects) {
    // Boxes round random faces whose widened sides lie near the corners'
    // range: a side at a gap g from it (negative: the corners stick out by
    // -g) once the margin is taken off, so that the widened box holds the
    // corners from g = 0 on. A face kept without the full test must be one
    // the full test keeps; near g = 0 both outcomes occur.
    TRecordingSinks sinks;
    std::mt19937 random(160002);
    const auto mesh = FacesOf(RandomTriangles(random, 16000), "zym3d_pretest_inside");
    const double gaps[] = {-1.0, -0.01, -1e-4, -1e-7, 0.0, 1e-7, 1e-4, 0.001, 0.01, 1.0};
    int64_t pairs = 0, keptUnread = 0, wrong = 0, rejected = 0;
    for (const TMeshFace &face : mesh->faces) {
        const TFaceBounds bounds = FaceBounds(face);
        for (const double gap : gaps) {
            TBspNode box;
            for (int k = 0; k < 3; ++k) {
                double lo, hi;
                CornerRange(face, k, lo, hi);
                // One side, on one axis, at the gap; the others anywhere
                // from the gap outwards.
                const double below = k == 0 ? gap : gap + Uniform(random) * 0.05;
                const double above = gap + Uniform(random) * 0.05;
                box.min[k] = static_cast<float>(lo - below + BspMargin);
                box.size[k] =
                    static_cast<float>(std::max(0.0, hi + above - BspMargin - box.min[k]));
            }
            const bool overlaps = Overlaps(face, box);
            ++pairs;
            rejected += !overlaps;
            if (ClearlyInside(bounds, WidenedBox(box.min, box.size))) {
                ++keptUnread;
                if (!overlaps) {
                    ++wrong;
                    ADD_FAILURE() << "face " << &face - mesh->faces.data() << ", gap " << gap;
                }
            }
        }
    }
    std::printf("%lld pairs, %lld kept unread, %lld rejected by the full test\n",
                static_cast<long long>(pairs), static_cast<long long>(keptUnread),
                static_cast<long long>(rejected));
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(keptUnread, pairs / 8);
    EXPECT_GT(rejected, pairs / 8);
}

TEST(BspPreTest, PassesNothingOverOutsideItsRange) {
    TRecordingSinks sinks;
    const auto mesh = FacesOf({{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}}, "zym3d_pretest_range");
    const TFaceBounds near = FaceBounds(mesh->faces[0]);
    const struct {
        const char *name;
        TFloat3 min, size;
        bool passedOver;
    } cases[] = {
        {"a box well beside the face", {5, 5, 5}, {1, 1, 1}, true},
        {"a box past the coordinate range", {4e7f, 5, 5}, {1, 1, 1}, false},
        {"a box larger than the size range", {5, 5, 5}, {1e7f, 1, 1}, false},
        {"a box of negative size", {5, 5, 5}, {-1, 1, 1}, false},
        {"a box of no number", {std::numeric_limits<float>::quiet_NaN(), 5, 5}, {1, 1, 1}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TBspNode box;
        box.min = c.min;
        box.size = c.size;
        EXPECT_EQ(ClearlyOutside(near, PreTestBox(box)), c.passedOver);
    }
}
