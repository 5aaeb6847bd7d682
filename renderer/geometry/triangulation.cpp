#include "renderer/geometry/triangulation.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "common/file_bytes.h"
#include "renderer/base/error.h"
#include "renderer/base/sinks.h"
#include "renderer/geometry/bsp_build.h"
#include "renderer/geometry/bsp_cache.h"
#include "renderer/geometry/bsp_leaf_index.h"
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

// Faces of a piece of the smoothing, a small mesh's all on this thread:
// more pieces than threads, so that faces with many neighbours, summed
// over their whole lists, are shared out.
constexpr int64_t SmoothingPiece = 4096;
// Vertices a share of the vertex pass gets at least, and how many vertices
// ahead it asks for a vertex's faces.
constexpr int64_t VertexSumsPerThread = 8192;
constexpr size_t SumsAhead = 8;

// The cone within which a vertex's smoothing is shared by its faces (the
// vertex pass, below), and the band of a unit normal's squared length.
// Why every face normal in the cone has a positive dot product with every
// other, in the arithmetic as done: a dot product of three terms, summed in
// order, is within 3.4e-16 |x| |y| (plus underflow, below 1e-300) of the
// exact one. A computed x·x in [0.99, 1.01] then means |x| in
// [0.9949, 1.0050]. A computed a·n >= 0.75 for such a and n means an exact
// cosine of at least (0.75 - 1e-15) / 1.0100 > 0.7425, an angle of at most
// 42.06 degrees. Two normals in the cone of one axis are at most 84.12
// degrees apart: their exact dot product is at least cos(84.12°) 0.9949²
// > 0.101, and the computed one more than 0.1. So every neighbour is added,
// never subtracted.
constexpr double ConeCosine = 0.75;
constexpr double UnitSquareLow = 0.99;
constexpr double UnitSquareHigh = 1.01;

bool NearUnit(const TVector &n) {
    const double square = Dot(n, n);
    return square >= UnitSquareLow && square <= UnitSquareHigh;
}

// Whether `n` lies in the cone round `axis`; false for a NaN.
bool InCone(const TVector &axis, const TVector &n) {
    return NearUnit(n) && Dot(axis, n) >= ConeCosine;
}

// Whether face f lists `group`.
bool HasGroup(const TLoadLists &lists, int32_t f, int32_t group) {
    const size_t f0 = lists.groupStart[static_cast<size_t>(f)];
    const size_t f1 = lists.groupStart[static_cast<size_t>(f) + 1];
    for (size_t i = f0; i < f1; ++i)
        if (lists.groups[i] == group)
            return true;
    return false;
}

// What the faces round each vertex share in the common case: a group that
// every face of the vertex's list has, and normals in one cone. A face
// smoothed at such a vertex that has the group too and whose normal is in
// the cone shares a group with every face of the list and faces the same
// side as each (the cone's bound above): its sum is the list's own sum, in
// list order, the same for every such face. That sum, normalised, is found
// once per vertex, instead of once per corner over the whole list.
// Each entry is made by the thread that finds it.
struct TVertexSums {
    // Per vertex: the list's normalised sum, the cone's axis; NaN where the
    // faces do not share it, so that no cone test passes.
    TLoaderList<TVector> normal;
    TLoaderList<int32_t> group; // per vertex: the group every face of its list has
};

// The shared normal of vertex w, or a NaN vector where its faces have no
// group in common or their normals leave the cone round their sum.
void SumOfVertex(const TMeshFace *faces, const TLoadLists &lists, size_t w, TVector &normal,
                 int32_t &group) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    normal = {nan, nan, nan};
    group = 0;
    const size_t begin = lists.vertexStart[w], end = lists.vertexStart[w + 1];
    if (begin == end)
        return;
    // A group of the first face that every other face lists too.
    const int32_t first = lists.vertexFaces[begin];
    bool common = false;
    for (size_t i = lists.groupStart[static_cast<size_t>(first)];
         !common && i < lists.groupStart[static_cast<size_t>(first) + 1]; ++i) {
        group = lists.groups[i];
        common = true;
        for (size_t j = begin + 1; common && j < end; ++j)
            common = HasGroup(lists, lists.vertexFaces[j], group);
    }
    if (!common)
        return;
    // The sum in list order, each normal added as a corner's sum adds it.
    TVector sum;
    for (size_t j = begin; j < end; ++j)
        sum += faces[static_cast<size_t>(lists.vertexFaces[j])].normal;
    const double length = Length(sum);
    if (!(length > 0.0))
        return;
    const TVector axis = sum / length;
    if (!NearUnit(axis))
        return;
    for (size_t j = begin; j < end; ++j)
        if (!InCone(axis, faces[static_cast<size_t>(lists.vertexFaces[j])].normal))
            return;
    normal = axis;
}

// How a corner's normal is kept: as the face's own normal, as its
// negation, as the shared normal of the corner's vertex (the first such
// corner of each vertex told apart), or as a normal of the vertex's own.
enum class TCornerKind : uint8_t { Own, Reversed, Shared, FirstShared, Listed };

// The smoothing normals at the corners of face `fi`: at each corner the sum
// of the normals of the faces round its vertex that share a smoothing group
// with it, normalised. A corner at a vertex whose faces share one group and
// one cone that `fi` shares too reads the vertex's sum; any other corner
// sums its vertex's list. Gives how each is kept and appends the normals
// kept as listed to `listed`. Reads only the faces' own normals, the lists
// and the sums, so faces can be done on any thread in any order.
void SmoothedCorners(const TMeshFace *faces, const TLoadLists &lists, const TVertexSums &sums,
                     int32_t fi, TCornerKind *kind, std::vector<TVector> &listed) {
    const TMeshFace &f = faces[static_cast<size_t>(fi)];
    const int32_t *abc = lists.faceVertices.data() + 3 * static_cast<size_t>(fi);
    std::array<TVector, 3> corner;
    bool fromSums[3] = {};
    // A face without groups shares none: its own normal at every corner.
    const bool grouped =
        lists.groupStart[static_cast<size_t>(fi)] != lists.groupStart[static_cast<size_t>(fi) + 1];
    for (int k = 0; k < 3; ++k) {
        const size_t w = static_cast<size_t>(abc[k]);
        if (!grouped) {
            corner[static_cast<size_t>(k)] = f.normal;
            continue;
        }
        if (InCone(sums.normal[w], f.normal) && HasGroup(lists, fi, sums.group[w])) {
            corner[static_cast<size_t>(k)] = sums.normal[w];
            fromSums[k] = true;
            continue;
        }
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
    for (int k = 1; k < 3; ++k)
        if (Dot(corner[0], corner[static_cast<size_t>(k)]) < 0.0) {
            corner[static_cast<size_t>(k)] = -corner[static_cast<size_t>(k)];
            fromSums[k] = false;
        }
    // Equal means equal bits, so every corner reads back what was computed.
    const TVector reversed = -f.normal;
    for (int k = 0; k < 3; ++k) {
        const TVector &n = corner[static_cast<size_t>(k)];
        const TCornerKind c = std::memcmp(&n, &f.normal, sizeof n) == 0   ? TCornerKind::Own
                              : std::memcmp(&n, &reversed, sizeof n) == 0 ? TCornerKind::Reversed
                              : fromSums[k]                               ? TCornerKind::Shared
                                                                          : TCornerKind::Listed;
        ::new (static_cast<void *>(kind + k)) TCornerKind(c);
        if (c == TCornerKind::Listed)
            listed.push_back(n);
    }
}

} // namespace

void TTriangulation::ComputeSmoothingNormals(const TLoadLists &lists) {
    Log("Computating smoothing normals...");
    SetProgressMax(faceCount);
    SetProgressPosition(0);
    const size_t vertices = static_cast<size_t>(vertexCount);
    const int64_t corners = 3 * int64_t{faceCount};

    // Each vertex's shared sum, on several threads for a large mesh.
    TVertexSums sums;
    sums.normal.resize(vertices);
    sums.group.resize(vertices);
    ParallelRanges(vertexCount, VertexSumsPerThread, [&](int64_t begin, int64_t end) {
        for (size_t w = static_cast<size_t>(begin); w < static_cast<size_t>(end); ++w) {
            // The faces of a vertex a little further on asked for now: a
            // vertex's faces may lie anywhere in the mesh.
            if (w + SumsAhead < static_cast<size_t>(end))
                for (size_t j = lists.vertexStart[w + SumsAhead];
                     j < lists.vertexStart[w + SumsAhead + 1]; ++j) {
                    const size_t g = static_cast<size_t>(lists.vertexFaces[j]);
                    __builtin_prefetch(&faces[g].normal);
                    __builtin_prefetch(&lists.groupStart[g]);
                }
            TVector normal;
            int32_t group;
            SumOfVertex(faces.data(), lists, w, normal, group);
            ::new (static_cast<void *>(&sums.normal[w])) TVector(normal);
            ::new (static_cast<void *>(&sums.group[w])) int32_t(group);
        }
    });

    // Every corner found, piece by piece on several threads: how it is kept,
    // corner 3f + k of face f, and each piece's listed normals in order.
    // Meanwhile the first face of each vertex with a corner there that keeps
    // its shared normal: the least such face, whichever thread finds it.
    TLoaderList<TCornerKind> kinds(static_cast<size_t>(corners));
    const int64_t pieces = (int64_t{faceCount} + SmoothingPiece - 1) / SmoothingPiece;
    std::vector<std::vector<TVector>> listed(static_cast<size_t>(pieces));
    TLoaderList<std::atomic<int32_t>> firstShared(vertices);
    ParallelRanges(vertexCount, VertexSumsPerThread, [&](int64_t begin, int64_t end) {
        for (size_t w = static_cast<size_t>(begin); w < static_cast<size_t>(end); ++w)
            ::new (static_cast<void *>(&firstShared[w])) std::atomic<int32_t>(faceCount);
    });
    const auto findPiece = [&](int64_t piece) {
        const int64_t end = std::min<int64_t>(faceCount, (piece + 1) * SmoothingPiece);
        for (int64_t fi = piece * SmoothingPiece; fi < end; ++fi) {
            TCornerKind *kind = kinds.data() + 3 * fi;
            SmoothedCorners(faces.data(), lists, sums, static_cast<int32_t>(fi), kind,
                            listed[static_cast<size_t>(piece)]);
            for (int k = 0; k < 3; ++k) {
                if (kind[k] != TCornerKind::Shared)
                    continue;
                std::atomic<int32_t> &first = firstShared[static_cast<size_t>(
                    lists.faceVertices[static_cast<size_t>(3 * fi + k)])];
                const int32_t face = static_cast<int32_t>(fi);
                int32_t seen = first.load(std::memory_order_relaxed);
                while (face < seen &&
                       !first.compare_exchange_weak(seen, face, std::memory_order_relaxed))
                    ;
            }
        }
    };
    if (pieces == 1)
        findPiece(0);
    else
        ParallelFor(pieces, findPiece);
    ParallelRanges(vertexCount, VertexSumsPerThread, [&](int64_t begin, int64_t end) {
        for (int64_t w = begin; w < end; ++w) {
            const int32_t fi = firstShared[static_cast<size_t>(w)].load(std::memory_order_relaxed);
            if (fi == faceCount)
                continue;
            // Its first corner there (a face of zero area may have w twice).
            for (size_t c = 3 * static_cast<size_t>(fi); c < 3 * static_cast<size_t>(fi) + 3; ++c)
                if (lists.faceVertices[c] == w && kinds[c] == TCornerKind::Shared) {
                    kinds[c] = TCornerKind::FirstShared;
                    break;
                }
        }
    });
    TLoaderList<std::atomic<int32_t>>().swap(firstShared);
    TLoaderList<int32_t>().swap(sums.group);

    // Each normal kept once per vertex: the faces round a vertex mostly share
    // it. In face order on this thread, entries are made by the corners that
    // can make one: a vertex's first corner of its shared normal (a later
    // one finds the entry that corner found or made, since a vertex's
    // entries differ in their bits) and every listed one. The normals kept
    // for each vertex, to find one again: the vertex's newest entry in
    // `cornerNormals` and the entry of its shared normal, and for each entry
    // the one before it.
    struct TVertexEntries {
        int32_t newest = -1;
        int32_t shared = -1;
    };
    TLoaderList<TVertexEntries> entries(vertices);
    ParallelRanges(vertexCount, VertexSumsPerThread, [&](int64_t begin, int64_t end) {
        for (size_t w = static_cast<size_t>(begin); w < static_cast<size_t>(end); ++w)
            ::new (static_cast<void *>(&entries[w])) TVertexEntries;
    });
    std::vector<int32_t> before;
    cornerNormals.reserve(vertices);
    before.reserve(vertices);
    // The entry of vertex w with the bits of `n`, made when there is none.
    const auto entry = [&](size_t w, const TVector &n) {
        int32_t &newest = entries[w].newest;
        int32_t e = newest;
        while (e != -1 && std::memcmp(&n, &cornerNormals[static_cast<size_t>(e)], sizeof n) != 0)
            e = before[static_cast<size_t>(e)];
        if (e == -1) {
            e = static_cast<int32_t>(cornerNormals.size());
            cornerNormals.push_back(n);
            before.push_back(newest);
            newest = e;
        }
        return e;
    };
    for (int64_t piece = 0; piece < pieces; ++piece) {
        const std::vector<TVector> &normals = listed[static_cast<size_t>(piece)];
        size_t next = 0;
        const int64_t end = std::min<int64_t>(faceCount, (piece + 1) * SmoothingPiece);
        for (int64_t fi = piece * SmoothingPiece; fi < end; ++fi) {
            for (int k = 0; k < 3; ++k) {
                const size_t c = static_cast<size_t>(3 * fi + k);
                const size_t w = static_cast<size_t>(lists.faceVertices[c]);
                if (kinds[c] == TCornerKind::FirstShared)
                    entries[w].shared = entry(w, sums.normal[w]);
                else if (kinds[c] == TCornerKind::Listed)
                    faces[static_cast<size_t>(fi)].corners[k] = entry(w, normals[next++]);
            }
            SetProgressPosition(static_cast<int>(fi));
        }
    }

    // The other corners' indices, on several threads: each face's are its own.
    ParallelRanges(faceCount, SmoothingPiece, [&](int64_t begin, int64_t end) {
        for (int64_t fi = begin; fi < end; ++fi)
            for (int k = 0; k < 3; ++k) {
                const size_t c = static_cast<size_t>(3 * fi + k);
                int32_t &index = faces[static_cast<size_t>(fi)].corners[k];
                switch (kinds[c]) {
                case TCornerKind::Own:
                    index = OwnNormal;
                    break;
                case TCornerKind::Reversed:
                    index = OwnNormalReversed;
                    break;
                case TCornerKind::Shared:
                case TCornerKind::FirstShared:
                    index = entries[static_cast<size_t>(lists.faceVertices[c])].shared;
                    break;
                case TCornerKind::Listed:
                    break;
                }
            }
    });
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
    IndexLargeLeaves(flatTree, faces.data(), faceCount);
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
