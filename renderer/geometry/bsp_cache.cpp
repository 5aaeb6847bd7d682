#include "renderer/geometry/bsp_cache.h"

#include <filesystem>
#include <system_error>

#include "common/atomic_file.h"
#include "common/file_bytes.h"
#include "common/mesh_file.h"
#include "renderer/base/sinks.h"
#include "renderer/geometry/bsp_rule.h"
#include "renderer/geometry/cache_fit.h"

namespace {

// Leaf progress during reading reaches the progress bar only every so many counts.
constexpr int32_t ReadProgressStep = 128;

// A cache older than its mesh file was made from another mesh.
bool OlderThan(const std::string &cacheFile, const std::string &meshFile) {
    std::error_code e1, e2;
    const auto cacheTime = std::filesystem::last_write_time(cacheFile, e1);
    const auto meshTime = std::filesystem::last_write_time(meshFile, e2);
    return !e1 && !e2 && cacheTime < meshTime;
}

// Whether `entries` more keep a tree being read within its budget; counts
// them when they do.
bool WithinBudget(TBspBudget &budget, int64_t entries) {
    if (entries > budget.limit - budget.used)
        return false;
    budget.used += entries;
    return true;
}

// The largest file a tree within the budget can take. A tree of I inner
// nodes, I + 1 leaves and E leaf entries takes 13·I + 8 + 4·E bytes and
// counts 15·I + E against the budget: never more than 8 + 4 bytes per entry
// of the budget. A larger file is refused at its open, so that a huge file
// is never taken into memory.
uint64_t MaxCacheBytes(const TBspBudget &budget) {
    return 8 + 4 * static_cast<uint64_t>(budget.limit);
}

// The nodes and leaf entries of the tree at the start of `bytes`, counted in
// one pass so that the tree's arrays are allocated once, at their size,
// rather than grown (and copied) while the tree is read. The count stops
// where the bytes cannot hold a tree; the reading that follows finds what
// is wrong. It never exceeds one node per 5 bytes and one entry per 4.
void CountTree(const std::vector<uint8_t> &bytes, size_t &nodes, size_t &entries) {
    nodes = entries = 0;
    size_t at = 0;
    // Subtrees still to come: a pre-order serialisation ends when none is.
    size_t open = 1;
    while (open > 0) {
        if (bytes.size() - at < 4)
            return;
        const int32_t inner = GetInt32(bytes.data() + at);
        at += 4;
        ++nodes;
        if (inner != 0) {
            // The axis byte; the node opens two subtrees in place of its own.
            if (bytes.size() - at < 1)
                return;
            at += 1;
            ++open;
            continue;
        }
        if (bytes.size() - at < 4)
            return;
        const int32_t count = GetInt32(bytes.data() + at);
        at += 4;
        if (count < 0 || static_cast<size_t>(count) > (bytes.size() - at) / 4)
            return;
        entries += static_cast<size_t>(count);
        at += 4 * static_cast<size_t>(count);
        --open;
    }
}

} // namespace

namespace {

// The tree's cache bytes in file order, handed to put(data, size) a buffer
// at a time, so that a tree is written without a copy of all its bytes.
// False when a put did (a failed file fails every later put at once).
template <class TPut> bool PutCacheBytes(const TBspFlat &tree, const TPut &put) {
    std::vector<uint8_t> buffer(64 * 1024);
    size_t used = 0;
    bool ok = true;
    const auto room = [&](size_t bytes) {
        if (used + bytes > buffer.size()) {
            ok = put(buffer.data(), used) && ok;
            used = 0;
        }
    };
    const auto int32 = [&](int32_t value) {
        room(4);
        SetInt32(buffer.data() + used, value);
        used += 4;
    };
    for (const TBspNode &node : tree.nodes) {
        if (node.inner) {
            int32(1);
            room(1);
            buffer[used++] = node.axis;
            continue;
        }
        int32(0);
        int32(node.faceCount);
        const int32_t *faces = tree.faces.data() + node.first;
        for (int32_t i = 0; i < node.faceCount; ++i)
            int32(faces[i]);
    }
    return (used == 0 || put(buffer.data(), used)) && ok;
}

} // namespace

std::vector<uint8_t> CacheBytes(const TBspFlat &tree) {
    std::vector<uint8_t> out;
    PutCacheBytes(tree, [&](const uint8_t *data, size_t size) {
        out.insert(out.end(), data, data + size);
        return true;
    });
    return out;
}

bool WriteCache(const TBspFlat &tree, TAtomicFile &out) {
    return PutCacheBytes(tree,
                         [&](const uint8_t *data, size_t size) { return out.Write(data, size); });
}

std::string CacheProblemLine(TCacheProblem problem) {
    switch (problem) {
    case TCacheProblem::Stale:
        return "BSP-tree cache is older than the mesh file; rebuilding";
    case TCacheProblem::CutShort:
        return "BSP-tree cache is cut short; rebuilding";
    case TCacheProblem::NegativeCount:
        return "BSP-tree cache holds a negative face count; rebuilding";
    case TCacheProblem::FaceOutside:
        return "BSP-tree cache names a face outside the mesh; rebuilding";
    case TCacheProblem::OutOfOrder:
        return "BSP-tree cache lists a face twice or out of order in a leaf; rebuilding";
    case TCacheProblem::OverBudget:
        return "BSP-tree cache is larger than the tree budget; rebuilding";
    case TCacheProblem::TooDeep:
        return "BSP-tree cache is deeper than DEPTH_MAX; rebuilding";
    case TCacheProblem::TrailingBytes:
        return "BSP-tree cache has bytes after the tree; rebuilding";
    case TCacheProblem::OtherMesh:
        return "BSP-tree cache was not made for this mesh; rebuilding";
    case TCacheProblem::None:
        break;
    }
    return {};
}

bool ReadTree(TByteReader &in, TBspBuild &build, int32_t faceCount, const TFloat3 &corner,
              const TFloat3 &size, TCacheProblem &problem) {
    TBspNode node;
    SetBoxFromCell(node, corner, size);
    TBspFlat &tree = build.tree;
    int32_t inner;
    if (!in.Int32(inner)) {
        problem = TCacheProblem::CutShort;
        return false;
    }

    if (inner == 0) {
        int32_t count;
        if (!in.Int32(count)) {
            problem = TCacheProblem::CutShort;
            return false;
        }
        if (count < 0) {
            problem = TCacheProblem::NegativeCount;
            return false;
        }
        if (!WithinBudget(build.budget, count)) {
            problem = TCacheProblem::OverBudget;
            return false;
        }
        std::vector<int32_t> list;
        if (!ReadInt32List(in, count, list)) {
            problem = TCacheProblem::CutShort;
            return false;
        }
        for (size_t i = 0; i < list.size(); ++i) {
            if (list[i] < 0 || list[i] >= faceCount) {
                problem = TCacheProblem::FaceOutside;
                return false;
            }
            if (i > 0 && !(list[i - 1] < list[i])) {
                problem = TCacheProblem::OutOfOrder;
                return false;
            }
        }
        node.inner = 0;
        node.first = static_cast<int32_t>(tree.faces.size());
        node.faceCount = count;
        tree.faces.insert(tree.faces.end(), list.begin(), list.end());
        tree.nodes.push_back(node);
        build.progress += 1 << (DEPTH_MAX - build.depth);
        if (build.progress % ReadProgressStep == 0)
            SetProgressPosition(build.progress);
        return true;
    }

    // The build never splits at DEPTH_MAX; refusing deeper nodes also bounds
    // the recursion whatever the file holds.
    if (build.depth >= DEPTH_MAX) {
        problem = TCacheProblem::TooDeep;
        return false;
    }
    // A build splits only a list of TRIANG_MIN faces or more.
    if (!WithinBudget(build.budget, TRIANG_MIN)) {
        problem = TCacheProblem::OverBudget;
        return false;
    }
    uint8_t letter;
    if (!in.Bytes(&letter, 1)) {
        problem = TCacheProblem::CutShort;
        return false;
    }
    node.inner = 1;
    node.axis = letter;
    const size_t at = tree.nodes.size();
    tree.nodes.push_back(node);
    // Another byte than X, Y or Z gives both children the parent's cell.
    TFloat3 half = size;
    TFloat3 upper = corner;
    for (int a = 0; a < 3; ++a)
        if (letter == static_cast<uint8_t>(BspAxisLetters[a])) {
            half[a] = static_cast<float>(static_cast<double>(size[a]) * 0.5);
            upper[a] = static_cast<float>(static_cast<double>(corner[a]) + half[a]);
        }

    ++build.depth;
    bool sound = ReadTree(in, build, faceCount, corner, half, problem);
    if (sound) {
        tree.nodes[at].right = static_cast<int32_t>(tree.nodes.size());
        sound = ReadTree(in, build, faceCount, upper, half, problem);
    }
    --build.depth;
    return sound;
}

void ObtainBspTree(TBspBuild &build, int32_t faceCount, const std::string &meshFile,
                   const std::optional<std::string> &cacheFile, const TFloat3 &corner,
                   const TFloat3 &size) {
    std::vector<int32_t> all(static_cast<size_t>(faceCount));
    for (int32_t i = 0; i < faceCount; ++i)
        all[static_cast<size_t>(i)] = i;
    if (!cacheFile) {
        Build(build, all.data(), faceCount, corner, size);
        return;
    }

    // Read the cache when it exists; a damaged one is rebuilt.
    std::vector<uint8_t> bytes;
    TCacheProblem problem = TCacheProblem::None;
    const TFileRead read =
        ReadFileBytes(*cacheFile, bytes, TFileRole::Data, MaxCacheBytes(build.budget));
    if (read == TFileRead::Read || read == TFileRead::TooLarge) {
        if (read == TFileRead::TooLarge) {
            problem = TCacheProblem::OverBudget;
        } else if (OlderThan(*cacheFile, meshFile)) {
            problem = TCacheProblem::Stale;
        } else {
            size_t nodes, entries;
            CountTree(bytes, nodes, entries);
            build.tree.nodes.reserve(nodes);
            build.tree.faces.reserve(entries);
            TByteReader in(bytes);
            if (ReadTree(in, build, faceCount, corner, size, problem)) {
                if (in.Remaining() != 0)
                    problem = TCacheProblem::TrailingBytes;
                else if (!TreeFitsMesh(build.tree, build.faces, faceCount, size))
                    problem = TCacheProblem::OtherMesh;
            }
        }
        if (problem == TCacheProblem::None) {
            IndexSplits(build.tree);
            Log("BSP-tree has been loaded from cache");
            return;
        }
        Log(CacheProblemLine(problem));
        build.tree = TBspFlat{};
        build.budget.used = 0;
        build.depth = 0;
        build.progress = 0;
        SetProgressPosition(0);
    }
    // Released, not only emptied (assigning {} keeps the block): a damaged
    // cache's bytes are not held while the tree is built again.
    std::vector<uint8_t>().swap(bytes);

    // Build with the temporary file open (common/atomic_file.h), then write
    // the tree's bytes and rename them into place: a render stopped midway,
    // or a tree refused for its budget (or for want of memory), leaves no
    // torn cache and no temporary. A cache that cannot be written (the name
    // taken by a device, a link or one of the run's inputs, say) is not
    // reported: the tree is used as built.
    TAtomicFile out(*cacheFile);
    Build(build, all.data(), faceCount, corner, size);
    if (out.IsOpen() && WriteCache(build.tree, out) && out.Commit())
        Log("BSP-tree has been written to cache");
}
