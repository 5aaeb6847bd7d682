#pragma once
// TBvh: a bounding hierarchy over the scene objects' world-space boxes, built
// once per frame after the tracks have moved the objects. It gives exactly
// the answers of a walk over the object list: an object is left out only
// where its box proves that the list walk would have ignored it.
//
// Objects whose boxes are not known (planes, unknown kinds, transforms that
// are not affine or not inverse to each other) stay in a short list that is
// tested on every ray. Every box is padded for the float roundings of the
// object-space hit tests, and distances are compared with a margin, so the
// hierarchy never drops an object the list walk would have hit.

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstddef>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "common/vector.h"
#include "renderer/geometry/object.h"
#include "renderer/geometry/ray.h"

class TBvh {
  public:
    // Rebuilds the hierarchy over the scene's `objects` (not owned), list
    // position 0 being the newest. With only a few bounded objects it stays
    // unbuilt: walking the list is faster then.
    void Build(const std::vector<std::unique_ptr<TObject>> &objects);
    // Forgets every object; Built() becomes false.
    void Reset();
    // True between Build and Reset.
    bool Built() const { return built; }

    // The nearest object hit by `ray` (world space) farther than
    // `minDistance`, or null; `hit` gets its hit record (distance −1 when
    // nothing is hit). Of equal distances the object nearer the list head wins.
    const TObject *NearestHit(const TRay &ray, double minDistance, THit &hit) const;
    // Replaces `indices` with the list positions (0 = head), ascending, of
    // every object that may report a hit along `ray` (world space) at an
    // object-space distance of `maxDistance` or less.
    void Candidates(const TRay &ray, double maxDistance, std::vector<int> &indices) const;
    // Calls visit(index, object) for every object that may report a hit
    // along `ray` at an object-space distance of `maxDistance` or less, in
    // no particular order, until visit returns false. Returns false when
    // stopped so.
    template <class TVisit> bool Visit(const TRay &ray, double maxDistance, TVisit &&visit) const;
    // The object at list position `index`.
    const TObject *Object(int index) const { return byIndex[static_cast<size_t>(index)]; }
    // Number of objects in the list.
    int Count() const { return static_cast<int>(byIndex.size()); }

  private:
    struct TBox {
        TVector low;  // world space
        TVector high; // world space
    };
    struct TEntry {
        const TObject *object; // not owned
        int index;             // position in the scene's object list, 0 = head
        TBox box;              // padded world box
        double minScale;       // lower bound of object-space over world distance
    };
    struct TNode {
        TBox box;        // union of the boxes below
        double minScale; // least minScale below
        int first;       // leaf: first entry; inner: index of the second child
        int count;       // leaf: number of entries; inner: 0 (first child follows)
    };
    // The prepared ray of one query.
    struct TQuery {
        TVector origin;  // world
        TVector unit;    // direction divided by its length
        TVector inverse; // 1 / unit, per component (infinite for 0)
        double pad;      // box growth for this ray's roundings
        double length;   // |direction|
    };

    static constexpr int MaxStack = 64; // deeper than any median-split tree of int-many objects
    static constexpr double DistanceMargin = 1e-3; // object distances rounded to float

    int BuildNode(int first, int count);
    bool Prepare(const TRay &ray, TQuery &query) const;
    // Entry distance (world) into `box` grown by the query's pad; false
    // when the ray misses it.
    static bool Enter(const TBox &box, const TQuery &query, double &enter);
    // A lower bound of the object-space distance of any hit inside a box
    // entered at world distance `enter` by objects of scale `minScale`.
    static double LeastDistance(double enter, double minScale, const TQuery &query);

    bool built = false;
    std::vector<TEntry> entries;          // bounded objects, in tree order
    std::vector<TEntry> always;           // unbounded objects, in list order
    std::vector<TNode> nodes;             // root first; first child right after its parent
    std::vector<const TObject *> byIndex; // the list in order; not owned
    double extent = 0.0;                  // largest |coordinate| of any box
};

template <class TVisit>
bool TBvh::Visit(const TRay &ray, double maxDistance, TVisit &&visit) const {
    for (const TEntry &e : always)
        if (!visit(e.index, e.object))
            return false;
    TQuery query;
    if (!Prepare(ray, query)) {
        for (const TEntry &e : entries)
            if (!visit(e.index, e.object))
                return false;
        return true;
    }
    if (nodes.empty())
        return true;
    // Pruned only where every hit would lie beyond maxDistance; NaN never
    // prunes.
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
            for (int i = node.first; i < node.first + node.count; ++i) {
                const TEntry &e = entries[static_cast<size_t>(i)];
                if (Enter(e.box, query, enter) && open(enter, e.minScale) &&
                    !visit(e.index, e.object))
                    return false;
            }
            continue;
        }
        for (const int child : {node.first, at + 1}) {
            const TNode &c = nodes[static_cast<size_t>(child)];
            if (Enter(c.box, query, enter) && open(enter, c.minScale))
                stack[top++] = child;
        }
    }
    return true;
}

// Inline: called for every box a ray meets.
inline bool TBvh::Enter(const TBox &box, const TQuery &query, double &enter) {
    // Slab test on the box grown by the pad. A product 0 · ∞ (a ray along a
    // slab's very plane) is NaN and bounds nothing: the test stays
    // conservative.
#if defined(__SSE2__)
    // x and y side by side in the lanes of one register, z alone; the same
    // operations in the same order as the scalar form below.
    static_assert(offsetof(TVector, y) == offsetof(TVector, x) + sizeof(double),
                  "x and y are loaded as one pair");
    const __m128d pad = _mm_set1_pd(query.pad);
    const __m128d inverse = _mm_loadu_pd(&query.inverse.x);
    const __m128d origin = _mm_loadu_pd(&query.origin.x);
    const __m128d a =
        _mm_mul_pd(_mm_sub_pd(_mm_sub_pd(_mm_loadu_pd(&box.low.x), pad), origin), inverse);
    const __m128d b =
        _mm_mul_pd(_mm_sub_pd(_mm_add_pd(_mm_loadu_pd(&box.high.x), pad), origin), inverse);
    // A negative inverse swaps the slab's entry and exit.
    const __m128d flip = _mm_cmplt_pd(inverse, _mm_setzero_pd());
    const __m128d t1 = _mm_or_pd(_mm_andnot_pd(flip, a), _mm_and_pd(flip, b));
    const __m128d t2 = _mm_or_pd(_mm_andnot_pd(flip, b), _mm_and_pd(flip, a));
    // max(x, y) and min(x, y) keep y when x is NaN, as the comparisons do.
    const __m128d nearXY = _mm_max_pd(t1, _mm_setzero_pd());
    const __m128d farXY = _mm_min_pd(t2, _mm_set1_pd(std::numeric_limits<double>::infinity()));
    double nearest = _mm_cvtsd_f64(nearXY);
    double farthest = _mm_cvtsd_f64(farXY);
    const double nearY = _mm_cvtsd_f64(_mm_unpackhi_pd(nearXY, nearXY));
    const double farY = _mm_cvtsd_f64(_mm_unpackhi_pd(farXY, farXY));
    if (nearY > nearest)
        nearest = nearY;
    if (farY < farthest)
        farthest = farY;
    double z1 = (box.low.z - query.pad - query.origin.z) * query.inverse.z;
    double z2 = (box.high.z + query.pad - query.origin.z) * query.inverse.z;
    if (query.inverse.z < 0.0)
        std::swap(z1, z2);
    if (z1 > nearest)
        nearest = z1;
    if (z2 < farthest)
        farthest = z2;
#else
    double nearest = 0.0, farthest = std::numeric_limits<double>::infinity();
    const auto slab = [&](double low, double high, double o, double inv) {
        double t1 = (low - query.pad - o) * inv, t2 = (high + query.pad - o) * inv;
        if (inv < 0.0)
            std::swap(t1, t2);
        if (t1 > nearest)
            nearest = t1;
        if (t2 < farthest)
            farthest = t2;
    };
    slab(box.low.x, box.high.x, query.origin.x, query.inverse.x);
    slab(box.low.y, box.high.y, query.origin.y, query.inverse.y);
    slab(box.low.z, box.high.z, query.origin.z, query.inverse.z);
#endif
    enter = nearest;
    return nearest <= farthest;
}

inline double TBvh::LeastDistance(double enter, double minScale, const TQuery &query) {
    return std::max(0.0, enter - 2.0 * query.pad) * minScale * (1.0 - DistanceMargin);
}
