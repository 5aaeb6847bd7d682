#include "renderer/geometry/bsp_cache.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "common/file_bytes.h"
#include "common/mesh_file.h"
#include "renderer/base/sinks.h"
#include "renderer/platform/pending_file.h"

namespace {

constexpr char AxisLetters[3] = {'X', 'Y', 'Z'};
// Leaf progress during reading reaches the progress bar only every so many counts.
constexpr int32_t ReadProgressStep = 128;

// A cache older than its mesh file was made from another mesh.
bool OlderThan(const std::string &cacheFile, const std::string &meshFile) {
    std::error_code e1, e2;
    const auto cacheTime = std::filesystem::last_write_time(cacheFile, e1);
    const auto meshTime = std::filesystem::last_write_time(meshFile, e2);
    return !e1 && !e2 && cacheTime < meshTime;
}

// Writes the cache through a temporary file beside it, renamed into place
// only when every byte is out: a render stopped midway leaves no torn cache.
bool WriteCacheFile(const std::string &cacheFile, const std::string &temporary, std::ofstream &out,
                    const std::vector<uint8_t> &bytes) {
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    std::error_code error;
    if (out.fail()) {
        std::filesystem::remove(temporary, error);
        return false;
    }
    std::filesystem::rename(temporary, cacheFile, error);
    if (error) {
        std::filesystem::remove(temporary, error);
        return false;
    }
    return true;
}

} // namespace

void WriteCacheLeaf(std::vector<uint8_t> &out, const TBspNode &leaf) {
    PutInt32(out, 0);
    PutInt32(out, leaf.faceCount);
    for (int32_t i = 0; i < leaf.faceCount; ++i)
        PutInt32(out, leaf.faces[i]);
}

void WriteCacheInnerFlag(std::vector<uint8_t> &out) {
    PutInt32(out, 1);
}

void WriteCacheAxis(std::vector<uint8_t> &out, int axis) {
    out.push_back(static_cast<uint8_t>(AxisLetters[axis]));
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
    case TCacheProblem::TooDeep:
        return "BSP-tree cache is deeper than DEPTH_MAX; rebuilding";
    case TCacheProblem::TrailingBytes:
        return "BSP-tree cache has bytes after the tree; rebuilding";
    case TCacheProblem::None:
        break;
    }
    return {};
}

std::unique_ptr<TBspNode> ReadTree(TByteReader &in, TBspBuild &build, int32_t faceCount,
                                   const TFloat3 &corner, const TFloat3 &size,
                                   TCacheProblem &problem) {
    auto node = std::make_unique<TBspNode>();
    SetBoxFromCell(*node, corner, size);
    int32_t inner;
    if (!in.Int32(inner)) {
        problem = TCacheProblem::CutShort;
        return nullptr;
    }

    if (inner == 0) {
        int32_t count;
        if (!in.Int32(count)) {
            problem = TCacheProblem::CutShort;
            return nullptr;
        }
        if (count < 0) {
            problem = TCacheProblem::NegativeCount;
            return nullptr;
        }
        std::vector<int32_t> list;
        if (!ReadInt32List(in, count, list)) {
            problem = TCacheProblem::CutShort;
            return nullptr;
        }
        for (int32_t f : list)
            if (f < 0 || f >= faceCount) {
                problem = TCacheProblem::FaceOutside;
                return nullptr;
            }
        node->inner = 0;
        node->faceCount = count;
        node->faces = std::make_unique<int32_t[]>(list.size());
        for (size_t i = 0; i < list.size(); ++i)
            node->faces[i] = list[i];
        build.progress += 1 << (DEPTH_MAX - build.depth);
        if (build.progress % ReadProgressStep == 0)
            SetProgressPosition(build.progress);
        return node;
    }

    // The build never splits at DEPTH_MAX; refusing deeper nodes also bounds
    // the recursion whatever the file holds.
    if (build.depth >= DEPTH_MAX) {
        problem = TCacheProblem::TooDeep;
        return nullptr;
    }
    uint8_t letter;
    if (!in.Bytes(&letter, 1)) {
        problem = TCacheProblem::CutShort;
        return nullptr;
    }
    node->inner = 1;
    // Another byte than X, Y or Z gives both children the parent's cell.
    TFloat3 half = size;
    TFloat3 upper = corner;
    for (int a = 0; a < 3; ++a)
        if (letter == static_cast<uint8_t>(AxisLetters[a])) {
            half[a] = static_cast<float>(static_cast<double>(size[a]) * 0.5);
            upper[a] = static_cast<float>(static_cast<double>(corner[a]) + half[a]);
        }

    ++build.depth;
    node->left = ReadTree(in, build, faceCount, corner, half, problem);
    if (node->left)
        node->right = ReadTree(in, build, faceCount, upper, half, problem);
    --build.depth;
    if (!node->right)
        return nullptr;
    return node;
}

std::unique_ptr<TBspNode> ObtainBspTree(TBspBuild &build, int32_t faceCount,
                                        const std::string &meshFile,
                                        const std::optional<std::string> &cacheFile,
                                        const TFloat3 &corner, const TFloat3 &size) {
    std::vector<int32_t> all(static_cast<size_t>(faceCount));
    for (int32_t i = 0; i < faceCount; ++i)
        all[static_cast<size_t>(i)] = i;
    if (!cacheFile) {
        build.cache = nullptr;
        return Build(build, all.data(), faceCount, corner, size);
    }

    // Read the cache when it exists; a damaged one is rebuilt.
    std::vector<uint8_t> bytes;
    if (ReadFileBytes(*cacheFile, bytes) == TFileRead::Read) {
        TCacheProblem problem = TCacheProblem::None;
        std::unique_ptr<TBspNode> tree;
        if (OlderThan(*cacheFile, meshFile)) {
            problem = TCacheProblem::Stale;
        } else {
            TByteReader in(bytes);
            tree = ReadTree(in, build, faceCount, corner, size, problem);
            if (tree && in.Remaining() != 0)
                problem = TCacheProblem::TrailingBytes;
        }
        if (problem == TCacheProblem::None) {
            Log("BSP-tree has been loaded from cache");
            return tree;
        }
        Log(CacheProblemLine(problem));
        build.depth = 0;
        build.progress = 0;
        SetProgressPosition(0);
    }

    // Build, collecting the cache bytes while the temporary file is open.
    const std::string temporary = *cacheFile + ".tmp";
    // Recorded until renamed or removed: a process ended during the build
    // (the window closed) removes it on the way out.
    const TPendingFile pending(temporary);
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    std::vector<uint8_t> written;
    build.cache = out.is_open() ? &written : nullptr;
    std::unique_ptr<TBspNode> tree = Build(build, all.data(), faceCount, corner, size);
    build.cache = nullptr;
    if (out.is_open() && WriteCacheFile(*cacheFile, temporary, out, written))
        Log("BSP-tree has been written to cache");
    return tree;
}
