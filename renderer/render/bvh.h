#pragma once
// TBvh: the scene's objects as the rays search them. It gives exactly the
// answers of a walk over the object list: an object is left out of a search
// only where its box proves that the list walk would have ignored it.
//
// Objects are tested on every ray until Build gives them a tree over their
// world-space boxes, once per frame after the tracks have moved them; Unbox
// drops the tree when the frame ends. Objects that give no bounds (planes,
// TObject::Bounds) or whose transforms are not affine or not inverse to each
// other, and all of them when only a few are bounded, stay tested on every
// ray. Every box is padded for the float roundings of the object-space
// hit tests, and distances are compared with a margin, so the tree never
// drops an object the list walk would have hit.

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "common/vector.h"
#include "renderer/geometry/object.h"
#include "renderer/geometry/primed_hits.h"
#include "renderer/geometry/ray.h"

class TBvh {
  public:
    // Takes `object` (not owned) as the newest of the list, the one at its
    // head: tested on every ray until the next Build.
    void Add(const TObject *object);
    // Forgets every object.
    void Clear();
    // A tree over the boxes of the objects where they are now; with fewer
    // than two bounded objects there is none (testing them is faster). The
    // objects must not move until Unbox.
    void Build();
    // Drops the tree: every object is tested on every ray, and may move.
    void Unbox();
    // True between a Build that made a tree and the next Unbox or Clear.
    bool Built() const { return !nodes.empty(); }

    // The nearest object hit by `ray` (world space) farther than
    // `minDistance`, or null; `hit` gets its hit record (distance −1 when
    // nothing is hit). Of equal distances the object nearer the list head
    // (the newer) wins. An object's answer kept in `primed` (null: none) is
    // taken instead of asking the object.
    const TObject *NearestHit(const TRay &ray, double minDistance, THit &hit,
                              const TPrimedHits *primed = nullptr) const;
    // Replaces `indices` with the list positions (0 = head), ascending, of
    // every object that may report a hit along `ray` (world space) at an
    // object-space distance of `maxDistance` or less.
    void Candidates(const TRay &ray, double maxDistance, std::vector<int> &indices) const;
    // Calls visit(index, object) with the list position (0 = head) of every
    // object that may report a hit along `ray` at an object-space distance
    // of `maxDistance` or less, in no particular order, until visit returns
    // false. Returns false when stopped so.
    // `rays` carries the world ray (TObjectRays::World).
    template <class TVisit> bool Visit(TObjectRays &rays, double maxDistance, TVisit &&visit) const;
    // The object at list position `index`.
    const TObject *Object(int index) const { return byAge[static_cast<size_t>(Position(index))]; }
    // Number of objects in the list.
    int Count() const { return static_cast<int>(byAge.size()); }

  private:
    struct TEntry {
        const TObject *object; // not owned
        int age;               // order of Add: 0 the oldest, the list's tail
        TBox box;              // padded, world space
        double minScale;       // lower bound of object-space over world distance
    };
    struct TNode {
        TBox box;        // union of the boxes below, world space
        double minScale; // least minScale below
        int first;       // leaf: first entry; inner: index of the second child
        int count;       // leaf: number of entries; inner: 0 (first child follows)
    };
    // Two boxes side by side, for testing both at once: [plane][0] the
    // first, [plane][1] the second; planes as in Plane.
    struct TBoxPair {
        double planes[6][2];
    };
    // The prepared ray of one query. Per axis the ray enters a box by its
    // low plane and leaves by the high one when the direction's coordinate
    // is positive (or +0), the other way round when it is negative: the
    // planes and the origin shifted by the pad towards them are set once
    // here instead of being chosen on every box.
    struct TQuery {
        TVector unit;        // direction divided by its length
        double inverse[3];   // 1 / unit, per axis (infinite for 0)
        double pad;          // box growth for this ray's roundings
        int nearPlane[3];    // the entry plane per axis, as in Plane
        int farPlane[3];     // the exit plane per axis, as in Plane
        double nearShift[3]; // origin less the pad's growth of the entry plane
        double farShift[3];  // origin less the pad's growth of the exit plane
    };

    // Deeper than any tree of int-many objects: at most 24 levels of surface
    // area splits (MostAreaSplitDepth), then median splits.
    static constexpr int MaxStack = 64;
    static constexpr double DistanceMargin = 1e-3; // object distances rounded to float

    // The best hit of a search so far.
    struct TFound {
        const TObject *object = nullptr; // null while there is none
        int age = 0;                     // the object's age
        THit hit{-1.0f, -1};             // its hit record
    };

    // List position (0 = head) of the object of age `age`, and back.
    int Position(int age) const { return Count() - 1 - age; }
    // Tests the entry's object with `ray` (world space) and keeps its hit in
    // `found` when it wins; `scratch` holds the record of the test.
    static void Consider(const TEntry &e, TObjectRays &rays, double minDistance,
                         const TPrimedHits *primed, THit &scratch, TFound &found);
    // The objects of the tree, for NearestHit after the ones tested on every ray.
    void SearchTree(TObjectRays &rays, double minDistance, const TPrimedHits *primed, THit &scratch,
                    TFound &found) const;
    // The node over entries [first, first + count) at `depth` (root 0),
    // its subtree laid out after it; returns its index.
    int BuildNode(int first, int count, int depth);
    bool Prepare(TObjectRays &rays, TQuery &query) const;
    // Entry distance (world) into `box` grown by the query's pad; false
    // when the ray misses it.
    static bool Enter(const TBox &box, const TQuery &query, double &enter);
    // Both boxes of `boxes` tested as Enter tests each: bit 0 set when the
    // first is entered (`enterFirst` its distance), bit 1 when the second
    // is (`enterSecond`).
    static int EnterPair(const TBoxPair &boxes, const TQuery &query, double &enterFirst,
                         double &enterSecond);
    // `boxes` made of `first` and `second`.
    static void SetPair(TBoxPair &boxes, const TBox &first, const TBox &second);
    // Coordinate `plane` of `box`: 0–2 the low corner's x, y, z, 3–5 the
    // high corner's; one load from the box's bytes.
    static double Plane(const TBox &box, int plane) {
        static_assert(sizeof(TVector) == 3 * sizeof(double) &&
                          offsetof(TBox, high) == sizeof(TVector),
                      "a box is six doubles in a row");
        double c;
        std::memcpy(&c, reinterpret_cast<const unsigned char *>(&box) + plane * sizeof(double),
                    sizeof c);
        return c;
    }
    // A lower bound of the object-space distance of any hit inside a box
    // entered at world distance `enter` by objects of scale `minScale`.
    static double LeastDistance(double enter, double minScale, const TQuery &query);

    std::vector<TEntry> entries; // objects in the tree, in tree order
    std::vector<TEntry> always;  // objects tested on every ray
    std::vector<TNode> nodes;    // root first; first child right after its parent; empty: no tree
    std::vector<TBoxPair> children;     // per node: an inner node's children's boxes
    std::vector<TBoxPair> entryPairs;   // per entry: its box and the next entry's (none: empty)
    std::vector<const TObject *> byAge; // every object, oldest first; not owned
    double extent = 0.0;                // largest |coordinate| of any box in the tree
};

// Inline, with the tree search apart: every traced ray comes here, and in
// most scenes no tree is made.
inline const TObject *TBvh::NearestHit(const TRay &ray, double minDistance, THit &hit,
                                       const TPrimedHits *primed) const {
    TFound found;
    THit scratch; // read only after a hit, which writes what its object's record holds
    TObjectRays rays(ray);
    for (const TEntry &e : always)
        Consider(e, rays, minDistance, primed, scratch, found);
    if (!nodes.empty())
        SearchTree(rays, minDistance, primed, scratch, found);
    hit = found.hit;
    return found.object;
}

inline void TBvh::Consider(const TEntry &e, TObjectRays &rays, double minDistance,
                           const TPrimedHits *primed, THit &scratch, TFound &found) {
    // The list walk's rule, with its order made explicit: nearest first,
    // then the newer object, nearer the list head (strict < in list order).
    if (IntersectPrimed(*e.object, rays.For(*e.object), primed, scratch) &&
        scratch.distance > minDistance &&
        (!found.object || scratch.distance < found.hit.distance ||
         (scratch.distance == found.hit.distance && e.age > found.age)))
        found = {e.object, e.age, scratch};
}

template <class TVisit>
bool TBvh::Visit(TObjectRays &rays, double maxDistance, TVisit &&visit) const {
    for (const TEntry &e : always)
        if (!visit(Position(e.age), e.object))
            return false;
    if (nodes.empty())
        return true;
    TQuery query;
    if (!Prepare(rays, query)) {
        for (const TEntry &e : entries)
            if (!visit(Position(e.age), e.object))
                return false;
        return true;
    }
    // Objects pruned only where every hit would lie beyond maxDistance; NaN
    // never prunes.
    const auto open = [&](double enter, double minScale) {
        return !(LeastDistance(enter, minScale, query) > maxDistance);
    };
    int stack[MaxStack];
    int top = 0;
    double enter;
    if (Enter(nodes[0].box, query, enter) && open(enter, nodes[0].minScale))
        stack[top++] = 0;
    while (top > 0) {
        const int at = stack[--top];
        const TNode &node = nodes[static_cast<size_t>(at)];
        if (node.count > 0) {
            // Two at a time, in order; the last one's partner is left out.
            const int end = node.first + node.count;
            for (int i = node.first; i < end; i += 2) {
                double enterFirst, enterSecond;
                const int entered =
                    EnterPair(entryPairs[static_cast<size_t>(i)], query, enterFirst, enterSecond);
                const TEntry &e = entries[static_cast<size_t>(i)];
                if ((entered & 1) && open(enterFirst, e.minScale) &&
                    !visit(Position(e.age), e.object))
                    return false;
                if (i + 1 == end)
                    break;
                const TEntry &f = entries[static_cast<size_t>(i + 1)];
                if ((entered & 2) && open(enterSecond, f.minScale) &&
                    !visit(Position(f.age), f.object))
                    return false;
            }
            continue;
        }
        // An inner node's children are not pruned by distance: the boxes
        // a ray enters beyond maxDistance are few, and the test costs more
        // than it spares. Their objects still are.
        double enterFirst, enterSecond;
        const int entered =
            EnterPair(children[static_cast<size_t>(at)], query, enterFirst, enterSecond);
        if (entered & 2)
            stack[top++] = node.first;
        if (entered & 1)
            stack[top++] = at + 1;
    }
    return true;
}

// Inline: called for every box a ray meets.
inline bool TBvh::Enter(const TBox &box, const TQuery &query, double &enter) {
    // Slab test on the box grown by the pad, the planes the ray enters and
    // leaves by chosen once per query (Prepare). A product 0 · ∞ (a ray
    // along a slab's very plane) is NaN and bounds nothing: the comparisons
    // keep the bound they have, so the test stays conservative.
    double nearest = 0.0, farthest = std::numeric_limits<double>::infinity();
    for (int axis = 0; axis < 3; ++axis) {
        const double t1 =
            (Plane(box, query.nearPlane[axis]) - query.nearShift[axis]) * query.inverse[axis];
        const double t2 =
            (Plane(box, query.farPlane[axis]) - query.farShift[axis]) * query.inverse[axis];
        nearest = t1 > nearest ? t1 : nearest;
        farthest = t2 < farthest ? t2 : farthest;
    }
    enter = nearest;
    return nearest <= farthest;
}

inline int TBvh::EnterPair(const TBoxPair &boxes, const TQuery &query, double &enterFirst,
                           double &enterSecond) {
#if defined(__SSE2__)
    // The first child in the low lane, the second in the high one: each
    // lane does Enter's operations in Enter's order, and max(t, nearest)
    // and min(t, farthest) keep the bound when t is NaN as its comparisons
    // do.
    __m128d nearest = _mm_setzero_pd();
    __m128d farthest = _mm_set1_pd(std::numeric_limits<double>::infinity());
    for (int axis = 0; axis < 3; ++axis) {
        const __m128d inverse = _mm_set1_pd(query.inverse[axis]);
        const __m128d t1 = _mm_mul_pd(_mm_sub_pd(_mm_loadu_pd(boxes.planes[query.nearPlane[axis]]),
                                                 _mm_set1_pd(query.nearShift[axis])),
                                      inverse);
        const __m128d t2 = _mm_mul_pd(_mm_sub_pd(_mm_loadu_pd(boxes.planes[query.farPlane[axis]]),
                                                 _mm_set1_pd(query.farShift[axis])),
                                      inverse);
        nearest = _mm_max_pd(t1, nearest);
        farthest = _mm_min_pd(t2, farthest);
    }
    enterFirst = _mm_cvtsd_f64(nearest);
    enterSecond = _mm_cvtsd_f64(_mm_unpackhi_pd(nearest, nearest));
    return _mm_movemask_pd(_mm_cmple_pd(nearest, farthest));
#else
    int entered = 0;
    for (int lane = 0; lane < 2; ++lane) {
        double nearest = 0.0, farthest = std::numeric_limits<double>::infinity();
        for (int axis = 0; axis < 3; ++axis) {
            const double t1 = (boxes.planes[query.nearPlane[axis]][lane] - query.nearShift[axis]) *
                              query.inverse[axis];
            const double t2 = (boxes.planes[query.farPlane[axis]][lane] - query.farShift[axis]) *
                              query.inverse[axis];
            nearest = t1 > nearest ? t1 : nearest;
            farthest = t2 < farthest ? t2 : farthest;
        }
        (lane == 0 ? enterFirst : enterSecond) = nearest;
        if (nearest <= farthest)
            entered |= 1 << lane;
    }
    return entered;
#endif
}

inline double TBvh::LeastDistance(double enter, double minScale, const TQuery &query) {
    return std::max(0.0, enter - 2.0 * query.pad) * minScale * (1.0 - DistanceMargin);
}
