#pragma once
// TTriangulation: a triangle mesh loaded from a mesh file, answering rays
// through its BSP tree. All data is in object space (file coordinates times
// the scale) and never changes after construction.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/mesh_file.h"
#include "common/surface.h"
#include "renderer/geometry/bsp_tree.h"
#include "renderer/geometry/mesh_face.h"
#include "renderer/geometry/object.h"
#include "renderer/textures/texture_cache.h"
#include "renderer/textures/texture_file.h"

// A vertex, read while the mesh loads: the faces, their texture coordinates
// and the root cell are made from the vertices, which are not kept. Its face
// list, read only by the smoothing normals, is held apart (TLoadLists).
struct TMeshVertex {
    TVector position;         // file coordinates times the scale, object space
    float u = 0.0f, v = 0.0f; // texture coordinates from the file
};

// The allocator of a mesh's faces and of the loader's own large lists: a
// list grown to a size leaves its new items unconstructed, since the loader
// constructs each item on the thread that sets it up. A large mesh's pages
// are then first touched by several threads at once, not cleared by one
// thread first. Only the loader grows these lists.
template <class T> struct TConstructedByLoader : std::allocator<T> {
    TConstructedByLoader() = default;
    template <class U> TConstructedByLoader(const TConstructedByLoader<U> &) noexcept {}
    template <class U> struct rebind { using other = TConstructedByLoader<U>; };
    template <class U> void construct(U *) noexcept {
        static_assert(std::is_trivially_destructible_v<U>, "left unconstructed, never destroyed");
    }
    template <class U, class... TArgs> void construct(U *p, TArgs &&...args) {
        ::new (static_cast<void *>(p)) U(std::forward<TArgs>(args)...);
    }
};
template <class T, class U>
bool operator==(const TConstructedByLoader<T> &, const TConstructedByLoader<U> &) {
    return true;
}
template <class T, class U>
bool operator!=(const TConstructedByLoader<T> &, const TConstructedByLoader<U> &) {
    return false;
}
template <class T> using TLoaderList = std::vector<T, TConstructedByLoader<T>>;
using TMeshFaces = TLoaderList<TMeshFace>;

// The texture coordinates of a face, single precision.
struct TFaceTexture {
    float texOrigin[2] = {}; // (u, v) of a
    float texEdge1[2] = {};  // (u, v) of b minus that of a
    float texEdge2[2] = {};  // (u, v) of c minus that of a
};

struct TMeshMaterial {
    TSurface surface;                       // as read; SurfaceAt describes a hit on a copy
    char texture[MeshTextureNameSize] = {}; // texture file name; empty: none
    // Shared with every material and mapping of the scene naming the same
    // file; null when `texture` is empty.
    std::shared_ptr<const TextureFile> image;
};

// Whether a mesh gets its BSP tree: a check of the scene loads the mesh
// and its images but neither builds a tree nor reads or writes its cache.
// A mesh without its tree is never traced.
enum class TMeshTree { Obtain, None };

// The first line a mesh object logs, with its file name.
constexpr const char *LoadingObjectFormat = "Loading object from %s:";

struct TLoadLists;

class TTriangulation : public TObject {
  public:
    // Loads `fileName` with its vertices times `scale`, texture coordinates
    // times `repeat` truncated toward zero, corner normals interpolated when
    // `smoothing` is not 0; reads the BSP tree from `cacheFile` or builds it
    // (and writes it there). Logs its steps. Raises a TError naming the file
    // for a mesh file that is missing or damaged, and for a mesh whose tree
    // grows past the tree budget. The materials' images come from `images`
    // (not owned), the scene's cache; without one, from a cache of this
    // mesh's own. With TMeshTree::None the tree and its cache are left alone.
    TTriangulation(const std::string &fileName, float scale, float repeat, int32_t smoothing,
                   const std::optional<std::string> &cacheFile, TTextureCache *images = nullptr,
                   TMeshTree tree = TMeshTree::Obtain);
    ~TTriangulation() override;

    int Kind() const override { return 3; }
    // Nearest face hit by the object-space ray: its index and distance.
    bool Intersect(const TRay &ray, THit &hit) const override;
    // Surface of the hit's face at `point` (object space): the material's
    // surface with the normal and, for a textured material, the texel colour.
    TSurface SurfaceAt(const THit &hit, const TVector &point) const override;
    // CornerBox: every hit lies on a face. None for a mesh without faces.
    std::optional<TBox> Bounds() const override {
        TBox box;
        return CornerBox(box.low, box.high) ? std::optional<TBox>(box) : std::nullopt;
    }
    bool SearchesSamplesTogether() const override;
    void PrepareSamples(const TRay *rays, int count, TPrimedHits &primed) const override {
        PrepareSamplesAs(*this, rays, count, primed);
    }
    // PrepareSamples with the answers kept under `key`, the object whose
    // Intersect the tracer will ask: this mesh, or an instance showing it
    // (TMeshInstance), so that each instance finds its own answers.
    void PrepareSamplesAs(const TObject &key, const TRay *rays, int count,
                          TPrimedHits &primed) const;

    // The smoothing normal at corner k (0 A, 1 B, 2 C) of `face`.
    TVector CornerNormal(const TMeshFace &face, int k) const {
        const int32_t c = face.corners[k];
        return c >= 0           ? cornerNormals[static_cast<size_t>(c)]
               : c == OwnNormal ? face.normal
                                : -face.normal;
    }

    // The tree's root cell: the vertices' bounding box in single precision,
    // its lower corner and its extent (object space).
    void RootCell(TFloat3 &corner, TFloat3 &size) const {
        corner = rootCorner;
        size = rootSize;
    }

    // The box of every face's corners as the hit test stores them (origin,
    // origin + edge1, origin + edge2), object space; false for a mesh
    // without faces. Found once, when the mesh loads: the faces never change
    // after that, and the scene's hierarchy asks for it every frame.
    bool CornerBox(TVector &low, TVector &high) const {
        low = cornerLow;
        high = cornerHigh;
        return !faces.empty();
    }

    int32_t smoothing;                    // not 0: interpolated corner normals; 0: flat faces
    std::vector<TMeshMaterial> materials; // in file order; owned
    TMeshFaces faces;                     // in file order; owned
    // The distinct smoothing normals of each vertex, each kept once however
    // many of the vertex's corners have it; faces refer to them by index.
    std::vector<TVector> cornerNormals;
    // Per face, in file order, when a material has a texture image; empty
    // otherwise, since only a textured material reads them.
    std::vector<TFaceTexture> faceTextures;
    int32_t faceCount = 0;
    int32_t vertexCount = 0;
    int32_t materialCount = 0;
    TFloat3 rootCorner{}; // the root cell's lower corner (RootCell)
    TFloat3 rootSize{};   // the root cell's extent
    TVector cornerLow;    // CornerBox
    TVector cornerHigh;
    TBspFlat flatTree;     // the BSP tree over `faces`; what Intersect walks
    int32_t depth = 0;     // node depth during a build or a cache read
    int32_t progress = 0;  // running progress count during construction
    int32_t textureRepeat; // factor on texture coordinates before the texel lookup

  private:
    void Load(const std::string &fileName, float scale, TTextureCache &images);
    void ComputeSmoothingNormals(const TLoadLists &lists);
    void ObtainTree(const std::string &fileName, const std::optional<std::string> &cacheFile);
};
