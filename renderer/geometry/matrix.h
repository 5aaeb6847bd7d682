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
