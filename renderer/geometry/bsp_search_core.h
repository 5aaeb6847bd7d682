#pragma once
// The search of the BSP tree, written once for any number of rays at a
// time: N = 1 for the one-ray search (bsp_search.cpp, which also gives the
// rule's box and face tests their arithmetic) and N = 4 for the samples of
// one pixel (bsp_packet.cpp). Each lane is one ray held to the rule on its
// own: the same operations on its own values, its own choices of child,
// near side and early exit, bit for bit what the recursive rule gives it. A
// subtree's result for a ray depends on the subtree and the ray alone, so a
// lane may be carried through a child it does not need (its result there is
// dropped), and the lanes that need a child late (a far child after a near
// one) go down it afterwards.
//
// Internal to the sources above. Everything here has internal linkage (the
// unnamed namespace): each source that includes it gets its own copy, built
// for that source's instruction set. The four-ray search is built for AVX2
// and the rest for the base set; with shared inline definitions the linker
// could keep an AVX2 copy for every caller.
//
// The lanes are the compilers' vector types (GCC and clang), whose lane
// arithmetic is the same IEEE double and float arithmetic as the scalar
// form. Only a few operations name an instruction set: the comparison bits
// and the float conversions, taken from SSE2 and AVX2 where the source is
// built for them and written for any processor otherwise.
// ZYM_GENERIC_LANES forces those portable forms (a test builds them so);
// ZYM_AVX2_LANES, set by the four-ray search inside its AVX2 section, lets
// four lanes use AVX2.

#include <cstdint>
#include <cstring>
#include <limits>

#include "renderer/geometry/bsp_tree.h"
#include "renderer/geometry/mesh_face.h"
#include "renderer/geometry/ray.h"

#if defined(__SSE2__) && !defined(ZYM_GENERIC_LANES)
#define ZYM_SSE2_LANES 1
#include <emmintrin.h>
#endif
#if defined(ZYM_AVX2_LANES) && defined(ZYM_GENERIC_LANES)
#error "ZYM_AVX2_LANES and ZYM_GENERIC_LANES exclude each other"
#endif
#if defined(ZYM_AVX2_LANES)
#include <immintrin.h>
#endif

// Vector arguments and results never leave these sources; GCC notes that
// functions built for other instruction sets would pass them differently.
// Not restored at the end: the templates are made where the source that
// includes this ends.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

#define ZYM_LANES_INLINE __attribute__((always_inline)) inline

// --- Lanes -------------------------------------------------------------------

typedef double TD2 __attribute__((vector_size(16)));
typedef float TF2 __attribute__((vector_size(8)));
typedef int64_t TM2 __attribute__((vector_size(16))); // comparison of two doubles
typedef double TD4 __attribute__((vector_size(32)));
typedef float TF4 __attribute__((vector_size(16)));
typedef int64_t TM4 __attribute__((vector_size(32))); // comparison of four doubles
typedef int32_t TI4 __attribute__((vector_size(16))); // four ints; comparison of four floats

// Two vectors side by side, for the two planes of an axis when the rays
// already fill a vector: the lower plane's lanes, then the upper's.
template <class V> struct TTwo { V lo, hi; };
template <class V> ZYM_LANES_INLINE TTwo<V> operator+(const TTwo<V> &a, const TTwo<V> &b) {
    return {a.lo + b.lo, a.hi + b.hi};
}
template <class V> ZYM_LANES_INLINE TTwo<V> operator-(const TTwo<V> &a, const TTwo<V> &b) {
    return {a.lo - b.lo, a.hi - b.hi};
}
template <class V> ZYM_LANES_INLINE TTwo<V> operator*(const TTwo<V> &a, const TTwo<V> &b) {
    return {a.lo * b.lo, a.hi * b.hi};
}
template <class V> ZYM_LANES_INLINE TTwo<V> operator/(const TTwo<V> &a, const TTwo<V> &b) {
    return {a.lo / b.lo, a.hi / b.hi};
}
template <class V> ZYM_LANES_INLINE auto operator<=(const TTwo<V> &a, const TTwo<V> &b) {
    return TTwo<decltype(a.lo <= b.lo)>{a.lo <= b.lo, a.hi <= b.hi};
}
template <class V> ZYM_LANES_INLINE auto operator>=(const TTwo<V> &a, const TTwo<V> &b) {
    return TTwo<decltype(a.lo >= b.lo)>{a.lo >= b.lo, a.hi >= b.hi};
}

// Every lane v.
template <class V> ZYM_LANES_INLINE V Broadcast(double v);
template <> ZYM_LANES_INLINE double Broadcast<double>(double v) {
    return v;
}
template <> ZYM_LANES_INLINE TD2 Broadcast<TD2>(double v) {
    return TD2{v, v};
}
template <> ZYM_LANES_INLINE TD4 Broadcast<TD4>(double v) {
    return TD4{v, v, v, v};
}
template <> ZYM_LANES_INLINE TTwo<TD4> Broadcast<TTwo<TD4>>(double v) {
    return {Broadcast<TD4>(v), Broadcast<TD4>(v)};
}

// Lane by lane rounded to float, and back (exact).
ZYM_LANES_INLINE float ToFloat(double v) {
    return static_cast<float>(v);
}
ZYM_LANES_INLINE double ToDouble(float v) {
    return static_cast<double>(v);
}
ZYM_LANES_INLINE TF2 ToFloat(TD2 v) {
    return __builtin_convertvector(v, TF2);
}
ZYM_LANES_INLINE TD2 ToDouble(TF2 v) {
    return __builtin_convertvector(v, TD2);
}
#if defined(ZYM_AVX2_LANES)
ZYM_LANES_INLINE TF4 ToFloat(TD4 v) {
    return reinterpret_cast<TF4>(_mm256_cvtpd_ps(reinterpret_cast<__m256d>(v)));
}
ZYM_LANES_INLINE TD4 ToDouble(TF4 v) {
    return reinterpret_cast<TD4>(_mm256_cvtps_pd(reinterpret_cast<__m128>(v)));
}
#else
ZYM_LANES_INLINE TF4 ToFloat(TD4 v) {
    return __builtin_convertvector(v, TF4);
}
ZYM_LANES_INLINE TD4 ToDouble(TF4 v) {
    return __builtin_convertvector(v, TD4);
}
#endif
template <class V> ZYM_LANES_INLINE auto ToFloat(const TTwo<V> &v) {
    return TTwo<decltype(ToFloat(v.lo))>{ToFloat(v.lo), ToFloat(v.hi)};
}
template <class V> ZYM_LANES_INLINE auto ToDouble(const TTwo<V> &v) {
    return TTwo<decltype(ToDouble(v.lo))>{ToDouble(v.lo), ToDouble(v.hi)};
}

// The lanes whose comparison holds, as bits from lane 0 up.
ZYM_LANES_INLINE uint32_t Bits(bool c) {
    return static_cast<uint32_t>(c);
}
ZYM_LANES_INLINE uint32_t Bits(int c) {
    return static_cast<uint32_t>(c != 0);
}
#if defined(ZYM_SSE2_LANES)
ZYM_LANES_INLINE uint32_t Bits(TM2 c) {
    return static_cast<uint32_t>(_mm_movemask_pd(reinterpret_cast<__m128d>(c)));
}
ZYM_LANES_INLINE uint32_t Bits(TI4 c) {
    return static_cast<uint32_t>(_mm_movemask_ps(reinterpret_cast<__m128>(c)));
}
#else
ZYM_LANES_INLINE uint32_t Bits(TM2 c) {
    return static_cast<uint32_t>(c[0] < 0) | static_cast<uint32_t>(c[1] < 0) << 1;
}
ZYM_LANES_INLINE uint32_t Bits(TI4 c) {
    uint32_t bits = 0;
    for (int l = 0; l < 4; ++l)
        bits |= static_cast<uint32_t>(c[l] < 0) << l;
    return bits;
}
#endif
#if defined(ZYM_AVX2_LANES)
ZYM_LANES_INLINE uint32_t Bits(TM4 c) {
    return static_cast<uint32_t>(_mm256_movemask_pd(reinterpret_cast<__m256d>(c)));
}
#else
ZYM_LANES_INLINE uint32_t Bits(TM4 c) {
    uint32_t bits = 0;
    for (int l = 0; l < 4; ++l)
        bits |= static_cast<uint32_t>(c[l] < 0) << l;
    return bits;
}
#endif
// Two vectors' bits: the lower's, then the upper's.
template <class M> ZYM_LANES_INLINE uint32_t Bits(const TTwo<M> &c) {
    constexpr int Lanes = sizeof(M) / 8;
    return Bits(c.lo) | Bits(c.hi) << Lanes;
}

// Both conditions, or either, lane by lane. On two doubles the compilers'
// own & and | of comparisons become a choice per lane, which SSE2 makes
// lane by lane through ordinary registers: the instructions are named.
template <class M> ZYM_LANES_INLINE M And(const M &a, const M &b) {
    return a & b;
}
template <class M> ZYM_LANES_INLINE M Or(const M &a, const M &b) {
    return a | b;
}
// One lane: both conditions are evaluated anyway, and a branch on each
// would be guessed as often wrong as right.
ZYM_LANES_INLINE bool And(bool a, bool b) {
    return static_cast<bool>(static_cast<unsigned>(a) & static_cast<unsigned>(b));
}
ZYM_LANES_INLINE bool Or(bool a, bool b) {
    return static_cast<bool>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
#if defined(ZYM_SSE2_LANES)
ZYM_LANES_INLINE TM2 And(TM2 a, TM2 b) {
    return reinterpret_cast<TM2>(
        _mm_and_pd(reinterpret_cast<__m128d>(a), reinterpret_cast<__m128d>(b)));
}
ZYM_LANES_INLINE TM2 Or(TM2 a, TM2 b) {
    return reinterpret_cast<TM2>(
        _mm_or_pd(reinterpret_cast<__m128d>(a), reinterpret_cast<__m128d>(b)));
}
#endif
template <class M> ZYM_LANES_INLINE TTwo<M> And(const TTwo<M> &a, const TTwo<M> &b) {
    return {And(a.lo, b.lo), And(a.hi, b.hi)};
}
// Whether lo <= x <= hi, lane by lane.
template <class V> ZYM_LANES_INLINE auto Within(const V &lo, const V &x, const V &hi) {
    return And(lo <= x, x <= hi);
}

// Lane bits as a mask over float or int lanes, for a choice lane by lane.
ZYM_LANES_INLINE TI4 LaneMask4(uint32_t bits) {
    alignas(16) static const int32_t masks[16][4] = {
        {0, 0, 0, 0},   {-1, 0, 0, 0},   {0, -1, 0, 0},   {-1, -1, 0, 0},
        {0, 0, -1, 0},  {-1, 0, -1, 0},  {0, -1, -1, 0},  {-1, -1, -1, 0},
        {0, 0, 0, -1},  {-1, 0, 0, -1},  {0, -1, 0, -1},  {-1, -1, 0, -1},
        {0, 0, -1, -1}, {-1, 0, -1, -1}, {0, -1, -1, -1}, {-1, -1, -1, -1}};
    TI4 m;
    std::memcpy(&m, masks[bits & 15u], sizeof m);
    return m;
}

// What one search of N rays at a time works in.
template <int N> struct TLanes;
template <> struct TLanes<1> {
    using D = double;   // one double per ray
    using F = float;    // one float per ray
    using I = int32_t;  // one int per ray
    using FMask = bool; // a choice per ray, over F and I
    using Pair = TD2;   // the two planes of an axis, for each ray (lower, upper)
    using PairF = TF2;  // the same in float
    using FaceV = TD2;  // the face test: two faces side by side for the ray
    static constexpr int FacesPerTest = 2;
    static FMask Mask(uint32_t bits) { return (bits & 1u) != 0; }
};
template <> struct TLanes<4> {
    using D = TD4;
    using F = TF4;
    using I = TI4;
    using FMask = TI4;
    using Pair = TTwo<TD4>;
    using PairF = TTwo<TF4>;
    using FaceV = double; // the face test: one face for the four rays
    static constexpr int FacesPerTest = 1;
    static FMask Mask(uint32_t bits) { return LaneMask4(bits); }
};

// Lane l of v.
ZYM_LANES_INLINE float Lane(float v, int) {
    return v;
}
ZYM_LANES_INLINE int32_t Lane(int32_t v, int) {
    return v;
}
ZYM_LANES_INLINE float Lane(TF4 v, int l) {
    return v[l];
}
ZYM_LANES_INLINE int32_t Lane(TI4 v, int l) {
    return v[l];
}
ZYM_LANES_INLINE void SetLane(double &v, int, double x) {
    v = x;
}
ZYM_LANES_INLINE void SetLane(TD4 &v, int l, double x) {
    v[l] = x;
}

// The two planes (lower, upper) for every ray.
ZYM_LANES_INLINE void MakePair(double lo, double hi, TD2 &pair) {
    pair = TD2{lo, hi};
}
ZYM_LANES_INLINE void MakePair(double lo, double hi, TTwo<TD4> &pair) {
    pair = {Broadcast<TD4>(lo), Broadcast<TD4>(hi)};
}
// A ray value for both planes.
ZYM_LANES_INLINE TD2 PairOf(double v) {
    return TD2{v, v};
}
ZYM_LANES_INLINE TTwo<TD4> PairOf(TD4 v) {
    return {v, v};
}
// The distances of one plane (side 0 the lower) from those of both.
ZYM_LANES_INLINE float Side(TF2 t, int side) {
    return t[side];
}
ZYM_LANES_INLINE TF4 Side(const TTwo<TF4> &t, int side) {
    return side ? t.hi : t.lo;
}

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

// Rays crossing the two planes of axis A, lower and upper (`planes`), in
// the box whose range on every axis k is [lo[k], hi[k]]: their distances
// into c.t[A], and the conditions they hold, as 2N bits each: on A itself
// (`own`), and on the other two axes, first the lower-numbered (`across1`,
// `across2`).
template <int N, int A>
ZYM_LANES_INLINE void CrossAxis(const TRays<N> &r, const typename TLanes<N>::Pair &planes,
                                const double *lo, const double *hi, TCrossings<N> &c, uint32_t &own,
                                uint32_t &across1, uint32_t &across2) {
    using Pair = typename TLanes<N>::Pair;
    constexpr int K1 = A == 0 ? 1 : 0, K2 = A == 2 ? 1 : 2; // the other two axes
    const auto tf = ToFloat((planes - r.o2[A]) / r.d2[A]);
    c.t[A] = tf;
    const Pair td = ToDouble(tf);
    // The crossing points, o + t·d per component, within the box face.
    const Pair e1 = r.o2[K1] + td * r.d2[K1];
    const Pair e2 = r.o2[K2] + td * r.d2[K2];
    own = Bits(td >= Broadcast<Pair>(0.0)) & r.active[A];
    across1 = Bits(Within(Broadcast<Pair>(lo[K1]), e1, Broadcast<Pair>(hi[K1])));
    across2 = Bits(Within(Broadcast<Pair>(lo[K2]), e2, Broadcast<Pair>(hi[K2])));
}

// All six planes of the node's box, as for the root.
template <int N>
ZYM_LANES_INLINE void CrossAll(const TBspNode &node, const TRays<N> &r, TCrossings<N> &c) {
    double lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
        lo[a] = node.min[a];
        hi[a] = lo[a] + static_cast<double>(node.size[a]);
    }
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
    CrossAxis<N, 0>(r, planes, lo, hi, c, own, across1, across2);
    put(0, 0, own);
    put(1, 0, across1);
    put(2, 0, across2);
    MakePair(lo[1], hi[1], planes);
    CrossAxis<N, 1>(r, planes, lo, hi, c, own, across1, across2);
    put(0, 1, across1);
    put(1, 1, own);
    put(2, 1, across2);
    MakePair(lo[2], hi[2], planes);
    CrossAxis<N, 2>(r, planes, lo, hi, c, own, across1, across2);
    put(0, 2, across1);
    put(1, 2, across2);
    put(2, 2, own);
}

// The two children's crossings from their parent's, for a split across
// axis S. Each child's planes on S are crossed anew (the left child's lower
// plane is its parent's, crossed again at the same distance); on the other
// two axes only the checks on S change, of the crossing points that stay
// where they were.
template <int N, int S>
ZYM_LANES_INLINE void SplitOn(const TBspNode &node, const TBspSplit &split, const TRays<N> &r,
                              const TCrossings<N> &parent, TCrossings<N> &cL, TCrossings<N> &cR) {
    using Pair = typename TLanes<N>::Pair;
    constexpr int K1 = S == 0 ? 1 : 0, K2 = S == 2 ? 1 : 2;
    double lo[3], hi[3];
    lo[K1] = node.min[K1];
    hi[K1] = lo[K1] + static_cast<double>(node.size[K1]);
    lo[K2] = node.min[K2];
    hi[K2] = lo[K2] + static_cast<double>(node.size[K2]);
    // The old planes' crossing points on S, by pairs (the planes of K1, of K2).
    const Pair c1 = r.o2[S] + ToDouble(parent.t[K1]) * r.d2[S];
    const Pair c2 = r.o2[S] + ToDouble(parent.t[K2]) * r.d2[S];
    const auto child = [&](const double *planes, TCrossings<N> &c) __attribute__((always_inline)) {
        Pair pair;
        MakePair(planes[0], planes[1], pair);
        c.t[K1] = parent.t[K1];
        c.t[K2] = parent.t[K2];
        uint32_t own, across1, across2;
        CrossAxis<N, S>(r, pair, lo, hi, c, own, across1, across2);
        const Pair sLo = Broadcast<Pair>(planes[0]), sHi = Broadcast<Pair>(planes[1]);
        const uint32_t along1 = Bits(Within(sLo, c1, sHi));
        const uint32_t along2 = Bits(Within(sLo, c2, sHi));
        // Axis S's conditions are new for every plane; on K1 and K2 only
        // the new planes' are.
        using B = TCrossBits<N>;
        for (int w = 0; w < B::Words; ++w)
            c.in[w] = parent.in[w];
        c.in[B::Word(S)] &= ~(PlaneBits<N>() << B::Shift(S));
        c.in[B::Word(S)] |= (own << (2 * N * S) | along1 << (2 * N * K1) | along2 << (2 * N * K2))
                            << B::Shift(S);
        c.in[B::Word(K1)] = (c.in[B::Word(K1)] & ~(PairBits<N>(S) << B::Shift(K1))) |
                            across1 << (B::Shift(K1) + 2 * N * S);
        c.in[B::Word(K2)] = (c.in[B::Word(K2)] & ~(PairBits<N>(S) << B::Shift(K2))) |
                            across2 << (B::Shift(K2) + 2 * N * S);
    };
    child(split.left, cL);
    child(split.right, cR);
}

template <int N>
ZYM_LANES_INLINE void SplitCrossings(int s, const TBspNode &node, const TBspSplit &split,
                                     const TRays<N> &r, const TCrossings<N> &parent,
                                     TCrossings<N> &cL, TCrossings<N> &cR) {
    switch (s) {
    case 0:
        SplitOn<N, 0>(node, split, r, parent, cL, cR);
        break;
    case 1:
        SplitOn<N, 1>(node, split, r, parent, cL, cR);
        break;
    default:
        SplitOn<N, 2>(node, split, r, parent, cL, cR);
        break;
    }
}

// Bit N·p + l: ray l's crossing of plane p passes every condition.
template <int N> ZYM_LANES_INLINE uint32_t ValidCrossings(const TCrossings<N> &c) {
    using B = TCrossBits<N>;
    uint32_t valid = PlaneBits<N>();
    for (int k = 0; k < 3; ++k)
        valid &= c.in[B::Word(k)] >> B::Shift(k);
    return valid;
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

// --- The face test -----------------------------------------------------------

// What the face test reads of a face, each value of type V: one face for
// every lane, or one face per lane.
template <class V> struct TFaceLanes {
    V n[3], a[3], s[3], u[3]; // normal, origin, sDual, tDual, axis by axis
    V sOffset, tOffset;
};

ZYM_LANES_INLINE TFaceLanes<double> FaceLanes(const TMeshFace &f) {
    return {{f.normal.x, f.normal.y, f.normal.z},
            {f.origin.x, f.origin.y, f.origin.z},
            {f.sDual.x, f.sDual.y, f.sDual.z},
            {f.tDual.x, f.tDual.y, f.tDual.z},
            f.sOffset,
            f.tOffset};
}
// Faces f (lane 0) and g (lane 1).
ZYM_LANES_INLINE TFaceLanes<TD2> FaceLanes(const TMeshFace &f, const TMeshFace &g) {
    return {{TD2{f.normal.x, g.normal.x}, TD2{f.normal.y, g.normal.y}, TD2{f.normal.z, g.normal.z}},
            {TD2{f.origin.x, g.origin.x}, TD2{f.origin.y, g.origin.y}, TD2{f.origin.z, g.origin.z}},
            {TD2{f.sDual.x, g.sDual.x}, TD2{f.sDual.y, g.sDual.y}, TD2{f.sDual.z, g.sDual.z}},
            {TD2{f.tDual.x, g.tDual.x}, TD2{f.tDual.y, g.tDual.y}, TD2{f.tDual.z, g.tDual.z}},
            TD2{f.sOffset, g.sOffset},
            TD2{f.tOffset, g.tOffset}};
}

// What the face test found, lane by lane: the distance (meaningful for a
// hit only) and the lanes that hit.
template <class F> struct TFaceHits {
    F distance;
    uint32_t hits;
};

// The face test of the rule, lane by lane. The ray must meet the face's plane
// at a cosine of at least the margin and a distance of at least the margin,
// and strictly inside its edges. Every step is taken and the conditions
// are combined at the end: they fail and pass without a pattern, and a
// wrong guess at each costs more than the steps. A ray along the face's
// plane divides by (nearly) zero; its quotients are never used. A hit's
// distance is always finite: at an infinite distance the hit point, and
// with it the face coordinates, would not be finite.
template <class FV, class RV>
ZYM_LANES_INLINE auto FaceDistance(const TFaceLanes<FV> &f, const RV *o, const RV *d) {
    const RV den = f.n[0] * d[0] + f.n[1] * d[1] + f.n[2] * d[2];
    const RV t =
        (f.n[0] * (f.a[0] - o[0]) + f.n[1] * (f.a[1] - o[1]) + f.n[2] * (f.a[2] - o[2])) / den;
    // The hit distance is single precision; the hit point is taken there too.
    const auto distance = ToFloat(t);
    const RV td = ToDouble(distance);
    const RV px = o[0] + td * d[0], py = o[1] + td * d[1], pz = o[2] + td * d[2];
    // Face coordinates along edge1 and edge2, rounded to float.
    const RV s = ToDouble(ToFloat(px * f.s[0] + py * f.s[1] + pz * f.s[2] + f.sOffset));
    const RV u = ToDouble(ToFloat(px * f.u[0] + py * f.u[1] + pz * f.u[2] + f.tOffset));
    const RV margin = Broadcast<RV>(BspMargin), zero = Broadcast<RV>(0.0);
    // A cosine of NaN fails here, as its distance fails the next test.
    const auto facing = Or(den <= -margin, den >= margin);
    const auto hit =
        And(And(And(facing, t >= margin), And(s > zero, u > zero)), s + u < Broadcast<RV>(1.0));
    return TFaceHits<decltype(distance)>{distance, Bits(hit)};
}

// --- The search --------------------------------------------------------------

// Keeps the choice it stands in as a branch. The compilers would make a
// choice between two children a conditional move, and the next node's
// loads would wait for the box tests that decide it; on a branch they start
// at once on the guessed side, which is mostly right (neighbouring rays take
// the same side). An empty statement the compiler may not move or drop.
ZYM_LANES_INLINE void KeepBranch() {
    __asm__ volatile("");
}

// Faces tested by a leaf in one go, at most.
constexpr int32_t LeafRun = 16;

// The faces the rays have been tested against, with their distances: a
// face listed in several leaves along the rays (it touches each of their
// cells) is tested once. Direct-mapped by face index; a slot keeps the last
// face that fell into it.
template <int N> struct TFaceMemo {
    static constexpr int32_t Slots = 64;
    int32_t face[Slots];
    typename TLanes<N>::F distance[Slots];
    TFaceMemo() {
        std::memset(face, 0xFF, sizeof face); // -1: no face
        std::memset(distance, 0, sizeof distance);
    }
};

// What the search of a subtree found for each ray: a face (-1: none) and
// its distance (infinity with none).
template <int N> struct TFound {
    typename TLanes<N>::I face;
    typename TLanes<N>::F distance;
};

// No face for any ray.
template <int N> ZYM_LANES_INLINE TFound<N> Unfound() {
    using L = TLanes<N>;
    return {typename L::I{} - 1, typename L::F{} + std::numeric_limits<float>::infinity()};
}

// The untested faces `untested[0 .. count)` of a leaf's run `run` tested,
// their distances into t: two faces side by side for one ray, one face at a
// time for four.
// A miss is infinitely far.
constexpr float Miss = std::numeric_limits<float>::infinity();

ZYM_LANES_INLINE void TestFaces(const TMeshFace *faces, const int32_t *run, const int32_t *untested,
                                int32_t count, const TRays<1> &r, float *t) {
    int32_t k = 0;
    for (; k + 1 < count; k += 2) {
        const int32_t i = untested[k], j = untested[k + 1];
        const auto pair = FaceDistance(FaceLanes(faces[run[i]], faces[run[j]]), r.o2, r.d2);
        t[i] = pair.hits & 1u ? pair.distance[0] : Miss;
        t[j] = pair.hits & 2u ? pair.distance[1] : Miss;
    }
    if (k < count) {
        const auto one = FaceDistance(FaceLanes(faces[run[untested[k]]]), r.o, r.d);
        t[untested[k]] = one.hits ? one.distance : Miss;
    }
}
ZYM_LANES_INLINE void TestFaces(const TMeshFace *faces, const int32_t *run, const int32_t *untested,
                                int32_t count, const TRays<4> &r, TF4 *t) {
    for (int32_t k = 0; k < count; ++k) {
        const auto four = FaceDistance(FaceLanes(faces[run[untested[k]]]), r.o, r.d);
        t[untested[k]] = LaneMask4(four.hits) ? four.distance : TF4{} + Miss;
    }
}

// A leaf's faces for the rays: for each, the first of the nearest faces in
// list order (a later one replaces it only when strictly nearer; a miss is
// infinitely far). The list goes in runs: the run's faces not tested yet
// for these rays are listed (without a branch: whether a face was is as
// good as random), tested and remembered, and then the run is scanned in
// order.
template <int N>
ZYM_LANES_INLINE TFound<N> SearchLeaf(const TBspFlat &tree, const TBspNode &node,
                                      const TMeshFace *faces, const TRays<N> &r,
                                      TFaceMemo<N> &memo) {
    using L = TLanes<N>;
    using F = typename L::F;
    using I = typename L::I;
    const int32_t *list = tree.faces.data() + node.first;
    TFound<N> best = Unfound<N>();
    for (int32_t first = 0; first < node.faceCount; first += LeafRun) {
        const int32_t n = node.faceCount - first < LeafRun ? node.faceCount - first : LeafRun;
        const int32_t *run = list + first;
        F t[LeafRun];
        int32_t untested[LeafRun];
        int32_t count = 0;
        for (int32_t i = 0; i < n; ++i) {
            const int32_t slot = run[i] & (TFaceMemo<N>::Slots - 1);
            t[i] = memo.distance[slot];
            untested[count] = i;
            count += memo.face[slot] != run[i];
        }
        TestFaces(faces, run, untested, count, r, t);
        for (int32_t k = 0; k < count; ++k) {
            const int32_t i = untested[k];
            const int32_t slot = run[i] & (TFaceMemo<N>::Slots - 1);
            memo.face[slot] = run[i];
            memo.distance[slot] = t[i];
        }
        for (int32_t i = 0; i < n; ++i) {
            const auto take = t[i] < best.distance;
            best.distance = take ? t[i] : best.distance;
            best.face = take ? I{} + run[i] : best.face;
        }
    }
    return best;
}

// `into` takes `from`'s results for the rays of `lanes`. Field by field,
// here and wherever results move: a record written field by field and read
// whole waits for the writes to reach memory.
template <int N>
ZYM_LANES_INLINE void TakeLanes(TFound<N> &into, const TFound<N> &from, uint32_t lanes) {
    const auto mine = TLanes<N>::Mask(lanes);
    into.face = mine ? from.face : into.face;
    into.distance = mine ? from.distance : into.distance;
}

// The rays whose face is none.
template <int N> ZYM_LANES_INLINE uint32_t NoFaceLanes(const TFound<N> &f) {
    return Bits(f.face == typename TLanes<N>::I{} - 1);
}

template <int N>
void SearchHit(const TBspFlat &tree, int32_t index, const TMeshFace *faces, const TRays<N> &r,
               const TCrossings<N> &crossings, uint32_t lanes, TFaceMemo<N> &memo,
               TFound<N> &found);

// An inner node whose children both go on for some rays, or go on for some
// rays each: side A (the right one when RightFirst) is searched first, for
// the rays it is near for or the only one for; then side B, for its own
// rays and those A's results leave to it (none found, or a hit outside A's
// box); then A again for the rays B's results leave to it. Written out for
// each order: a choice of sides at run time keeps the sides' records in
// memory. True when the search goes on in this call: B's results alone
// decide every ray that goes on, which then goes on in B (`index`, `at`,
// `lanes` set for it).
template <int N, bool RightFirst>
ZYM_LANES_INLINE bool
SearchBoth(const TBspFlat &tree, int32_t left, int32_t right, const TMeshFace *faces,
           const TRays<N> &r, const TCrossings<N> &cL, const TCrossings<N> &cR, uint32_t nearL,
           uint32_t nearR, uint32_t onlyL, uint32_t onlyR, TFaceMemo<N> &memo, TFound<N> &found,
           int32_t &index, const TCrossings<N> *&at, uint32_t &lanes) {
    const int32_t a = RightFirst ? right : left, b = RightFirst ? left : right;
    const TCrossings<N> &cA = RightFirst ? cR : cL, &cB = RightFirst ? cL : cR;
    // One ray goes first to the side it is near.
    const uint32_t nearA = RightFirst ? nearR : nearL;
    const uint32_t nearB = N == 1 ? 0u : RightFirst ? nearL : nearR;
    const uint32_t onlyA = RightFirst ? onlyR : onlyL, onlyB = RightFirst ? onlyL : onlyR;

    // The rays of `nearLanes` whose near result leaves the far child to be
    // searched: none found, or a hit outside the near box.
    const auto needFar = [&](uint32_t nearLanes, const TFound<N> &near, int32_t nearChild)
        __attribute__((always_inline)) {
        const uint32_t none = nearLanes & NoFaceLanes(near);
        if (none == nearLanes)
            return none;
        const TBspNode &nearNode = tree.nodes[static_cast<size_t>(nearChild)];
        return nearLanes & (none | ~HitInside(nearNode, r, near.distance));
    };

    // A ray's entry in fA or fB is read only where that side was searched for it.
    TFound<N> fA = Unfound<N>();
    SearchHit(tree, a, faces, r, cA, nearA | onlyA, memo, fA);
    const uint32_t farB = needFar(nearA, fA, a);
    const uint32_t toB = nearB | onlyB | farB;
    if (!nearB && !(farB & ~NoFaceLanes(fA))) {
        // A is done with, and B's results stand alone: on in B.
        TakeLanes(found, fA, (nearA | onlyA) & ~farB);
        index = b;
        at = &cB;
        lanes = toB;
        return toB != 0;
    }
    TFound<N> fB = Unfound<N>();
    if (toB)
        SearchHit(tree, b, faces, r, cB, toB, memo, fB);
    const uint32_t farA = needFar(nearB, fB, b);
    if (farA)
        SearchHit(tree, a, faces, r, cA, farA, memo, fA);

    // Ray by ray: the only child's result; or the near child's, unless the
    // far child was searched and found a strictly nearer face (a miss is
    // infinitely far, so "none near" takes the far result).
    const TFound<N> &fl = RightFirst ? fB : fA, &fr = RightFirst ? fA : fB;
    const uint32_t farL = RightFirst ? farB : farA, farR = RightFirst ? farA : farB;
    const uint32_t fromL = onlyL | (nearL & ~(farR & Bits(fr.distance < fl.distance))) |
                           (nearR & farL & Bits(fl.distance < fr.distance));
    const auto takeL = TLanes<N>::Mask(fromL),
               mine = TLanes<N>::Mask(nearL | nearR | onlyL | onlyR);
    found.face = mine ? (takeL ? fl.face : fr.face) : found.face;
    found.distance = mine ? (takeL ? fl.distance : fr.distance) : found.distance;
    return false;
}

// The search below a node whose own box the rays of `lanes` are known to
// hit, with that box's crossings: their results into `found`, whose entries
// for those rays hold no face yet (other rays' entries are left alone).
// Every box test of a child is made once, by its parent: the result is the
// same each time it is asked, so the recursive rule's second test on
// entering the child is left out. A search that goes on in one child only
// goes on in this call; a call of its own is made only for a child whose
// results another child may still replace.
template <int N>
void SearchHit(const TBspFlat &tree, int32_t index, const TMeshFace *faces, const TRays<N> &r,
               const TCrossings<N> &crossings, uint32_t lanes, TFaceMemo<N> &memo,
               TFound<N> &found) {
    const TCrossings<N> *at = &crossings;
    // One node: false when the search of this call ends there. Its
    // children's crossings go to `children`; the two levels' pairs take
    // turns, so that a child's stay where they were made while its own
    // children's are made.
    const auto step = [&](TCrossings<N>(&children)[2]) __attribute__((always_inline)) {
        const TBspNode &node = tree.nodes[static_cast<size_t>(index)];
        if (!node.inner) {
            TakeLanes(found, SearchLeaf(tree, node, faces, r, memo), lanes);
            return false;
        }

        // The children's boxes are the parent's on the other two axes, the
        // same floats: the build and the cache reader halve the cell on the
        // split axis only.
        const int32_t left = index + 1, right = node.right;
        TCrossings<N> &cL = children[0], &cR = children[1];
        SplitCrossings(SearchAxis(node), node, tree.splits[static_cast<size_t>(node.first)], r, *at,
                       cL, cR);
        const uint32_t validL = ValidCrossings(cL), validR = ValidCrossings(cR);
        // One ray: `lanes` is that ray.
        const uint32_t hitL = HitLanes<N>(validL) & (N == 1 ? 1u : lanes);
        const uint32_t hitR = HitLanes<N>(validR) & (N == 1 ? 1u : lanes);
        if (!hitL || !hitR) {
            // One child for every ray that goes on (the rays that hit
            // neither keep their "no face").
            if (hitL) {
                index = left;
                at = &cL;
                lanes = hitL;
                return true;
            }
            KeepBranch();
            index = right;
            at = &cR;
            lanes = hitR;
            return hitR != 0;
        }

        // The near child, ray by ray.
        const uint32_t both = hitL & hitR;
        const uint32_t rightNear =
            both & Bits(NearestValid(cL, validL) >= NearestValid(cR, validR));
        const uint32_t nearL = both & ~rightNear, nearR = rightNear;
        // One ray that goes on in both children has no side to itself.
        const uint32_t onlyL = N == 1 ? 0u : hitL & ~hitR, onlyR = N == 1 ? 0u : hitR & ~hitL;
        // The side near for more rays first.
        return __builtin_popcount(nearR | onlyR) > __builtin_popcount(nearL | onlyL)
                   ? SearchBoth<N, true>(tree, left, right, faces, r, cL, cR, nearL, nearR, onlyL,
                                         onlyR, memo, found, index, at, lanes)
                   : SearchBoth<N, false>(tree, left, right, faces, r, cL, cR, nearL, nearR, onlyL,
                                          onlyR, memo, found, index, at, lanes);
    };
    TCrossings<N> levels[2][2];
    while (step(levels[0]) && step(levels[1])) {
    }
}

// The search of the tree for N rays: found[l] the index of the nearest face
// ray l hits and distances[l] its distance, or found[l] = -1 (distances[l]
// then untouched). The tree has nodes.
template <int N>
ZYM_LANES_INLINE void SearchTree(const TBspFlat &tree, const TMeshFace *faces, const TRay *rays,
                                 int32_t *found, float *distances) {
    for (int l = 0; l < N; ++l)
        found[l] = -1;
    const TRays<N> r = MakeRays<N>(rays);
    TCrossings<N> crossings;
    CrossAll(tree.nodes[0], r, crossings);
    const uint32_t lanes = HitLanes<N>(ValidCrossings(crossings));
    if (!lanes)
        return;
    TFaceMemo<N> memo;
    TFound<N> result = Unfound<N>();
    SearchHit(tree, 0, faces, r, crossings, lanes, memo, result);
    for (int l = 0; l < N; ++l)
        if ((lanes >> l) & 1u) {
            found[l] = Lane(result.face, l);
            if (found[l] != -1)
                distances[l] = Lane(result.distance, l);
        }
}

#undef ZYM_LANES_INLINE

} // namespace
