// Renders a fixed in-memory scene: 6 × 6 spheres (matte, mirror, glass with
// absorption), a floor, a parallelogram, two lights; 640 × 480 or 1280 × 960,
// 2 × 2 samples, on 1 thread up to every core. Reports the time per frame and
// traced rays per second. Rays are counted by an object added to one extra
// frame here only, so the tracer itself carries no counter.

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "renderer/base/sinks.h"
#include "renderer/geometry/primitives.h"
#include "renderer/platform/parallel.h"
#include "renderer/render/jitter.h"
#include "renderer/render/light.h"
#include "renderer/render/render.h"
#include "renderer/render/scene.h"

namespace {
constexpr int Distribution = 2;

TSurface MakeSurface(float ambient, float diffuse, float specular, float reflection,
                     float transparence, const TVector &color, float refraction, float attenuation,
                     int p) {
    TSurface s;
    s.ambient = ambient;
    s.diffuse = diffuse;
    s.specular = specular;
    s.reflection = reflection;
    s.transparence = transparence;
    s.color = color;
    s.refraction = refraction;
    s.attenuation = attenuation;
    s.p = p;
    return s;
}

void BuildScene(TScene &scene) {
    scene.SetCamera({0, 11, -24}, {0, -0.402738614, 0.915315032}, {0, 1, 0}, 1.04719758f,
                    0.817275703f);
    const TSurface floor = MakeSurface(0.1f, 0.7f, 0, 0, 0, {0.6, 0.6, 0.6}, 1, 0, 1);
    const TSurface matte = MakeSurface(0.1f, 0.7f, 0.3f, 0, 0, {1, 0.5, 0.2}, 1, 0, 20);
    const TSurface mirror = MakeSurface(0.1f, 0.6f, 0.5f, 0.3f, 0, {0.2, 0.6, 1}, 1, 0, 40);
    const TSurface glass = MakeSurface(0.1f, 0.2f, 0.5f, 0, 0.7f, {0.9, 1, 0.9}, 1.5f, 0.2f, 60);
    const TSurface panel = MakeSurface(0.1f, 0.4f, 0.2f, 0.5f, 0, {0.9, 0.9, 0.6}, 1, 0, 20);
    scene.AddObject(std::make_unique<TPlane>(TVector{0, 1, 0}, 0.0, floor, nullptr));
    scene.AddObject(std::make_unique<TRect>(TVector{-9, 0, 12}, TVector{18, 0, 0}, TVector{0, 8, 2},
                                            panel, nullptr));
    const TSurface *kinds[] = {&matte, &mirror, &glass};
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
            scene.AddObject(std::make_unique<TSphere>(TVector{-7.5 + 3.0 * i, 1, -6.0 + 3.0 * j},
                                                      1.0, *kinds[(i + j) % 3], nullptr));
    auto addLight = [&](const TVector &position, const TVector &color, int intensity) {
        auto *light = scene.AddLight(std::make_unique<TPointLight>());
        light->position = position;
        light->color = color;
        light->intensity = intensity;
    };
    addLight({-10, 20, -15}, {1, 1, 1}, 25);
    addLight({12, 15, -5}, {0.8, 0.8, 1}, 20);
}

// Never hit; counts how often a ray walks the object list: once per traced
// ray (primary, reflected, transmitted) and once per shadow ray. Added only
// to an untimed counting frame, so the timed frames run the plain tracer.
class TRayCounter : public TObject {
  public:
    int Kind() const override { return 0; }
    bool Intersect(const TRay &, THit &) const override {
        ++rays;
        return false;
    }
    TSurface SurfaceAt(const THit &, const TVector &) const override { return TSurface{}; }
    // None: tested on every ray, as counting needs.
    std::optional<TBox> Bounds() const override { return std::nullopt; }
    mutable long long rays = 0; // counted by the const queries; one thread only
};
} // namespace

// Arguments: thread count (0: every core), image width; the height is 3/4 of it.
static void BM_TracerFrame(benchmark::State &state) {
    SetSinks(nullptr);
    const int threads = static_cast<int>(state.range(0));
    const int Width = static_cast<int>(state.range(1));
    const int Height = Width * 3 / 4;
    TScene scene;
    BuildScene(scene);
    SetThreadBudget(threads);
    const int budget = ThreadBudget();
    TRender render(&scene);
    const std::string name =
        (std::filesystem::temp_directory_path() / "zym3d_tracer_bench.bmp").string();
    TJitter jitter;
    for (auto _ : state)
        render.RenderFrame(name, Width, Height, Distribution, jitter);

    // One more frame, untimed, on one thread (the counter is not atomic),
    // with the counter in the object list.
    auto *counter = scene.AddObject(std::make_unique<TRayCounter>());
    SetThreadBudget(1);
    TJitter countJitter;
    render.RenderFrame(name, Width, Height, Distribution, countJitter);
    std::filesystem::remove(name);

    const double perFrame = static_cast<double>(counter->rays);
    state.counters["rays_per_frame"] = perFrame;
    state.counters["rays_per_s"] = benchmark::Counter(
        perFrame * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["primary_per_frame"] =
        static_cast<double>(Width) * Height * Distribution * Distribution;
    state.counters["threads"] = budget;
}
// 640 × 480 on 1, 2, 4, 8 threads and every core; 1280 × 960 on 1 thread and
// every core, for the parallel efficiency: time(1) / (cores · time(all)).
BENCHMARK(BM_TracerFrame)
    ->ArgNames({"threads", "width"})
    ->Args({1, 640})
    ->Args({2, 640})
    ->Args({4, 640})
    ->Args({8, 640})
    ->Args({0, 640})
    ->Args({1, 1280})
    ->Args({0, 1280})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();

BENCHMARK_MAIN();
