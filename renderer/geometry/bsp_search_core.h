#pragma once
// The search of the BSP tree, written once for any number of rays at a
// time: N = 1 for the one-ray search (bsp_search.cpp) and N = 4 for the
// samples of one pixel (bsp_packet.cpp). Each lane is one ray held to the
// rule on its own: the same operations on its own values, its own choices
// of child, near side and early exit, bit for bit what the recursive rule
// gives it. A subtree's result for a ray depends on the subtree and the ray
// alone, so a lane may be carried through a child it does not need (its
// result there is dropped), and the lanes that need a child late (a far
// child after a near one) go down it afterwards.
//
// Internal to those sources, with internal linkage like its steps
// (bsp_search_steps.h), for the same reason: each source builds its own
// copy for its own instruction set.

#include <cstdint>
#include <cstring>
#include <limits>

#include "renderer/geometry/bsp_lanes.h"
#include "renderer/geometry/bsp_search_steps.h"
#include "renderer/geometry/bsp_tree.h"
#include "renderer/geometry/mesh_face.h"
#include "renderer/geometry/ray.h"

namespace {

// --- The search --------------------------------------------------------------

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
    // The rays as the boxes of large leaves take them: made by the first
    // large leaf a search reaches (most searches of most trees reach none).
    TLeafRays<N> leafRays;
    bool leafRaysMade = false;
    const TRay *rays = nullptr; // the search's rays, for leafRays
    TFaceMemo() {
        std::memset(face, 0xFF, sizeof face); // -1: no face
        // The listing of a leaf's untested faces reads every slot's
        // distance; faces tested as they come read only a remembered one.
        if constexpr (TLanes<N>::FacesPerTest > 1)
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

// A miss is infinitely far.
constexpr float Miss = std::numeric_limits<float>::infinity();

// The face test's distances, misses infinitely far: one face for every
// ray, or faces f and g (into tf and tg) for one ray.
ZYM_LANES_INLINE float TestFace(const TMeshFace &face, const TRays<1> &r) {
    return FaceDistanceOrMiss(TOneFace{face}, r.o, r.d);
}
ZYM_LANES_INLINE TF4 TestFace(const TMeshFace &face, const TRays<4> &r) {
    return FaceDistanceOrMiss(TOneFace{face}, r.o, r.d);
}
ZYM_LANES_INLINE void TestFaces(const TMeshFace &f, const TMeshFace &g, const TRays<1> &r,
                                float &tf, float &tg) {
    const TF2 two = FaceDistanceOrMiss(TTwoFaces{f, g}, r.o2, r.d2);
    tf = two[0];
    tg = two[1];
}

// The face test's distances for the faces run[0 .. n) (n <= LeafRun) into
// t, each face tested once per search (TFaceMemo). Four rays fill the
// lanes with one face, tested unless remembered as it comes; one ray tests
// two faces side by side: the faces not tested yet are listed (without a
// branch: whether a face was is as good as random), tested two at a time
// and remembered.
template <int N>
ZYM_LANES_INLINE void TestRun(const int32_t *run, int32_t n, const TMeshFace *faces,
                              const TRays<N> &r, TFaceMemo<N> &memo, typename TLanes<N>::F *t) {
    if constexpr (TLanes<N>::FacesPerTest == 1) {
        for (int32_t i = 0; i < n; ++i) {
            const int32_t slot = run[i] & (TFaceMemo<N>::Slots - 1);
            if (memo.face[slot] != run[i]) {
                memo.face[slot] = run[i];
                memo.distance[slot] = TestFace(faces[run[i]], r);
            }
            t[i] = memo.distance[slot];
        }
    } else {
        int32_t untested[LeafRun];
        int32_t count = 0;
        for (int32_t i = 0; i < n; ++i) {
            const int32_t slot = run[i] & (TFaceMemo<N>::Slots - 1);
            t[i] = memo.distance[slot];
            untested[count] = i;
            count += memo.face[slot] != run[i];
        }
        int32_t k = 0;
        for (; k + 1 < count; k += 2) {
            const int32_t i = untested[k], j = untested[k + 1];
            TestFaces(faces[run[i]], faces[run[j]], r, t[i], t[j]);
        }
        if (k < count)
            t[untested[k]] = TestFace(faces[run[untested[k]]], r);
        for (k = 0; k < count; ++k) {
            const int32_t i = untested[k];
            const int32_t slot = run[i] & (TFaceMemo<N>::Slots - 1);
            memo.face[slot] = run[i];
            memo.distance[slot] = t[i];
        }
    }
}

// Depth of a large leaf's hierarchy, at most: halving 2^31 faces down to
// LeafBoxFaces takes fewer levels.
constexpr int LeafBoxDepth = 32;

// A large leaf's faces for the rays, through its index (bsp_leaf_index.h):
// the least face in the order (distance, face index), which in the leaf's
// ascending list is the first of the nearest in list order, as the
// face-by-face scan finds it. The faces the index does not box are tested
// first; then the boxes the rays of `lanes` pass through are visited
// nearest first, and a box is passed over for the rays whose best face so
// far is nearer than its entry. A face is taken for every ray it is the
// least for so far, whether the ray passed its box or not: the face test
// alone decides. Never inlined: its waiting boxes would otherwise take
// room in every frame of the recursive search (SearchHit), reached or not.
template <int N>
__attribute__((noinline)) TFound<N>
SearchLargeLeaf(const TLeafIndex &index, const TLeafIndexOf &leaf, const TMeshFace *faces,
                const TRays<N> &r, uint32_t lanes, TFaceMemo<N> &memo) {
    using L = TLanes<N>;
    using D = typename L::D;
    using F = typename L::F;
    using I = typename L::I;
    TFound<N> best = Unfound<N>(); // a miss, infinitely far, is never taken: no face is below -1
    const auto consider = [&](int32_t face, const F &t) __attribute__((always_inline)) {
        const auto take = Or(t < best.distance, And(t == best.distance, I{} + face < best.face));
        if (Bits(take)) {
            best.distance = take ? t : best.distance;
            best.face = take ? I{} + face : best.face;
        }
    };
    const auto testEntries = [&](int32_t first, int32_t count) __attribute__((always_inline)) {
        for (int32_t done = 0; done < count; done += LeafRun) {
            const int32_t n = count - done < LeafRun ? count - done : LeafRun;
            const int32_t *run = index.entryFace.data() + first + done;
            F t[LeafRun];
            TestRun(run, n, faces, r, memo, t);
            for (int32_t i = 0; i < n; ++i)
                consider(run[i], t[i]);
        }
    };
    testEntries(leaf.always, leaf.alwaysCount);
    if (leaf.root < 0)
        return best;

    const TLeafRays<N> &q = memo.leafRays;
    struct TPending {
        int32_t box;
        uint32_t lanes;
        D entry;
    };
    TPending pending[LeafBoxDepth];
    int depth = 0;
    int32_t at = leaf.root;
    D entry;
    uint32_t in =
        EnterLeafBox(index.boxes[static_cast<size_t>(at)], q, ToDouble(best.distance), entry) &
        lanes;
    while (in) {
        const TLeafBox &box = index.boxes[static_cast<size_t>(at)];
        if (box.count) {
            testEntries(box.next, box.count);
        } else {
            const D reach = ToDouble(best.distance);
            D entryA, entryB;
            const int32_t a = at + 1, b = box.next;
            const uint32_t inA =
                EnterLeafBox(index.boxes[static_cast<size_t>(a)], q, reach, entryA) & in;
            const uint32_t inB =
                EnterLeafBox(index.boxes[static_cast<size_t>(b)], q, reach, entryB) & in;
            if (inA && inB) {
                // The nearer for more rays first; the other waits.
                const uint32_t both = inA & inB;
                const bool bFirst = __builtin_popcount(both & Bits(entryB < entryA)) >
                                    __builtin_popcount(both & ~Bits(entryB < entryA));
                pending[depth++] = bFirst ? TPending{a, inA, entryA} : TPending{b, inB, entryB};
                at = bFirst ? b : a;
                in = bFirst ? inB : inA;
                continue;
            }
            if (inA | inB) {
                at = inA ? a : b;
                in = inA | inB;
                continue;
            }
        }
        // The next waiting box whose entry some ray's best face has not passed.
        in = 0;
        while (depth && !in) {
            const TPending &p = pending[--depth];
            at = p.box;
            in = p.lanes & Bits(p.entry <= ToDouble(best.distance));
        }
    }
    return best;
}

// A leaf's faces for the rays: for each, the first of the nearest faces in
// list order (a later one replaces it only when strictly nearer; a miss is
// infinitely far). Every face is tested once per search (TFaceMemo), and
// the leaf fills the face test's lanes as the lane count allows. One ray
// tests two faces side by side: the list goes in runs, the run's faces not
// tested yet are listed (without a branch: whether a face was is as good as
// random), tested two at a time and remembered, and then the run is
// scanned in order. Four rays fill the lanes with one face: each face is
// tested, unless remembered, as it comes.
template <int N>
ZYM_LANES_INLINE TFound<N> SearchLeaf(const TBspFlat &tree, const TBspNode &node,
                                      const TMeshFace *faces, const TRays<N> &r,
                                      TFaceMemo<N> &memo) {
    using L = TLanes<N>;
    using F = typename L::F;
    using I = typename L::I;
    const int32_t *list = tree.faces.data() + node.first;
    TFound<N> best = Unfound<N>();
    // A branch on whether any ray takes the face: most faces miss every
    // ray, and choosing values instead would chain each face to the one
    // before.
    const auto consider = [&](int32_t face, const F &t) __attribute__((always_inline)) {
        const auto take = t < best.distance;
        if (Bits(take)) {
            best.distance = take ? t : best.distance;
            best.face = take ? I{} + face : best.face;
        }
    };
    if constexpr (L::FacesPerTest == 1) {
        for (int32_t i = 0; i < node.faceCount; ++i) {
            const int32_t f = list[i];
            const int32_t slot = f & (TFaceMemo<N>::Slots - 1);
            if (memo.face[slot] != f) {
                memo.face[slot] = f;
                memo.distance[slot] = TestFace(faces[f], r);
            }
            consider(f, memo.distance[slot]);
        }
    } else {
        for (int32_t first = 0; first < node.faceCount; first += LeafRun) {
            const int32_t n = node.faceCount - first < LeafRun ? node.faceCount - first : LeafRun;
            const int32_t *run = list + first;
            F t[LeafRun];
            TestRun(run, n, faces, r, memo, t);
            for (int32_t i = 0; i < n; ++i)
                consider(run[i], t[i]);
        }
    }
    return best;
}

// The leaf of tree node `index`, for the rays of `lanes`: through its index
// when it has one and the rays fit it, otherwise face by face.
template <int N>
ZYM_LANES_INLINE TFound<N> SearchAnyLeaf(const TBspFlat &tree, int32_t index, const TBspNode &node,
                                         const TMeshFace *faces, const TRays<N> &r, uint32_t lanes,
                                         TFaceMemo<N> &memo) {
    if (!tree.large.ofNode.empty()) {
        const int32_t large = tree.large.ofNode[static_cast<size_t>(index)];
        if (large >= 0) {
            if (!memo.leafRaysMade) {
                memo.leafRays = MakeLeafRays<N>(r, memo.rays, tree.large.reach);
                memo.leafRaysMade = true;
            }
            if (memo.leafRays.usable)
                return SearchLargeLeaf(tree.large, tree.large.leaves[static_cast<size_t>(large)],
                                       faces, r, lanes, memo);
        }
    }
    return SearchLeaf(tree, node, faces, r, memo);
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
TFound<N> SearchHit(const TBspFlat &tree, int32_t index, const TMeshFace *faces, const TRays<N> &r,
                    const TCrossings<N> &crossings, uint32_t lanes, TFaceMemo<N> &memo);

// An inner node whose children both go on for some rays, or go on for some
// rays each: side A (child `a`, crossings cA) is searched first, for the
// rays it is near for (nearA) or the only one for (onlyA); then side B, for
// its own rays and those A's results leave to it (none found, or a hit
// outside A's box); then A again for the rays B's results leave to it.
// True when the search goes on in this call: B's results alone decide
// every ray that goes on, which then goes on in B (`index`, `at`, `lanes`
// set for it).
template <int N>
ZYM_LANES_INLINE bool
SearchSides(const TBspFlat &tree, int32_t a, int32_t b, const TMeshFace *faces, const TRays<N> &r,
            const TCrossings<N> &cA, const TCrossings<N> &cB, uint32_t nearA, uint32_t nearB,
            uint32_t onlyA, uint32_t onlyB, TFaceMemo<N> &memo, TFound<N> &found, int32_t &index,
            const TCrossings<N> *&at, uint32_t &lanes) {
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
    TFound<N> fA = SearchHit(tree, a, faces, r, cA, nearA | onlyA, memo);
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
    const TFound<N> fB = toB ? SearchHit(tree, b, faces, r, cB, toB, memo) : Unfound<N>();
    const uint32_t farA = needFar(nearB, fB, b);
    if (farA)
        TakeLanes(fA, SearchHit(tree, a, faces, r, cA, farA, memo), farA);

    // Ray by ray: the only child's result; or the near child's, unless the
    // far child was searched and found a strictly nearer face (a miss is
    // infinitely far, so "none near" takes the far result).
    const uint32_t fromA = onlyA | (nearA & ~(farB & Bits(fB.distance < fA.distance))) |
                           (nearB & farA & Bits(fA.distance < fB.distance));
    const auto takeA = TLanes<N>::Mask(fromA),
               mine = TLanes<N>::Mask(nearA | nearB | onlyA | onlyB);
    found.face = mine ? (takeA ? fA.face : fB.face) : found.face;
    found.distance = mine ? (takeA ? fA.distance : fB.distance) : found.distance;
    return false;
}

// The search below a node whose own box the rays of `lanes` are known to
// hit, with that box's crossings: their results (the other rays' entries
// hold no face). Returned, not written through a reference: for one ray the
// record is a register, and the near child's result decides at once
// whether the far child is searched. Every box test of a child is made
// once, by its parent: the result is the same each time it is asked, so
// the recursive rule's second test on entering the child is left out. A
// search that goes on in one child only goes on in this call; a call of its
// own is made only for a child whose results another child may still
// replace.
template <int N>
TFound<N> SearchHit(const TBspFlat &tree, int32_t index, const TMeshFace *faces, const TRays<N> &r,
                    const TCrossings<N> &crossings, uint32_t lanes, TFaceMemo<N> &memo) {
    TFound<N> found = Unfound<N>();
    // The crossings of the node being searched: a copy, which the
    // compilers know no child's to overwrite; `at` names the child's that
    // the search goes on with.
    TCrossings<N> parent = crossings;
    TCrossings<N> children[2];
    const TCrossings<N> *at = &parent;
    // One node: false when the search of this call ends there.
    const auto step = [&]() __attribute__((always_inline)) {
        const TBspNode &node = tree.nodes[static_cast<size_t>(index)];
        if (!node.inner) {
            TakeLanes(found, SearchAnyLeaf(tree, index, node, faces, r, lanes, memo), lanes);
            return false;
        }

        // The children's boxes are the parent's on the other two axes, the
        // same floats: the build and the cache reader halve the cell on the
        // split axis only.
        const int32_t left = index + 1, right = node.right;
        TCrossings<N> &cL = children[0], &cR = children[1];
        uint32_t validL, validR;
        SplitCrossings(SearchAxis(node), node, tree.splits[static_cast<size_t>(node.first)], r, *at,
                       cL, cR, validL, validR);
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
        // The side near for more rays first, the sides chosen as values. One
        // ray goes first to the side it is near, and has no side to itself.
        const uint32_t onlyL = N == 1 ? 0u : hitL & ~hitR, onlyR = N == 1 ? 0u : hitR & ~hitL;
        const bool rf = __builtin_popcount(nearR | onlyR) > __builtin_popcount(nearL | onlyL);
        const uint32_t nearA = N == 1 ? 1u : rf ? nearR : nearL;
        const uint32_t nearB = N == 1 ? 0u : rf ? nearL : nearR;
        return SearchSides(tree, rf ? right : left, rf ? left : right, faces, r, rf ? cR : cL,
                           rf ? cL : cR, nearA, nearB, rf ? onlyR : onlyL, rf ? onlyL : onlyR, memo,
                           found, index, at, lanes);
    };
    while (step())
        parent = *at;
    return found;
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
    memo.rays = rays;
    const TFound<N> result = SearchHit(tree, 0, faces, r, crossings, lanes, memo);
    for (int l = 0; l < N; ++l)
        if ((lanes >> l) & 1u) {
            found[l] = Lane(result.face, l);
            if (found[l] != -1)
                distances[l] = Lane(result.distance, l);
        }
}

} // namespace
