#include "renderer/geometry/bsp_build.h"

#include <exception>
#include <memory>

#include "renderer/base/sinks.h"
#include "renderer/geometry/bsp_pretest.h"
#include "renderer/geometry/bsp_rule.h"
#include "renderer/geometry/mesh_face.h"
#include "renderer/geometry/workers.h"

int64_t BspEntryBudget(int32_t faceCount) {
    const int64_t faces = faceCount > BspBudgetMinFaces ? faceCount : BspBudgetMinFaces;
    // Node and face indices are int32: the budget keeps them within it.
    const int64_t budget = faces * BspEntriesPerFace;
    return budget < INT32_MAX ? budget : INT32_MAX;
}

namespace {

// Subtrees with fewer faces are built on the thread that reaches them.
constexpr int32_t ParallelMinFaces = 4096;
// Faces of an upper node's list that a thread tests at least.
constexpr int64_t ParallelFilterFaces = 16384;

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
// threads in ranges, joined in the list's order. The workers halve level by
// level, so a node takes more than one only when its list has at least
// ParallelFilterFaces faces for each of two or more threads at the root;
// smaller lists are not offered (asking for the workers reads the cores).
TChildLists SplitList(const TBspBuild &build, const TFaceBounds *bounds, const int32_t *list,
                      int32_t count, const TChildBox &lower, const TChildBox &upper) {
    const bool shared = build.parallel && int64_t{count} >= ParallelFilterFaces
                                                                << (build.depth + 1);
    const unsigned workers = shared ? WorkersFor(count, ParallelFilterFaces) >> build.depth : 1;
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

// The halves of a node in the top levels, built side by side within the
// job's thread budget: offers upper() to the pool while this thread runs
// lower(), then runs upper() itself if no other thread has taken it, and
// returns true, when the node whose halves they build lies at `depth`
// (counted from the root) within the top levels that give up to two parts
// per thread of the budget (16 with 15: the halves of a cell differ in
// size, and one part per thread leaves threads idle while the largest
// ends). Returns false, having run neither, for a node deeper than that or
// a budget of one thread. lower stays on this thread, as the build's log
// and progress do. upper must not throw; lower's exception is raised once
// an upper already under way has ended.
template <class TLower, class TUpper>
bool BuildBeside(int32_t depth, const TLower &lower, const TUpper &upper) {
    const int budget = ThreadBudget();
    int32_t levels = 0;
    while ((1 << levels) <= budget && levels < 6)
        ++levels;
    if (budget <= 1 || depth > levels)
        return false;
    const auto upperIndex = [&](int64_t) { upper(); };
    TParallelLoop beside(1, upperIndex);
    lower();
    beside.Finish();
    return true;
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

    // A large node's upper half may go to a thread of its own, with its own
    // depth, arrays and progress steps; they follow the lower half's
    // afterwards.
    struct TUpper {
        int32_t depth = 0;
        int32_t progress = 0;
        std::unique_ptr<TPart> part;
        std::vector<int32_t> steps;
        std::exception_ptr failure;
    };
    TUpper upperHalf;
    upperHalf.depth = build.depth;
    const auto buildLower = [&] {
        BuildNode(build, bounds, followers, lowerList, lowerCount, corner, half);
        std::vector<int32_t>().swap(lists.lower); // not needed again
    };
    const auto buildUpper = [&] {
        try {
            upperHalf.part = std::make_unique<TPart>();
            TBspBuild part{build.faces,          upperHalf.depth, upperHalf.progress,
                           upperHalf.part->tree, build.budget,    &upperHalf.steps};
            BuildNode(part, bounds, upperHalf.part->followers, upperList, upperCount, upper, half);
        } catch (...) {
            upperHalf.failure = std::current_exception();
        }
    };
    if (!build.parallel || count < ParallelMinFaces ||
        !BuildBeside(build.depth, buildLower, buildUpper)) {
        // Both halves here, one after the other, into this part's arrays.
        buildLower();
        tree.nodes[at].right = static_cast<int32_t>(tree.nodes.size());
        BuildNode(build, bounds, followers, upperList, upperCount, upper, half);
        --build.depth;
        return;
    }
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
