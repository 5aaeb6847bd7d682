#pragma once
// The small pieces of the rounding bounds that the face-box pre-test
// (bsp_pretest.cpp) and the large-leaf index (bsp_leaf_index.cpp) prove
// their boxes with: the unit roundoffs, the enlargement that covers a
// bound's own roundings, and the vector norms the bounds are sums of.

#include <cmath>

#include "common/vector.h"

namespace rounding_bounds {

constexpr double U53 = 1.0 / 9007199254740992.0;   // 2^-53, the unit roundoff of double
constexpr double V24 = 1.0 / 16777216.0;           // 2^-24, the unit roundoff of float
constexpr double Enlarged = 1.0 + 1.0 / 1048576.0; // 1 + 2^-20

// A bound on the relative error of n roundings in a row, (1 + u)^n - 1,
// with room to spare.
inline double Gamma(int n) {
    return 1.01 * n * U53;
}

inline double Component(const TVector &v, int axis) {
    return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
}

inline TVector Abs(const TVector &v) {
    return {std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)};
}

inline double Norm1(const TVector &v) {
    return std::fabs(v.x) + std::fabs(v.y) + std::fabs(v.z);
}

inline bool IsZero(const TVector &v) {
    return v.x == 0.0 && v.y == 0.0 && v.z == 0.0;
}

} // namespace rounding_bounds
