#include "renderer/geometry/bsp_pretest.h"

#include <cmath>
#include <limits>

#include "renderer/geometry/mesh_face.h"
#include "renderer/geometry/rounding_bounds.h"

// Why the pre-test never passes over a face that Overlaps keeps.
//
// Notation. u = 2^-53 and v = 2^-24 are the relative roundings of double
// and float; fl() rounds to double, fl32() to float, both to nearest and so
// monotone; m is BspMargin (the double nearest 0.01), and every statement
// below is about that double. gamma(n) = n·u / (1 - n·u) <= 1.01·n·u bounds
// the rounding of a sum of n products (Dot is x, then y, then z, with no
// fused operations: -ffp-contract=off). R = BspPreTestReach and
// Z = BspPreTestMaxSize.
//
// Box (a node): lo_k = min_k, hi_k = fl(min_k + size_k) on each axis k, as
// Overlaps forms them; z_k = size_k; PreTestBox only takes boxes with
// |lo_k|, |hi_k| <= R and 0 <= z_k <= Z. Face: A = origin, B = fl(A + edge1),
// C = fl(A + edge2), as Overlaps forms them; F_k is the interval from the
// least to the greatest of A_k, B_k, C_k and |F|_k its larger end in
// magnitude; L is the greatest of the three edge lengths Overlaps computes
// (0 when none is positive).
//
// Claim. When Overlaps(face, box) holds, on every axis k the intervals
// [lo_k - S, hi_k + S] and [F_k.lo - D_k, F_k.hi + D_k] meet, where
//   S   = m + 4v·(max z + 0.02) + 64u·(R + 1)              (the box's share)
//   D_k = Q_k + max(4v·(L + 0.02), G_k)                    (the face's share)
//   Q_k = 32u·(|F|_k + L + 1)
// and G_k (case 3 below) is 0 for a face that no box edge can hit. The
// pre-test passes a face over only when those intervals miss on some axis,
// so it never passes over a face that Overlaps keeps.
//
// 1. A corner X of the face in the widened box: fl(lo_k - m) <= X_k <=
//    fl(hi_k + m). X_k lies in F_k, and fl(hi_k + m) <= hi_k + m +
//    u·(R + 1), fl(lo_k - m) >= lo_k - m - u·(R + 1): the intervals meet.
//
// 2. An edge ray: start P0, edge E, length l = fl(sqrt(fl(E·E))) >=
//    |E|·(1 - 3u), direction W = fl(E / l), so |W_k| <= (|E_k| / l)·(1 + u)
//    <= 1 + 4u. HitBox reports t = fl32(fl(fl(p - P0_a) / W_a)) >= 0 for a
//    plane p in {lo_a, hi_a} of an axis a, with lo_k <= P_k <=
//    hi_k for P_k = fl(P0_k + fl(t·W_k)) on the two other axes, and the
//    overlap needs t < fl(l + m) <= (l + m)·(1 + u). Exactly, t·W_k has the
//    sign of E_k and |t·W_k| <= |E_k| + m + u·(3L + 1): P0_k + t·W_k lies
//    between P0_k and P0_k + E_k or past the latter by at most that much.
//    P0 is A, A or B, and P0 + E is A + edge1 (within u·|B_k| of B), A +
//    edge2 (of C) or B + fl(C - B) (within 2u·|F|_k of C): P0_k + t·W_k lies
//    in F_k widened by m + u·(3L + 1 + 2|F|_k). On the axes k != a the
//    roundings of P_k add at most u·(2L + |F|_k + 2): P_k lies in F_k
//    widened by m + Q_k, and in [lo_k, hi_k]. On the axis a, the exact
//    distance to the plane t* = (p - P0_a) / W_a gives p = P0_a + t*·W_a,
//    and |t - t*| <= 1.01v·|t*| + 2^-150 (two double roundings, one float
//    rounding, which may be subnormal) with |t*| <= 1.01·(L + 0.011), so
//    p lies within 1.03v·(L + 0.011) + 2^-149 <= 4v·(L + 0.02) of
//    P0_a + t·W_a: p lies in F_a widened by m + Q_a + 4v·(L + 0.02), and
//    in [lo_a, hi_a]. The intervals meet on every axis.
//
// 3. A box edge: from a corner K (K_k is lo_k or hi_k) along +-1 on an axis
//    a. HitFace takes den = N·D = +-N_a exactly (the other two products
//    are zeros), g = fl(Dot(N, fl(A - K))), t = fl(g / den) >= m,
//    d = fl32(t), and the hit point P with P_k = K_k for k != a (adding
//    d·0 is exact) and P_a = fl(K_a +- d); then s = fl32(fl(P·sDual +
//    sOffset)), w = fl32(fl(P·tDual + tOffset)) and the overlap needs
//    s > 0, w > 0, s + w < 1 and d < fl(z_a + m).
//  a. The point in the box: P_k is in [lo_k, hi_k] for k != a, and
//     lo_a - m - 4u·(R + 1) <= P_a <= hi_a + m + 4u·(R + 1). So every
//     |P_k| <= R + 0.03 =: Rp.
//  b. The point near the plane: d >= t·(1 - v) (t >= m is a normal float)
//     gives t <= 1.01·(z_a + 0.011). The exact crossing P* (P*_a = K_a +
//     t'·(+-1), t' = N·(A - K) / den) has N·(P* - A) = 0, and |P_a - P*_a|
//     <= u·Rp + v·t + 1.01u·t + gamma(4)·sum_i |N_i|·|A_i - K_i| / |N_a|.
//     With |N_i| <= 1 + 4u (a unit normal): h := |N·(P - A)| =
//     |N_a|·|P_a - P*_a| <= hb + hf, hb = 2v·(max z + 0.02) (the box's
//     share) and hf = 8u·(|A|_1 + 2R + 1) (the face's).
//  c. The face coordinates: sigma(X) = X·sDual + sOffset and tau(X) =
//     X·tDual + tOffset exactly. The double before s's rounding differs
//     from sigma(P) by at most es = gamma(4)·(Rp·|sDual|_1 + |sOffset|);
//     likewise et for w; e = max(es, et). s > 0 needs that double > 0
//     (fl32 is monotone, fl32(0) = 0); s + w < 1 (exact for a monotone
//     rounding of the sum) needs the two doubles to sum below
//     (1 + 2^-149) / (1 - v) <= 1 + 1.01v. So sigma(P) > -e, tau(P) > -e,
//     sigma(P) + tau(P) < 1 + 1.01v + 2e: (sigma(P), tau(P)) lies within
//     eta = 5e + 2v, on each coordinate, of a point (s0, t0) with s0, t0 >= 0
//     and s0 + t0 <= 1 (clamp the negative one to 0, then scale the pair
//     down onto the line s0 + t0 = 1).
//  d. Back to space: P - A = a·edge1 + b·edge2 + c·N, where the vector
//     (sigma(P) - sigma(A), tau(P) - tau(A), N·(P - A)) = M·(a, b, c) and
//     M has the rows (edge1·sDual, edge2·sDual, N·sDual), (edge1·tDual,
//     edge2·tDual, N·tDual), (N·edge1, N·edge2, N·N): nearly the identity,
//     since the duals invert the edges' Gram matrix up to its float
//     roundings. With delta >= the greatest row sum of |M - I| (each entry
//     computed plus its gamma(3) bound) and delta <= 1/16, M is invertible
//     (so edge1, edge2, N span space) and |(a, b, c) - that vector| <=
//     delta / (1 - delta) times its largest entry, which is at most
//     1 + eta + 1/2 when |sigma(A)|, |tau(A)| <= 1/2, eta <= 1/16 and
//     h <= 0.6 (hb <= 0.5 for z <= Z, hf <= 0.01 is checked): within
//     rho = 2·delta. Hence |a - s0| <= eta + |sigma(A)| + rho, |b - t0| <=
//     eta + |tau(A)| + rho, |c| <= h + rho, and P_k = (A_k + s0·edge1_k +
//     t0·edge2_k) + (a - s0)·edge1_k + (b - t0)·edge2_k + c·N_k. The first
//     term lies between the least and the greatest of A_k, A_k + edge1_k
//     and A_k + edge2_k, within u·|F|_k of F_k. (|sigma(A)| is taken as its
//     computed value plus gamma(4)·(|A|·|sDual| + |sOffset|), |tau(A)|
//     likewise.) So P_k lies in F_k widened by Q_k + G_k + 1.01·hb, with
//       G_k = (eta + |sigma(A)| + rho)·|edge1_k| +
//             (eta + |tau(A)| + rho)·|edge2_k| + (hf + rho)·|N_k|.
//  e. With a, the intervals meet: 4v·(max z + 0.02) >= 1.01·hb.
//     No box edge hits a face with N = 0 (den = 0), nor one with sDual and
//     sOffset zero (s = 0), nor one with tDual and tOffset zero; G_k = 0
//     for those. A face outside the ranges of d (or not finite) is never
//     passed over.
//
// Rounding of the bounds themselves: each is a sum of non-negative terms,
// each term a few roundings from its exact value; they are enlarged by
// 2^-20 relative, which covers those roundings many times over, and the
// last sums are rounded outward to float. Forming F_k.hi + D_k and
// lo_k - S rounds by at most u·(|F|_k + D_k) and u·(R + 1), within the
// slack of Q_k and S.

namespace {

using namespace rounding_bounds;

// The float at or below x, and the float at or above x.
float FloatDown(double x) {
    float f = static_cast<float>(x);
    if (static_cast<double>(f) > x)
        f = std::nextafter(f, -std::numeric_limits<float>::infinity());
    return f;
}
float FloatUp(double x) {
    float f = static_cast<float>(x);
    if (static_cast<double>(f) < x)
        f = std::nextafter(f, std::numeric_limits<float>::infinity());
    return f;
}

// |M - I| for one entry, x·y against `identity`, with its rounding bound.
double Deviation(const TVector &x, const TVector &y, double identity) {
    return std::fabs(Dot(x, y) - identity) + Gamma(3) * Dot(Abs(x), Abs(y));
}

// The face's share G_k of case 3 (all three axes), or false when the face
// lies outside the ranges the proof covers.
bool BoxEdgeShare(const TMeshFace &face, double share[3]) {
    const TVector &a = face.origin, &e1 = face.edge1, &e2 = face.edge2, &n = face.normal;
    const TVector &sd = face.sDual, &td = face.tDual;
    const double sOffset = face.sOffset, tOffset = face.tOffset;
    if (IsZero(n) || (IsZero(sd) && sOffset == 0.0) || (IsZero(td) && tOffset == 0.0)) {
        share[0] = share[1] = share[2] = 0.0;
        return true;
    }

    // c. Rounding of the face coordinates at a point within Rp.
    const double rp = BspPreTestReach + 0.03;
    const double es = Gamma(4) * (rp * Norm1(sd) + std::fabs(sOffset));
    const double et = Gamma(4) * (rp * Norm1(td) + std::fabs(tOffset));
    const double eta = (5.0 * (es > et ? es : et) + 2.0 * V24) * Enlarged;

    // The coordinates of A itself, 0 up to roundings.
    const double sigmaA =
        (std::fabs(Dot(a, sd) + sOffset) + Gamma(4) * (Dot(Abs(a), Abs(sd)) + std::fabs(sOffset))) *
        Enlarged;
    const double tauA =
        (std::fabs(Dot(a, td) + tOffset) + Gamma(4) * (Dot(Abs(a), Abs(td)) + std::fabs(tOffset))) *
        Enlarged;

    // d. How far M is from the identity.
    const double rows[3] = {
        Deviation(e1, sd, 1.0) + Deviation(e2, sd, 0.0) + Deviation(n, sd, 0.0),
        Deviation(e1, td, 0.0) + Deviation(e2, td, 1.0) + Deviation(n, td, 0.0),
        Deviation(n, e1, 0.0) + Deviation(n, e2, 0.0) + Deviation(n, n, 1.0),
    };
    double delta = rows[0];
    for (const double r : rows)
        delta = r > delta ? r : delta;
    delta *= Enlarged;

    // b. The face's share of the distance to the plane.
    const double hf = 8.0 * U53 * (Norm1(a) + 2.0 * BspPreTestReach + 1.0) * Enlarged;

    // Every comparison is false for a value that is not a number.
    if (!(delta <= 1.0 / 16.0 && eta <= 1.0 / 16.0 && sigmaA <= 0.5 && tauA <= 0.5 && hf <= 0.01))
        return false;
    const double rho = 2.0 * delta;
    const TVector ae1 = Abs(e1), ae2 = Abs(e2), an = Abs(n);
    for (int k = 0; k < 3; ++k)
        share[k] = ((eta + sigmaA + rho) * Component(ae1, k) +
                    (eta + tauA + rho) * Component(ae2, k) + (hf + rho) * Component(an, k)) *
                   Enlarged;
    return true;
}

} // namespace

TFaceBounds FaceBounds(const TMeshFace &face) {
    TFaceBounds bounds;
    const float never = std::numeric_limits<float>::infinity();
    bounds.lo = {-never, -never, -never};
    bounds.hi = {never, never, never};

    // The corners and edges exactly as Overlaps forms them.
    const TVector a = face.origin;
    const TVector b = a + face.edge1;
    const TVector c = a + face.edge2;
    double l = 0.0;
    for (const TVector &edge : {face.edge1, face.edge2, c - b}) {
        const double length = Length(edge);
        if (length > l)
            l = length;
    }
    double share[3];
    if (!BoxEdgeShare(face, share) || !std::isfinite(l))
        return bounds;

    for (int k = 0; k < 3; ++k) {
        const double ak = Component(a, k), bk = Component(b, k), ck = Component(c, k);
        const double lo = std::fmin(ak, std::fmin(bk, ck));
        const double hi = std::fmax(ak, std::fmax(bk, ck));
        const double magnitude = std::fmax(std::fabs(lo), std::fabs(hi));
        const double q = 32.0 * U53 * (magnitude + l + 1.0);
        const double edgeRays = 4.0 * V24 * (l + 0.02);
        const double d = (q + std::fmax(edgeRays, share[k])) * Enlarged;
        if (!std::isfinite(lo) || !std::isfinite(hi) || !std::isfinite(d))
            return TFaceBounds{{-never, -never, -never}, {never, never, never}};
        bounds.lo[k] = FloatDown(lo - d);
        bounds.hi[k] = FloatUp(hi + d);
    }
    return bounds;
}

TPreTestBox PreTestBox(const TBspNode &node) {
    TPreTestBox box;
    const float never = std::numeric_limits<float>::infinity();
    box.lo = {-never, -never, -never};
    box.hi = {never, never, never};
    double lo[3], hi[3], largest = 0.0;
    for (int k = 0; k < 3; ++k) {
        lo[k] = node.min[k];
        hi[k] = lo[k] + static_cast<double>(node.size[k]);
        const double size = node.size[k];
        // Comparisons with a value that is not a number are false.
        if (!(std::fabs(lo[k]) <= BspPreTestReach && std::fabs(hi[k]) <= BspPreTestReach &&
              size >= 0.0 && size <= BspPreTestMaxSize))
            return box;
        largest = size > largest ? size : largest;
    }
    const double s =
        (BspMargin + 4.0 * V24 * (largest + 0.02) + 64.0 * U53 * (BspPreTestReach + 1.0)) *
        Enlarged;
    for (int k = 0; k < 3; ++k) {
        box.lo[k] = FloatDown(lo[k] - s);
        box.hi[k] = FloatUp(hi[k] + s);
    }
    return box;
}
