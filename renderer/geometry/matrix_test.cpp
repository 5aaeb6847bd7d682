#include "renderer/geometry/matrix.h"

#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

namespace {
constexpr float HalfPi = 1.57079637f; // π/2 rounded to float

void ExpectMatrix(const TMatrix &m, const float (&want)[4][4]) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(m.m[i][j], want[i][j]) << "entry " << i << "," << j;
}

// Applies the linear part only, as callers map directions.
TVector MapDirection(const TMatrix &m, const TVector &d) {
    return TransformPoint(m, d) - TransformPoint(m, TVector{});
}
} // namespace

TEST(Matrix, ConstructionAndTranslation) {
    ExpectMatrix(TMatrix(2.0f), {{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}, {0, 0, 0, 1}});
    // Translations carry single precision: 0.1 is stored as the float 0.1f.
    ExpectMatrix(TMatrix::Translation({1.0, 0.1, -3.0}),
                 {{1, 0, 0, 1}, {0, 1, 0, 0.1f}, {0, 0, 1, -3}, {0, 0, 0, 1}});
}

TEST(Matrix, RotationEntriesAreFloatCosAndSin) {
    const float a = 0.5f;
    const float c = static_cast<float>(std::cos(0.5)), s = static_cast<float>(std::sin(0.5));
    ExpectMatrix(TMatrix::RotationX(a), {{1, 0, 0, 0}, {0, c, -s, 0}, {0, s, c, 0}, {0, 0, 0, 1}});
    ExpectMatrix(TMatrix::RotationY(a), {{c, 0, -s, 0}, {0, 1, 0, 0}, {s, 0, c, 0}, {0, 0, 0, 1}});
    ExpectMatrix(TMatrix::RotationZ(a), {{c, -s, 0, 0}, {s, c, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}});
}

TEST(Matrix, QuarterTurnsMapAxes) {
    struct Case {
        const char *name;
        TMatrix m;
        TVector in, out;
    };
    const Case cases[] = {
        {"X: y to z", TMatrix::RotationX(HalfPi), {0, 1, 0}, {0, 0, 1}},
        {"Z: x to y", TMatrix::RotationZ(HalfPi), {1, 0, 0}, {0, 1, 0}},
        // The minus sign of RotationY sits in row 0.
        {"Y: x to +z", TMatrix::RotationY(HalfPi), {1, 0, 0}, {0, 0, 1}},
        {"Y: z to -x", TMatrix::RotationY(HalfPi), {0, 0, 1}, {-1, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TVector got = TransformPoint(c.m, c.in);
        EXPECT_NEAR(got.x, c.out.x, 1e-7);
        EXPECT_NEAR(got.y, c.out.y, 1e-7);
        EXPECT_NEAR(got.z, c.out.z, 1e-7);
    }
}

TEST(Matrix, ProductAppliesRightFactorFirst) {
    TMatrix m = TMatrix::Translation({1, 2, 3});
    m *= TMatrix::RotationZ(HalfPi);
    const TVector got = TransformPoint(m, {1, 0, 0});
    EXPECT_NEAR(got.x, 1.0, 1e-7);
    EXPECT_EQ(got.y, 3.0);
    EXPECT_EQ(got.z, 3.0);
}

TEST(Matrix, ProductRoundsAfterEveryAddition) {
    // Row (1, 2^-24, 2^-24, 0) times column (1, 1, 1, 0): a float sum loses
    // each 2^-24 against 1 (ties to even), a double sum would keep 2^-23.
    const float tiny = std::ldexp(1.0f, -24);
    TMatrix a(0.0f), b(0.0f);
    a.m[3][3] = b.m[3][3] = 0.0f;
    a.m[0][0] = 1.0f;
    a.m[0][1] = tiny;
    a.m[0][2] = tiny;
    b.m[0][0] = b.m[1][0] = b.m[2][0] = 1.0f;
    a *= b;
    EXPECT_EQ(a.m[0][0], 1.0f);
    // Both factors are read before any entry changes, even when they alias.
    TMatrix m = TMatrix::RotationZ(0.3f);
    TMatrix n = m;
    m *= m;
    n *= TMatrix::RotationZ(0.3f);
    ExpectMatrix(m, n.m);
}

TEST(Matrix, InvertEdgeCases) {
    TMatrix identity;
    identity.Invert();
    ExpectMatrix(identity, TMatrix().m);

    TMatrix t = TMatrix::Translation({1, 2, 3});
    t.Invert();
    ExpectMatrix(t, TMatrix::Translation({-1, -2, -3}).m);

    // A diagonal scale: each pivot row divided once.
    TMatrix s(4.0f);
    s.Invert();
    ExpectMatrix(s, TMatrix(0.25f).m);
}

TEST(Matrix, InvertOfRigidProductUndoesIt) {
    TMatrix m = TMatrix::Translation({5, -2, 7});
    m *= TMatrix::RotationX(0.7f);
    m *= TMatrix::RotationY(-1.2f);
    m *= TMatrix::RotationZ(2.5f);
    TMatrix inv = m;
    inv.Invert();
    const TVector p{0.3, -4.0, 2.5};
    const TVector back = TransformPoint(inv, TransformPoint(m, p));
    EXPECT_NEAR(back.x, p.x, 1e-5);
    EXPECT_NEAR(back.y, p.y, 1e-5);
    EXPECT_NEAR(back.z, p.z, 1e-5);
}

TEST(Matrix, InvertWithZeroPivotStillInverts) {
    // A quarter turn about z with exact entries has m[0][0] = 0: without a
    // row exchange the first pivot would divide by zero.
    TMatrix m;
    m.m[0][0] = 0.0f;
    m.m[0][1] = -1.0f;
    m.m[1][0] = 1.0f;
    m.m[1][1] = 0.0f;
    m.m[0][3] = 2.0f;
    TMatrix inv = m;
    inv.Invert();
    ExpectMatrix(inv, {{0, 1, 0, 0}, {-1, 0, 0, 2}, {0, 0, 1, 0}, {0, 0, 0, 1}});
}

TEST(Matrix, TransformPointDividesOnlyWhenWIsNotOne) {
    TMatrix m = TMatrix::Translation({1, 2, 3});
    const TVector p{0.1, 0.2, 0.3};
    // Last row (0, 0, 0, 1): no division, so the double sums stay exact.
    const TVector q = TransformPoint(m, p);
    EXPECT_EQ(q.x, 0.1 + 1.0);
    EXPECT_EQ(q.y, 0.2 + 2.0);
    EXPECT_EQ(q.z, 0.3 + 3.0);

    TMatrix h;
    h.m[3][3] = 2.0f;
    const TVector r = TransformPoint(h, {1, 2, 3});
    EXPECT_EQ(r.x, 0.5);
    EXPECT_EQ(r.y, 1.0);
    EXPECT_EQ(r.z, 1.5);

    // Directions lose the translation.
    const TVector d = MapDirection(m, {0, 0, 1});
    EXPECT_EQ(d.x, 0.0);
    EXPECT_EQ(d.y, 0.0);
    EXPECT_EQ(d.z, 1.0);
}

TEST(Matrix, InverseOfTranslatedQuarterTurnsIsTheInverse) {
    // cos(π/2) in float is a tiny pivot, not 0: eliminating with it unpivoted
    // loses the translation entirely.
    const float quarter = static_cast<float>(M_PI / 2);
    const TMatrix turns[] = {TMatrix::RotationX(quarter), TMatrix::RotationY(quarter),
                             TMatrix::RotationZ(quarter)};
    for (int axis = 0; axis < 3; ++axis) {
        SCOPED_TRACE(axis);
        TMatrix m = TMatrix::Translation({1, 2, 3});
        m *= turns[axis];
        TMatrix inverse = m;
        inverse.Invert();
        for (const TVector &p :
             {TVector{1, 0, 0}, TVector{0, 1, 0}, TVector{0, 0, 1}, TVector{4, -5, 6}}) {
            const TVector back = TransformPoint(inverse, TransformPoint(m, p));
            EXPECT_NEAR(back.x, p.x, 1e-5);
            EXPECT_NEAR(back.y, p.y, 1e-5);
            EXPECT_NEAR(back.z, p.z, 1e-5);
        }
    }
}

namespace {
// True when the two vectors hold the very same bits, zero signs and NaN included.
bool SameBits(const TVector &a, const TVector &b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}
} // namespace

TEST(Matrix, TranslationsAreRecognisedOnlyWhereThePlainSumIsExact) {
    TMatrix scaled(2.0f);
    TMatrix projective;
    projective.m[3][0] = 0.5f;
    TMatrix minusZero = TMatrix::Translation({1, 2, 3});
    minusZero.m[1][3] = -0.0f; // x + (−0) would keep a zero's sign that the rows do not
    TMatrix signedZeros;       // off-diagonal −0, as a product of rotations by 0 can leave them
    signedZeros.m[0][1] = signedZeros.m[2][0] = signedZeros.m[3][2] = -0.0f;
    TMatrix infinite = TMatrix::Translation({1, 2, 3});
    infinite.m[2][3] = INFINITY;
    struct Case {
        const char *name;
        TMatrix m;
        bool translation, identity;
    };
    const Case cases[] = {
        {"identity", TMatrix(), true, true},
        {"translation", TMatrix::Translation({1, -2.5, 1e30}), true, false},
        {"rotation by 0", TMatrix::RotationX(0.0f), true, true},
        {"off-diagonal signed zeros", signedZeros, true, true},
        {"translation by -0", minusZero, false, false},
        {"infinite translation", infinite, false, false},
        {"scale", scaled, false, false},
        {"quarter turn", TMatrix::RotationZ(HalfPi), false, false},
        {"projective row", projective, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsTranslation(c.m), c.translation);
        EXPECT_EQ(IsIdentity(c.m), c.identity);
    }
}

TEST(Matrix, TranslatePointGivesTheMatrixBitsExactly) {
    const double huge = 1e308, tiny = 4.9e-324; // near the largest double; the least subnormal
    const double values[] = {0.0,  -0.0, 1.0,   -1.0,  0.1,      -7.25,     3e-310, -tiny,
                             tiny, huge, -huge, 1e300, INFINITY, -INFINITY, NAN};
    TMatrix signedZeros = TMatrix::Translation({0.5, 0, -3});
    signedZeros.m[0][2] = signedZeros.m[1][0] = -0.0f;
    const TMatrix matrices[] = {
        TMatrix(),
        TMatrix::Translation({1, 2, 3}),
        TMatrix::Translation({-0.1, 1e-30, 3e38}),
        TMatrix::Translation({1e-45, -1e-45, 0}), // float subnormals
        signedZeros,
    };
    for (const TMatrix &m : matrices) {
        ASSERT_TRUE(IsTranslation(m));
        for (const double x : values)
            for (const double y : values)
                for (const double z : values) {
                    const TVector p{x, y, z};
                    const TVector want = TransformPoint(m, p);
                    const TVector got = TranslatePoint(m, p);
                    // NaN results: the matrix's own, from the same arithmetic.
                    EXPECT_TRUE(SameBits(got, want))
                        << "(" << x << ", " << y << ", " << z << ") by (" << m.m[0][3] << ", "
                        << m.m[1][3] << ", " << m.m[2][3] << ")";
                }
    }
}
