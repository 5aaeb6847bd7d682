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

#include <vector>

#include "common/vector.h"
#include "renderer/geometry/object.h"
#include "renderer/geometry/ray.h"

class TBvh {
  public:
    // Rebuilds the hierarchy over the list starting at `objects` (not owned).
    // With only a few bounded objects it stays unbuilt: walking the list is
    // faster then.
    void Build(TObject *objects);
    // Forgets every object; Built() becomes false.
    void Reset();
    // True between Build and Reset.
    bool Built() const { return built; }

    // The nearest object hit by `ray` (world space) farther than
    // `minDistance`, or null; `distance` gets its distance (−1 when nothing
    // is hit). Of equal distances the object nearer the list head wins.
    TObject *NearestHit(const TRay &ray, double minDistance, float &distance) const;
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
    TObject *Object(int index) const { return byIndex[static_cast<size_t>(index)]; }
    // Number of objects in the list.
    int Count() const { return static_cast<int>(byIndex.size()); }

  private:
    struct TBox {
        TVector low;  // world space
        TVector high; // world space
    };
    struct TEntry {
        TObject *object; // not owned
        int index;       // position in the scene's object list, 0 = head
        TBox box;        // padded world box
        double minScale; // lower bound of object-space over world distance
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

    int BuildNode(int first, int count);
    bool Prepare(const TRay &ray, TQuery &query) const;
    // Entry distance (world) into `box` grown by the query's pad; false
    // when the ray misses it.
    static bool Enter(const TBox &box, const TQuery &query, double &enter);
    // A lower bound of the object-space distance of any hit inside a box
    // entered at world distance `enter` by objects of scale `minScale`.
    static double LeastDistance(double enter, double minScale, const TQuery &query);

    bool built = false;
    std::vector<TEntry> entries;    // bounded objects, in tree order
    std::vector<TEntry> always;     // unbounded objects, in list order
    std::vector<TNode> nodes;       // root first; first child right after its parent
    std::vector<TObject *> byIndex; // the list in order; not owned
    double extent = 0.0;            // largest |coordinate| of any box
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
