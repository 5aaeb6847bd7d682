/*
 * Checks spheres, planes and parallelograms through their public interface: which rays hit and at
 * what float distance, what surface a point gives, what box encloses the object, and how rays map
 * into its own space. The hit rules are tables of rows run through one checker that compares
 * distances exactly, so the rows use inputs whose result is exact or repeat the expected rounding.
 * Two random sweeps cover what tables can't, and both count their useful rays so that they can't
 * pass without testing anything. The bounds cases are built once more for each test that uses
 * them. The mapping test compares bits, because shortcuts for simple matrices must give what the
 * full arithmetic gives.
 */
#include "renderer/geometry/primitives.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/textures/texture.h"

namespace {
// A mapping whose colour is the point itself, so tests see which point it got.
class TPointTexture : public Texture {
  public:
    TVector ColorAt(const TVector &point) const override { return point; }
};

// The three colour channels differ, so a comparison also notices swapped channels.
TSurface Matte() {
    TSurface s;
    s.diffuse = 0.7f;
    s.color = {0.25, 0.5, 0.75};
    return s;
}

// A unit direction from its components.
TVector Unit(double x, double y, double z) {
    return Normalized(TVector{x, y, z});
}

struct HitCase {
    const char *name;
    TRay ray;
    bool hit;
    float distance; // checked only on a hit
};

void CheckHits(const TObject &object, const HitCase *begin, const HitCase *end) {
    for (const HitCase *c = begin; c != end; ++c) {
        // The EXPECT checks let the loop run on, so the row's name is what tells several failures
        // apart.
        SCOPED_TRACE(c->name);
        // No row expects -123, so an Intersect that returns true without writing a distance fails
        // below.
        THit hit{-123.0f, -1};
        EXPECT_EQ(object.Intersect(c->ray, hit), c->hit);
        if (c->hit) {
            // Equality rather than a tolerance: the plane's table has an infinite distance, and
            // the difference of two infinities is NaN.
            EXPECT_EQ(hit.distance, c->distance);
        }
    }
}
} // namespace

TEST(Sphere, HitRules) {
    TSphere sphere({0, 0, 0}, 1.0, Matte(), nullptr);
    EXPECT_EQ(sphere.Kind(), 1);
    // With b = d·(o − centre), c = |o − centre|² and disc = b² − c + r², the roots are −b ± √disc.
    // From inside off centre b = −0.5 and disc = 1 give −0.5 and 1.5, so 1.5 counts. Pointing away
    // gives −6 and −4, both behind. Off to the side disc = 25 − 29 + 1 = −3, so there is no root.
    const HitCase cases[] = {
        // b = −5, c = 25, disc = 1: near root 5 − 1.
        {"from outside", {{0, 0, -5}, {0, 0, 1}}, true, 4.0f},
        // Near root −1 is behind: the far side at 1.
        {"from the centre", {{0, 0, 0}, {0, 0, 1}}, true, 1.0f},
        {"from inside off centre", {{0, 0, 0.5}, {0, 0, -1}}, true, 1.5f},
        // disc = 25 − 26 + 1 = 0.
        {"tangent", {{1, 0, -5}, {0, 0, 1}}, false, 0},
        {"pointing away", {{0, 0, 5}, {0, 0, 1}}, false, 0},
        // Leaving from the surface: roots −2 and 0, neither above 0.
        {"from the surface outward", {{0, 0, -1}, {0, 0, -1}}, false, 0},
        {"off to the side", {{2, 0, -5}, {0, 0, 1}}, false, 0},
    };
    CheckHits(sphere, std::begin(cases), std::end(cases));
}

TEST(Sphere, FromItsSurfaceInwardTheFarSideIsTheHit) {
    // Points on the surface of a sphere away from the origin, rays into it:
    // the near root is 0 up to float rounding, a few thousandths at most,
    // and the hit is the far side at the chord's length.
    const TVector center{0.3, -0.2, 5};
    const double radius = 1.5;
    TSphere sphere(center, radius, Matte(), nullptr);
    // The seed fixes the generator's output, but the standard leaves the distribution's algorithm
    // to the library. The count of rounded rays can therefore differ between platforms, which is
    // why it is checked only against a low limit.
    std::mt19937 random(12);
    std::uniform_real_distribution<double> coordinate(-1.0, 1.0);
    int rounded = 0; // rays whose near root rounded to a positive distance
    for (int i = 0; i < 400; ++i) {
        const TVector outward = Unit(coordinate(random), coordinate(random), coordinate(random));
        TVector d = Unit(coordinate(random), coordinate(random), coordinate(random));
        // Taking away (d·n + 0.5) n leaves a component of −0.5 along the outward normal n. For d·n
        // = 0.3 that removes 0.8 n, and normalising gives about −0.46. Every ray thus enters with
        // d·n of −0.1 or less, so its chord is at least 0.3, far more than a near root's rounding.
        if (Dot(d, outward) > -0.1)
            d = Normalized(d - (Dot(d, outward) + 0.5) * outward); // turned inward
        const TRay ray{center + radius * outward, d};
        // The origin is centre + r n, so b = r (d·n) and the far root is −2b. With r = 1.5 and d·n
        // = −0.5 the chord is 1.5.
        const double chord = -2.0 * radius * Dot(d, outward);
        SCOPED_TRACE(testing::Message() << "ray " << i << ", chord " << chord);
        const TVector l = ray.origin - center;
        // The near root is worked out again in float steps, to learn for which rays it comes out
        // just above zero. On those rays a rule that took any positive root would report a hit at
        // the start.
        const float b = static_cast<float>(Dot(d, l));
        const float disc =
            static_cast<float>(static_cast<double>(b) * b - static_cast<float>(Dot(l, l)) +
                               static_cast<float>(radius * radius));
        if (static_cast<float>(-static_cast<double>(b) - std::sqrt(static_cast<double>(disc))) >
            0.0f)
            ++rounded;
        THit hit;
        ASSERT_TRUE(sphere.Intersect(ray, hit));
        // The shortest chord is 0.3, so this tolerance can't mistake the near root for the far
        // side.
        EXPECT_NEAR(hit.distance, chord, 1e-3);
    }
    // The sweep holds both kinds of rounding.
    EXPECT_GT(rounded, 50);
}

TEST(Sphere, NearRootCountsAboveTheNearestHitBound) {
    TSphere sphere({0, 0, 0}, 1.0, Matte(), nullptr);
    // The first row has b = −1.25, c = 1.5625 and disc = 1, so its roots are 0.25 and 2.25.
    // Together the rows place the bound for the near root between 1/128 and 1/4.
    const HitCase cases[] = {
        // Near side 0.25 ahead: well past the bound.
        {"a quarter outside", {{0, 0, -1.25}, {0, 0, 1}}, true, 0.25f},
        // Near side 1/128 ahead, nearer than any hit the search takes: the
        // far side counts instead. (b = -1 - 1/128 and disc = 1, exactly.)
        {"just outside", {{0, 0, -1.0078125}, {0, 0, 1}}, true, 2.0078125f},
    };
    CheckHits(sphere, std::begin(cases), std::end(cases));
}

TEST(Sphere, QuadraticIsSolvedInFloats) {
    // Centre 0.1 along x: b, c and r² are each rounded to float before disc.
    TSphere sphere({0.1, 0, 0}, 0.3, Matte(), nullptr);
    const TRay ray{{0, 0, -2}, {0, 0, 1}};
    const TVector l = ray.origin - sphere.center;
    const float b = static_cast<float>(Dot(ray.direction, l));
    const float c = static_cast<float>(Dot(l, l));
    const float r2 = static_cast<float>(static_cast<double>(0.3f) * 0.3f);
    // The order matters for the exact comparison: b² and both sums are taken in double and rounded
    // to float once, at the end. Rounding after each step could change the last bit.
    const float disc = static_cast<float>(static_cast<double>(b) * b - c + r2);
    const float want =
        static_cast<float>(-static_cast<double>(b) - std::sqrt(static_cast<double>(disc)));
    THit hit;
    ASSERT_TRUE(sphere.Intersect(ray, hit));
    EXPECT_EQ(hit.distance, want);
    // A second check against real arithmetic, so that the formula repeated above isn't its own
    // only witness: 4 − 4.01 + 0.09 = 0.08, and the near side is at about 1.717.
    EXPECT_NEAR(hit.distance, 2.0 - std::sqrt(0.08), 1e-6);
}

TEST(Sphere, NegativeRadiusActsAsItsSize) {
    TSphere sphere({0, 0, 0}, -1.0, Matte(), nullptr);
    THit hit;
    // Both signs of the radius give r² = 1, hence the roots 4 and 6.
    ASSERT_TRUE(sphere.Intersect({{0, 0, -5}, {0, 0, 1}}, hit));
    EXPECT_EQ(hit.distance, 4.0f);
}

TEST(Sphere, SurfaceNormalPointsOutwardAndTextureSeesThePoint) {
    TSphere plain({1, 0, 0}, 2.0, Matte(), nullptr);
    // A hit from inside still gets the outward normal.
    const TSurface s = plain.SurfaceAt(THit{}, {1, 0, 2});
    // (1, 0, 2) − (1, 0, 0) = (0, 0, 2), which over the radius 2 is the unit normal.
    EXPECT_EQ(s.normal, (TVector{0, 0, 1}));
    EXPECT_EQ(s.color, Matte().color);
    EXPECT_EQ(s.diffuse, 0.7f);

    TPointTexture texture;
    TSphere mapped({1, 0, 0}, 2.0, Matte(), &texture);
    // The centre lies off the origin, so the point itself differs from the point relative to the
    // centre, (0, −2, 0).
    EXPECT_EQ(mapped.SurfaceAt(THit{}, {1, -2, 0}).color, (TVector{1, -2, 0}));
}

TEST(Plane, HitRules) {
    // Normal (0, 2, 0) with offset −1 is the plane y = 1.
    TPlane plane({0, 2, 0}, -1.0, Matte(), nullptr);
    EXPECT_EQ(plane.Kind(), 2);
    // The normal is brought to unit length but the offset stays as given: y − 1 = 0. Scaling both
    // would put the plane at y = 0.5, and the first row below would find 0.5 instead of 1.
    EXPECT_EQ(plane.normal, (TVector{0, 1, 0}));
    // The x components that complete a unit direction, so that y is the cosine itself, just under
    // and just over the limit of 0.01.
    const double c9 = std::sqrt(1 - 0.009 * 0.009), c11 = std::sqrt(1 - 0.011 * 0.011);
    // A distance is the height to the plane over the cosine. From above that is 2 / 1. For the
    // slanted and the 0.011 rows the cosine is rounded to float first, the division is done in
    // double, and the quotient is rounded again. The row without a height starts at NaN, for which
    // every ordered comparison is false, so it must end as a miss.
    const HitCase cases[] = {
        {"from below", {{0, 0, 0}, {0, 1, 0}}, true, 1.0f},
        {"from above", {{5, 3, 0}, {0, -1, 0}}, true, 2.0f},
        {"slanted",
         {{0, 0, 0}, Unit(0, 1, 1)},
         true,
         static_cast<float>(1.0 / static_cast<float>(Unit(0, 1, 1).y))},
        {"cos 0.009: runs along", {{0, 0, 0}, {c9, 0.009, 0}}, false, 0},
        {"cos 0.011 is steep enough",
         {{0, 0, 0}, {c11, 0.011, 0}},
         true,
         static_cast<float>(1.0 / static_cast<float>(0.011))},
        {"going away", {{0, 0, 0}, {0, -1, 0}}, false, 0},
        {"closer than 0.01", {{0, 0.995, 0}, {0, 1, 0}}, false, 0},
        // 1 − 0.99 rounds to the float 0.01f, which lies below 0.01.
        {"at 0.01f", {{0, 0.99, 0}, {0, 1, 0}}, false, 0},
        {"at 0.02", {{0, 0.98, 0}, {0, 1, 0}}, true, static_cast<float>(1 - 0.98)},
        // The sign of the height against the cosine's decides before any
        // division; the quotient would say the same.
        {"on the plane", {{2, 1, 0}, {0, 1, 0}}, false, 0},
        {"on the plane, slanted down", {{2, 1, 0}, Unit(0, -1, 1)}, false, 0},
        {"above, going up", {{0, 3, 0}, Unit(1, 1, 0)}, false, 0},
        {"no height", {{0, std::nan(""), 0}, {0, 1, 0}}, false, 0},
        {"infinitely far below", {{0, -HUGE_VAL, 0}, {0, 1, 0}}, true, HUGE_VALF},
    };
    CheckHits(plane, std::begin(cases), std::end(cases));
    EXPECT_EQ(plane.SurfaceAt(THit{}, {3, 1, 4}).normal, (TVector{0, 1, 0}));
}

TEST(Plane, ZeroNormalIsNeverHit) {
    TPlane plane({0, 0, 0}, -1.0, Matte(), nullptr);
    // A zero normal has cosine 0 with each of these, so they all count as running along the plane.
    const TVector directions[] = {{0, 1, 0}, {0, -1, 0}, {1, 0, 0}, Unit(1, 1, 1)};
    for (const TVector &d : directions) {
        THit hit;
        EXPECT_FALSE(plane.Intersect({{0, 0, 0}, d}, hit));
    }
    // Dividing by the zero length would have left NaN here.
    EXPECT_EQ(plane.normal, (TVector{0, 0, 0}));
}

TEST(Rect, ParallelogramHitRules) {
    // Corner 0, edges (1, 0, 0) and (1, 1, 0): u = x − y, v = y on z = 0.
    TRect rect({0, 0, 0}, {1, 0, 0}, {1, 1, 0}, Matte(), nullptr);
    EXPECT_EQ(rect.Kind(), 4);
    EXPECT_EQ(rect.normal, (TVector{0, 0, 1}));
    // Each dual gives 1 with its own edge and 0 with the other: (1, −1, 0)·(1, 0, 0) = 1 and (1,
    // −1, 0)·(1, 1, 0) = 0. A dot product with it therefore reads off u or v directly.
    EXPECT_EQ(rect.uDual, (TVector{1, -1, 0}));
    EXPECT_EQ(rect.vDual, (TVector{0, 1, 0}));
    // Starts one unit before z = 0 and runs along +z, so a hit is at exactly 1.
    const auto down = [](double x, double y) { return TRay{{x, y, -1}, {0, 0, 1}}; };
    // Inside means 0 < u < 1 and 0 < v < 1, with all four edges left out. The point (1.4, 0.5) has
    // u = 0.9 and v = 0.5. The least distance accepted lies between 0.0005 and 0.002, finer than
    // the plane's.
    const HitCase cases[] = {
        {"u 0.9, v 0.5", down(1.4, 0.5), true, 1.0f},
        {"u -0.3", down(0.2, 0.5), false, 0},
        {"u exactly 1", down(1.5, 0.5), false, 0},
        {"v exactly 0", down(0.5, 0), false, 0},
        {"u exactly 0", down(0.5, 0.5), false, 0},
        {"v exactly 1", down(1.5, 1), false, 0},
        {"from behind", {{1.4, 0.5, 2}, {0, 0, -1}}, true, 2.0f},
        {"closer than 0.001", {{1.4, 0.5, -0.0005}, {0, 0, 1}}, false, 0},
        {"at 0.002", {{1.4, 0.5, -0.002}, {0, 0, 1}}, true, 0.002f},
        {"cos 0.0009: runs along",
         {{0.5, 0.25, -0.0009}, {std::sqrt(1 - 0.0009 * 0.0009), 0, 0.0009}},
         false,
         0},
        {"going away", {{1.4, 0.5, -1}, {0, 0, -1}}, false, 0},
    };
    CheckHits(rect, std::begin(cases), std::end(cases));
}

TEST(Rect, CornerOffsetsAndSurface) {
    // Corner (1, 1, 1), edges (2, 0, 0), (0, 3, 0): duals (0.5, 0, 0), (0, 1/3, 0).
    TRect rect({1, 1, 1}, {2, 0, 0}, {0, 3, 0}, Matte(), nullptr);
    // An offset is minus the corner's dot product with the dual, which makes u and v zero at the
    // corner: −(1 · 0.5) here.
    EXPECT_EQ(rect.uOffset, -0.5f);
    EXPECT_EQ(rect.vOffset, static_cast<float>(-(1.0 / 3.0)));
    EXPECT_EQ(rect.surface.normal, (TVector{0, 0, 1}));
    THit hit;
    // u = 2 · 0.5 − 0.5 = 0.5 and v = 2.5 / 3 − 1/3 = 0.5, the middle of the rectangle.
    EXPECT_TRUE(rect.Intersect({{2, 2.5, 0}, {0, 0, 1}}, hit));
    EXPECT_EQ(hit.distance, 1.0f);
    // The three misses leave by u = −0.05, u = 1.05 and v ≈ 1.03.
    EXPECT_FALSE(rect.Intersect({{0.9, 2.5, 0}, {0, 0, 1}}, hit));
    EXPECT_FALSE(rect.Intersect({{3.1, 2.5, 0}, {0, 0, 1}}, hit));
    EXPECT_FALSE(rect.Intersect({{2, 4.1, 0}, {0, 0, 1}}, hit));

    TPointTexture texture;
    TRect mapped({1, 1, 1}, {2, 0, 0}, {0, 3, 0}, Matte(), &texture);
    const TSurface s = mapped.SurfaceAt(THit{}, {2, 2.5, 1});
    EXPECT_EQ(s.normal, (TVector{0, 0, 1}));
    EXPECT_EQ(s.color, (TVector{2, 2.5, 1}));
}

TEST(Rect, DegenerateEdgesAreNeverHit) {
    struct Case {
        const char *name;
        TVector e1, e2;
    };
    // In each row the edges' cross product is zero, for example 1 · (−3) − 1 · (−3) = 0 for the
    // opposite edges, so there is neither a plane nor an area to hit.
    const Case cases[] = {
        {"parallel edges", {1, 0, 0}, {2, 0, 0}},
        {"opposite edges", {1, 1, 0}, {-3, -3, 0}},
        {"zero second edge", {1, 0, 0}, {0, 0, 0}},
        {"both zero", {0, 0, 0}, {0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TRect rect({0, 0, 0}, c.e1, c.e2, Matte(), nullptr);
        for (double x : {0.0, 0.5, 1.0})
            for (double y : {0.0, 0.5}) {
                THit hit;
                EXPECT_FALSE(rect.Intersect({{x, y, -1}, {0, 0, 1}}, hit));
                // Runs within z = 0, the plane that holds the edges, and along them in the rows
                // whose edges lie on x.
                EXPECT_FALSE(rect.Intersect({{x - 5, y, 0}, {1, 0, 0}}, hit));
            }
        EXPECT_EQ(rect.normal, (TVector{0, 0, 0}));
    }
}

namespace {
// The unique_ptr makes a case movable but not copyable. That is why the list is filled with
// push_back: a braced list of cases would have to copy them.
struct BoundsCase {
    const char *name;
    std::unique_ptr<TObject> object;
    bool bounded;
    TBox box; // checked when bounded
};

std::vector<BoundsCase> BoundsCases() {
    std::vector<BoundsCase> cases;
    cases.push_back({"sphere", std::make_unique<TSphere>(TVector{1, 2, 3}, 2.0, Matte(), nullptr),
                     true, TBox{{-1, 0, 1}, {3, 4, 5}}});
    // Taking −2 as it stands would swap the corners, with low at (3, 4, 5) and high at (−1, 0, 1).
    cases.push_back({"sphere of negative radius",
                     std::make_unique<TSphere>(TVector{1, 2, 3}, -2.0, Matte(), nullptr), true,
                     TBox{{-1, 0, 1}, {3, 4, 5}}});
    // Corners (1, 0, 0), (3, 0, 0), (0, 3, 0.5) and (2, 3, 0.5).
    cases.push_back({"parallelogram",
                     std::make_unique<TRect>(TVector{1, 0, 0}, TVector{2, 0, 0},
                                             TVector{-1, 3, 0.5}, Matte(), nullptr),
                     true, TBox{{0, 0, 0}, {3, 3, 0.5}}});
    // Even a plane square to an axis reports no box, since it has no end along the other two. The
    // empty TBox only fills the field.
    cases.push_back({"plane", std::make_unique<TPlane>(TVector{0, 1, 0}, -1.0, Matte(), nullptr),
                     false, TBox{}});
    return cases;
}
} // namespace

TEST(Primitives, BoundsOfEachKind) {
    for (const BoundsCase &c : BoundsCases()) {
        SCOPED_TRACE(c.name);
        const std::optional<TBox> bounds = c.object->Bounds();
        // Has to stop the test on a mismatch, because the lines below dereference the optional.
        ASSERT_EQ(bounds.has_value(), c.bounded);
        if (c.bounded) {
            EXPECT_EQ(bounds->low, c.box.low);
            EXPECT_EQ(bounds->high, c.box.high);
        }
    }
}

TEST(Primitives, EveryHitLiesInsideTheBounds) {
    // Rays from all around at points near each bounded object; each hit
    // point, from the float distance, lies in the box up to that rounding.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> coordinate(-6.0, 6.0);
    const auto point = [&] {
        return TVector{coordinate(random), coordinate(random), coordinate(random)};
    };
    constexpr double Rounding = 1e-5;
    for (const BoundsCase &c : BoundsCases()) {
        if (!c.bounded)
            continue;
        SCOPED_TRACE(c.name);
        const TBox box = *c.object->Bounds();
        int hits = 0;
        for (int i = 0; i < 20000; ++i) {
            const TVector origin = point();
            // Aims up to 3.6 from the box's centre along each axis, so that the rays include hits,
            // near misses and wide misses.
            const TVector aim = 0.5 * (box.low + box.high) + 0.6 * point();
            // Equal points have no direction to normalise.
            if (Length(aim - origin) == 0.0)
                continue;
            const TRay ray{origin, Normalized(aim - origin)};
            THit hit;
            if (!c.object->Intersect(ray, hit))
                continue;
            ++hits;
            const TVector p = ray.origin + static_cast<double>(hit.distance) * ray.direction;
            // The slack grows with the distance from the origin, as rounding errors do: at |p| = 4
            // it is 5e-5.
            const double slack = Rounding * (1.0 + Length(p));
            ASSERT_TRUE(p.x >= box.low.x - slack && p.x <= box.high.x + slack &&
                        p.y >= box.low.y - slack && p.y <= box.high.y + slack &&
                        p.z >= box.low.z - slack && p.z <= box.high.z + slack)
                << "ray " << i;
        }
        // Without this an Intersect that always missed would pass, since misses skip the box
        // check.
        EXPECT_GT(hits, 1000);
    }
}

namespace {
// Unlike ==, comparing bytes tells −0 from +0 and accepts a NaN that has the same bits. It needs
// types without padding, whose bytes would be indeterminate.
bool SameBits(const TRay &a, const TRay &b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}
bool SameBits(const TVector &a, const TVector &b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}
} // namespace

TEST(Primitives, TranslatedObjectsMapRaysAsTheirMatricesDo) {
    // Each object's rays and points against the matrix arithmetic written
    // out, bit for bit: the kinds recognised skip it and must not show.
    TMatrix turned = TMatrix::Translation({1, -2, 3});
    turned *= TMatrix::RotationY(0.4f);
    TMatrix unturned = turned;
    unturned.Invert();
    struct Case {
        const char *name;
        TMatrix toWorld, toObject;
        TFrameKind worldKind, objectKind;
    };
    // The shift of 1e20 swallows small values: in doubles (1 − 1e20) + 1e20 is 0. A direction
    // mapped as the difference of two points thus loses its z, and a translation shortcut that
    // merely copied the direction would differ.
    const Case cases[] = {
        {"identity", TMatrix(), TMatrix(), TFrameKind::Identity, TFrameKind::Identity},
        {"translation", TMatrix::Translation({0.1, -5, 1e20}),
         TMatrix::Translation({-0.1, 5, -1e20}), TFrameKind::Translation, TFrameKind::Translation},
        {"turned", turned, unturned, TFrameKind::General, TFrameKind::General},
    };
    // Signed zeros are here because −0 + 0 is +0, so even an identity matrix can change bits that
    // a plain copy would keep. The huge and the subnormal values do the same for rounding and
    // underflow.
    const TRay rays[] = {
        {{0, 0, 0}, {0, 0, 1}},
        {{-0.0, 2, -0.0}, {-0.0, -1, 0.0}},
        {{1e300, -3e-310, 7.5}, Unit(1, -2, 3)},
        {{0.1, 0.2, 0.3}, {-0.0, -0.0, -1}},
        {{4, 5, 6}, {1e-300, 1, -1e-300}},
        {{1, INFINITY, 2}, {0, 0, 1}}, // not finite: the matrix's NaN, whichever path
        {{1, 2, 3}, {NAN, 0, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TSphere other({0, 0, 0}, 1, Matte(), nullptr);
        TSphere sphere({0, 0, 0}, 1, Matte(), nullptr);
        sphere.SetTransform(c.toWorld, c.toObject);
        // Without the kinds checked, a matrix wrongly taken as General would still pass the bit
        // comparisons, and the shortcuts would go untested.
        EXPECT_EQ(sphere.ToWorldKind(), c.worldKind);
        EXPECT_EQ(sphere.ToObjectKind(), c.objectKind);
        for (const TRay &ray : rays) {
            const TMatrix &m = c.toObject;
            // The direction is the difference of two mapped points, which cancels the translation,
            // and is then normalised.
            const TRay want{
                TransformPoint(m, ray.origin),
                Normalized(TransformPoint(m, ray.direction) - TransformPoint(m, TVector{}))};
            EXPECT_TRUE(SameBits(ToObjectSpace(sphere, ray), want));
            // Shared with an identity object searched first.
            TObjectRays shared(ray);
            // The order matters: the identity object fills the shared rays first, and its ray must
            // not be handed to the transformed sphere after it.
            EXPECT_TRUE(SameBits(shared.For(other), ToObjectSpace(other, ray)));
            EXPECT_TRUE(SameBits(shared.For(sphere), want));
            EXPECT_TRUE(SameBits(ToObjectPoint(sphere, ray.origin), want.origin));
            EXPECT_TRUE(
                SameBits(ToWorldPoint(sphere, ray.origin), TransformPoint(c.toWorld, ray.origin)));
            // Vectors map like a ray's direction but aren't normalised.
            EXPECT_TRUE(SameBits(ToWorldVector(sphere, ray.direction),
                                 TransformPoint(c.toWorld, ray.direction) -
                                     TransformPoint(c.toWorld, TVector{})));
        }
    }
}

TEST(Primitives, TransparenceAtIsTheSurfaceTransparence) {
    TSurface glass = Matte();
    glass.transparence = 0.7f;
    // Given to all three objects, so that a texture, which replaces the colour, is seen to leave
    // the transparence alone.
    const TPointTexture texture;
    const TSphere sphere({0, 0, 0}, 1, glass, &texture);
    const TPlane plane({0, 1, 0}, 0, glass, &texture);
    const TRect rect({0, 0, 0}, {1, 0, 0}, {0, 0, 1}, glass, &texture);
    const TVector point{0.25, 0, 0.5};
    // The casts give the braced list one element type, without which the loop can't deduce it.
    for (const TObject *o :
         {static_cast<const TObject *>(&sphere), static_cast<const TObject *>(&plane),
          static_cast<const TObject *>(&rect)}) {
        SCOPED_TRACE(o->Kind());
        EXPECT_EQ(o->TransparenceAt(THit{}, point), o->SurfaceAt(THit{}, point).transparence);
        // Agreement alone would also hold if both calls gave 0, so the value is checked too.
        EXPECT_EQ(o->TransparenceAt(THit{}, point), 0.7f);
    }
}
