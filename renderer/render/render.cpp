#include "renderer/render/render.h"

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <vector>

#include "renderer/base/newest_first.h"
#include "renderer/base/sinks.h"
#include "renderer/platform/parallel.h"
#include "renderer/render/jitter.h"
#include "renderer/render/light.h"
#include "renderer/render/output.h"

namespace {
constexpr int ProgressStep = 100;   // pixels between progress updates
constexpr double MinLight = 0.01;   // light factors at or below this add nothing
constexpr float StraightLow = 0.9f; // index ratios in [0.9, 1.1) pass unbent
constexpr float StraightHigh = 1.1f;
// One-sample pixels whose rays are searched together: a mesh searches four
// rays at a time.
constexpr int PixelsTogether = 4;
// Logged once for a frame in which a sample reached the ray budget, with the
// first such pixel (column, row) in reading order: of the region, when only
// a region is rendered.
constexpr const char *RayBudgetFormat =
    "Ray budget of %d rays reached at pixel %d, %d; further rays give black";

// A pixel component: not at least 0 (negative or NaN) gives 0, above 1 gives 1.
double Clamp(double c) {
    if (!(c >= 0.0))
        return 0.0;
    return c > 1.0 ? 1.0 : c;
}

int ClampToInt(int64_t n) {
    return n > INT_MAX ? INT_MAX : n < INT_MIN ? INT_MIN : static_cast<int>(n);
}

// The pixel's mean from its sample sum: the average of distribution²
// samples, each component divided by their number as a double; black
// without samples.
TVector PixelMean(const TVector &sum, int distribution) {
    const double samples = static_cast<double>(distribution) * distribution;
    TVector mean;
    if (distribution >= 1)
        mean = {sum.x / samples, sum.y / samples, sum.z / samples};
    return mean;
}

// The pixel's colour: its mean clamped.
TVector Clamped(const TVector &mean) {
    return {Clamp(mean.x), Clamp(mean.y), Clamp(mean.z)};
}

// Drops the scene's hierarchy when the frame ends, however it ends: objects
// move between frames and must never meet a stale one.
struct THierarchyScope {
    explicit THierarchyScope(TScene &scene) : scene(scene) { scene.BuildHierarchy(); }
    ~THierarchyScope() { scene.DropHierarchy(); }
    THierarchyScope(const THierarchyScope &) = delete;
    THierarchyScope &operator=(const THierarchyScope &) = delete;
    TScene &scene;
};
} // namespace

bool TRender::SamplesFit(int width, int height, int distribution) {
    if (width < 1 || height < 1 || distribution < 1)
        return true;
    // Each factor is below 2^62; their product is compared by division.
    const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    const uint64_t side = static_cast<uint64_t>(distribution);
    return side * side <= MaxFrameSamples / pixels;
}

bool TRender::RenderFrame(const std::string &name, int width, int height, int distribution,
                          TJitter &jitter) {
    Log(Format("Rendering (%d*%d, %d*%d)->%s", width, height, distribution, distribution,
               name.c_str()));
    // The camera walks the whole frame; only the pixels of `rect` are made.
    const TFrameRegion rect = region ? *region : TFrameRegion::Whole(width, height);
    SetProgressMax(ClampToInt(rect.Pixels()));
    SetProgressPosition(0);

    depth = 0;
    bool stored;
    {
        const THierarchyScope hierarchy(*scene);
        TOutput output(name, rect);
        scene->BeginFrame(width, height, distribution, distribution);
        RenderRows(output, width, height, rect, distribution, jitter);
        stored = output.Stored();
    } // the file was written after the last row
    ShowPreview(name);
    return stored;
}

void TRender::RenderRows(TOutput &output, int width, int height, const TFrameRegion &rect,
                         int distribution, TJitter &jitter) {
    // Every sample draws two jitter values, so pixel x of row y starts
    // 2 · samples · (width · y + x) draws after the frame's start, wherever
    // it is rendered and whichever of the frame's pixels are rendered.
    const uint64_t samplesPerPixel = distribution >= 1 ? static_cast<uint64_t>(distribution) *
                                                             static_cast<uint64_t>(distribution)
                                                       : 0;
    const uint64_t drawsPerPixel = 2 * samplesPerPixel;
    const uint64_t drawsPerRow = drawsPerPixel * static_cast<uint64_t>(width);
    const TJitter start = jitter;

    // Rays searched together (TScene::PrepareSamples): the samples of a
    // pixel, or one-sample pixels in squares of two by two, whose rays stay
    // closer together than four of one row; for those the rows are taken
    // in pairs.
    const bool together = scene->SearchesSamplesTogether() && samplesPerPixel >= 1 &&
                          samplesPerPixel <= TScene::MostSamplesTogether;
    const int bandRows = together && samplesPerPixel == 1 ? 2 : 1;

    std::mutex mutex;          // guards the three below
    int64_t done = 0;          // pixels finished
    int64_t firstCut = -1;     // y · width + x of the first pixel cut at the budget, or -1
    std::vector<int> finished; // rows finished and not yet written to the file
    const auto renderBand = [&](int64_t band) {
        const int y = rect.top + static_cast<int>(band) * bandRows;
        const int rows = rect.bottom - y < bandRows ? rect.bottom - y : bandRows;
        // The band's own tracer: its depth and ray count are the band's alone.
        TRender tracer(scene);
        TJitter rowJitters[MostBandRows];
        for (int r = 0; r < rows; ++r) {
            rowJitters[r] = start;
            rowJitters[r].Skip(drawsPerRow * static_cast<uint64_t>(y + r) +
                               drawsPerPixel * static_cast<uint64_t>(rect.left));
        }
        int cutColumns[MostBandRows];
        tracer.RenderBand(output, y, rows, rect.left, rect.right, distribution, together,
                          rowJitters, cutColumns);
        const std::lock_guard<std::mutex> lock(mutex);
        done += static_cast<int64_t>(rows) * rect.Width();
        for (int r = 0; r < rows; ++r) {
            const int64_t cut = static_cast<int64_t>(y + r) * width + cutColumns[r];
            if (cutColumns[r] >= 0 && (firstCut < 0 || cut < firstCut))
                firstCut = cut;
            finished.push_back(y + r);
        }
    };

    // Progress on this thread only: every multiple of ProgressStep the
    // finished pixels pass, in ascending order, whatever the thread count.
    // Between the bands it renders itself, this thread hands the finished
    // rows on to the frame's file, so that little of the file is left to
    // write after the last row.
    int64_t reported = 0;
    std::vector<int> rows;
    const auto handOn = [&] {
        int64_t pixels;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            pixels = done;
            rows.swap(finished);
        }
        while (reported + ProgressStep <= pixels) {
            reported += ProgressStep;
            SetProgressPosition(ClampToInt(reported));
        }
        for (const int y : rows)
            output.FinishRow(y);
        rows.clear();
    };
    TParallelLoop loop((rect.Height() + bandRows - 1) / bandRows, renderBand);
    while (loop.RunOne())
        handOn();
    loop.Finish();
    handOn();
    if (firstCut >= 0)
        Log(Format(RayBudgetFormat, RayBudget, static_cast<int>(firstCut % width),
                   static_cast<int>(firstCut / width)));

    // The job's generator ends two draws per sample after the frame's start.
    jitter.Skip(drawsPerRow * static_cast<uint64_t>(height));
    output.Save();
}

void TRender::RenderBand(TOutput &output, int y, int rows, int left, int right, int distribution,
                         bool together, TJitter *jitters, int *cutColumns) {
    const int samples = distribution >= 1 ? distribution : 0;
    for (int r = 0; r < rows; ++r)
        cutColumns[r] = -1;
    if (!together) {
        // One row, pixel by pixel.
        for (int x = left; x < right; ++x) {
            TVector sum;
            for (int sy = 0; sy < samples; ++sy)
                for (int sx = 0; sx < samples; ++sx) {
                    sum += TraceSample(scene->SampleRay(x, y, sx, sy, jitters[0]));
                    if (budgetReached && cutColumns[0] < 0)
                        cutColumns[0] = x;
                }
            const TVector mean = PixelMean(sum, distribution);
            output.PutPixel(x, y, Clamped(mean), mean);
        }
        return;
    }
    // Pixels traced together: the samples of one, or PixelsTogether of one
    // sample each (two columns of a pair of rows, four of a row alone).
    const int perPixel = samples * samples;
    const int groupColumns = perPixel == 1 ? PixelsTogether / rows : 1;
    for (int x = left; x < right;) {
        const int columns = right - x < groupColumns ? right - x : groupColumns;
        // The primary rays row by row, each row's from the left: each takes
        // the jitter draws it takes in the walk, from its row's generator.
        TRay rays[TScene::MostSamplesTogether];
        int n = 0;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c)
                for (int sy = 0; sy < samples; ++sy)
                    for (int sx = 0; sx < samples; ++sx)
                        rays[n++] = scene->SampleRay(x + c, y + r, sx, sy, jitters[r]);
        TVector colors[TScene::MostSamplesTogether];
        bool reached[TScene::MostSamplesTogether];
        TraceTogether(rays, n, colors, reached);
        for (int r = 0, k = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c) {
                TVector sum;
                for (int i = 0; i < perPixel; ++i, ++k) {
                    sum += colors[k];
                    if (reached[k] && cutColumns[r] < 0)
                        cutColumns[r] = x + c;
                }
                const TVector mean = PixelMean(sum, distribution);
                output.PutPixel(x + c, y + r, Clamped(mean), mean);
            }
        x += columns;
    }
}

void TRender::TraceTogether(const TRay *rays, int n, TVector *colors, bool *reached) {
    // The rays are announced first; then each one's first search, and its
    // shadow rays toward each light from the point found (as Shade will
    // make them), announced before any is shaded; then they are traced one
    // by one as ever.
    primed.Clear();
    scene->PrepareSamples(rays, n, primed);
    const TObject *first[TScene::MostSamplesTogether];
    THit hits[TScene::MostSamplesTogether];
    int lit = -1; // a ray with a hit
    for (int i = 0; i < n; ++i) {
        first[i] = scene->NearestHit(rays[i], hits[i], &primed);
        if (first[i])
            lit = i;
    }
    if (lit >= 0) {
        TRay toLights[TScene::MostSamplesTogether];
        for (const auto &light : NewestFirst(scene->lights)) {
            // A ray without a hit lends the ray of one with a hit.
            for (int i = 0; i < n; ++i) {
                const int j = first[i] ? i : lit;
                const TVector p =
                    rays[j].origin + static_cast<double>(hits[j].distance) * rays[j].direction;
                toLights[i] = TRay{p, light->Toward(p)};
            }
            scene->PrepareSamples(toLights, n, primed);
        }
    }
    for (int i = 0; i < n; ++i) {
        // TraceSample, its first search made above.
        this->rays = 1;
        budgetReached = false;
        colors[i] = TraceFrom(TScene::OuterMedium(), 1.0f, rays[i], first[i], hits[i]);
        reached[i] = budgetReached;
    }
    primed.Clear();
}

TVector TRender::TraceSample(const TRay &ray) {
    rays = 0;
    budgetReached = false;
    return Trace(TScene::OuterMedium(), 1.0f, ray);
}

TVector TRender::Trace(const TMedium &medium, float weight, const TRay &ray) {
    if (rays >= RayBudget) {
        budgetReached = true;
        return TVector{};
    }
    ++rays;
    THit hit;
    const TObject *object = scene->NearestHit(ray, hit);
    return TraceFrom(medium, weight, ray, object, hit);
}

// Inline: every traced ray comes here.
inline TVector TRender::TraceFrom(const TMedium &medium, float weight, const TRay &ray,
                                  const TObject *object, const THit &hit) {
    const float t = hit.distance;
    TVector result; // black: the depth limit and the background
    // The depth is restored on every return, the one at the limit included.
    if (++depth <= MaxDepth && object) {
        const TVector p = ray.origin + static_cast<double>(t) * ray.direction;
        result = Shade(medium, weight, TRay{p, Normalized(ray.direction)}, *object, hit);
        // Absorption over the whole stretch from the origin to the hit. A
        // medium that absorbs nothing gives a factor of exactly exp(-0) = 1,
        // which leaves every colour as it is.
        const double absorbed = static_cast<double>(t) * medium.attenuation;
        if (absorbed != 0.0)
            result = result * std::exp(-absorbed);
    }
    --depth;
    return result;
}

namespace {

bool NegativeZero(double v) {
    return v == 0.0 && std::signbit(v);
}

} // namespace

bool HighlightAddsNothing(const TSurface &s, float nh, const TVector &lc, const TVector &c) {
    // A surface without a highlight (a matt floor: most of a frame) would
    // still pay for the power. Leaving the term out must give the sum's very
    // bits: with nh in [0, 1] and p at least 0 and finite, the power lies
    // in [0, 1]; times a specular of ±0 it is a zero, and times a finite
    // light colour each component stays a zero. Adding a zero leaves a
    // component as it was, save a −0 that +0 would turn into +0, so a
    // colour holding a −0 takes the sum as before. A NaN or infinite power
    // or light (a negative nh, a huge exponent) would turn the sum into NaN:
    // those are added too.
    return s.specular == 0.0f && nh >= 0.0f && nh <= 1.0f && s.p >= 0.0f && std::isfinite(s.p) &&
           Finite(lc) && !NegativeZero(c.x) && !NegativeZero(c.y) && !NegativeZero(c.z);
}

TVector TRender::Shade(const TMedium &medium, float weight, const TRay &ray, const TObject &object,
                       const THit &hit) {
    const TVector &p = ray.origin;
    const TVector &d = ray.direction;

    // Surface at the hit, normal mapped to the world.
    TSurface s = object.SurfaceAt(hit, ToObjectPoint(object, p));
    TVector n = Normalized(ToWorldVector(object, s.normal));
    s.normal = n;

    // Ambient: white light of strength 1, never shadowed.
    TVector c = static_cast<double>(s.ambient) * s.color;

    // A ray meeting the back of the surface is leaving the object.
    bool inside = false;
    if (Dot(n, d) > 0.0) {
        n = -n;
        inside = true;
    }

    // Diffuse and specular light, lights in list order.
    // A light behind the surface adds nothing whatever its factor, so its
    // shadow search is left out; the factor decides only for the others.
    for (const auto &light : NewestFirst(scene->lights)) {
        // A light that is off has a factor of 0 whatever stands in its way:
        // it costs no shadow search, and no ray of the budget.
        if (light->intensity == 0)
            continue;
        const TVector l = light->Toward(p);
        const float nl = static_cast<float>(Dot(n, l));
        if (!(nl > 0.0f))
            continue;
        // The shadow search is a ray of the sample's budget: past it, this
        // light and the rest add nothing.
        if (rays >= RayBudget) {
            budgetReached = true;
            break;
        }
        ++rays;
        TVector toLight; // the same as l
        // A primary hit's shadow rays are the ones a pixel traced together
        // announced.
        const float f = light->Illuminate(scene->hierarchy, ray, toLight,
                                          depth == 1 && !primed.Empty() ? &primed : nullptr);
        if (!(f > MinLight))
            continue;
        const TVector h = Normalized(l - d);
        // The surface colour tints the highlight too.
        const TVector lc = static_cast<double>(f) * Mul(s.color, light->color);
        c += static_cast<double>(nl) * s.diffuse * lc;
        const float nh = static_cast<float>(Dot(n, h));
        if (!HighlightAddsNothing(s, nh, lc, c))
            c += std::pow(static_cast<double>(nh), static_cast<double>(s.p)) * s.specular * lc;
    }

    // Mirror reflection, in the current medium.
    const float wr = static_cast<float>(static_cast<double>(weight) * s.reflection);
    if (wr > MinWeight) {
        const TVector r = Normalized(d - 2.0 * Dot(d, n) * n);
        c += static_cast<double>(s.reflection) * Trace(medium, wr, TRay{p, r});
    }

    // Transmission: straight on for nearly equal indices, else bent.
    const float wt = static_cast<float>(static_cast<double>(weight) * s.transparence);
    if (wt > MinWeight) {
        const float nt = inside ? TScene::OuterMedium().refraction : s.refraction;
        const float e0 = static_cast<float>(static_cast<double>(medium.refraction) / nt);
        // Nested media are not tracked: leaving any object returns outside.
        const TMedium next = inside ? TScene::OuterMedium() : TMedium{s.refraction, s.attenuation};
        TVector t = d;
        if (!(StraightLow <= e0 && e0 < StraightHigh)) {
            // Each named intermediate is a float. e is nt over the current
            // index; past the critical angle s2 stops at 1 and no reflected
            // ray is added.
            const float c1 = static_cast<float>(-Dot(d, n));
            const float s1 = static_cast<float>(std::sqrt(1.0 - static_cast<double>(c1) * c1));
            const float e = static_cast<float>(1.0 / e0);
            float s2 = static_cast<float>(static_cast<double>(e) * s1);
            if (s2 > 1.0f)
                s2 = 1.0f;
            const float c2 = static_cast<float>(std::sqrt(1.0 - static_cast<double>(s2) * s2));
            const float k = static_cast<float>(static_cast<double>(c2) / e - c1);
            t = Normalized(d + static_cast<double>(k) * n);
        }
        c += static_cast<double>(s.transparence) * Trace(next, wt, TRay{p, t});
    }
    return c;
}
