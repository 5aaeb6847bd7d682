#pragma once
// The lanes of the BSP tree's search (bsp_search_core.h): the compilers'
// vector types (GCC and clang) for one ray's pair of planes or pair of
// faces, and for four rays, with the few operations that name an
// instruction set: the comparison bits, the float conversions, and the &
// and | of comparisons. Lane arithmetic is the same IEEE double and float
// arithmetic as the scalar form, so every lane is bit for bit what one
// value would be.
//
// Those operations are taken from SSE2, and for four lanes from AVX2 where
// the source is built for it (ZYM_AVX2_LANES, set by the four-ray search
// inside its AVX2 section); elsewhere, and with ZYM_GENERIC_LANES (a test
// builds them so), they are written for any processor.
//
// Internal to the search's sources, with internal linkage (the unnamed
// namespace): each source that includes it gets its own copy, built for
// that source's instruction set. With shared inline definitions the linker
// could keep an AVX2 copy for every caller.

#include <cstdint>
#include <cstring>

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
// Not restored at the end: the search's templates are made where the
// source that includes this ends.
#pragma GCC diagnostic ignored "-Wpsabi"

#define ZYM_LANES_INLINE __attribute__((always_inline)) inline

namespace {

typedef double TD2 __attribute__((vector_size(16)));
typedef float TF2 __attribute__((vector_size(8)));
typedef double TD4 __attribute__((vector_size(32)));
typedef float TF4 __attribute__((vector_size(16)));
// Comparisons' results, lanes of all ones or zeros: of two doubles, of four
// doubles, and of four floats (also four ints). Their element types differ
// between the compilers (long, long long).
using TM2 = decltype(TD2{} < TD2{});
using TM4 = decltype(TD4{} < TD4{});
using TI4 = decltype(TF4{} < TF4{});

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
// (The instruction sets' own forms let the compilers keep a constant whole.)
#if defined(ZYM_SSE2_LANES)
template <> ZYM_LANES_INLINE TD2 Broadcast<TD2>(double v) {
    return reinterpret_cast<TD2>(_mm_set1_pd(v));
}
#else
template <> ZYM_LANES_INLINE TD2 Broadcast<TD2>(double v) {
    return TD2{v, v};
}
#endif
#if defined(ZYM_AVX2_LANES)
template <> ZYM_LANES_INLINE TD4 Broadcast<TD4>(double v) {
    return reinterpret_cast<TD4>(_mm256_set1_pd(v));
}
#else
template <> ZYM_LANES_INLINE TD4 Broadcast<TD4>(double v) {
    return TD4{v, v, v, v};
}
#endif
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

// ToDouble(ToFloat(v)): the float nearest each lane, as a double. In two
// instructions for two lanes: the float pair itself is not formed.
template <class V> ZYM_LANES_INLINE V Rounded(const V &v) {
    return ToDouble(ToFloat(v));
}
#if defined(ZYM_SSE2_LANES)
template <> ZYM_LANES_INLINE TD2 Rounded<TD2>(const TD2 &v) {
    return reinterpret_cast<TD2>(_mm_cvtps_pd(_mm_cvtpd_ps(reinterpret_cast<__m128d>(v))));
}
#endif
template <> ZYM_LANES_INLINE TTwo<TD4> Rounded<TTwo<TD4>>(const TTwo<TD4> &v) {
    return {Rounded(v.lo), Rounded(v.hi)};
}
// Rounded, the floats also kept in `into`, from one rounding.
template <class V, class F> ZYM_LANES_INLINE V RoundedInto(const V &v, F &into) {
    into = ToFloat(v);
    return ToDouble(into);
}
#if defined(ZYM_SSE2_LANES)
template <> ZYM_LANES_INLINE TD2 RoundedInto<TD2, TF2>(const TD2 &v, TF2 &into) {
    const __m128 f = _mm_cvtpd_ps(reinterpret_cast<__m128d>(v));
    std::memcpy(&into, &f, sizeof into); // the lower two floats
    return reinterpret_cast<TD2>(_mm_cvtps_pd(f));
}
#endif
template <class V, class F> ZYM_LANES_INLINE TTwo<V> RoundedInto(const TTwo<V> &v, TTwo<F> &into) {
    return {RoundedInto(v.lo, into.lo), RoundedInto(v.hi, into.hi)};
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
    using D = double;                      // one double per ray
    using F = float;                       // one float per ray
    using I = int32_t;                     // one int per ray
    using FMask = bool;                    // a choice per ray, over F and I
    using Pair = TD2;                      // the two planes of an axis, for each ray (lower, upper)
    using PairF = TF2;                     // the same in float
    static constexpr int FacesPerTest = 2; // the face test: two faces side by side
    static FMask Mask(uint32_t bits) { return (bits & 1u) != 0; }
};
template <> struct TLanes<4> {
    using D = TD4;
    using F = TF4;
    using I = TI4;
    using FMask = TI4;
    using Pair = TTwo<TD4>;
    using PairF = TTwo<TF4>;
    static constexpr int FacesPerTest = 1; // the face test: one face for the four rays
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

// The two planes (lower, upper) for every ray: from the two doubles at
// `planes`, or from two values.
ZYM_LANES_INLINE void LoadPair(const double *planes, TD2 &pair) {
    std::memcpy(&pair, planes, sizeof pair);
}
ZYM_LANES_INLINE void LoadPair(const double *planes, TTwo<TD4> &pair) {
    pair = {Broadcast<TD4>(planes[0]), Broadcast<TD4>(planes[1])};
}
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
ZYM_LANES_INLINE float Side(const TF2 &t, int side) {
    return t[side];
}
ZYM_LANES_INLINE TF4 Side(const TTwo<TF4> &t, int side) {
    return side ? t.hi : t.lo;
}

} // namespace
