#pragma once
// The steps of the BSP tree's search, each written once for any number of
// rays at a time (N = 1 or 4): the rays' set-up, the box test plane by
// plane (a box's six planes, a child's planes from its parent's, the
// nearest valid crossing), the widened box of the early exit, and the face
// test. The rule's box and face tests (bsp_rule.cpp) are their one-ray
// forms; the search (bsp_search_core.h) goes down the tree with them.
//
// Internal to those sources, with internal linkage like the lanes
// (bsp_lanes.h), for the same reason: each source builds its own copy for
// its own instruction set.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "renderer/geometry/bsp_lanes.h"
#include "renderer/geometry/bsp_tree.h"
#include "renderer/geometry/mesh_face.h"
#include "renderer/geometry/ray.h"

namespace {

// --- The rays ----------------------------------------------------------------

template <int N> struct TRays {
    using L = TLanes<N>;
    typename L::D o[3], d[3];      // origins and directions, axis by axis
    typename L::Pair o2[3], d2[3]; // the same for both planes of an axis
    // Lanes (2N bits: the lower plane's, then the upper's) of the rays
    // whose direction on the axis lies outside ±margin: the axis's planes
    // count for them.
    uint32_t active[3];
};

template <int N> ZYM_LANES_INLINE TRays<N> MakeRays(const TRay *rays) {
    TRays<N> r;
    for (int a = 0; a < 3; ++a)
        r.active[a] = 0;
    for (int l = 0; l < N; ++l) {
        const TRay &ray = rays[l];
        const double o[3] = {ray.origin.x, ray.origin.y, ray.origin.z};
        const double d[3] = {ray.direction.x, ray.direction.y, ray.direction.z};
        for (int a = 0; a < 3; ++a) {
            SetLane(r.o[a], l, o[a]);
            SetLane(r.d[a], l, d[a]);
            // Planes the ray runs nearly parallel to are skipped.
            r.active[a] |= static_cast<uint32_t>(d[a] > BspMargin || d[a] < -BspMargin) << l;
        }
    }
    for (int a = 0; a < 3; ++a) {
        r.o2[a] = PairOf(r.o[a]);
        r.d2[a] = PairOf(r.d[a]);
        r.active[a] |= r.active[a] << N;
    }
    return r;
}

// --- The box test, plane by plane --------------------------------------------

// Where the box test's conditions of each axis are kept: one ray's fit one
// word, a byte per axis; four rays' take a word per axis.
template <int N> struct TCrossBits;
template <> struct TCrossBits<1> {
    static constexpr int Words = 1;
    static constexpr int Word(int) { return 0; }
    static constexpr int Shift(int k) { return 8 * k; }
};
template <> struct TCrossBits<4> {
    static constexpr int Words = 3;
    static constexpr int Word(int k) { return k; }
    static constexpr int Shift(int) { return 0; }
};

// What the search knows of a box the rays hit, plane by plane (plane p =
// 2·axis + side, side 0 the lower): the distance at which each ray crosses
// it, and which of the box test's conditions its crossing holds. A child's
// box is its parent's but on the split axis, so most of this carries over
// from the parent: a crossing's point never moves, only the range it is
// checked against shrinks, and only on that one axis.
template <int N> struct TCrossings {
    // Axis a: the crossing distances of its lower and upper plane, rounded
    // to float like every box distance.
    typename TLanes<N>::PairF t[3];
    // Axis k's conditions (TCrossBits: from bit Shift(k) of word Word(k)):
    // bit N·p + l there when ray l's crossing of plane p lies within the
    // box on axis k; on p's own axis, when that axis counts for the ray and
    // the distance is >= 0.
    uint32_t in[TCrossBits<N>::Words];
};

// The bits of the two planes of axis a among an axis's conditions.
template <int N> constexpr uint32_t PairBits(int a) {
    return ((1u << (2 * N)) - 1u) << (2 * N * a);
}
// All six planes' bits among an axis's conditions.
template <int N> constexpr uint32_t PlaneBits() {
    return (1u << (6 * N)) - 1u;
}

// A box's range on one axis, in every lane: lo = min, hi = min + size.
template <int N> struct TRange { typename TLanes<N>::Pair lo, hi; };
template <int N> ZYM_LANES_INLINE TRange<N> RangeOf(const TBspNode &node, int k) {
    using Pair = typename TLanes<N>::Pair;
    const double lo = node.min[k];
    return {Broadcast<Pair>(lo), Broadcast<Pair>(lo + static_cast<double>(node.size[k]))};
}

// Rays crossing the two planes of axis A, lower and upper (`planes`), in
// the box whose range on every axis k is range[k]: their distances
// into c.t[A], and the conditions they hold, as 2N bits each: on A itself
// (`own`), and on the other two axes, first the lower-numbered (`across1`,
// `across2`).
template <int N, int A>
ZYM_LANES_INLINE void CrossAxis(const TRays<N> &r, const typename TLanes<N>::Pair &planes,
                                const TRange<N> *range, TCrossings<N> &c, uint32_t &own,
                                uint32_t &across1, uint32_t &across2) {
    using Pair = typename TLanes<N>::Pair;
    constexpr int K1 = A == 0 ? 1 : 0, K2 = A == 2 ? 1 : 2; // the other two axes
    const Pair td = RoundedInto((planes - r.o2[A]) / r.d2[A], c.t[A]);
    // The crossing points, o + t·d per component, within the box face.
    const Pair e1 = r.o2[K1] + td * r.d2[K1];
    const Pair e2 = r.o2[K2] + td * r.d2[K2];
    own = Bits(td >= Broadcast<Pair>(0.0)) & r.active[A];
    across1 = Bits(Within(range[K1].lo, e1, range[K1].hi));
    across2 = Bits(Within(range[K2].lo, e2, range[K2].hi));
}

// All six planes of the node's box, as for the root.
template <int N>
ZYM_LANES_INLINE void CrossAll(const TBspNode &node, const TRays<N> &r, TCrossings<N> &c) {
    double lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
        lo[a] = node.min[a];
        hi[a] = lo[a] + static_cast<double>(node.size[a]);
    }
    const TRange<N> range[3] = {RangeOf<N>(node, 0), RangeOf<N>(node, 1), RangeOf<N>(node, 2)};
    using B = TCrossBits<N>;
    typename TLanes<N>::Pair planes;
    uint32_t own, across1, across2;
    for (int w = 0; w < B::Words; ++w)
        c.in[w] = 0;
    // Axis a's planes' conditions on axis k.
    const auto put = [&](int k, int a, uint32_t bits) __attribute__((always_inline)) {
        c.in[B::Word(k)] |= bits << (B::Shift(k) + 2 * N * a);
    };
    MakePair(lo[0], hi[0], planes);
    CrossAxis<N, 0>(r, planes, range, c, own, across1, across2);
    put(0, 0, own);
    put(1, 0, across1);
    put(2, 0, across2);
    MakePair(lo[1], hi[1], planes);
    CrossAxis<N, 1>(r, planes, range, c, own, across1, across2);
    put(0, 1, across1);
    put(1, 1, own);
    put(2, 1, across2);
    MakePair(lo[2], hi[2], planes);
    CrossAxis<N, 2>(r, planes, range, c, own, across1, across2);
    put(0, 2, across1);
    put(1, 2, across2);
    put(2, 2, own);
}

// ValidCrossings of the condition words `in`.
template <int N> ZYM_LANES_INLINE uint32_t ValidWords(const uint32_t *in) {
    using B = TCrossBits<N>;
    uint32_t valid = PlaneBits<N>();
    for (int k = 0; k < 3; ++k)
        valid &= in[B::Word(k)] >> B::Shift(k);
    return valid;
}

// The two children's crossings from their parent's, for a split across
// axis S. Each child's planes on S are crossed anew (the left child's lower
// plane is its parent's, crossed again at the same distance); on the other
// two axes only the checks on S change, of the crossing points that stay
// where they were. Also gives each child's valid crossings (ValidCrossings),
// from the words as they are made rather than read back.
template <int N, int S>
ZYM_LANES_INLINE void SplitOn(const TBspNode &node, const TBspSplit &split, const TRays<N> &r,
                              const TCrossings<N> &parent, TCrossings<N> &cL, TCrossings<N> &cR,
                              uint32_t &validL, uint32_t &validR) {
    using Pair = typename TLanes<N>::Pair;
    using B = TCrossBits<N>;
    constexpr int K1 = S == 0 ? 1 : 0, K2 = S == 2 ? 1 : 2;
    // The parent's crossings read once, before either child is written: the
    // search keeps them beside the children's, and the compilers would
    // otherwise read them again after every write.
    const auto t1 = parent.t[K1], t2 = parent.t[K2];
    uint32_t in[B::Words];
    for (int w = 0; w < B::Words; ++w)
        in[w] = parent.in[w];
    // The ranges on K1 and K2, the children's as the parent's.
    TRange<N> range[3];
    range[K1] = RangeOf<N>(node, K1);
    range[K2] = RangeOf<N>(node, K2);
    // The old planes' crossing points on S, by pairs (the planes of K1, of K2).
    const Pair c1 = r.o2[S] + ToDouble(t1) * r.d2[S];
    const Pair c2 = r.o2[S] + ToDouble(t2) * r.d2[S];
    const auto child = [&](const double *planes, TCrossings<N> &c, uint32_t &valid)
        __attribute__((always_inline)) {
        Pair pair;
        LoadPair(planes, pair);
        uint32_t own, across1, across2;
        CrossAxis<N, S>(r, pair, range, c, own, across1, across2);
        c.t[K1] = t1;
        c.t[K2] = t2;
        const Pair sLo = Broadcast<Pair>(planes[0]), sHi = Broadcast<Pair>(planes[1]);
        const uint32_t along1 = Bits(Within(sLo, c1, sHi));
        const uint32_t along2 = Bits(Within(sLo, c2, sHi));
        // Axis S's conditions are new for every plane; on K1 and K2 only
        // the new planes' are.
        uint32_t words[B::Words];
        for (int w = 0; w < B::Words; ++w)
            words[w] = in[w];
        words[B::Word(S)] &= ~(PlaneBits<N>() << B::Shift(S));
        words[B::Word(S)] |= (own << (2 * N * S) | along1 << (2 * N * K1) | along2 << (2 * N * K2))
                             << B::Shift(S);
        words[B::Word(K1)] = (words[B::Word(K1)] & ~(PairBits<N>(S) << B::Shift(K1))) |
                             across1 << (B::Shift(K1) + 2 * N * S);
        words[B::Word(K2)] = (words[B::Word(K2)] & ~(PairBits<N>(S) << B::Shift(K2))) |
                             across2 << (B::Shift(K2) + 2 * N * S);
        for (int w = 0; w < B::Words; ++w)
            c.in[w] = words[w];
        valid = ValidWords<N>(words);
    };
    child(split.left, cL, validL);
    child(split.right, cR, validR);
}

template <int N>
ZYM_LANES_INLINE void SplitCrossings(int s, const TBspNode &node, const TBspSplit &split,
                                     const TRays<N> &r, const TCrossings<N> &parent,
                                     TCrossings<N> &cL, TCrossings<N> &cR, uint32_t &validL,
                                     uint32_t &validR) {
    switch (s) {
    case 0:
        SplitOn<N, 0>(node, split, r, parent, cL, cR, validL, validR);
        break;
    case 1:
        SplitOn<N, 1>(node, split, r, parent, cL, cR, validL, validR);
        break;
    default:
        SplitOn<N, 2>(node, split, r, parent, cL, cR, validL, validR);
        break;
    }
}

// Bit N·p + l: ray l's crossing of plane p passes every condition.
template <int N> ZYM_LANES_INLINE uint32_t ValidCrossings(const TCrossings<N> &c) {
    return ValidWords<N>(c.in);
}
// The rays with a valid crossing: the rays that hit the box.
template <int N> ZYM_LANES_INLINE uint32_t HitLanes(uint32_t valid) {
    if constexpr (N == 1) {
        return valid != 0;
    } else {
        uint32_t lanes = 0;
        for (int p = 0; p < 6; ++p)
            lanes |= valid >> (N * p);
        return lanes & ((1u << N) - 1u);
    }
}

// The box distance of each ray from its valid crossings: their smallest
// distance (infinity for a ray without one). The rule takes them in order
// (axis by axis, the lower plane first) and replaces only on a strictly
// nearer one; the smallest is the same float either way (a valid distance
// is >= 0, never NaN; 0 and -0 compare alike in every use of the distance).
template <int N>
ZYM_LANES_INLINE typename TLanes<N>::F NearestValid(const TCrossings<N> &c, uint32_t valid) {
    using L = TLanes<N>;
    using F = typename L::F;
    F best = F{} + std::numeric_limits<float>::infinity();
    for (int p = 0; p < 6; ++p) {
        const F t = Side(c.t[p / 2], p % 2);
        const F nearer = t < best ? t : best;
        best = L::Mask(valid >> (N * p)) ? nearer : best;
    }
    return best;
}

// --- The widened box ---------------------------------------------------------

// The lanes whose point (x, y, z) lies in the widened box, bounds included.
template <class V>
ZYM_LANES_INLINE uint32_t InWidenedBox(const TWidenedBox &box, const V &x, const V &y, const V &z) {
    return Bits(And(And(Within(Broadcast<V>(box.lo[0]), x, Broadcast<V>(box.hi[0])),
                        Within(Broadcast<V>(box.lo[1]), y, Broadcast<V>(box.hi[1]))),
                    Within(Broadcast<V>(box.lo[2]), z, Broadcast<V>(box.hi[2]))));
}

// The rays whose hit at distance t lies in the node's box widened by one
// more margin: the early exit's test.
template <int N>
ZYM_LANES_INLINE uint32_t HitInside(const TBspNode &node, const TRays<N> &r,
                                    typename TLanes<N>::F t) {
    using D = typename TLanes<N>::D;
    const D td = ToDouble(t);
    return InWidenedBox<D>(WidenedBox(node.min, node.size), r.o[0] + td * r.d[0],
                           r.o[1] + td * r.d[1], r.o[2] + td * r.d[2]);
}

// --- The boxes of a large leaf's index -----------------------------------------

// What the box test of a large leaf's index (bsp_leaf_index.h) takes of the
// rays: the inverse directions, and the origins moved by the ray's own
// widening W toward the near and the far plane of every axis (the proof in
// bsp_leaf_index.cpp gives W and why it suffices).
template <int N> struct TLeafRays {
    using D = typename TLanes<N>::D;
    using DMask = decltype(D{} < D{});
    D inverse[3];      // 1 / direction
    D nearO[3];        // origin + W·sign(direction): minus the near plane's widening
    D farO[3];         // origin - W·sign(direction)
    DMask negative[3]; // direction < 0: the near plane is the upper one
    // Every ray fits the proof: coordinates finite, 2^-60 <= |direction|
    // <= 2 on every axis. Otherwise the leaf's faces are all tested.
    bool usable = false;
};

// Smallest and largest direction component the index's proof takes.
constexpr double LeafRayLeast = 8.673617379884035e-19; // 2^-60
constexpr double LeafRayMost = 2.0;
// The widening W of a ray: this times (|origin|_inf + the index's reach).
constexpr double LeafRayWidening = 1.0 / 262144.0; // 2^-18

template <int N>
ZYM_LANES_INLINE TLeafRays<N> MakeLeafRays(const TRays<N> &r, const TRay *rays, double reach) {
    using D = typename TLanes<N>::D;
    TLeafRays<N> q;
    bool usable = true;
    D widening{};
    for (int l = 0; l < N; ++l) {
        const TRay &ray = rays[l];
        const double o[3] = {ray.origin.x, ray.origin.y, ray.origin.z};
        const double d[3] = {ray.direction.x, ray.direction.y, ray.direction.z};
        double far = 0.0;
        for (int a = 0; a < 3; ++a) {
            // Every comparison is false for a value that is not a number.
            usable &= std::fabs(o[a]) <= std::numeric_limits<double>::max() &&
                      std::fabs(d[a]) >= LeafRayLeast && std::fabs(d[a]) <= LeafRayMost;
            far = std::fabs(o[a]) > far ? std::fabs(o[a]) : far;
        }
        SetLane(widening, l, LeafRayWidening * (far + reach));
    }
    q.usable = usable;
    if (!usable)
        return q;
    for (int a = 0; a < 3; ++a) {
        q.negative[a] = r.d[a] < Broadcast<D>(0.0);
        q.inverse[a] = Broadcast<D>(1.0) / r.d[a];
        const D signedW = q.negative[a] ? -widening : widening;
        q.nearO[a] = r.o[a] + signedW;
        q.farO[a] = r.o[a] - signedW;
    }
    return q;
}

// The rays that pass through the box (widened by their W) at a distance
// within 0 .. `best`, with their entry distances into `entry`.
template <int N>
ZYM_LANES_INLINE uint32_t EnterLeafBox(const TLeafBox &box, const TLeafRays<N> &q,
                                       const typename TLanes<N>::D &best,
                                       typename TLanes<N>::D &entry) {
    using D = typename TLanes<N>::D;
    D near{}, far{};
    for (int a = 0; a < 3; ++a) {
        const D lo = Broadcast<D>(box.lo[a]), hi = Broadcast<D>(box.hi[a]);
        const D x = ((q.negative[a] ? hi : lo) - q.nearO[a]) * q.inverse[a];
        const D y = ((q.negative[a] ? lo : hi) - q.farO[a]) * q.inverse[a];
        if (a == 0) {
            near = x;
            far = y;
        } else {
            near = x > near ? x : near;
            far = y < far ? y : far;
        }
    }
    entry = near;
    return Bits(And(And(near <= far, far >= Broadcast<D>(0.0)), near <= best));
}

// --- The face test -----------------------------------------------------------

// What the face test reads of the faces of the lanes, each value formed
// where the test reads it (a record of them all, made first, would not fit
// the registers beside the rays'): one face for every lane, or faces f
// (lane 0) and g (lane 1).
ZYM_LANES_INLINE double Axis(const TVector &v, int k) {
    return k == 0 ? v.x : k == 1 ? v.y : v.z;
}
struct TOneFace {
    const TMeshFace &f;
    double Normal(int k) const { return Axis(f.normal, k); }
    double Origin(int k) const { return Axis(f.origin, k); }
    double SDual(int k) const { return Axis(f.sDual, k); }
    double TDual(int k) const { return Axis(f.tDual, k); }
    double SOffset() const { return f.sOffset; }
    double TOffset() const { return f.tOffset; }
};
struct TTwoFaces {
    const TMeshFace &f, &g;
    TD2 Normal(int k) const { return TD2{Axis(f.normal, k), Axis(g.normal, k)}; }
    TD2 Origin(int k) const { return TD2{Axis(f.origin, k), Axis(g.origin, k)}; }
    TD2 SDual(int k) const { return TD2{Axis(f.sDual, k), Axis(g.sDual, k)}; }
    TD2 TDual(int k) const { return TD2{Axis(f.tDual, k), Axis(g.tDual, k)}; }
    TD2 SOffset() const { return TD2{f.sOffset, g.sOffset}; }
    TD2 TOffset() const { return TD2{f.tOffset, g.tOffset}; }
};

// What the face test found, lane by lane: the distance (meaningful for a
// hit only) and the lanes that hit.
template <class F> struct TFaceHits {
    F distance;
    uint32_t hits;
};

// The face test's distance in double, unrounded, and its hit lanes.
template <class RV, class M> struct TFaceTest {
    RV t;
    M hit;
};

// The face test of the rule, lane by lane. The ray must meet the face's plane
// at a cosine of at least the margin and a distance of at least the margin,
// and strictly inside its edges. Every step is taken and the conditions
// are combined at the end: they fail and pass without a pattern, and a
// wrong guess at each costs more than the steps. A ray along the face's
// plane divides by (nearly) zero; its quotients are never used. A hit's
// distance is always finite: at an infinite distance the hit point, and
// with it the face coordinates, would not be finite.
template <class TFaces, class RV>
ZYM_LANES_INLINE auto FaceTest(const TFaces &f, const RV *o, const RV *d) {
    const RV den = f.Normal(0) * d[0] + f.Normal(1) * d[1] + f.Normal(2) * d[2];
    const RV t = (f.Normal(0) * (f.Origin(0) - o[0]) + f.Normal(1) * (f.Origin(1) - o[1]) +
                  f.Normal(2) * (f.Origin(2) - o[2])) /
                 den;
    // The hit distance is single precision; the hit point is taken there too.
    const RV td = Rounded(t);
    const RV px = o[0] + td * d[0], py = o[1] + td * d[1], pz = o[2] + td * d[2];
    // Face coordinates along edge1 and edge2, rounded to float.
    const RV s = Rounded(px * f.SDual(0) + py * f.SDual(1) + pz * f.SDual(2) + f.SOffset());
    const RV u = Rounded(px * f.TDual(0) + py * f.TDual(1) + pz * f.TDual(2) + f.TOffset());
    const RV margin = Broadcast<RV>(BspMargin), zero = Broadcast<RV>(0.0);
    // A cosine of NaN fails here, as its distance fails the next test.
    const auto facing = Or(den <= -margin, den >= margin);
    const auto hit =
        And(And(And(facing, t >= margin), And(s > zero, u > zero)), s + u < Broadcast<RV>(1.0));
    return TFaceTest<RV, decltype(hit)>{t, hit};
}

// The face test's distance and hit lanes.
template <class TFaces, class RV>
ZYM_LANES_INLINE auto FaceDistance(const TFaces &f, const RV *o, const RV *d) {
    const auto test = FaceTest(f, o, d);
    const auto distance = ToFloat(test.t);
    return TFaceHits<decltype(distance)>{distance, Bits(test.hit)};
}

// The face test's distances, a miss infinitely far: the miss chosen before
// the rounding to float, which keeps a hit's float and the miss's infinity
// alike, and the choice stays in the comparison's own lanes (a miss's lanes
// made from the hit bits again would wait for them).
template <class TFaces, class RV>
ZYM_LANES_INLINE auto FaceDistanceOrMiss(const TFaces &f, const RV *o, const RV *d) {
    const auto test = FaceTest(f, o, d);
    const RV miss = Broadcast<RV>(std::numeric_limits<double>::infinity());
    return ToFloat(test.hit ? test.t : miss);
}

} // namespace
