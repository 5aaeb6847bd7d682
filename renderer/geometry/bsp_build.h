#pragma once
// The BSP tree's build over a mesh's faces, and the tree budget that refuses
// a tree too large to hold. The nodes come out as one thread makes them,
// in depth-first order, into the flat arrays of the tree (bsp_tree.h),
// whatever the number of threads that builds them.

#include <atomic>
#include <cstdint>
#include <exception>
#include <vector>

#include "renderer/geometry/bsp_tree.h"

struct TMeshFace;

// The tree budget: what a tree of a mesh may hold, counted in list entries
// (a face counted once in every node, inner or leaf, whose box it touches).
// Real meshes stay far below it. A mesh that is small against the margin,
// or whose faces coincide, lists its faces in a great many cells down to
// DEPTH_MAX and would take the machine's memory: its build is refused.
constexpr int64_t BspEntriesPerFace = 256;
// The budget of a mesh of `faceCount` faces; small meshes get the budget of
// BspBudgetMinFaces faces, whose deepest tree is still cheap.
constexpr int32_t BspBudgetMinFaces = 64;
int64_t BspEntryBudget(int32_t faceCount);

// The entries a build has made so far, shared by the threads of one build.
struct TBspBudget {
    explicit TBspBudget(int64_t limit) : limit(limit) {}
    const int64_t limit;          // most entries a tree may have
    std::atomic<int64_t> used{0}; // entries made so far
};

// Raised by Build when the tree grows past its budget.
class TBspOverBudget : public std::exception {
  public:
    const char *what() const noexcept override { return "BSP-tree grows past its budget"; }
};

// What a build or a cache read works on: the mesh's faces, the mesh's
// running `depth` and `progress` counts, the tree that nodes are appended
// to, and the budget.
struct TBspBuild {
    const TMeshFace *faces; // the mesh's face table; not owned
    int32_t &depth;         // depth of the node being built or read
    int32_t &progress;      // progress count, 0 .. BspProgressTotal
    TBspFlat &tree;         // where the nodes and leaf lists go; not owned
    TBspBudget &budget;     // shared by every thread of the build; not owned
    // Where a subtree built on another thread records each leaf's progress
    // step instead of reporting it; null: reported at once. Not owned.
    std::vector<int32_t> *progressSteps = nullptr;
    // Whether the upper levels of a large tree may build on other threads;
    // the tree and the progress values are the same either way.
    bool parallel = true;
};

// Appends to `build.tree` the subtree over the `count` faces of `list`
// that overlap the cell, and indexes its splits (IndexSplits). The upper
// levels of a large tree build their second halves on other threads; the
// nodes and the progress values come out as one thread makes them. Raises
// TBspOverBudget when the tree's entries pass `build.budget`.
void Build(TBspBuild &build, const int32_t *list, int32_t count, const TFloat3 &corner,
           const TFloat3 &size);
