#pragma once
// TMeshInstance: a scene object showing a loaded triangle mesh. Objects
// that name the same mesh file with the same k, smoothing and cache show
// one loaded mesh and its tree, however many there are, so that a scene's
// memory grows with its distinct meshes and not with its objects. Each
// instance has its own transform (and so its own track); the mesh itself
// never changes after loading and is answered from any number of threads
// and instances at once.

#include <memory>
#include <optional>
#include <utility>

#include "renderer/geometry/object.h"
#include "renderer/geometry/triangulation.h"

// What an object sharing a loaded mesh logs, one level in under
// LoadingObjectFormat, in place of the loading lines: its file name.
constexpr const char *SharedMeshFormat = "Mesh file %s already loaded: shared";

class TMeshInstance : public TObject {
  public:
    explicit TMeshInstance(std::shared_ptr<const TTriangulation> mesh) : mesh(std::move(mesh)) {}

    // The loaded mesh, shared with every instance of it. Its own transform
    // is not used: this object's is.
    const TTriangulation &Mesh() const { return *mesh; }

    // The mesh's own operations, called as such: no second virtual call.
    int Kind() const override { return mesh->TTriangulation::Kind(); }
    bool Intersect(const TRay &ray, THit &hit) const override {
        return mesh->TTriangulation::Intersect(ray, hit);
    }
    TSurface SurfaceAt(const THit &hit, const TVector &point) const override {
        return mesh->TTriangulation::SurfaceAt(hit, point);
    }
    std::optional<TBox> Bounds() const override { return mesh->Bounds(); }
    bool SearchesSamplesTogether() const override { return mesh->SearchesSamplesTogether(); }
    // The mesh searches the rays, and its answers are kept under this
    // instance, whose Intersect the tracer asks: each instance finds its
    // own, never those of another instance of the mesh.
    void PrepareSamples(const TRay *rays, int count, TPrimedHits &primed) const override {
        mesh->PrepareSamplesAs(*this, rays, count, primed);
    }

  private:
    std::shared_ptr<const TTriangulation> mesh; // shared by every instance of the mesh
};
