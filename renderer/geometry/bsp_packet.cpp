#include "renderer/geometry/bsp_packet.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include <cstring>
#include <limits>

#include "renderer/geometry/triangulation.h"

namespace {
// --- Four rays at once -------------------------------------------------------
// The samples of one pixel start at one point and differ in direction by
// less than a pixel: they pass mostly the same nodes and leaves. Their
// searches go down the tree together, each lane (ray) held to the rule on
// its own: the same operations on its own values, its own choices of
// child, near side and early exit. A subtree's result for a ray depends on
// the subtree and the ray alone, so a lane may be carried through a child
// it does not need (its result there is dropped), and the lanes that need
// a child late (a far child after a near one) go down it afterwards.
// Written for AVX2, four doubles to a register; without it the rays are
// searched one by one.

constexpr int PacketLanes = 4;

#if defined(__x86_64__) && defined(__GNUC__)
#define ZYM_PACKETS 1
// Everything from here to the end of the section is built for AVX2; clang
// takes that as an attribute on each function, GCC as a target section.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
// Four doubles are one AVX register; GCC notes that functions outside this
// section would pass them differently. They never leave it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

typedef double TLanes4d __attribute__((vector_size(32)));
typedef float TLanes4f __attribute__((vector_size(16)));
typedef int64_t TLanes4l __attribute__((vector_size(32)));
typedef int32_t TLanes4i __attribute__((vector_size(16)));

// The lanes whose comparison holds, as bits 0..3.
inline uint32_t LaneBits(TLanes4l c) {
    return static_cast<uint32_t>(_mm256_movemask_pd(reinterpret_cast<__m256d>(c)));
}
inline uint32_t LaneBits(TLanes4i c) {
    return static_cast<uint32_t>(_mm_movemask_ps(reinterpret_cast<__m128>(c)));
}
// Lane bits as a mask of whole lanes.
inline TLanes4i LaneMask(uint32_t bits) {
    alignas(16) static const int32_t masks[16][4] = {
        {0, 0, 0, 0},   {-1, 0, 0, 0},   {0, -1, 0, 0},   {-1, -1, 0, 0},
        {0, 0, -1, 0},  {-1, 0, -1, 0},  {0, -1, -1, 0},  {-1, -1, -1, 0},
        {0, 0, 0, -1},  {-1, 0, 0, -1},  {0, -1, 0, -1},  {-1, -1, 0, -1},
        {0, 0, -1, -1}, {-1, 0, -1, -1}, {0, -1, -1, -1}, {-1, -1, -1, -1}};
    TLanes4i m;
    std::memcpy(&m, masks[bits & 15u], sizeof m);
    return m;
}
inline TLanes4d Broadcast(double v) {
    return TLanes4d{v, v, v, v};
}
// Rounded to float, and back (exact), each in one instruction.
inline TLanes4f ToFloat(TLanes4d v) {
    return reinterpret_cast<TLanes4f>(_mm256_cvtpd_ps(reinterpret_cast<__m256d>(v)));
}
inline TLanes4d ToDouble(TLanes4f v) {
    return reinterpret_cast<TLanes4d>(_mm256_cvtps_pd(reinterpret_cast<__m128>(v)));
}

struct TPacketRays {
    TLanes4d o[3], d[3]; // origins and directions, axis by axis
    uint32_t active[3];  // lanes whose direction on the axis lies outside ±margin
};

// TCrossings of four rays: the distances lane by lane, and for each
// condition (plane p, axis k) the lanes whose crossing holds it, as byte p
// of in[k] (so that whole words combine the conditions of all six planes).
struct TPacketCrossings {
    TLanes4f t[6];
    uint64_t in[3];
};

// The lanes of `bits` (0..15) placed as byte p of a condition word.
constexpr uint64_t AtPlane(uint32_t bits, int p) {
    return static_cast<uint64_t>(bits) << (8 * p);
}

// Byte p: the lanes whose plane-p crossing passes every condition.
inline uint64_t ValidBytes(const TPacketCrossings &c) {
    return c.in[0] & c.in[1] & c.in[2];
}
inline uint32_t AnyValid(const TPacketCrossings &c) {
    uint64_t v = ValidBytes(c);
    v |= v >> 32;
    v |= v >> 16;
    v |= v >> 8;
    return static_cast<uint32_t>(v & 0xFu);
}
// NearestValid lane by lane (lanes without a valid plane: infinity).
inline TLanes4f NearestValid(const TPacketCrossings &c) {
    const float inf = std::numeric_limits<float>::infinity();
    const uint64_t v = ValidBytes(c);
    TLanes4f best = {inf, inf, inf, inf};
    for (int p = 0; p < 6; ++p) {
        const TLanes4i take =
            LaneMask(static_cast<uint32_t>(v >> (8 * p)) & 0xFu) & (c.t[p] < best);
        best = take ? c.t[p] : best;
    }
    return best;
}

// SplitOn for four rays.
template <int S>
__attribute__((always_inline)) inline void
SplitOn4(const TBspNode &node, const TBspSplit &split, const TPacketRays &rays,
         const TPacketCrossings &parent, TPacketCrossings &cL, TPacketCrossings &cR) {
    constexpr int K1 = S == 0 ? 1 : 0, K2 = S == 2 ? 1 : 2;
    const double loK1 = node.min[K1], hiK1 = loK1 + static_cast<double>(node.size[K1]);
    const double loK2 = node.min[K2], hiK2 = loK2 + static_cast<double>(node.size[K2]);
    const TLanes4d lo1 = Broadcast(loK1), hi1 = Broadcast(hiK1);
    const TLanes4d lo2 = Broadcast(loK2), hi2 = Broadcast(hiK2);
    constexpr int old[4] = {2 * K1, 2 * K1 + 1, 2 * K2, 2 * K2 + 1};
    TLanes4d onS[4]; // the old planes' crossing points on S
    for (int i = 0; i < 4; ++i)
        onS[i] = rays.o[S] + ToDouble(parent.t[old[i]]) * rays.d[S];
    const auto child = [&](const double *planes, TPacketCrossings &c) {
        for (int p = 0; p < 6; ++p)
            c.t[p] = parent.t[p];
        uint64_t own = 0, across1 = 0, across2 = 0;
        for (int j = 0; j < 2; ++j) {
            const TLanes4f tf = ToFloat((Broadcast(planes[j]) - rays.o[S]) / rays.d[S]);
            c.t[2 * S + j] = tf;
            const TLanes4d td = ToDouble(tf);
            const TLanes4d e1 = rays.o[K1] + td * rays.d[K1];
            const TLanes4d e2 = rays.o[K2] + td * rays.d[K2];
            own |= AtPlane(LaneBits(td >= Broadcast(0.0)) & rays.active[S], 2 * S + j);
            across1 |= AtPlane(LaneBits((lo1 <= e1) & (e1 <= hi1)), 2 * S + j);
            across2 |= AtPlane(LaneBits((lo2 <= e2) & (e2 <= hi2)), 2 * S + j);
        }
        const TLanes4d sLo = Broadcast(planes[0]), sHi = Broadcast(planes[1]);
        uint64_t along = 0;
        for (int i = 0; i < 4; ++i)
            along |= AtPlane(LaneBits((sLo <= onS[i]) & (onS[i] <= sHi)), old[i]);
        // Axis S's word is new for every plane; on K1 and K2 only the new
        // planes' bytes are.
        constexpr uint64_t newPlanes = AtPlane(0xFFu, 2 * S) | AtPlane(0xFFu, 2 * S + 1);
        c.in[S] = own | along;
        c.in[K1] = (parent.in[K1] & ~newPlanes) | across1;
        c.in[K2] = (parent.in[K2] & ~newPlanes) | across2;
    };
    child(split.left, cL);
    child(split.right, cR);
}

inline void SplitCrossings4(int s, const TBspNode &node, const TBspSplit &split,
                            const TPacketRays &rays, const TPacketCrossings &parent,
                            TPacketCrossings &cL, TPacketCrossings &cR) {
    switch (s) {
    case 0:
        SplitOn4<0>(node, split, rays, parent, cL, cR);
        break;
    case 1:
        SplitOn4<1>(node, split, rays, parent, cL, cR);
        break;
    default:
        SplitOn4<2>(node, split, rays, parent, cL, cR);
        break;
    }
}

// CrossAll for four rays: the six planes of the root's box.
void CrossAll4(const TBspNode &node, const TPacketRays &rays, TPacketCrossings &c) {
    double lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
        lo[a] = node.min[a];
        hi[a] = lo[a] + static_cast<double>(node.size[a]);
    }
    c.in[0] = c.in[1] = c.in[2] = 0;
    for (int a = 0; a < 3; ++a) {
        const int k1 = a == 0 ? 1 : 0, k2 = a == 2 ? 1 : 2; // the other two axes
        for (int j = 0; j < 2; ++j) {
            const int p = 2 * a + j;
            const TLanes4f tf = ToFloat((Broadcast(j ? hi[a] : lo[a]) - rays.o[a]) / rays.d[a]);
            c.t[p] = tf;
            const TLanes4d td = ToDouble(tf);
            const TLanes4d e1 = rays.o[k1] + td * rays.d[k1];
            const TLanes4d e2 = rays.o[k2] + td * rays.d[k2];
            c.in[a] |= AtPlane(LaneBits(td >= Broadcast(0.0)) & rays.active[a], p);
            c.in[k1] |= AtPlane(LaneBits((Broadcast(lo[k1]) <= e1) & (e1 <= Broadcast(hi[k1]))), p);
            c.in[k2] |= AtPlane(LaneBits((Broadcast(lo[k2]) <= e2) & (e2 <= Broadcast(hi[k2]))), p);
        }
    }
}

// FaceDistance of one face for four rays: the same steps lane by lane.
inline TLanes4f FaceDistance4(const TMeshFace &face, const TPacketRays &rays) {
    const TLanes4d &ox = rays.o[0], &oy = rays.o[1], &oz = rays.o[2];
    const TLanes4d &dx = rays.d[0], &dy = rays.d[1], &dz = rays.d[2];
    const TLanes4d den = face.normal.x * dx + face.normal.y * dy + face.normal.z * dz;
    const TLanes4d t =
        (face.normal.x * (face.origin.x - ox) + face.normal.y * (face.origin.y - oy) +
         face.normal.z * (face.origin.z - oz)) /
        den;
    const TLanes4f distance = ToFloat(t);
    const TLanes4d td = ToDouble(distance);
    const TLanes4d px = ox + td * dx, py = oy + td * dy, pz = oz + td * dz;
    const TLanes4d sd =
        ToDouble(ToFloat(px * face.sDual.x + py * face.sDual.y + pz * face.sDual.z + face.sOffset));
    const TLanes4d ud =
        ToDouble(ToFloat(px * face.tDual.x + py * face.tDual.y + pz * face.tDual.z + face.tOffset));
    const TLanes4l hit = ~((Broadcast(-BspMargin) < den) & (den < Broadcast(BspMargin))) &
                         (t >= Broadcast(BspMargin)) & (sd > Broadcast(0.0)) &
                         (ud > Broadcast(0.0)) & (sd + ud < Broadcast(1.0));
    const float inf = std::numeric_limits<float>::infinity();
    return LaneMask(LaneBits(hit)) ? distance : TLanes4f{inf, inf, inf, inf};
}

// The faces tested for the four rays, with their four distances.
struct TPacketMemo {
    static constexpr int32_t Slots = 64;
    int32_t face[Slots];
    TLanes4f distance[Slots];
    TPacketMemo() { std::memset(face, 0xFF, sizeof face); }
};

// What the search of a subtree found for each lane: a face (-1: none) and
// its distance (infinity with none).
struct TPacketFound {
    TLanes4i face;
    TLanes4f distance;
};

// The lanes whose hit at `t` lies in the node's box widened by one more
// margin (InWidenedBox, lane by lane).
inline uint32_t InsideLanes(const TBspNode &n, const TPacketRays &rays, TLanes4f t) {
    const TLanes4d td = ToDouble(t);
    TLanes4l in = ~TLanes4l{};
    for (int a = 0; a < 3; ++a) {
        const TLanes4d c = rays.o[a] + td * rays.d[a];
        const double lo = static_cast<double>(n.min[a]) - BspMargin;
        const double hi = static_cast<double>(n.min[a]) + n.size[a] + BspMargin;
        in &= (Broadcast(lo) <= c) & (c <= Broadcast(hi));
    }
    return LaneBits(in);
}

// TraverseFlatHit for the lanes of `lanes`, whose rays hit the node's box:
// their results in `found` (other lanes' entries untouched).
void TraversePacketHit(const TBspFlat &tree, int32_t index, const TMeshFace *faces,
                       const TPacketRays &rays, const TPacketCrossings &crossings, uint32_t lanes,
                       TPacketMemo &memo, TPacketFound &found) {
    const float inf = std::numeric_limits<float>::infinity();
    // The children's crossings of two levels in turn: a child's stay where
    // they were made while its own children's are made.
    TPacketCrossings levels[2][2];
    const TPacketCrossings *at = &crossings;
    for (int level = 0;; level ^= 1) {
        const TBspNode &node = tree.nodes[static_cast<size_t>(index)];
        if (!node.inner) {
            const int32_t *list = tree.faces.data() + node.first;
            TLanes4f best = {inf, inf, inf, inf};
            TLanes4i bestFace = {-1, -1, -1, -1};
            for (int32_t i = 0; i < node.faceCount; ++i) {
                const int32_t f = list[i];
                const int32_t slot = f & (TPacketMemo::Slots - 1);
                if (memo.face[slot] != f) {
                    memo.face[slot] = f;
                    memo.distance[slot] = FaceDistance4(faces[f], rays);
                }
                const TLanes4f t = memo.distance[slot];
                const TLanes4i take = t < best;
                best = take ? t : best;
                bestFace = take ? TLanes4i{f, f, f, f} : bestFace;
            }
            const TLanes4i mine = LaneMask(lanes);
            found.face = mine ? bestFace : found.face;
            found.distance = mine ? best : found.distance;
            return;
        }

        const int32_t left = index + 1, right = node.right;
        TPacketCrossings &cL = levels[level][0], &cR = levels[level][1];
        SplitCrossings4(SearchAxis(node), node, tree.splits[static_cast<size_t>(node.first)], rays,
                        *at, cL, cR);
        const uint32_t validL = AnyValid(cL) & lanes, validR = AnyValid(cR) & lanes;
        if (const uint32_t none = lanes & ~(validL | validR)) {
            const TLanes4i gone = LaneMask(none);
            found.face = gone ? TLanes4i{-1, -1, -1, -1} : found.face;
            found.distance = gone ? TLanes4f{inf, inf, inf, inf} : found.distance;
        }
        const uint32_t both = validL & validR;
        if (!both && !(validL && validR)) {
            // One child for every lane that goes on.
            if (!validL && !validR)
                return;
            index = validL ? left : right;
            at = validL ? &cL : &cR;
            lanes = validL | validR;
            continue;
        }

        // The near child, lane by lane.
        const uint32_t rightNear = both ? both & LaneBits(NearestValid(cL) >= NearestValid(cR)) : 0;
        const uint32_t nearL = both & ~rightNear, nearR = rightNear;
        const uint32_t onlyL = validL & ~validR, onlyR = validR & ~validL;
        const TBspNode &nodeL = tree.nodes[static_cast<size_t>(left)];
        const TBspNode &nodeR = tree.nodes[static_cast<size_t>(right)];

        // The lanes of `nearLanes` whose near result leaves the far child to
        // be searched: none found, or a hit outside the near box.
        const auto needFar = [&](uint32_t nearLanes, const TPacketFound &near,
                                 const TBspNode &nearNode) {
            if (!nearLanes)
                return 0u;
            const uint32_t none = LaneBits(near.face == TLanes4i{-1, -1, -1, -1});
            return nearLanes & (none | ~InsideLanes(nearNode, rays, near.distance));
        };

        // The side near for more lanes first; then the other, for its own
        // lanes and those the first's results leave to it; then the first
        // again for the lanes the second's results leave to it. Written out
        // for each order: one piece of code over a choice of sides (tried)
        // keeps them in memory and costs 8% of the whole trace.
        TPacketFound fl = found, fr = found;
        uint32_t farL = 0, farR = 0;
        if (__builtin_popcount(nearR | onlyR) > __builtin_popcount(nearL | onlyL)) {
            TraversePacketHit(tree, right, faces, rays, cR, nearR | onlyR, memo, fr);
            farL = needFar(nearR, fr, nodeR);
            if (nearL | onlyL | farL)
                TraversePacketHit(tree, left, faces, rays, cL, nearL | onlyL | farL, memo, fl);
            farR = needFar(nearL, fl, nodeL);
            if (farR)
                TraversePacketHit(tree, right, faces, rays, cR, farR, memo, fr);
        } else {
            TraversePacketHit(tree, left, faces, rays, cL, nearL | onlyL, memo, fl);
            farR = needFar(nearL, fl, nodeL);
            if (nearR | onlyR | farR)
                TraversePacketHit(tree, right, faces, rays, cR, nearR | onlyR | farR, memo, fr);
            farL = needFar(nearR, fr, nodeR);
            if (farL)
                TraversePacketHit(tree, left, faces, rays, cL, farL, memo, fl);
        }

        // Lane by lane: the only child's result; or the near child's, unless
        // the far child was searched and found a strictly nearer face (a
        // miss is infinitely far, so "none near" takes the far result).
        const uint32_t fromL = onlyL | (nearL & ~(farR & LaneBits(fr.distance < fl.distance))) |
                               (nearR & farL & LaneBits(fl.distance < fr.distance));
        const TLanes4i takeL = LaneMask(fromL);
        const TLanes4i mine = LaneMask(validL | validR);
        found.face = mine ? (takeL ? fl.face : fr.face) : found.face;
        found.distance = mine ? (takeL ? fl.distance : fr.distance) : found.distance;
        return;
    }
}

bool PacketsAvailable() {
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
}

// TraversePacket's search, from the rays' own root crossings.
void SearchPacket(const TBspFlat &tree, const TMeshFace *faces, const TRay *rays, int32_t *found,
                  float *distances) {
    TPacketRays packet;
    for (int a = 0; a < 3; ++a)
        packet.active[a] = 0;
    for (int l = 0; l < PacketLanes; ++l) {
        const TRay &ray = rays[l];
        const double o[3] = {ray.origin.x, ray.origin.y, ray.origin.z};
        const double d[3] = {ray.direction.x, ray.direction.y, ray.direction.z};
        for (int a = 0; a < 3; ++a) {
            packet.o[a][l] = o[a];
            packet.d[a][l] = d[a];
            // Planes the ray runs nearly parallel to are skipped (MakeBoxRay).
            packet.active[a] |= static_cast<uint32_t>(d[a] > BspMargin || d[a] < -BspMargin) << l;
        }
    }
    TPacketCrossings crossings;
    CrossAll4(tree.nodes[0], packet, crossings);
    const uint32_t lanes = AnyValid(crossings);
    if (!lanes)
        return;
    TPacketMemo memo;
    const float inf = std::numeric_limits<float>::infinity();
    TPacketFound result{{-1, -1, -1, -1}, {inf, inf, inf, inf}};
    TraversePacketHit(tree, 0, faces, packet, crossings, lanes, memo, result);
    for (int l = 0; l < PacketLanes; ++l)
        if ((lanes >> l) & 1) {
            found[l] = result.face[l];
            if (result.face[l] != -1)
                distances[l] = result.distance[l];
        }
}

#pragma GCC diagnostic pop
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

// The searches a thread has made in advance: for each of the last few
// trees primed, the rays of a pixel's samples and what each found, for the
// Traverse calls that follow.
struct TPrimedTree {
    static constexpr int Capacity = 16;
    uint64_t tree = 0; // TBspFlat::id; 0: none
    int count = 0;
    TRay ray[Capacity];
    int32_t face[Capacity];
    float distance[Capacity];
};
struct TPrimed {
    static constexpr int Trees = 4;
    TPrimedTree trees[Trees];
    int next = 0; // the entry a tree not primed before takes
};
thread_local TPrimed primed;

bool SameRay(const TRay &a, const TRay &b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}
} // namespace

void TraversePacket(const TBspFlat &tree, const TMeshFace *faces, const TRay *rays, int32_t *found,
                    float *distances) {
    for (int l = 0; l < PacketLanes; ++l)
        found[l] = -1;
    if (tree.nodes.empty())
        return;
#if defined(ZYM_PACKETS)
    if (PacketsAvailable()) {
        SearchPacket(tree, faces, rays, found, distances);
        return;
    }
#endif
    for (int l = 0; l < PacketLanes; ++l)
        found[l] = Traverse(tree, faces, rays[l], distances[l]);
}

bool SearchesRaysTogether() {
#if defined(ZYM_PACKETS)
    return PacketsAvailable();
#else
    return false;
#endif
}

void PrimeTraverse(const TBspFlat &tree, const TMeshFace *faces, const TRay *rays, int count,
                   bool append) {
    TPrimed &p = primed;
    TPrimedTree *entry = nullptr;
    for (TPrimedTree &e : p.trees)
        if (e.tree == tree.id)
            entry = &e;
    if (!entry) {
        entry = &p.trees[p.next];
        p.next = (p.next + 1) % TPrimed::Trees;
    }
    if (entry->tree != tree.id || !append)
        entry->count = 0;
    entry->tree = tree.id;
    for (int first = 0;
         first + PacketLanes <= count && entry->count + PacketLanes <= TPrimedTree::Capacity;
         first += PacketLanes) {
        int32_t found[PacketLanes];
        float distances[PacketLanes] = {};
        TraversePacket(tree, faces, rays + first, found, distances);
        for (int l = 0; l < PacketLanes; ++l) {
            entry->ray[entry->count] = rays[first + l];
            entry->face[entry->count] = found[l];
            entry->distance[entry->count] = distances[l];
            ++entry->count;
        }
    }
}

bool PrimedAnswer(const TBspFlat &tree, const TRay &ray, int32_t &face, float &distance) {
    for (const TPrimedTree &e : primed.trees)
        if (e.tree == tree.id)
            for (int i = 0; i < e.count; ++i)
                if (SameRay(e.ray[i], ray)) {
                    face = e.face[i];
                    if (face != -1)
                        distance = e.distance[i];
                    return true;
                }
    return false;
}
