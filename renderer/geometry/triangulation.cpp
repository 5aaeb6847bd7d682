#include "renderer/geometry/triangulation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "common/file_bytes.h"
#include "renderer/base/error.h"
#include "renderer/base/sinks.h"
#include "renderer/geometry/bsp_build.h"
#include "renderer/geometry/bsp_cache.h"
#include "renderer/geometry/bsp_packet.h"
#include "renderer/geometry/bsp_search.h"
#include "renderer/geometry/primed_hits.h"
#include "renderer/platform/parallel.h"

namespace {

// Progress reaches the progress bar every so many vertices and faces.
constexpr int32_t LoadProgressStep = 10;
// Faces a thread of the face set-up gets at least.
constexpr int64_t FaceSetUpPerThread = 8192;

// A face's edges, unit normal, corner, dual vectors and offsets from its
// corners a, b and c.
void SetUpFace(TMeshFace &f, const TVector &a, const TVector &b, const TVector &c) {
    f.edge1 = b - a;
    f.edge2 = c - a;
    f.normal = Cross(f.edge1, f.edge2);
    const double length = Length(f.normal);
    if (length > 0.0)
        f.normal = f.normal / length;
    f.origin = a;

    // Gram entries and determinant, each rounded to float.
    const float d11 = static_cast<float>(Dot(f.edge1, f.edge1));
    const float d12 = static_cast<float>(Dot(f.edge1, f.edge2));
    const float d22 = static_cast<float>(Dot(f.edge2, f.edge2));
    const float det =
        static_cast<float>(static_cast<double>(d11) * d22 - static_cast<double>(d12) * d12);
    if (det != 0.0f && std::isfinite(det)) {
        f.sDual = (static_cast<double>(d22) * f.edge1 - static_cast<double>(d12) * f.edge2) /
                  static_cast<double>(det);
        f.tDual = (static_cast<double>(d11) * f.edge2 - static_cast<double>(d12) * f.edge1) /
                  static_cast<double>(det);
    }
    // A face of zero area keeps zero dual vectors: s and t are 0 at every
    // point, so the strict inside test never hits it.
    // Offsets rounded to float.
    f.sOffset = static_cast<float>(-Dot(f.origin, f.sDual));
    f.tOffset = static_cast<float>(-Dot(f.origin, f.tDual));
}

// The one form of every mesh file failure: the file, then the problem.
TError MeshError(const std::string &fileName, const std::string &problem) {
    return TError("Mesh file " + fileName + ": " + problem);
}

} // namespace

// What only the mesh's set-up reads: the face list of every vertex, the
// groups of every face (for the smoothing normals) and the vertices of every
// face (for those and the texture coordinates), as the file gives them,
// each kind in one flat array rather than a small block per vertex and per
// face. Held while the mesh loads, not kept.
struct TLoadLists {
    std::vector<int32_t> faceVertices; // a, b, c of face f at 3f, 3f + 1, 3f + 2
    std::vector<int32_t> vertexFaces; // the faces of vertex i: [vertexStart[i], vertexStart[i + 1])
    std::vector<size_t> vertexStart;  // vertexCount + 1 entries
    std::vector<int32_t> groups;      // the groups of face f: [groupStart[f], groupStart[f + 1])
    std::vector<size_t> groupStart;   // faceCount + 1 entries

    // Whether faces f and g have a smoothing group in common.
    bool ShareGroup(int32_t f, int32_t g) const {
        const size_t f0 = groupStart[static_cast<size_t>(f)];
        const size_t f1 = groupStart[static_cast<size_t>(f) + 1];
        const size_t g0 = groupStart[static_cast<size_t>(g)];
        const size_t g1 = groupStart[static_cast<size_t>(g) + 1];
        for (size_t i = f0; i < f1; ++i)
            for (size_t j = g0; j < g1; ++j)
                if (groups[i] == groups[j])
                    return true;
        return false;
    }
};

namespace {

// The smaller and the larger of two values, passing over a NaN as fmin and
// fmax do; of two equal values (+0 and -0 among them) the first is kept.
// Written out, since the library's pair leave that choice open and the
// compiler may swap their arguments.
inline double MinKeepingFirst(double a, double b) {
    if (b != b)
        return a;
    return a != a || b < a ? b : a;
}
inline double MaxKeepingFirst(double a, double b) {
    if (b != b)
        return a;
    return a != a || b > a ? b : a;
}

struct TCornerBox {
    TVector low, high;
};

// Takes [low, high] into the box, low after its own low values and high
// after its high ones.
void Widen(TCornerBox &box, const TVector &low, const TVector &high) {
    box.low = {MinKeepingFirst(box.low.x, low.x), MinKeepingFirst(box.low.y, low.y),
               MinKeepingFirst(box.low.z, low.z)};
    box.high = {MaxKeepingFirst(box.high.x, high.x), MaxKeepingFirst(box.high.y, high.y),
                MaxKeepingFirst(box.high.z, high.z)};
}

// The box of faces [begin, end) (not empty), corner by corner in face order.
TCornerBox CornerBoxOfRange(const TMeshFace *faces, int64_t begin, int64_t end) {
    TCornerBox box{faces[begin].origin, faces[begin].origin};
    for (int64_t i = begin; i < end; ++i) {
        const TMeshFace &f = faces[i];
        for (const TVector &c : {f.origin, f.origin + f.edge1, f.origin + f.edge2})
            Widen(box, c, c);
    }
    return box;
}

// The box of the faces' corners as the hit test stores them, passing over
// a NaN coordinate. Unchanged when there are no faces. Ranges of a large
// mesh on several threads, joined in face order: since ties keep the first
// value, that gives the bits of one pass over all the corners.
void CornerBoxOf(const TMeshFaces &faces, TVector &low, TVector &high) {
    if (faces.empty())
        return;
    const int64_t count = static_cast<int64_t>(faces.size());
    std::vector<TCornerBox> parts(static_cast<size_t>(PartsFor(count, FaceSetUpPerThread)));
    const int64_t n = static_cast<int64_t>(parts.size());
    ParallelFor(n, [&](int64_t w) {
        parts[static_cast<size_t>(w)] =
            CornerBoxOfRange(faces.data(), count * w / n, count * (w + 1) / n);
    });
    TCornerBox box = parts.front();
    for (const TCornerBox &part : parts)
        Widen(box, part.low, part.high);
    low = box.low;
    high = box.high;
}

// The tree's root cell of `vertices` (not empty).
void RootCellOf(const std::vector<TMeshVertex> &vertices, TFloat3 &corner, TFloat3 &size) {
    // Bounding box of the vertices in single precision, from vertex 0 on.
    TFloat3 lo, hi;
    const TVector &first = vertices[0].position;
    lo = hi = {static_cast<float>(first.x), static_cast<float>(first.y),
               static_cast<float>(first.z)};
    for (const TMeshVertex &v : vertices) {
        const TFloat3 p = {static_cast<float>(v.position.x), static_cast<float>(v.position.y),
                           static_cast<float>(v.position.z)};
        for (int a = 0; a < 3; ++a) {
            if (p[a] < lo[a])
                lo[a] = p[a];
            if (p[a] > hi[a])
                hi[a] = p[a];
        }
    }
    corner = lo;
    for (int a = 0; a < 3; ++a)
        size[a] = static_cast<float>(static_cast<double>(hi[a]) - lo[a]);
}

// Truncation toward zero of a float known only to be a number from the
// script; values beyond int32 (or not a number) are clamped instead of
// overflowing the conversion.
int32_t TruncateToInt(float value) {
    if (!(value > -2147483648.0f))
        return value != value ? 0 : INT32_MIN;
    if (!(value < 2147483648.0f))
        return INT32_MAX;
    return static_cast<int32_t>(value);
}

} // namespace

TTriangulation::TTriangulation(const std::string &fileName, float scale, float repeat,
                               int32_t smoothing, const std::optional<std::string> &cacheFile,
                               TTextureCache *images, TMeshTree tree)
    : smoothing(smoothing), textureRepeat(TruncateToInt(repeat)) {
    Log(Format(LoadingObjectFormat, fileName.c_str()));
    const TIndentGuard nested;
    // Without the scene's cache the materials of this mesh still share theirs.
    TTextureCache ownImages;
    Load(fileName, scale, images ? *images : ownImages);
    if (tree == TMeshTree::Obtain)
        ObtainTree(fileName, cacheFile);
}

TTriangulation::~TTriangulation() = default;

void TTriangulation::Load(const std::string &fileName, float scale, TTextureCache &images) {
    // Read the whole file; from here on nothing is read outside these bytes.
    std::vector<uint8_t> bytes;
    switch (ReadFileBytes(fileName, bytes, TFileRole::RunInput)) {
    case TFileRead::Read:
        break;
    case TFileRead::CannotOpen:
        throw MeshError(fileName, "cannot open the file");
    case TFileRead::NotRegular:
        // A FIFO or a device would block or never end.
        throw MeshError(fileName, "not a regular file");
    case TFileRead::CannotRead:
    case TFileRead::TooLarge:
        throw MeshError(fileName, "cannot read the file");
    }
    TByteReader in(bytes);
    const auto cutShort = [&]() { return MeshError(fileName, "the file is cut short"); };

    // Header: every count is checked against the bytes it needs before any
    // table is allocated.
    MeshFileHeader header;
    if (!ReadMeshHeader(in, header))
        throw cutShort();
    if (header.vertexCount < 0 || header.faceCount < 0 || header.materialCount < 0)
        throw MeshError(fileName, "negative count in the header");
    if (header.vertexCount == 0)
        throw MeshError(fileName, "the mesh has no vertices");
    const uint64_t needed = static_cast<uint64_t>(header.vertexCount) * MeshVertexFixedSize +
                            static_cast<uint64_t>(header.faceCount) * MeshFaceFixedSize +
                            static_cast<uint64_t>(header.materialCount) * MeshMaterialSize;
    if (needed > in.Remaining())
        throw MeshError(fileName, "the counts need more bytes than the file holds");
    vertexCount = header.vertexCount;
    faceCount = header.faceCount;
    materialCount = header.materialCount;

    Log("Loading faces...");
    SetProgressMax(vertexCount + faceCount);
    SetProgressPosition(0);
    progress = 0;

    // Vertices. A sound file lists each face with its three vertices.
    TLoadLists lists;
    lists.vertexStart.reserve(static_cast<size_t>(vertexCount) + 1);
    lists.vertexFaces.reserve(3 * static_cast<size_t>(faceCount));
    lists.vertexStart.push_back(0);
    std::vector<TMeshVertex> vertices(static_cast<size_t>(vertexCount));
    // One record for all, so that its face list keeps its block.
    MeshVertexRecord vertexRecord;
    for (int32_t i = 0; i < vertexCount; ++i) {
        MeshVertexRecord &record = vertexRecord;
        int32_t listLength;
        if (!ReadMeshVertexFixed(in, record, listLength))
            throw cutShort();
        if (listLength < 0)
            throw MeshError(fileName, Format("vertex %d has a negative face count", i));
        if (!ReadInt32List(in, listLength, record.faces))
            throw cutShort();
        for (int32_t f : record.faces)
            if (f < 0 || f >= faceCount)
                throw MeshError(fileName,
                                Format("vertex %d names face %d, outside the mesh", i, f));
        TMeshVertex &v = vertices[static_cast<size_t>(i)];
        v.position = {static_cast<double>(record.x) * scale, static_cast<double>(record.y) * scale,
                      static_cast<double>(record.z) * scale};
        if (!Finite(v.position) || !std::isfinite(record.u) || !std::isfinite(record.v))
            throw MeshError(fileName, Format("vertex %d is not a finite point", i));
        v.u = record.u;
        v.v = record.v;
        lists.vertexFaces.insert(lists.vertexFaces.end(), record.faces.begin(), record.faces.end());
        lists.vertexStart.push_back(lists.vertexFaces.size());
        ++progress;
        if (progress % LoadProgressStep == 0)
            SetProgressPosition(progress);
    }

    // Faces, most of them in one smoothing group.
    lists.faceVertices.reserve(3 * static_cast<size_t>(faceCount));
    lists.groups.reserve(static_cast<size_t>(faceCount));
    lists.groupStart.reserve(static_cast<size_t>(faceCount) + 1);
    lists.groupStart.push_back(0);
    // Left unconstructed (TConstructedByLoader): each face is made where
    // its geometry is set up, below.
    faces.resize(static_cast<size_t>(faceCount));
    std::vector<int32_t> faceMaterials;
    faceMaterials.reserve(static_cast<size_t>(faceCount));
    MeshFaceRecord faceRecord; // one for all, as the vertices' record
    for (int32_t i = 0; i < faceCount; ++i) {
        MeshFaceRecord &record = faceRecord;
        int32_t groupCount;
        if (!ReadMeshFaceFixed(in, record, groupCount))
            throw cutShort();
        if (groupCount < 0)
            throw MeshError(fileName, Format("face %d has a negative group count", i));
        if (!ReadInt32List(in, groupCount, record.groups))
            throw cutShort();
        for (int32_t w : {record.a, record.b, record.c})
            if (w < 0 || w >= vertexCount)
                throw MeshError(fileName,
                                Format("face %d names vertex %d, outside the mesh", i, w));
        if (record.material < 0 || record.material >= materialCount)
            throw MeshError(fileName, Format("face %d names material %d, outside the mesh", i,
                                             record.material));

        lists.faceVertices.insert(lists.faceVertices.end(), {record.a, record.b, record.c});
        faceMaterials.push_back(record.material);
        lists.groups.insert(lists.groups.end(), record.groups.begin(), record.groups.end());
        lists.groupStart.push_back(lists.groups.size());

        ++progress;
        if (progress % LoadProgressStep == 0)
            SetProgressPosition(progress);
    }
    // The material records, the end of the file, are taken out now, so that
    // the file's bytes are gone before the faces are made and the smoothing
    // normals need memory; a file cut short among them still fails where
    // the materials load.
    std::vector<MeshMaterialRecord> materialRecords;
    materialRecords.reserve(static_cast<size_t>(materialCount));
    MeshMaterialRecord record;
    while (static_cast<int32_t>(materialRecords.size()) < materialCount &&
           ReadMeshMaterial(in, record))
        materialRecords.push_back(record);
    std::vector<uint8_t>().swap(bytes);

    // Each face made and its geometry set up from its corners, on several
    // threads for a large mesh: every face's values are its own.
    ParallelRanges(faceCount, FaceSetUpPerThread, [&](int64_t begin, int64_t end) {
        for (int64_t i = begin; i < end; ++i) {
            TMeshFace &f = *::new (static_cast<void *>(&faces[static_cast<size_t>(i)])) TMeshFace;
            const int32_t *abc = lists.faceVertices.data() + 3 * i;
            SetUpFace(f, vertices[static_cast<size_t>(abc[0])].position,
                      vertices[static_cast<size_t>(abc[1])].position,
                      vertices[static_cast<size_t>(abc[2])].position);
            f.material = faceMaterials[static_cast<size_t>(i)];
        }
    });
    std::vector<int32_t>().swap(faceMaterials);
    Log(Format("%d vertices, %d faces loaded", vertexCount, faceCount));

    ComputeSmoothingNormals(lists);
    std::vector<int32_t>().swap(lists.vertexFaces);
    std::vector<size_t>().swap(lists.vertexStart);
    std::vector<int32_t>().swap(lists.groups);
    std::vector<size_t>().swap(lists.groupStart);

    // Materials; each texture image logs its own line, one level further in.
    Log("Loading materials...");
    const TIndentGuard materialLines;
    materials.resize(static_cast<size_t>(materialCount));
    for (int32_t i = 0; i < materialCount; ++i) {
        if (i >= static_cast<int32_t>(materialRecords.size()))
            throw cutShort();
        const MeshMaterialRecord &record = materialRecords[static_cast<size_t>(i)];
        TMeshMaterial &m = materials[static_cast<size_t>(i)];
        m.surface = record.surface;
        std::memcpy(m.texture, record.texture, MeshTextureNameSize);
        if (m.texture[0] != '\0')
            m.image = images.Load(std::string(m.texture));
    }

    RootCellOf(vertices, rootCorner, rootSize);
    CornerBoxOf(faces, cornerLow, cornerHigh);

    // Texture coordinates relative to vertex a, single precision, for a mesh
    // that a textured material will read them from.
    bool textured = false;
    for (const TMeshMaterial &m : materials)
        textured = textured || m.image != nullptr;
    if (!textured)
        return;
    faceTextures.resize(static_cast<size_t>(faceCount));
    for (size_t i = 0; i < faceTextures.size(); ++i) {
        const int32_t *abc = lists.faceVertices.data() + 3 * i;
        const TMeshVertex &va = vertices[static_cast<size_t>(abc[0])];
        const TMeshVertex &vb = vertices[static_cast<size_t>(abc[1])];
        const TMeshVertex &vc = vertices[static_cast<size_t>(abc[2])];
        TFaceTexture &t = faceTextures[i];
        t.texOrigin[0] = va.u;
        t.texOrigin[1] = va.v;
        t.texEdge1[0] = static_cast<float>(static_cast<double>(vb.u) - va.u);
        t.texEdge1[1] = static_cast<float>(static_cast<double>(vb.v) - va.v);
        t.texEdge2[0] = static_cast<float>(static_cast<double>(vc.u) - va.u);
        t.texEdge2[1] = static_cast<float>(static_cast<double>(vc.v) - va.v);
    }
}

namespace {

// Faces whose corner normals are found together, on several threads, before
// this thread keeps them in face order.
constexpr int32_t SmoothingBlock = 16384;
// Faces a smoothing share is given at least: a small mesh is done on this
// thread alone, sooner than it could be shared out.
constexpr int32_t SmoothingFacesPerThread = 2048;

// The smoothing normals at the corners of face `fi`: at each corner the sum
// of the normals of the faces round its vertex that share a smoothing group
// with it, normalised. Reads only the faces' own normals and the lists, so
// faces can be done on any thread in any order.
void SmoothedCorners(const TMeshFace *faces, const TLoadLists &lists, int32_t fi,
                     std::array<TVector, 3> &corner) {
    const TMeshFace &f = faces[static_cast<size_t>(fi)];
    const int32_t *abc = lists.faceVertices.data() + 3 * static_cast<size_t>(fi);
    for (int k = 0; k < 3; ++k) {
        const size_t w = static_cast<size_t>(abc[k]);
        TVector sum;
        bool shared = false;
        for (size_t j = lists.vertexStart[w]; j < lists.vertexStart[w + 1]; ++j) {
            const int32_t gi = lists.vertexFaces[j];
            const TMeshFace &g = faces[static_cast<size_t>(gi)];
            if (!lists.ShareGroup(fi, gi))
                continue;
            shared = true;
            // A neighbour facing the other way is subtracted, so the
            // corner normal follows the face being smoothed.
            if (Dot(f.normal, g.normal) > 0.0)
                sum += g.normal;
            else
                sum -= g.normal;
        }
        const double length = Length(sum);
        // A sum that cancels to zero has no direction: the face's own normal stands in.
        corner[static_cast<size_t>(k)] = shared && length > 0.0 ? sum / length : f.normal;
    }
    if (Dot(corner[0], corner[1]) < 0.0)
        corner[1] = -corner[1];
    if (Dot(corner[0], corner[2]) < 0.0)
        corner[2] = -corner[2];
}

} // namespace

void TTriangulation::ComputeSmoothingNormals(const TLoadLists &lists) {
    Log("Computating smoothing normals...");
    SetProgressMax(faceCount);
    SetProgressPosition(0);
    // The normals kept for each vertex, to find one again: the vertex's
    // newest entry in `cornerNormals`, and for each entry the one before it.
    std::vector<int32_t> newest(static_cast<size_t>(vertexCount), -1);
    std::vector<int32_t> before;
    cornerNormals.reserve(static_cast<size_t>(vertexCount));
    before.reserve(static_cast<size_t>(vertexCount));
    // Two blocks' corners: while this thread keeps one block's in face
    // order, other threads find the next block's. They read only the faces'
    // normals, and this thread writes only their corner indices.
    using TBlock = std::vector<std::array<TVector, 3>>;
    const size_t blockSize = static_cast<size_t>(std::min(SmoothingBlock, faceCount));
    TBlock blocks[2] = {TBlock(blockSize), TBlock(faceCount > SmoothingBlock ? blockSize : 0)};
    const auto blockCount = [&](int64_t first) {
        return static_cast<int32_t>(std::min<int64_t>(SmoothingBlock, faceCount - first));
    };
    // Interleaved, so that faces with many neighbours are shared out.
    const auto find = [&](int64_t first, TBlock &block, int64_t share, int64_t shares) {
        const int32_t count = blockCount(first);
        for (int32_t i = static_cast<int32_t>(share); i < count; i += static_cast<int32_t>(shares))
            SmoothedCorners(faces.data(), lists, static_cast<int32_t>(first + i),
                            block[static_cast<size_t>(i)]);
    };
    const auto keep = [&](int64_t first, const TBlock &block) {
        const int32_t count = blockCount(first);
        for (int32_t i = 0; i < count; ++i) {
            const int32_t fi = static_cast<int32_t>(first + i);
            TMeshFace &f = faces[static_cast<size_t>(fi)];
            const int32_t *abc = lists.faceVertices.data() + 3 * static_cast<size_t>(fi);
            const std::array<TVector, 3> &corner = block[static_cast<size_t>(i)];
            // Each normal kept once: the faces around a vertex mostly share it.
            // Equal means equal bits, so every corner reads back what was computed.
            for (int k = 0; k < 3; ++k) {
                const TVector &n = corner[static_cast<size_t>(k)];
                const TVector reversed = -f.normal;
                if (std::memcmp(&n, &f.normal, sizeof n) == 0) {
                    f.corners[k] = OwnNormal;
                    continue;
                }
                if (std::memcmp(&n, &reversed, sizeof n) == 0) {
                    f.corners[k] = OwnNormalReversed;
                    continue;
                }
                const size_t w = static_cast<size_t>(abc[k]);
                int32_t e = newest[w];
                while (e != -1 &&
                       std::memcmp(&n, &cornerNormals[static_cast<size_t>(e)], sizeof n) != 0)
                    e = before[static_cast<size_t>(e)];
                if (e == -1) {
                    e = static_cast<int32_t>(cornerNormals.size());
                    cornerNormals.push_back(n);
                    before.push_back(newest[w]);
                    newest[w] = e;
                }
                f.corners[k] = e;
            }
            SetProgressPosition(fi);
        }
    };
    if (faceCount <= SmoothingBlock) {
        // One block, on threads only when it is large enough to share.
        const int64_t shares = PartsFor(faceCount, SmoothingFacesPerThread);
        ParallelFor(shares, [&](int64_t s) { find(0, blocks[0], s, shares); });
        keep(0, blocks[0]);
    } else {
        const int64_t count = (int64_t{faceCount} + SmoothingBlock - 1) / SmoothingBlock;
        PipelineBlocks(
            count, PartsFor(SmoothingBlock, SmoothingFacesPerThread),
            [&](int64_t b, int64_t s, int64_t n) { find(b * SmoothingBlock, blocks[b % 2], s, n); },
            [&](int64_t b) { keep(b * SmoothingBlock, blocks[b % 2]); });
    }
    SetProgressPosition(0);
}

void TTriangulation::ObtainTree(const std::string &fileName,
                                const std::optional<std::string> &cacheFile) {
    SetProgressPosition(0);
    SetProgressMax(BspProgressTotal);
    Log(Format("building BSP-tree (DEPTH_MAX=%d, TRIANG_MIN=%d)...", DEPTH_MAX, TRIANG_MIN));
    depth = 0;
    progress = 0;

    TFloat3 lo, size;
    RootCell(lo, size);

    TBspBudget budget(BspEntryBudget(faceCount));
    TBspBuild build{faces.data(), depth, progress, flatTree, budget};
    try {
        ObtainBspTree(build, faceCount, fileName, cacheFile, lo, size);
    } catch (const TBspOverBudget &) {
        throw MeshError(fileName,
                        Format("its BSP-tree would list each face more than %d times (faces "
                               "small against the tree's %g margin, or coinciding); scale the "
                               "mesh up with k, or remove coincident faces",
                               static_cast<int>(BspEntriesPerFace), BspMargin));
    }
}

bool TTriangulation::Intersect(const TRay &ray, THit &hit) const {
    float t;
    const int32_t face = Traverse(flatTree, faces.data(), ray, t);
    if (face == -1)
        return false;
    hit.face = face;
    hit.distance = t;
    return true;
}

bool TTriangulation::SearchesSamplesTogether() const {
    return SearchesRaysTogether();
}

void TTriangulation::PrepareSamplesAs(const TObject &key, const TRay *rays, int count,
                                      TPrimedHits &primed) const {
    // Four rays at a time, as long as they fit; the rest are left to Intersect.
    for (int first = 0; first + PacketRays <= count && primed.Room(key) >= PacketRays;
         first += PacketRays) {
        int32_t found[PacketRays];
        float distances[PacketRays] = {};
        TraversePacket(flatTree, faces.data(), rays + first, found, distances);
        for (int l = 0; l < PacketRays; ++l)
            primed.Keep(key, rays[first + l], found[l] != -1, THit{distances[l], found[l]});
    }
}

TSurface TTriangulation::SurfaceAt(const THit &hit, const TVector &point) const {
    const int32_t face = hit.face;
    if (face < 0 || face >= faceCount)
        return TSurface{};
    const TMeshFace &f = faces[static_cast<size_t>(face)];
    const TMeshMaterial &m = materials[static_cast<size_t>(f.material)];

    // Twice the face coordinates, rounded to float before and after doubling.
    const float s2 = static_cast<float>(2.0 * static_cast<float>(Dot(point, f.sDual) + f.sOffset));
    const float t2 = static_cast<float>(2.0 * static_cast<float>(Dot(point, f.tDual) + f.tOffset));

    TVector normal;
    if (smoothing) {
        // The point is the midpoint of EA on line AB and EB on line AC; the
        // normal blends the normals there by the distances to them.
        const TVector ea = f.origin + static_cast<double>(s2) * f.edge1;
        const TVector eb = f.origin + static_cast<double>(t2) * f.edge2;
        const double d1 = Length(ea - point);
        const double d2 = Length(eb - point);
        const TVector cornerA = CornerNormal(f, 0);
        const TVector na = (1.0 - s2) * cornerA + static_cast<double>(s2) * CornerNormal(f, 1);
        const TVector nb = (1.0 - t2) * cornerA + static_cast<double>(t2) * CornerNormal(f, 2);
        if (d1 + d2 > 0.0) {
            // Blend weight rounded to float.
            const float w = static_cast<float>(d1 / (d1 + d2));
            normal = static_cast<double>(w) * na + (1.0 - w) * nb;
        } else {
            // At vertex A itself both distances vanish: its corner normal.
            normal = cornerA;
        }
        // A blend that cancels has no direction; the face normal stands in so
        // that no NaN comes out of the tracer's normalisation.
        const double length = Length(normal);
        if (!(length > 0.0) || !std::isfinite(length))
            normal = f.normal;
    } else {
        normal = Normalized(f.normal);
    }
    // The material's surface with this hit's normal (and texel colour).
    TSurface surface = m.surface;
    surface.normal = normal;

    if (m.image) {
        // Face coordinates (single precision) into texture coordinates.
        const TFaceTexture &tex = faceTextures[static_cast<size_t>(face)];
        const float s = static_cast<float>(s2 * 0.5);
        const float t = static_cast<float>(t2 * 0.5);
        const float u =
            static_cast<float>((tex.texOrigin[0] + static_cast<double>(s) * tex.texEdge1[0] +
                                static_cast<double>(t) * tex.texEdge2[0]) *
                               textureRepeat);
        const float v =
            static_cast<float>((tex.texOrigin[1] + static_cast<double>(s) * tex.texEdge1[1] +
                                static_cast<double>(t) * tex.texEdge2[1]) *
                               textureRepeat);
        surface.color = m.image->TexelAt(u, v);
    }
    return surface;
}
