#pragma once
// TVector: three doubles, used as a point, a direction or an RGB colour
// (red in x, green in y, blue in z; image bytes b map to b / 255).

#include <cmath>

struct TVector {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

// True when no coordinate is infinite or not a number.
inline bool Finite(const TVector &v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

inline TVector operator+(const TVector &a, const TVector &b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline TVector operator-(const TVector &a, const TVector &b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline TVector operator-(const TVector &a) {
    return {-a.x, -a.y, -a.z};
}
// Scaling takes a double: a float factor is promoted before it multiplies.
inline TVector operator*(const TVector &a, double k) {
    return {a.x * k, a.y * k, a.z * k};
}
inline TVector operator*(double k, const TVector &a) {
    return {k * a.x, k * a.y, k * a.z};
}
inline TVector operator/(const TVector &a, double k) {
    return {a.x / k, a.y / k, a.z / k};
}
inline TVector &operator+=(TVector &a, const TVector &b) {
    a.x += b.x;
    a.y += b.y;
    a.z += b.z;
    return a;
}
inline TVector &operator-=(TVector &a, const TVector &b) {
    a.x -= b.x;
    a.y -= b.y;
    a.z -= b.z;
    return a;
}
inline bool operator==(const TVector &a, const TVector &b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

// Dot product, summed x, then y, then z.
inline double Dot(const TVector &a, const TVector &b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// Cross product a × b.
inline TVector Cross(const TVector &a, const TVector &b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Componentwise product (colour filtering).
inline TVector Mul(const TVector &a, const TVector &b) {
    return {a.x * b.x, a.y * b.y, a.z * b.z};
}

inline double Length(const TVector &a) {
    return std::sqrt(Dot(a, a));
}

// Each component divided by the length (not multiplied by its inverse: the
// two round differently and the output is compared byte for byte).
inline TVector Normalized(const TVector &a) {
    return a / Length(a);
}
