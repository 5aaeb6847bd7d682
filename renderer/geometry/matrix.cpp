#include "renderer/geometry/matrix.h"

#include <cmath>
#include <utility>

TMatrix TMatrix::Translation(const TVector &t) {
    TMatrix r;
    r.m[0][3] = static_cast<float>(t.x);
    r.m[1][3] = static_cast<float>(t.y);
    r.m[2][3] = static_cast<float>(t.z);
    return r;
}

bool IsTranslation(const TMatrix &m) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 3; ++j)
            if (m.m[i][j] != (i == j ? 1.0f : 0.0f))
                return false;
    if (m.m[3][3] != 1.0f)
        return false;
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(m.m[i][3]) || (m.m[i][3] == 0.0f && std::signbit(m.m[i][3])))
            return false;
    return true;
}

bool IsIdentity(const TMatrix &m) {
    return IsTranslation(m) && m.m[0][3] == 0.0f && m.m[1][3] == 0.0f && m.m[2][3] == 0.0f;
}

namespace {
// Cosine and sine of a float angle: computed in double, stored as floats.
struct TCosSin {
    float c;
    float s;
};
TCosSin CosSin(float angle) {
    return {static_cast<float>(std::cos(static_cast<double>(angle))),
            static_cast<float>(std::sin(static_cast<double>(angle)))};
}
} // namespace

TMatrix TMatrix::RotationX(float angle) {
    const TCosSin a = CosSin(angle);
    TMatrix r;
    r.m[1][1] = a.c;
    r.m[1][2] = -a.s;
    r.m[2][1] = a.s;
    r.m[2][2] = a.c;
    return r;
}

// The minus sign sits in row 0: this maps (1, 0, 0) to (0, 0, sin a).
TMatrix TMatrix::RotationY(float angle) {
    const TCosSin a = CosSin(angle);
    TMatrix r;
    r.m[0][0] = a.c;
    r.m[0][2] = -a.s;
    r.m[2][0] = a.s;
    r.m[2][2] = a.c;
    return r;
}

TMatrix TMatrix::RotationZ(float angle) {
    const TCosSin a = CosSin(angle);
    TMatrix r;
    r.m[0][0] = a.c;
    r.m[0][1] = -a.s;
    r.m[1][0] = a.s;
    r.m[1][1] = a.c;
    return r;
}

TMatrix &TMatrix::operator*=(const TMatrix &right) {
    // Both factors are copied first, so m *= m squares m instead of reading
    // entries it has already overwritten.
    const TMatrix c = *this;
    const TMatrix b = right;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            // The sum is a float, rounded after every addition, k ascending.
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum = static_cast<float>(static_cast<double>(sum) +
                                         static_cast<double>(c.m[i][k]) * b.m[k][j]);
            m[i][j] = sum;
        }
    return *this;
}

TMatrix &TMatrix::Invert() {
    TMatrix &a = *this;
    TMatrix r; // becomes the inverse
    for (int i = 0; i < 4; ++i) {
        // Partial pivoting: without it a pivot that is merely tiny, such as
        // cos(π/2) rounded to float in a quarter turn, blows the other rows
        // up and the result is no inverse at all (a translated quarter turn
        // about z came back 0.7 units off). Rows are exchanged only when
        // another row's entry is strictly larger in magnitude, so every
        // matrix whose diagonal already leads keeps the plain elimination
        // order and its roundings.
        int best = i;
        for (int k = i + 1; k < 4; ++k)
            if (std::fabs(a.m[k][i]) > std::fabs(a.m[best][i]))
                best = k;
        if (best != i) {
            std::swap(a.m[i], a.m[best]);
            std::swap(r.m[i], r.m[best]);
        }
        const float p = a.m[i][i];
        if (p == 0.0f)
            continue; // singular: no inverse exists; the matrix stays finite
        // Normalise the pivot row; each quotient rounded to float.
        if (p != 1.0f)
            for (int j = 0; j < 4; ++j) {
                r.m[i][j] = static_cast<float>(static_cast<double>(r.m[i][j]) / p);
                a.m[i][j] = static_cast<float>(static_cast<double>(a.m[i][j]) / p);
            }
        // Clear column i in every other row; each difference rounded to float.
        for (int k = 0; k < 4; ++k) {
            if (k == i)
                continue;
            const float f = a.m[k][i];
            if (f == 0.0f)
                continue;
            for (int j = 0; j < 4; ++j) {
                a.m[k][j] = static_cast<float>(a.m[k][j] - static_cast<double>(f) * a.m[i][j]);
                r.m[k][j] = static_cast<float>(r.m[k][j] - static_cast<double>(f) * r.m[i][j]);
            }
        }
    }
    *this = r;
    return *this;
}
