#include "renderer/render/bvh.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace {
// Objects per leaf at most. A leaf's entries are tested two at a time; up
// to about a dozen that costs less than the inner nodes that would split
// them (measured on rows of balls from 2 to 16 a leaf).
constexpr int LeafSize = 12;
constexpr int MinTreeObjects = 2; // fewer bounded objects: testing them is faster than a tree
// Nodes this deep or deeper split at the median, which halves: the surface
// area split may peel off one object at a time, and a search's stack holds
// at most one node per level and one more (MaxStack).
constexpr int MostAreaSplitDepth = 24;
// Box growth per unit of coordinate size. The sphere test solves its
// quadratic in single precision: near grazing rays the float discriminant
// can be off by a few 1e-7 of |origin − centre|², which moves the reported
// silhouette by up to about 6e-4 of that distance. 4e-3 leaves a wide margin.
constexpr double PadPerUnit = 4e-3;
constexpr double PadFloor = 1e-4;         // the least growth, for scenes near the origin
constexpr double ObjectPadPerUnit = 1e-4; // float matrices: object versus world box
constexpr double InverseTolerance = 1e-4; // transform · inverse this close to 1
constexpr double ScaleMargin = 1e-6;      // rounding of the scale bound itself
const double Infinity = std::numeric_limits<double>::infinity();

double Axis(const TVector &v, int axis) {
    return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
}
double MaxAbs(const TVector &v) {
    return std::max({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)});
}
TVector Min(const TVector &a, const TVector &b) {
    return {std::fmin(a.x, b.x), std::fmin(a.y, b.y), std::fmin(a.z, b.z)};
}
TVector Max(const TVector &a, const TVector &b) {
    return {std::fmax(a.x, b.x), std::fmax(a.y, b.y), std::fmax(a.z, b.z)};
}
// Half the surface area of `box`.
double Area(const TBox &box) {
    const TVector d = box.high - box.low;
    return d.x * d.y + d.y * d.z + d.z * d.x;
}

bool Affine(const TMatrix &m) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (!std::isfinite(m.m[i][j]))
                return false;
    return m.m[3][0] == 0.0f && m.m[3][1] == 0.0f && m.m[3][2] == 0.0f && m.m[3][3] == 1.0f;
}

// True when the inverse transform undoes the transform up to float roundings, so a
// box made with the one bounds the rays mapped with the other.
bool Inverse(const TMatrix &t, const TMatrix &inv) {
    double size = 1.0;
    for (int i = 0; i < 3; ++i)
        size +=
            std::fabs(static_cast<double>(t.m[i][3])) + std::fabs(static_cast<double>(inv.m[i][3]));
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 4; ++j) {
            double sum = j == 3 ? static_cast<double>(t.m[i][3]) : 0.0;
            for (int k = 0; k < 3; ++k)
                sum += static_cast<double>(t.m[i][k]) * inv.m[k][j];
            const double expected = i == j ? 1.0 : 0.0;
            if (!(std::fabs(sum - expected) <= InverseTolerance * (j == 3 ? size : 1.0)))
                return false;
        }
    }
    return true;
}

// A lower bound of |A·u| over unit u, A the linear part of `inv`: the square
// root of Gershgorin's bound on the least eigenvalue of AᵀA; 0 when that
// bound is not positive.
double MinScale(const TMatrix &inv) {
    double g[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            g[i][j] = 0.0;
            for (int k = 0; k < 3; ++k)
                g[i][j] += static_cast<double>(inv.m[k][i]) * inv.m[k][j];
        }
    double least = Infinity;
    for (int i = 0; i < 3; ++i) {
        double row = g[i][i];
        for (int j = 0; j < 3; ++j)
            if (j != i)
                row -= std::fabs(g[i][j]);
        least = std::min(least, row);
    }
    return least > 0.0 ? std::sqrt(least) * (1.0 - ScaleMargin) : 0.0;
}
} // namespace

void TBvh::Add(const TObject *object) {
    always.push_back({object, Count(), {}, 0.0});
    byAge.push_back(object);
}

void TBvh::Clear() {
    entries.clear();
    always.clear();
    nodes.clear();
    children.clear();
    entryPairs.clear();
    byAge.clear();
    extent = 0.0;
}

void TBvh::Unbox() {
    entries.clear();
    nodes.clear();
    children.clear();
    entryPairs.clear();
    extent = 0.0;
    always.clear();
    for (int age = 0; age < Count(); ++age)
        always.push_back({byAge[static_cast<size_t>(age)], age, {}, 0.0});
}

void TBvh::Build() {
    Unbox();
    std::vector<TEntry> unbounded;
    // In list order, head first: the order the tree is laid out from.
    for (int age = Count() - 1; age >= 0; --age) {
        const TObject *o = byAge[static_cast<size_t>(age)];
        TEntry entry{o, age, {}, 0.0};
        const std::optional<TBox> bounds = o->Bounds();
        bool bounded = bounds && Finite(bounds->low) && Finite(bounds->high) &&
                       Affine(o->Transform()) && Affine(o->InverseTransform()) &&
                       Inverse(o->Transform(), o->InverseTransform());
        if (bounded) {
            const TVector &low = bounds->low, &high = bounds->high;
            // The eight corners mapped to the world.
            TVector wLow, wHigh;
            double size = 1.0 + std::max(MaxAbs(low), MaxAbs(high));
            for (int c = 0; c < 8; ++c) {
                const TVector corner{(c & 1) ? high.x : low.x, (c & 2) ? high.y : low.y,
                                     (c & 4) ? high.z : low.z};
                const TVector w = TransformPoint(o->Transform(), corner);
                wLow = c == 0 ? w : Min(wLow, w);
                wHigh = c == 0 ? w : Max(wHigh, w);
                size = std::max(size, 1.0 + MaxAbs(w));
            }
            const double pad = ObjectPadPerUnit * size;
            entry.box = {wLow - TVector{pad, pad, pad}, wHigh + TVector{pad, pad, pad}};
            entry.minScale = MinScale(o->InverseTransform());
            bounded = Finite(entry.box.low) && Finite(entry.box.high);
        }
        if (bounded) {
            extent = std::max({extent, MaxAbs(entry.box.low), MaxAbs(entry.box.high)});
            entries.push_back(entry);
        } else {
            unbounded.push_back(entry);
        }
    }
    if (entries.size() < static_cast<size_t>(MinTreeObjects)) {
        Unbox();
        return;
    }
    always = std::move(unbounded);
    nodes.reserve(2 * entries.size());
    BuildNode(0, static_cast<int>(entries.size()), 0);
    children.assign(nodes.size(), TBoxPair{});
    for (size_t at = 0; at < nodes.size(); ++at)
        if (nodes[at].count == 0)
            SetPair(children[at], nodes[at + 1].box,
                    nodes[static_cast<size_t>(nodes[at].first)].box);
    // The last entry's partner: a box with no inside.
    const TBox none{{Infinity, Infinity, Infinity}, {-Infinity, -Infinity, -Infinity}};
    entryPairs.assign(entries.size(), TBoxPair{});
    for (size_t i = 0; i < entries.size(); ++i)
        SetPair(entryPairs[i], entries[i].box, i + 1 < entries.size() ? entries[i + 1].box : none);
}

void TBvh::SetPair(TBoxPair &boxes, const TBox &first, const TBox &second) {
    for (int plane = 0; plane < 6; ++plane) {
        boxes.planes[plane][0] = Plane(first, plane);
        boxes.planes[plane][1] = Plane(second, plane);
    }
}

int TBvh::BuildNode(int first, int count, int depth) {
    const int at = static_cast<int>(nodes.size());
    nodes.push_back({});
    TBox box = entries[static_cast<size_t>(first)].box;
    double minScale = Infinity;
    TVector cLow{Infinity, Infinity, Infinity}, cHigh{-Infinity, -Infinity, -Infinity};
    for (int i = first; i < first + count; ++i) {
        const TEntry &e = entries[static_cast<size_t>(i)];
        box = {Min(box.low, e.box.low), Max(box.high, e.box.high)};
        minScale = std::min(minScale, e.minScale);
        const TVector centre = 0.5 * (e.box.low + e.box.high);
        cLow = Min(cLow, centre);
        cHigh = Max(cHigh, centre);
    }
    nodes[static_cast<size_t>(at)].box = box;
    nodes[static_cast<size_t>(at)].minScale = minScale;
    if (count <= LeafSize) {
        nodes[static_cast<size_t>(at)].first = first;
        nodes[static_cast<size_t>(at)].count = count;
        return at;
    }
    const auto begin = entries.begin() + first;
    const auto byCentre = [](int axis) {
        return [axis](const TEntry &a, const TEntry &b) {
            const double ca = Axis(a.box.low, axis) + Axis(a.box.high, axis);
            const double cb = Axis(b.box.low, axis) + Axis(b.box.high, axis);
            return ca < cb || (ca == cb && a.age > b.age); // ties: list order
        };
    };
    int axis = -1, half = count / 2;
    if (depth < MostAreaSplitDepth) {
        // The split of least surface area cost (area of each side times its
        // objects) over the entries sorted by box centre along each axis:
        // a large object among small ones (a wall behind a row of balls)
        // gets a node of its own instead of widening half the tree.
        double best = Infinity;
        std::vector<double> rightArea(static_cast<size_t>(count));
        for (int a = 0; a < 3; ++a) {
            std::sort(begin, begin + count, byCentre(a));
            TBox side = entries[static_cast<size_t>(first + count - 1)].box;
            for (int i = count - 1; i > 0; --i) {
                const TBox &b = entries[static_cast<size_t>(first + i)].box;
                side = {Min(side.low, b.low), Max(side.high, b.high)};
                rightArea[static_cast<size_t>(i)] = Area(side);
            }
            side = entries[static_cast<size_t>(first)].box;
            for (int i = 1; i < count; ++i) {
                const TBox &b = entries[static_cast<size_t>(first + i - 1)].box;
                side = {Min(side.low, b.low), Max(side.high, b.high)};
                const double cost =
                    Area(side) * i + rightArea[static_cast<size_t>(i)] * (count - i);
                if (cost < best) {
                    best = cost;
                    axis = a;
                    half = i;
                }
            }
        }
        if (axis >= 0 && axis < 2)
            std::sort(begin, begin + count, byCentre(axis)); // back to the best axis's order
    }
    if (axis < 0) {
        // Median split along the widest spread of the box centres.
        const TVector spread = cHigh - cLow;
        axis = spread.x >= spread.y && spread.x >= spread.z ? 0 : spread.y >= spread.z ? 1 : 2;
        half = count / 2;
        std::nth_element(begin, begin + half, begin + count, byCentre(axis));
    }
    BuildNode(first, half, depth + 1); // the first child follows its parent
    const int second = BuildNode(first + half, count - half, depth + 1);
    nodes[static_cast<size_t>(at)].first = second;
    nodes[static_cast<size_t>(at)].count = 0;
    return at;
}

bool TBvh::Prepare(TObjectRays &rays, TQuery &query) const {
    const TRay &ray = rays.World();
    // The unit direction the identity's objects see, made once for both:
    // a zero coordinate may have lost its sign, which the slab test below
    // does not mind. A zero, infinite or NaN direction gives a coordinate
    // that is NaN or a vector that is not of length about 1.
    query.unit = rays.UnitDirection();
    if (!Finite(query.unit) || !(Dot(query.unit, query.unit) > 0.5) || !Finite(ray.origin))
        return false;
    query.pad = PadPerUnit * (Length(ray.origin) + std::sqrt(3.0) * extent) + PadFloor;
    for (int axis = 0; axis < 3; ++axis) {
        const double u = Axis(query.unit, axis), o = Axis(ray.origin, axis);
        query.inverse[axis] = 1.0 / u;
        // The box low − pad − origin is taken as low − (origin + pad), and
        // high + pad − origin as high − (origin − pad): the same in exact
        // arithmetic, a rounding of the coordinates' size apart (about 1e-16
        // of it), where the pad is at least 1e-4 and 4e-3 of it.
        const bool down = query.inverse[axis] < 0.0; // enters by the high plane
        query.nearPlane[axis] = down ? axis + 3 : axis;
        query.farPlane[axis] = down ? axis : axis + 3;
        query.nearShift[axis] = down ? o - query.pad : o + query.pad;
        query.farShift[axis] = down ? o + query.pad : o - query.pad;
    }
    return std::isfinite(query.pad);
}

void TBvh::SearchTree(TObjectRays &rays, double minDistance, const TPrimedHits *primed,
                      THit &scratch, TFound &found) const {
    TQuery query;
    if (!Prepare(rays, query)) {
        for (const TEntry &e : entries)
            Consider(e, rays, minDistance, primed, scratch, found);
        return;
    }
    // Could a hit first met at world distance `enter` still win?
    const auto open = [&](double enter, double minScale) {
        return !found.object || !(LeastDistance(enter, minScale, query) > found.hit.distance);
    };
    struct TPending {
        int node;
        double enter;
    };
    TPending stack[MaxStack];
    int top = 0;
    double enter;
    if (Enter(nodes[0].box, query, enter))
        stack[top++] = {0, enter};
    while (top > 0) {
        const TPending pending = stack[--top];
        const TNode &node = nodes[static_cast<size_t>(pending.node)];
        if (!open(pending.enter, node.minScale))
            continue;
        if (node.count > 0) {
            // Two at a time, in order: the second's distance bound is
            // asked after the first is considered, as one by one.
            const int end = node.first + node.count;
            for (int i = node.first; i < end; i += 2) {
                double enterFirst, enterSecond;
                const int entered =
                    EnterPair(entryPairs[static_cast<size_t>(i)], query, enterFirst, enterSecond);
                const TEntry &e = entries[static_cast<size_t>(i)];
                if ((entered & 1) && open(enterFirst, e.minScale))
                    Consider(e, rays, minDistance, primed, scratch, found);
                if (i + 1 == end)
                    break;
                const TEntry &f = entries[static_cast<size_t>(i + 1)];
                if ((entered & 2) && open(enterSecond, f.minScale))
                    Consider(f, rays, minDistance, primed, scratch, found);
            }
            continue;
        }
        // Nearer child on top of the stack.
        const int a = pending.node + 1, b = node.first;
        double enterA, enterB;
        const int entered =
            EnterPair(children[static_cast<size_t>(pending.node)], query, enterA, enterB);
        const bool hitA = (entered & 1) != 0, hitB = (entered & 2) != 0;
        if (hitA && hitB) {
            if (enterA <= enterB) {
                stack[top++] = {b, enterB};
                stack[top++] = {a, enterA};
            } else {
                stack[top++] = {a, enterA};
                stack[top++] = {b, enterB};
            }
        } else if (hitA) {
            stack[top++] = {a, enterA};
        } else if (hitB) {
            stack[top++] = {b, enterB};
        }
    }
}

void TBvh::Candidates(const TRay &ray, double maxDistance, std::vector<int> &indices) const {
    indices.clear();
    TObjectRays rays(ray);
    Visit(rays, maxDistance, [&](int index, const TObject *) {
        indices.push_back(index);
        return true;
    });
    std::sort(indices.begin(), indices.end());
}
