#pragma once
// TRender: the ray tracer. Renders one frame of its scene into a BMP file:
// jittered supersampling, ambient, diffuse and specular light, shadows,
// mirror reflection, refraction and absorption.

#include <cstdint>
#include <optional>
#include <string>

#include "common/vector.h"
#include "renderer/geometry/object.h"
#include "renderer/geometry/primed_hits.h"
#include "renderer/geometry/ray.h"
#include "renderer/render/frame_region.h"
#include "renderer/render/frame_renderer.h"
#include "renderer/render/scene.h"

class TJitter;
class TOutput;

// Whether the highlight of a light (`nh` the cosine to the half vector, `lc`
// the light's colour on surface `s`) would leave the colour sum `c` bit for
// bit as it is, so the power need not be taken.
bool HighlightAddsNothing(const TSurface &s, float nh, const TVector &lc, const TVector &c);

class TRender : public TFrameRenderer {
  public:
    static constexpr int MaxDepth = 100;      // nested traces beyond this are black
    static constexpr double MinWeight = 0.01; // rays of this weight or less are not traced
    // Rays one primary sample may trace: the primary ray, every reflected
    // and transmitted ray below it, and every shadow ray toward a light
    // (one that is on) in front of a surface they hit. Rays past it give black, and a light
    // whose shadow ray is past it adds nothing. Weights that fall slowly
    // (surfaces that both reflect and pass 0.9 facing each other) would
    // otherwise grow a tree of up to 2^43 rays, each of which casts a
    // shadow ray per light (a thousand lights make it a thousand times
    // more); the example and benchmark scenes trace at most 19 rays and 38
    // shadow rays, so the budget stands far above any real scene and still
    // ends the worst sample within milliseconds.
    static constexpr int RayBudget = 10000;
    // The most samples a frame may have. A sample costs a core tens of
    // nanoseconds even in an empty scene, so 2^40 samples are hours of a
    // whole 16-core machine for a scene of nothing and weeks for a real
    // one, while an 8K frame of 128*128 samples a pixel (2^39) stays below:
    // a setting past it is a slip (the samples of a pixel given where the
    // samples of its side are meant, a digit too many), and its frame would
    // never finish.
    static constexpr uint64_t MaxFrameSamples = uint64_t{1} << 40;
    // Whether a frame of `width` × `height` pixels of `distribution`²
    // samples each has at most MaxFrameSamples samples; true for a frame
    // without pixels or samples.
    static bool SamplesFit(int width, int height, int distribution);

    // `scene` is not owned and outlives the renderer.
    explicit TRender(TScene *scene) : scene(scene) {}

    // Logs the heading line, drives the progress sink, writes the frame (or
    // its region, SetRegion) to `name` and shows it in the preview. A
    // distribution below 1 gives no samples and black pixels. Returns true
    // when the file was written. A frame's ray budget line names the first
    // pixel cut at the budget in reading order; with a region, the first
    // such pixel of the region (in the frame's coordinates).
    bool RenderFrame(const std::string &name, int width, int height, int distribution,
                     TJitter &jitter) override;
    void SetRegion(const std::optional<TFrameRegion> &region) override { this->region = region; }
    // The colour of one primary sample: `ray` (world space) traced from the
    // outer medium with weight 1, its tree of rays cut at RayBudget.
    TVector TraceSample(const TRay &ray);
    // The colour seen along `ray` (world space) travelling in `medium`, with
    // share `weight` of the pixel, counted against the current sample's
    // budget. Not clamped.
    TVector Trace(const TMedium &medium, float weight, const TRay &ray);
    // Trace after its search: `object` (null: none) and `hit` are what the
    // scene's NearestHit gave for `ray`, the ray already counted. Defined
    // inline in render.cpp, for the tracer's own calls alone.
    TVector TraceFrom(const TMedium &medium, float weight, const TRay &ray, const TObject *object,
                      const THit &hit);
    // The colour at `hit` of `object`: `ray` starts at the hit point with the
    // unit incoming direction.
    TVector Shade(const TMedium &medium, float weight, const TRay &ray, const TObject &object,
                  const THit &hit);

    TScene *scene; // not owned
    int depth = 0; // nesting of Trace; 0 between primary rays (each band has a tracer of its own)
    // The ray tree of the current sample (since the last TraceSample): rays
    // traced in it (shadow rays included), and whether it reached RayBudget.
    int rays = 0;
    bool budgetReached = false;
    // The part of every frame rendered (inside the frame); empty: all of it.
    std::optional<TFrameRegion> region;
    // What the scene's objects found in advance for the rays being traced
    // together (TraceTogether); empty between them.
    TPrimedHits primed;

  private:
    // The most rows a band has (RenderBand).
    static constexpr int MostBandRows = 2;
    // The pixels of `rect` (inside the frame of `width` × `height` pixels)
    // shared out band by band among the job's threads
    // (platform/parallel.h): the one walk of every frame, whatever the
    // thread count.
    void RenderRows(TOutput &output, int width, int height, const TFrameRegion &rect,
                    int distribution, TJitter &jitter);
    // Traces the samples of the band of `rows` rows (1 to MostBandRows)
    // from row `y`, from column `left` to before `right`, and stores its
    // pixels. Row y + r draws from `jitters[r]` (the generator where its
    // pixel `left` starts). When `together` (a scene that searches rays
    // together, TScene::PrepareSamples, and 1 to
    // TScene::MostSamplesTogether samples a pixel), a pixel's samples are
    // traced together, and one-sample pixels in squares of neighbours (two
    // by two in a band of two rows); otherwise the band is one row, traced
    // pixel by pixel. Puts in `cutColumns[r]` the first column of row
    // y + r whose samples reached the ray budget, or -1.
    void RenderBand(TOutput &output, int y, int rows, int left, int right, int distribution,
                    bool together, TJitter *jitters, int *cutColumns);
    // Traces the `n` primary rays `rays` (at most
    // TScene::MostSamplesTogether) of a scene that searches them together,
    // each exactly as TraceSample would: puts each one's colour in
    // `colors`, and in `reached` whether its ray tree reached the budget.
    void TraceTogether(const TRay *rays, int n, TVector *colors, bool *reached);
};
