#include "renderer/geometry/bsp_tree.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>

#include "renderer/base/sinks.h"
#include "renderer/geometry/bsp_packet.h"
#include "renderer/geometry/bsp_pretest.h"
#include "renderer/geometry/triangulation.h"
#include "renderer/geometry/workers.h"

namespace {

// Subtrees with fewer faces are built on the thread that reaches them.
constexpr int32_t ParallelMinFaces = 4096;
// Faces of an upper node's list that a thread tests at least.
constexpr int64_t ParallelFilterFaces = 16384;

// Depth down to which a node's second half goes to a thread of its own:
// up to two parts per core (16 on 15 cores), since the halves of a cell
// differ in size and one part per core leaves cores idle while the largest
// ends.
int32_t ParallelDepth() {
    static const int32_t depth = [] {
        const unsigned cores = std::thread::hardware_concurrency();
        int32_t levels = 0;
        while ((1u << levels) <= cores && levels < 6)
            ++levels;
        return levels;
    }();
    return depth;
}

double Component(const TVector &v, int axis) {
    return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
}

// Whether p lies in the box (min, size) widened by one more margin on every side.
bool InWidenedBox(const TFloat3 &min, const TFloat3 &size, const TVector &p) {
    const TWidenedBox box = WidenedBox(min, size);
    for (int a = 0; a < 3; ++a) {
        const double c = Component(p, a);
        if (!(box.lo[a] <= c && c <= box.hi[a]))
            return false;
    }
    return true;
}
bool InWidenedBox(const TBspNode &node, const TVector &p) {
    return InWidenedBox(node.min, node.size, p);
}

bool HitBoxAt(const TFloat3 &min, const TFloat3 &size, const TRay &ray, float &distance);

// A ray from `start` along the unit direction of `edge`; false for an edge of
// length 0, which has no direction.
bool EdgeRay(const TVector &start, const TVector &edge, TRay &ray, double &length) {
    length = Length(edge);
    if (!(length > 0.0))
        return false;
    ray = {start, edge / length};
    return true;
}

} // namespace

void SetBoxFromCell(TBspNode &node, const TFloat3 &corner, const TFloat3 &size) {
    // Boxes are single precision: the margins are added in double, then rounded.
    for (int a = 0; a < 3; ++a) {
        node.min[a] = static_cast<float>(static_cast<double>(corner[a]) - BspMargin);
        node.size[a] = static_cast<float>(static_cast<double>(size[a]) + 2.0 * BspMargin);
    }
}

int ChooseSplitAxis(const TFloat3 &size) {
    const float sx = size[0], sy = size[1], sz = size[2];
    if (sx > sy)
        return sx > sz ? 0 : 2;
    return sy > sz ? 1 : 2;
}

int64_t BspEntryBudget(int32_t faceCount) {
    const int64_t faces = faceCount > BspBudgetMinFaces ? faceCount : BspBudgetMinFaces;
    // Node and face indices are int32: the budget keeps them within it.
    const int64_t budget = faces * BspEntriesPerFace;
    return budget < INT32_MAX ? budget : INT32_MAX;
}

namespace {

// Counts `entries` more against the budget; raises when it is passed.
void Spend(TBspBudget &budget, size_t entries) {
    const int64_t used =
        budget.used.fetch_add(static_cast<int64_t>(entries), std::memory_order_relaxed) +
        static_cast<int64_t>(entries);
    if (used > budget.limit)
        throw TBspOverBudget();
}

// Counts a leaf's progress step: reported at once, or recorded for the
// thread that takes this subtree's steps over.
void StepProgress(TBspBuild &build, int32_t step) {
    build.progress += step;
    if (build.progressSteps)
        build.progressSteps->push_back(step);
    else
        SetProgressPosition(build.progress);
}

// A subtree built on a thread of its own, into arrays of its own whose
// indices count from their start; the subtrees its own upper halves went
// to (its followers) come after it in the whole tree.
struct TPart;
struct TFollower {
    size_t node;                 // the inner node (of the part it follows) whose right child it is
    std::unique_ptr<TPart> part; // that right child's subtree
};
struct TPart {
    TBspFlat tree;
    std::vector<TFollower> followers; // in the order their nodes come in the whole tree
};

void CountPart(const TPart &part, size_t &nodes, size_t &faces) {
    nodes += part.tree.nodes.size();
    faces += part.tree.faces.size();
    for (const TFollower &f : part.followers)
        CountPart(*f.part, nodes, faces);
}

// Appends the followers' subtrees of the nodes from `base` on to `tree`, in
// order, moving their indices along and releasing each part once copied.
void AppendFollowers(TBspFlat &tree, size_t base, std::vector<TFollower> &followers) {
    for (TFollower &f : followers) {
        TBspFlat &part = f.part->tree;
        const size_t at = tree.nodes.size();
        const int32_t nodeOffset = static_cast<int32_t>(at);
        const int32_t faceOffset = static_cast<int32_t>(tree.faces.size());
        tree.nodes[base + f.node].right = nodeOffset;
        for (TBspNode node : part.nodes) {
            if (node.inner)
                node.right += nodeOffset;
            else
                node.first += faceOffset;
            tree.nodes.push_back(node);
        }
        tree.faces.insert(tree.faces.end(), part.faces.begin(), part.faces.end());
        part = TBspFlat{};
        AppendFollowers(tree, at, f.part->followers);
        f.part.reset();
    }
}

// The faces of `list` that touch a child's box, in the list's order, for
// both children of a node in one pass: each face's bounds are read once,
// and a face the full test reads for both is read once from memory.
struct TChildBox {
    TBspNode node;       // the child's box
    TPreTestBox outside; // PreTestBox of it
    TWidenedBox widened; // WidenedBox of it
};
TChildBox ChildBox(const TFloat3 &corner, const TFloat3 &size) {
    TChildBox box;
    SetBoxFromCell(box.node, corner, size);
    box.outside = PreTestBox(box.node);
    box.widened = WidenedBox(box.node.min, box.node.size);
    return box;
}
bool Touches(const TMeshFace &face, const TFaceBounds &bounds, const TChildBox &box) {
    // Those clearly outside the box are passed over before the full test,
    // which would reject each of them only after all of its steps; those
    // clearly inside are kept without it.
    return !ClearlyOutside(bounds, box.outside) &&
           (ClearlyInside(bounds, box.widened) || Overlaps(face, box.node));
}
struct TChildLists {
    std::vector<int32_t> lower, upper;
};
void SplitRange(const TBspBuild &build, const TFaceBounds *bounds, const int32_t *list,
                int32_t begin, int32_t end, const TChildBox &lower, const TChildBox &upper,
                TChildLists &lists) {
    for (int32_t i = begin; i < end; ++i) {
        const int32_t f = list[i];
        const TFaceBounds &b = bounds[f];
        const TMeshFace &face = build.faces[f];
        if (Touches(face, b, lower))
            lists.lower.push_back(f);
        if (Touches(face, b, upper))
            lists.upper.push_back(f);
    }
}
// The upper levels test every face of the mesh, or a large share of them,
// while few nodes are being built: their lists are shared out among
// threads in ranges, joined in the list's order.
TChildLists SplitList(const TBspBuild &build, const TFaceBounds *bounds, const int32_t *list,
                      int32_t count, const TChildBox &lower, const TChildBox &upper) {
    const unsigned workers = build.parallel && build.depth < ParallelDepth()
                                 ? WorkersFor(count, ParallelFilterFaces) >> build.depth
                                 : 1;
    TChildLists lists;
    if (workers <= 1) {
        SplitRange(build, bounds, list, 0, count, lower, upper, lists);
        return lists;
    }
    std::vector<TChildLists> parts(workers);
    std::vector<std::exception_ptr> failures(workers);
    OnWorkers(workers, [&](unsigned w) {
        try {
            SplitRange(build, bounds, list, static_cast<int32_t>(int64_t{count} * w / workers),
                       static_cast<int32_t>(int64_t{count} * (w + 1) / workers), lower, upper,
                       parts[w]);
        } catch (...) {
            failures[w] = std::current_exception();
        }
    });
    size_t lowerTotal = 0, upperTotal = 0;
    for (unsigned w = 0; w < workers; ++w) {
        if (failures[w])
            std::rethrow_exception(failures[w]);
        lowerTotal += parts[w].lower.size();
        upperTotal += parts[w].upper.size();
    }
    lists.lower.reserve(lowerTotal);
    lists.upper.reserve(upperTotal);
    for (TChildLists &part : parts) {
        lists.lower.insert(lists.lower.end(), part.lower.begin(), part.lower.end());
        lists.upper.insert(lists.upper.end(), part.upper.begin(), part.upper.end());
        part = TChildLists{};
    }
    return lists;
}

// A list that kept every face of its parent's (the root's keeps the whole
// mesh, and the cells of faces that coincide keep theirs) is the parent's:
// the node reads that one, and its copy goes.
const int32_t *OwnOrParents(std::vector<int32_t> &own, const int32_t *parents, int32_t count) {
    if (static_cast<int32_t>(own.size()) != count)
        return own.data();
    std::vector<int32_t>().swap(own);
    return parents;
}

// The recursion of Build: appends the node of the cell (corner, size), with
// `list` its faces, and its subtree to `build.tree`, the arrays of the part
// being built; an upper half built on another thread goes to `followers`
// instead. `bounds`: the pre-test's bounds of every face, by face index.
void BuildNode(TBspBuild &build, const TFaceBounds *bounds, std::vector<TFollower> &followers,
               const int32_t *list, int32_t count, const TFloat3 &corner, const TFloat3 &size) {
    TBspNode node;
    SetBoxFromCell(node, corner, size);
    TBspFlat &tree = build.tree;
    const size_t at = tree.nodes.size();

    if (count < TRIANG_MIN || build.depth >= DEPTH_MAX) {
        node.inner = 0;
        node.first = static_cast<int32_t>(tree.faces.size());
        node.faceCount = count;
        tree.faces.insert(tree.faces.end(), list, list + count);
        tree.nodes.push_back(node);
        StepProgress(build, 1 << (DEPTH_MAX - build.depth));
        return;
    }

    const int axis = ChooseSplitAxis(size);
    node.inner = 1;
    node.axis = static_cast<uint8_t>(BspAxisLetters[axis]);
    tree.nodes.push_back(node);

    TFloat3 half = size;
    half[axis] = static_cast<float>(static_cast<double>(size[axis]) * 0.5);
    TFloat3 upper = corner;
    upper[axis] = static_cast<float>(static_cast<double>(corner[axis]) + half[axis]);

    // The children's faces: those of this node's list that touch each box.
    TChildLists lists =
        SplitList(build, bounds, list, count, ChildBox(corner, half), ChildBox(upper, half));
    Spend(build.budget, lists.lower.size() + lists.upper.size());
    const int32_t lowerCount = static_cast<int32_t>(lists.lower.size());
    const int32_t upperCount = static_cast<int32_t>(lists.upper.size());
    const int32_t *lowerList = OwnOrParents(lists.lower, list, count);
    const int32_t *upperList = OwnOrParents(lists.upper, list, count);

    ++build.depth;
    if (!build.parallel || build.depth > ParallelDepth() || count < ParallelMinFaces) {
        BuildNode(build, bounds, followers, lowerList, lowerCount, corner, half);
        std::vector<int32_t>().swap(lists.lower); // not needed again
        tree.nodes[at].right = static_cast<int32_t>(tree.nodes.size());
        BuildNode(build, bounds, followers, upperList, upperCount, upper, half);
        --build.depth;
        return;
    }

    // The upper half on a thread of its own, with its own depth, arrays and
    // progress steps; they follow the lower half's afterwards.
    struct TUpper {
        int32_t depth = 0;
        int32_t progress = 0;
        std::unique_ptr<TPart> part = std::make_unique<TPart>();
        std::vector<int32_t> steps;
        std::exception_ptr failure;
    };
    TUpper upperHalf;
    upperHalf.depth = build.depth;
    const auto buildUpper = [&] {
        try {
            TBspBuild part{build.faces,          upperHalf.depth, upperHalf.progress,
                           upperHalf.part->tree, build.budget,    &upperHalf.steps};
            BuildNode(part, bounds, upperHalf.part->followers, upperList, upperCount, upper, half);
        } catch (...) {
            upperHalf.failure = std::current_exception();
        }
    };
    std::thread worker;
    try {
        worker = std::thread(buildUpper);
    } catch (const std::system_error &) {
        // No thread to be had (a process limit, say): this thread builds
        // the upper half after the lower one, as for a small tree.
    }
    try {
        BuildNode(build, bounds, followers, lowerList, lowerCount, corner, half);
    } catch (...) {
        if (worker.joinable())
            worker.join();
        throw;
    }
    std::vector<int32_t>().swap(lists.lower);
    if (worker.joinable())
        worker.join();
    else
        buildUpper();
    if (upperHalf.failure)
        std::rethrow_exception(upperHalf.failure);
    followers.push_back({at, std::move(upperHalf.part)});
    for (const int32_t step : upperHalf.steps)
        StepProgress(build, step);
    --build.depth;
}

} // namespace

void Build(TBspBuild &build, const int32_t *list, int32_t count, const TFloat3 &corner,
           const TFloat3 &size) {
    // The pre-test's bounds of the listed faces, held for this build only.
    int32_t top = 0;
    for (int32_t i = 0; i < count; ++i)
        top = list[i] >= top ? list[i] + 1 : top;
    std::vector<TFaceBounds> bounds(static_cast<size_t>(top));
    std::vector<uint8_t> listed(static_cast<size_t>(top), 0);
    for (int32_t i = 0; i < count; ++i)
        listed[static_cast<size_t>(list[i])] = 1;
    // On several threads for a large mesh, each face by one of them.
    ForRanges(top, build.parallel ? ParallelMinFaces : top + 1, [&](int64_t begin, int64_t end) {
        for (int64_t f = begin; f < end; ++f)
            if (listed[static_cast<size_t>(f)])
                bounds[static_cast<size_t>(f)] = FaceBounds(build.faces[f]);
    });
    std::vector<uint8_t>().swap(listed);

    // The root's faces: those of the list that touch its box.
    const TChildBox root = ChildBox(corner, size);
    std::vector<int32_t> rootFaces;
    for (int32_t i = 0; i < count; ++i)
        if (Touches(build.faces[list[i]], bounds[static_cast<size_t>(list[i])], root))
            rootFaces.push_back(list[i]);
    Spend(build.budget, rootFaces.size());
    const int32_t rootCount = static_cast<int32_t>(rootFaces.size());
    const int32_t *rootList = OwnOrParents(rootFaces, list, count);

    std::vector<TFollower> followers;
    BuildNode(build, bounds.data(), followers, rootList, rootCount, corner, size);
    std::vector<TFaceBounds>().swap(bounds); // released before the parts are joined
    std::vector<int32_t>().swap(rootFaces);
    if (followers.empty()) {
        IndexSplits(build.tree);
        return;
    }
    // The parts built on other threads follow, copied once into arrays of
    // the whole tree's size.
    size_t nodes = build.tree.nodes.size(), faces = build.tree.faces.size();
    for (const TFollower &f : followers)
        CountPart(*f.part, nodes, faces);
    build.tree.nodes.reserve(nodes);
    build.tree.faces.reserve(faces);
    // The nodes appended here have their indices in the whole tree already.
    AppendFollowers(build.tree, 0, followers);
    IndexSplits(build.tree);
}

int SearchAxis(const TBspNode &node) {
    const int letter = node.axis - BspAxisLetters[0];
    return letter >= 0 && letter < 3 ? letter : 0;
}

void IndexSplits(TBspFlat &tree) {
    // A new number for every tree: the searches made in advance are kept by it.
    static std::atomic<uint64_t> trees{0};
    tree.id = ++trees;
    size_t inner = 0;
    for (const TBspNode &node : tree.nodes)
        inner += node.inner;
    std::vector<TBspSplit> splits;
    splits.reserve(inner);
    for (size_t i = 0; i < tree.nodes.size(); ++i) {
        TBspNode &node = tree.nodes[i];
        if (!node.inner)
            continue;
        const int s = SearchAxis(node);
        const TBspNode &l = tree.nodes[i + 1];
        const TBspNode &r = tree.nodes[static_cast<size_t>(node.right)];
        TBspSplit split;
        split.left[0] = l.min[s];
        split.left[1] = split.left[0] + static_cast<double>(l.size[s]);
        split.right[0] = r.min[s];
        split.right[1] = split.right[0] + static_cast<double>(r.size[s]);
        node.first = static_cast<int32_t>(splits.size());
        splits.push_back(split);
    }
    tree.splits = std::move(splits);
}

bool Overlaps(const TMeshFace &face, const TBspNode &node) {
    const TVector a = face.origin;
    const TVector b = a + face.edge1;
    const TVector c = a + face.edge2;

    // A corner of the face inside the box.
    if (InWidenedBox(node, a) || InWidenedBox(node, b) || InWidenedBox(node, c))
        return true;

    // An edge of the face through the box.
    const TVector starts[3] = {a, a, b};
    const TVector edges[3] = {face.edge1, face.edge2, c - b};
    for (int i = 0; i < 3; ++i) {
        TRay ray;
        double length;
        float t;
        if (EdgeRay(starts[i], edges[i], ray, length) && HitBox(node, ray, t) &&
            length + BspMargin > t)
            return true;
    }

    // An edge of the box through the face.
    const double x0 = node.min[0], y0 = node.min[1], z0 = node.min[2];
    const double x1 = x0 + node.size[0], y1 = y0 + node.size[1], z1 = z0 + node.size[2];
    struct BoxEdge {
        TVector start;
        TVector direction;
        int axis;
    };
    const BoxEdge boxEdges[12] = {
        {{x0, y0, z0}, {0, 0, 1}, 2},  {{x0, y0, z0}, {0, 1, 0}, 1},  {{x0, y0, z0}, {1, 0, 0}, 0},
        {{x1, y1, z1}, {0, 0, -1}, 2}, {{x1, y1, z1}, {0, -1, 0}, 1}, {{x1, y1, z1}, {-1, 0, 0}, 0},
        {{x0, y1, z0}, {0, 0, 1}, 2},  {{x0, y1, z0}, {1, 0, 0}, 0},  {{x1, y0, z0}, {0, 0, 1}, 2},
        {{x1, y0, z0}, {0, 1, 0}, 1},  {{x0, y0, z1}, {0, 1, 0}, 1},  {{x0, y0, z1}, {1, 0, 0}, 0},
    };
    for (const BoxEdge &e : boxEdges) {
        float t;
        if (HitFace(face, {e.start, e.direction}, t) &&
            static_cast<double>(node.size[e.axis]) + BspMargin > t)
            return true;
    }
    return false;
}

bool HitBox(const TBspNode &node, const TRay &ray, float &distance) {
    return HitBoxAt(node.min, node.size, ray, distance);
}

namespace {
#if defined(__SSE2__)
// What every box test of one ray needs, each value in both lanes of an SSE2
// register: the box test works on the lower and the upper plane of an axis
// side by side. Lane arithmetic is the same IEEE double arithmetic as the
// scalar form, so every distance and comparison is bit for bit the rule's.
struct TBoxRay {
    __m128d o[3];   // origin
    __m128d d[3];   // direction
    double so[3];   // origin, one value per axis
    double sd[3];   // direction, one value per axis
    bool active[3]; // direction component outside ±margin: the axis's planes count
};

TBoxRay MakeBoxRay(const TRay &ray) {
    const double o[3] = {ray.origin.x, ray.origin.y, ray.origin.z};
    const double d[3] = {ray.direction.x, ray.direction.y, ray.direction.z};
    TBoxRay r;
    for (int a = 0; a < 3; ++a) {
        r.o[a] = _mm_set1_pd(o[a]);
        r.d[a] = _mm_set1_pd(d[a]);
        r.so[a] = o[a];
        r.sd[a] = d[a];
        // Planes the ray runs nearly parallel to are skipped.
        r.active[a] = d[a] > BspMargin || d[a] < -BspMargin;
    }
    return r;
}

// The distances, rounded to float like every box distance, at which the ray
// crosses the lower and the upper plane of the box on `axis`: t[0] and t[1].
__attribute__((always_inline)) inline void AxisCrossings(const TFloat3 &min, const TFloat3 &size,
                                                         const TBoxRay &ray, int axis, float *t) {
    const double low = min[axis];
    const double high = low + static_cast<double>(size[axis]);
    const __m128 tf = _mm_cvtpd_ps(_mm_div_pd(_mm_sub_pd(_mm_set_pd(high, low), ray.o[axis]),
                                              ray.d[axis])); // lane 0 the lower plane
    _mm_storel_pi(reinterpret_cast<__m64 *>(t), tf);
}

// The nearest crossing of the box's planes at distance >= 0 whose point lies
// within the box face, or -1, from the crossing distances `t` of its six
// planes (AxisCrossings, axis by axis). Crossings are taken axis by axis
// (x, y, z), the lower plane before the upper; a later one replaces the best
// only when strictly nearer. All six are checked without branches (their
// outcomes are unpredictable); only the choice among them goes in order.
__attribute__((always_inline)) inline float BoxDistance(const TFloat3 &min, const TFloat3 &size,
                                                        const TBoxRay &ray, const float *t) {
    __m128d lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
        const double low = min[a];
        const double high = low + static_cast<double>(size[a]);
        lo[a] = _mm_set1_pd(low);
        hi[a] = _mm_set1_pd(high);
    }
    const __m128d zero = _mm_setzero_pd();
    int valid[3];
    for (int a = 0; a < 3; ++a) {
        const int k1 = a == 0 ? 1 : 0, k2 = a == 2 ? 1 : 2; // the other two axes
        const __m128d td =
            _mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double *>(&t[2 * a]))));
        // The crossing points, o + t·d per component, within the face.
        const __m128d c1 = _mm_add_pd(ray.o[k1], _mm_mul_pd(td, ray.d[k1]));
        const __m128d c2 = _mm_add_pd(ray.o[k2], _mm_mul_pd(td, ray.d[k2]));
        __m128d ok = _mm_cmpge_pd(td, zero);
        ok = _mm_and_pd(ok, _mm_and_pd(_mm_cmple_pd(lo[k1], c1), _mm_cmple_pd(c1, hi[k1])));
        ok = _mm_and_pd(ok, _mm_and_pd(_mm_cmple_pd(lo[k2], c2), _mm_cmple_pd(c2, hi[k2])));
        valid[a] = ray.active[a] ? _mm_movemask_pd(ok) : 0;
    }
    float best = -1.0f;
    for (int i = 0; i < 6; ++i) {
        const bool take = ((valid[i / 2] >> (i % 2)) & 1) && (best == -1.0f || best > t[i]);
        best = take ? t[i] : best;
    }
    return best;
}

#else
// The same rule without SSE2, one plane after the other.
struct TBoxRay {
    double o[3];
    double d[3];
    double so[3];   // the same origin, as the traversal reads it
    double sd[3];   // the same direction
    bool active[3]; // direction component outside ±margin: the axis's planes count
};

TBoxRay MakeBoxRay(const TRay &ray) {
    TBoxRay r{{ray.origin.x, ray.origin.y, ray.origin.z},
              {ray.direction.x, ray.direction.y, ray.direction.z},
              {ray.origin.x, ray.origin.y, ray.origin.z},
              {ray.direction.x, ray.direction.y, ray.direction.z},
              {}};
    for (int a = 0; a < 3; ++a)
        r.active[a] = r.d[a] > BspMargin || r.d[a] < -BspMargin;
    return r;
}

__attribute__((always_inline)) inline void AxisCrossings(const TFloat3 &min, const TFloat3 &size,
                                                         const TBoxRay &ray, int axis, float *t) {
    const double low = min[axis];
    const double high = low + static_cast<double>(size[axis]);
    t[0] = static_cast<float>((low - ray.o[axis]) / ray.d[axis]);
    t[1] = static_cast<float>((high - ray.o[axis]) / ray.d[axis]);
}

__attribute__((always_inline)) inline float BoxDistance(const TFloat3 &min, const TFloat3 &size,
                                                        const TBoxRay &ray, const float *t) {
    double lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
        lo[a] = min[a];
        hi[a] = lo[a] + static_cast<double>(size[a]);
    }
    float best = -1.0f;
    for (int a = 0; a < 3; ++a) {
        if (!ray.active[a])
            continue;
        const int k1 = a == 0 ? 1 : 0, k2 = a == 2 ? 1 : 2; // the other two axes
        for (int side = 0; side < 2; ++side) {
            const float ts = t[2 * a + side];
            if (!(ts >= 0.0f) || !(best == -1.0f || best > ts))
                continue;
            const double c1 = ray.o[k1] + static_cast<double>(ts) * ray.d[k1];
            const double c2 = ray.o[k2] + static_cast<double>(ts) * ray.d[k2];
            if (lo[k1] <= c1 && c1 <= hi[k1] && lo[k2] <= c2 && c2 <= hi[k2])
                best = ts;
        }
    }
    return best;
}
#endif

// The crossing distances of all six planes of the box, axis by axis.
__attribute__((always_inline)) inline void BoxCrossings(const TFloat3 &min, const TFloat3 &size,
                                                        const TBoxRay &ray, float *t) {
    for (int a = 0; a < 3; ++a)
        AxisCrossings(min, size, ray, a, &t[2 * a]);
}

__attribute__((always_inline)) inline bool HitBoxAt(const TFloat3 &min, const TFloat3 &size,
                                                    const TBoxRay &ray, float &distance) {
    alignas(8) float t[6];
    BoxCrossings(min, size, ray, t);
    distance = BoxDistance(min, size, ray, t);
    return distance >= 0.0f;
}

bool HitBoxAt(const TFloat3 &min, const TFloat3 &size, const TRay &ray, float &distance) {
    return HitBoxAt(min, size, MakeBoxRay(ray), distance);
}
} // namespace

bool HitFace(const TMeshFace &face, const TRay &ray, float &distance) {
    const double den = Dot(face.normal, ray.direction);
    if (-BspMargin < den && den < BspMargin)
        return false;
    const double t = Dot(face.normal, face.origin - ray.origin) / den;
    // The hit distance is single precision; the hit point is taken there too.
    distance = static_cast<float>(t);
    if (!(t >= BspMargin))
        return false;
    const TVector p = ray.origin + static_cast<double>(distance) * ray.direction;
    // Face coordinates along edge1 and edge2, rounded to float.
    const float s = static_cast<float>(Dot(p, face.sDual) + face.sOffset);
    const float u = static_cast<float>(Dot(p, face.tDual) + face.tOffset);
    return s > 0.0f && u > 0.0f && static_cast<double>(s) + u < 1.0;
}

namespace {
// HitFace for the leaves of the search: the same steps, giving the hit
// distance, or infinity for a miss. A hit's distance is always finite: at
// an infinite distance the hit point, and with it the face coordinates,
// would not be finite.
__attribute__((always_inline)) inline float FaceDistance(const TMeshFace &face, const TRay &ray) {
    constexpr float miss = std::numeric_limits<float>::infinity();
    // Every step is taken and the conditions are combined at the end: they
    // fail and pass without a pattern, and a wrong guess at each costs more
    // than the steps. A ray along the face's plane divides by (nearly)
    // zero; its quotients are never used.
    const double den = Dot(face.normal, ray.direction);
    const double t = Dot(face.normal, face.origin - ray.origin) / den;
    const float distance = static_cast<float>(t);
    const TVector p = ray.origin + static_cast<double>(distance) * ray.direction;
    const float s = static_cast<float>(Dot(p, face.sDual) + face.sOffset);
    const float u = static_cast<float>(Dot(p, face.tDual) + face.tOffset);
    const bool hit = !(-BspMargin < den && den < BspMargin) & (t >= BspMargin) & (s > 0.0f) &
                     (u > 0.0f) & (static_cast<double>(s) + u < 1.0);
    return hit ? distance : miss;
}

// Faces tested by the leaves in one go, at most.
constexpr int32_t LeafRun = 16;

#if defined(__SSE2__)
// FaceDistance of two faces side by side, a in lane 0 and b in lane 1:
// the same steps in the same order, each lane its own IEEE double.
inline void FaceDistances(const TMeshFace &a, const TMeshFace &b, const TBoxRay &ray, float &ta,
                          float &tb) {
    const auto pair = [](double x, double y) { return _mm_set_pd(y, x); };
    const auto dot = [](__m128d x0, __m128d x1, __m128d x2, __m128d y0, __m128d y1, __m128d y2) {
        return _mm_add_pd(_mm_add_pd(_mm_mul_pd(x0, y0), _mm_mul_pd(x1, y1)), _mm_mul_pd(x2, y2));
    };
    const __m128d nx = pair(a.normal.x, b.normal.x), ny = pair(a.normal.y, b.normal.y),
                  nz = pair(a.normal.z, b.normal.z);
    const __m128d den = dot(nx, ny, nz, ray.d[0], ray.d[1], ray.d[2]);
    const __m128d ox = _mm_sub_pd(pair(a.origin.x, b.origin.x), ray.o[0]);
    const __m128d oy = _mm_sub_pd(pair(a.origin.y, b.origin.y), ray.o[1]);
    const __m128d oz = _mm_sub_pd(pair(a.origin.z, b.origin.z), ray.o[2]);
    const __m128d t = _mm_div_pd(dot(nx, ny, nz, ox, oy, oz), den);
    const __m128 tf = _mm_cvtpd_ps(t);
    const __m128d td = _mm_cvtps_pd(tf);
    const __m128d px = _mm_add_pd(ray.o[0], _mm_mul_pd(td, ray.d[0]));
    const __m128d py = _mm_add_pd(ray.o[1], _mm_mul_pd(td, ray.d[1]));
    const __m128d pz = _mm_add_pd(ray.o[2], _mm_mul_pd(td, ray.d[2]));
    const __m128d sOffset = pair(a.sOffset, b.sOffset), tOffset = pair(a.tOffset, b.tOffset);
    const __m128d s = _mm_cvtps_pd(
        _mm_cvtpd_ps(_mm_add_pd(dot(px, py, pz, pair(a.sDual.x, b.sDual.x),
                                    pair(a.sDual.y, b.sDual.y), pair(a.sDual.z, b.sDual.z)),
                                sOffset)));
    const __m128d u = _mm_cvtps_pd(
        _mm_cvtpd_ps(_mm_add_pd(dot(px, py, pz, pair(a.tDual.x, b.tDual.x),
                                    pair(a.tDual.y, b.tDual.y), pair(a.tDual.z, b.tDual.z)),
                                tOffset)));
    const __m128d margin = _mm_set1_pd(BspMargin), zero = _mm_setzero_pd();
    const __m128d along =
        _mm_and_pd(_mm_cmplt_pd(_mm_set1_pd(-BspMargin), den), _mm_cmplt_pd(den, margin));
    __m128d hit = _mm_andnot_pd(along, _mm_cmpge_pd(t, margin));
    hit = _mm_and_pd(hit, _mm_and_pd(_mm_cmpgt_pd(s, zero), _mm_cmpgt_pd(u, zero)));
    hit = _mm_and_pd(hit, _mm_cmplt_pd(_mm_add_pd(s, u), _mm_set1_pd(1.0)));
    const int mask = _mm_movemask_pd(hit);
    alignas(16) float d[4];
    _mm_store_ps(d, tf);
    constexpr float miss = std::numeric_limits<float>::infinity();
    ta = mask & 1 ? d[0] : miss;
    tb = mask & 2 ? d[1] : miss;
}
#else
inline void FaceDistances(const TMeshFace &a, const TMeshFace &b, const TBoxRay &ray, float &ta,
                          float &tb) {
    const TRay r{{ray.so[0], ray.so[1], ray.so[2]}, {ray.sd[0], ray.sd[1], ray.sd[2]}};
    ta = FaceDistance(a, r);
    tb = FaceDistance(b, r);
}
#endif

// What the search knows of a box the ray hits, plane by plane (plane p =
// 2·axis + side, side 0 the lower): the distance at which the ray crosses
// it, and which of the box test's conditions its crossing holds. A child's
// box is its parent's but on the split axis, so most of this carries over
// from the parent: a crossing's point never moves, only the range it is
// checked against shrinks, and only on that one axis.
struct TCrossings {
    float t[6];  // crossing distance of plane p, rounded to float like every box distance
    uint32_t in; // bit 8·k + p: plane p's crossing point lies within the box on axis k;
                 // on p's own axis: that axis counts and t >= 0
};

// The planes whose crossings pass every condition, as bits 0..5.
inline uint32_t ValidPlanes(uint32_t in) {
    return in & (in >> 8) & (in >> 16) & 0x3Fu;
}

// The box distance from the valid crossings: their smallest distance. The
// rule takes them in order and replaces only on a strictly nearer one; the
// smallest is the same float either way (a valid distance is >= 0, never
// NaN; 0 and -0 compare alike in every use of the distance).
inline float NearestValid(const float *t, uint32_t valid) {
    float best = std::numeric_limits<float>::infinity();
    for (int p = 0; p < 6; ++p)
        best = (valid >> p) & 1 && t[p] < best ? t[p] : best;
    return best;
}

// The box test's conditions for the crossing of plane p at distance t:
// its own axis's, and those of the other two axes with the box's range
// [lo, hi] on each.
inline uint32_t CrossingBits(const TBoxRay &ray, int p, float t, const double *lo,
                             const double *hi) {
    const int a = p / 2;
    const int k1 = a == 0 ? 1 : 0, k2 = a == 2 ? 1 : 2; // the other two axes
    const double c1 = ray.so[k1] + static_cast<double>(t) * ray.sd[k1];
    const double c2 = ray.so[k2] + static_cast<double>(t) * ray.sd[k2];
    // Conditions combined without branches: their outcomes have no pattern.
    const uint32_t own = ray.active[a] & (t >= 0.0f);
    const uint32_t in1 = (lo[k1] <= c1) & (c1 <= hi[k1]);
    const uint32_t in2 = (lo[k2] <= c2) & (c2 <= hi[k2]);
    return own << (8 * a + p) | in1 << (8 * k1 + p) | in2 << (8 * k2 + p);
}

// All six planes of the box, as for the root.
void CrossAll(const TBspNode &node, const TBoxRay &ray, TCrossings &c) {
    double lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
        lo[a] = node.min[a];
        hi[a] = lo[a] + static_cast<double>(node.size[a]);
    }
    for (int a = 0; a < 3; ++a)
        AxisCrossings(node.min, node.size, ray, a, &c.t[2 * a]);
    c.in = 0;
    for (int p = 0; p < 6; ++p)
        c.in |= CrossingBits(ray, p, c.t[p], lo, hi);
}

#if defined(__SSE2__)
// The two children's crossings from their parent's, for a split across
// axis S (the other two axes K1, K2). Each child's planes on S are crossed
// anew, both in one division (the left child's lower plane is its
// parent's, crossed again at the same distance); on K1 and K2 only the
// checks on S change, of the crossing points that stay where they were.
template <int S>
__attribute__((always_inline)) inline void SplitOn(const TBspNode &node, const TBspSplit &split,
                                                   const TBoxRay &ray, const TCrossings &parent,
                                                   TCrossings &cL, TCrossings &cR) {
    constexpr int K1 = S == 0 ? 1 : 0, K2 = S == 2 ? 1 : 2;
    const __m128d zero = _mm_setzero_pd();
    const double loK1 = node.min[K1], hiK1 = loK1 + static_cast<double>(node.size[K1]);
    const double loK2 = node.min[K2], hiK2 = loK2 + static_cast<double>(node.size[K2]);
    const __m128d lo1 = _mm_set1_pd(loK1), hi1 = _mm_set1_pd(hiK1);
    const __m128d lo2 = _mm_set1_pd(loK2), hi2 = _mm_set1_pd(hiK2);

    // The old planes' crossing points on S, by pairs (the planes of K1, of K2).
    const __m128d t1 = _mm_cvtps_pd(
        _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double *>(&parent.t[2 * K1]))));
    const __m128d t2 = _mm_cvtps_pd(
        _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double *>(&parent.t[2 * K2]))));
    const __m128d c1 = _mm_add_pd(ray.o[S], _mm_mul_pd(t1, ray.d[S]));
    const __m128d c2 = _mm_add_pd(ray.o[S], _mm_mul_pd(t2, ray.d[S]));
    const auto within = [](__m128d lo, __m128d c, __m128d hi) {
        return _mm_and_pd(_mm_cmple_pd(lo, c), _mm_cmple_pd(c, hi));
    };
    const auto bits = [](__m128d ok) { return static_cast<uint32_t>(_mm_movemask_pd(ok)); };

    // One child: its two planes on S (lane 0 the lower), and the checks on
    // S of the old planes.
    const auto child = [&](const double *planes, TCrossings &c) {
        const __m128 tf =
            _mm_cvtpd_ps(_mm_div_pd(_mm_sub_pd(_mm_load_pd(planes), ray.o[S]), ray.d[S]));
        _mm_storel_pi(reinterpret_cast<__m64 *>(&c.t[2 * S]), tf);
        const __m128d td = _mm_cvtps_pd(tf);
        const __m128d e1 = _mm_add_pd(ray.o[K1], _mm_mul_pd(td, ray.d[K1]));
        const __m128d e2 = _mm_add_pd(ray.o[K2], _mm_mul_pd(td, ray.d[K2]));
        const uint32_t own = ray.active[S] ? bits(_mm_cmpge_pd(td, zero)) : 0u;
        const __m128d sLo = _mm_set1_pd(planes[0]), sHi = _mm_set1_pd(planes[1]);
        constexpr uint32_t keep = ~(0xFFu << (8 * S)) & ~(0x3u << (2 * S)) &
                                  ~(0x3u << (8 + 2 * S)) & ~(0x3u << (16 + 2 * S));
        c.in = (parent.in & keep) | own << (8 * S + 2 * S) |
               bits(within(lo1, e1, hi1)) << (8 * K1 + 2 * S) |
               bits(within(lo2, e2, hi2)) << (8 * K2 + 2 * S) |
               bits(within(sLo, c1, sHi)) << (8 * S + 2 * K1) |
               bits(within(sLo, c2, sHi)) << (8 * S + 2 * K2);
    };
    std::memcpy(cL.t, parent.t, sizeof cL.t);
    std::memcpy(cR.t, parent.t, sizeof cR.t);
    child(split.left, cL);
    child(split.right, cR);
}

inline void SplitCrossings(int s, const TBspNode &node, const TBspSplit &split, const TBoxRay &ray,
                           const TCrossings &parent, TCrossings &cL, TCrossings &cR) {
    switch (s) {
    case 0:
        SplitOn<0>(node, split, ray, parent, cL, cR);
        break;
    case 1:
        SplitOn<1>(node, split, ray, parent, cL, cR);
        break;
    default:
        SplitOn<2>(node, split, ray, parent, cL, cR);
        break;
    }
}
#else
// The bits of plane p's three conditions in TCrossings::in.
constexpr uint32_t PlaneBits(int p) {
    return (1u << p) | (1u << (8 + p)) | (1u << (16 + p));
}

// The same without SSE2, plane by plane.
inline void SplitCrossings(int s, const TBspNode &node, const TBspSplit &split, const TBoxRay &ray,
                           const TCrossings &parent, TCrossings &cL, TCrossings &cR) {
    const int k1 = s == 0 ? 1 : 0, k2 = s == 2 ? 1 : 2; // the other two axes
    double lo[3], hi[3];
    lo[k1] = node.min[k1];
    hi[k1] = lo[k1] + static_cast<double>(node.size[k1]);
    lo[k2] = node.min[k2];
    hi[k2] = lo[k2] + static_cast<double>(node.size[k2]);
    const uint32_t keep = ~(0xFFu << (8 * s)) & ~PlaneBits(2 * s) & ~PlaneBits(2 * s + 1);
    const auto child = [&](const double *planes, TCrossings &c) {
        const double low = planes[0], high = planes[1];
        std::memcpy(c.t, parent.t, sizeof c.t);
        c.t[2 * s] = static_cast<float>((low - ray.o[s]) / ray.d[s]);
        c.t[2 * s + 1] = static_cast<float>((high - ray.o[s]) / ray.d[s]);
        c.in = (parent.in & keep) | CrossingBits(ray, 2 * s, c.t[2 * s], lo, hi) |
               CrossingBits(ray, 2 * s + 1, c.t[2 * s + 1], lo, hi);
        for (const int p : {2 * k1, 2 * k1 + 1, 2 * k2, 2 * k2 + 1}) {
            const double x = ray.so[s] + static_cast<double>(parent.t[p]) * ray.sd[s];
            if (low <= x && x <= high)
                c.in |= 1u << (8 * s + p);
        }
    };
    child(split.left, cL);
    child(split.right, cR);
}
#endif

// The faces one ray has been tested against, with their distances: a face
// listed in several leaves along the ray (it touches each of their cells)
// is tested once. Direct-mapped by face index; a slot keeps the last face
// that fell into it.
struct TFaceMemo {
    static constexpr int32_t Slots = 64;
    int32_t face[Slots];
    float distance[Slots];
    TFaceMemo() {
        std::memset(face, 0xFF, sizeof face); // -1: no face
        std::memset(distance, 0, sizeof distance);
    }
};

// The search below a node whose own box the ray is known to hit, with that
// box's crossings. Every box test of a child is made once, by its parent:
// the result is the same each time it is asked, so the recursive rule's
// second test on entering the child is left out. A search that goes on in
// one child only (the other missed, or the near one found nothing) goes on
// in this call; a call of its own is made only for a near child whose
// result the far child may still replace.
int32_t TraverseFlatHit(const TBspFlat &tree, int32_t index, const TMeshFace *faces,
                        const TRay &ray, const TBoxRay &boxRay, const TCrossings &crossings,
                        TFaceMemo &memo, float &distance) {
    TCrossings at = crossings;
    for (;;) {
        const TBspNode &node = tree.nodes[static_cast<size_t>(index)];
        if (!node.inner) {
            // The first of the nearest faces in list order: a later one replaces
            // it only when strictly nearer (a miss is infinitely far). The
            // list goes in runs: the run's faces not tested yet for this ray
            // are listed (without a branch: whether a face was is as good as
            // random), tested two at a time and remembered, and then the run
            // is scanned in order.
            const int32_t *list = tree.faces.data() + node.first;
            int32_t best = -1;
            float bestDistance = std::numeric_limits<float>::infinity();
            for (int32_t first = 0; first < node.faceCount; first += LeafRun) {
                const int32_t n = std::min(LeafRun, node.faceCount - first);
                const int32_t *run = list + first;
                float t[LeafRun];
                int32_t untested[LeafRun];
                int32_t count = 0;
                for (int32_t i = 0; i < n; ++i) {
                    const int32_t slot = run[i] & (TFaceMemo::Slots - 1);
                    t[i] = memo.distance[slot];
                    untested[count] = i;
                    count += memo.face[slot] != run[i];
                }
                int32_t k = 0;
                for (; k + 1 < count; k += 2) {
                    const int32_t i = untested[k], j = untested[k + 1];
                    FaceDistances(faces[run[i]], faces[run[j]], boxRay, t[i], t[j]);
                }
                if (k < count)
                    t[untested[k]] = FaceDistance(faces[run[untested[k]]], ray);
                for (k = 0; k < count; ++k) {
                    const int32_t i = untested[k];
                    const int32_t slot = run[i] & (TFaceMemo::Slots - 1);
                    memo.face[slot] = run[i];
                    memo.distance[slot] = t[i];
                }
                for (int32_t i = 0; i < n; ++i)
                    if (t[i] < bestDistance) {
                        best = run[i];
                        bestDistance = t[i];
                    }
            }
            if (best != -1)
                distance = bestDistance;
            return best;
        }

        const int32_t left = index + 1, right = node.right;
        // The children's boxes are the parent's on the other two axes, the
        // same floats: the build and the cache reader halve the cell on the
        // split axis only.
        TCrossings cL, cR;
        SplitCrossings(SearchAxis(node), node, tree.splits[static_cast<size_t>(node.first)], boxRay,
                       at, cL, cR);
        const uint32_t validL = ValidPlanes(cL.in), validR = ValidPlanes(cR.in);
        if (!(validL && validR)) {
            if (!validL && !validR)
                return -1;
            index = validL ? left : right;
            at = validL ? cL : cR;
            continue;
        }

        const float tL = NearestValid(cL.t, validL);
        const float tR = NearestValid(cR.t, validR);
        const bool rightNear = tL >= tR;
        const int32_t nearChild = rightNear ? right : left;
        const int32_t farChild = rightNear ? left : right;
        const TCrossings &nearCrossings = rightNear ? cR : cL;
        const TCrossings &farCrossings = rightNear ? cL : cR;
        float t;
        const int32_t found =
            TraverseFlatHit(tree, nearChild, faces, ray, boxRay, nearCrossings, memo, t);
        if (found == -1) {
            index = farChild;
            at = farCrossings;
            continue;
        }

        // Early exit: a hit inside the near child's box is taken without looking
        // at the far child.
        const TBspNode &n = tree.nodes[static_cast<size_t>(nearChild)];
        const TVector p = ray.origin + static_cast<double>(t) * ray.direction;
        if (InWidenedBox(n.min, n.size, p)) {
            distance = t;
            return found;
        }
        float t2;
        const int32_t found2 =
            TraverseFlatHit(tree, farChild, faces, ray, boxRay, farCrossings, memo, t2);
        if (found2 != -1 && t2 < t) {
            distance = t2;
            return found2;
        }
        distance = t;
        return found;
    }
}
} // namespace

int32_t Traverse(const TBspFlat &tree, const TMeshFace *faces, const TRay &ray, float &distance) {
    int32_t primedFace;
    if (PrimedAnswer(tree, ray, primedFace, distance))
        return primedFace;
    if (tree.nodes.empty())
        return -1;
    const TBoxRay boxRay = MakeBoxRay(ray);
    TCrossings crossings;
    CrossAll(tree.nodes[0], boxRay, crossings);
    if (!ValidPlanes(crossings.in))
        return -1;
    TFaceMemo memo;
    return TraverseFlatHit(tree, 0, faces, ray, boxRay, crossings, memo, distance);
}
