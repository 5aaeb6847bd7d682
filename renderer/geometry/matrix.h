#pragma once
// TMatrix: a 4×4 matrix of 32-bit floats, m[row][column]. Points are column
// vectors (x, y, z, 1), translations sit in column 3, A·B applies B first,
// angles are radians. The mapping arithmetic runs in double from the float
// entries.

#include "common/vector.h"

struct TMatrix {
    float m[4][4];

    // m[i][i] = d for i = 0..2, m[3][3] = 1, all else 0; d = 1 is the identity.
    explicit TMatrix(float d = 1.0f) {
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                m[i][j] = 0.0f;
        m[0][0] = m[1][1] = m[2][2] = d;
        m[3][3] = 1.0f;
    }

    static TMatrix Translation(const TVector &t);
    static TMatrix RotationX(float angle);
    static TMatrix RotationY(float angle);
    static TMatrix RotationZ(float angle);

    // this = this·b.
    TMatrix &operator*=(const TMatrix &b);
    // this = its inverse.
    TMatrix &Invert();
};

// M·(p, 1), divided by w when w is not 1. Inline: every ray maps its origin
// and direction into each object's space with it.
inline TVector TransformPoint(const TMatrix &m, const TVector &p) {
    const auto row = [&](int i) {
        return static_cast<double>(m.m[i][0]) * p.x + static_cast<double>(m.m[i][1]) * p.y +
               static_cast<double>(m.m[i][2]) * p.z + static_cast<double>(m.m[i][3]);
    };
    TVector q{row(0), row(1), row(2)};
    // w is rounded to float; rigid and translation matrices give exactly 1.
    const float w = static_cast<float>(row(3));
    if (w != 1.0f) {
        q.x /= w;
        q.y /= w;
        q.z /= w;
    }
    return q;
}

// Whether TransformPoint(m, p) is p + (m[0][3], m[1][3], m[2][3]) for every
// finite p, so that TranslatePoint may stand for it. Holds when the linear
// part is exactly the identity (off-diagonal zeros of either sign), the last
// row is exactly (0, 0, 0, 1) and every translation is finite and not −0.
// Each row of TransformPoint is ((a·x + b·y) + c·z) + t in double, without
// contraction: with a = 1 the product a·x is x exactly; b·y and c·z are
// zeros for finite y and z; so the sum before t is x itself when x ≠ 0, and
// a zero of some sign when x is a zero. Adding t then gives x + t: for t ≠ 0
// a zero plus t is t, which is x + t; for t = +0 any zero plus +0 is +0,
// which is x + 0 too. Only t = −0 would keep a zero's sign that x + t does
// not, so −0 is left to the matrix. The last row gives w = ±0 + 1 = 1, no
// division. A point that is not finite makes every product NaN: it goes
// through the matrix as before.
bool IsTranslation(const TMatrix &m);
// Whether m is the identity in the sense of IsTranslation, with every
// translation +0: then TranslatePoint(m, p) is p + 0 per coordinate.
bool IsIdentity(const TMatrix &m);

// TransformPoint(m, p) for a matrix that IsTranslation: the same doubles,
// by the argument above, without the twelve products.
inline TVector TranslatePoint(const TMatrix &m, const TVector &p) {
    if (!Finite(p))
        return TransformPoint(m, p);
    return {p.x + static_cast<double>(m.m[0][3]), p.y + static_cast<double>(m.m[1][3]),
            p.z + static_cast<double>(m.m[2][3])};
}
