// Frames shared out among threads: for every thread count the bytes and the
// generator state after the frame of the camera's pixel-by-pixel walk (done
// here, as the oracle), and the same calls on the sinks (progress values
// included, in order).

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/base/recording_sinks.h"
#include "renderer/geometry/mesh_fixtures.h"
#include "renderer/geometry/primitives.h"
#include "renderer/geometry/triangulation.h"
#include "renderer/platform/parallel_test_support.h"
#include "renderer/render/exr_test_support.h"
#include "renderer/render/jitter.h"
#include "renderer/render/light.h"
#include "renderer/render/output.h"
#include "renderer/render/png_test_support.h"
#include "renderer/render/render.h"
#include "renderer/render/scene.h"

namespace fs = std::filesystem;

namespace {
TSurface Surface(const TVector &color, float reflection, float transparence, float refraction) {
    TSurface s;
    s.ambient = 0.1f;
    s.diffuse = 0.6f;
    s.specular = 0.4f;
    s.p = 30;
    s.color = color;
    s.reflection = reflection;
    s.transparence = transparence;
    s.refraction = refraction;
    s.attenuation = transparence > 0.0f ? 0.2f : 0.0f;
    return s;
}

void AddLight(TScene &scene, const TVector &position, int intensity) {
    auto *light = scene.AddLight(std::make_unique<TPointLight>());
    light->position = position;
    light->color = {1, 0.9, 0.8};
    light->intensity = intensity;
}

// Matte, mirror and glass spheres (some turned and moved, one of negative
// radius), a floor, a parallelogram and two lights: enough bounded objects
// for the scene's hierarchy.
void BuildSpheres(TScene &scene) {
    scene.SetCamera({0, 4, -9}, {0, -0.35, 1}, {0, 1, 0}, 1.1f, 0.85f);
    scene.AddObject(std::make_unique<TPlane>(TVector{0, 1, 0}, 1.0,
                                             Surface({0.7, 0.7, 0.6}, 0.2f, 0, 1), nullptr));
    scene.AddObject(std::make_unique<TRect>(TVector{-4, -1, 5}, TVector{8, 0, 0}, TVector{0, 4, 1},
                                            Surface({0.3, 0.5, 1}, 0.5f, 0, 1), nullptr));
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 3; ++j) {
            const int kind = (i + j) % 3;
            const TSurface s = kind == 0   ? Surface({1, 0.4, 0.2}, 0, 0, 1)
                               : kind == 1 ? Surface({0.8, 0.9, 1}, 0.7f, 0, 1)
                                           : Surface({0.9, 1, 0.9}, 0.1f, 0.8f, 1.5f);
            auto *sphere = scene.AddObject(std::make_unique<TSphere>(
                TVector{-3.0 + 2.0 * i, 0, 2.0 * j}, (i == 2 && j == 1) ? -0.8 : 0.8, s, nullptr));
            if ((i + 2 * j) % 4 == 0) {
                TMatrix toWorld = TMatrix::Translation({0.3, 0.1, -0.2});
                toWorld *= TMatrix::RotationY(0.7f);
                TMatrix toObject = toWorld;
                toObject.Invert();
                sphere->SetTransform(toWorld, toObject);
            }
        }
    AddLight(scene, {-5, 8, -6}, 12);
    AddLight(scene, {6, 5, -3}, -1);
}

// The spheres with an octahedron mesh in front, smoothed and turned.
void BuildWithMesh(TScene &scene, const std::string &folder) {
    BuildSpheres(scene);
    TMeshFixture mesh;
    mesh.AddVertex(1, 0, 0);
    mesh.AddVertex(-1, 0, 0);
    mesh.AddVertex(0, 1, 0);
    mesh.AddVertex(0, -1, 0);
    mesh.AddVertex(0, 0, 1);
    mesh.AddVertex(0, 0, -1);
    const int faces[8][3] = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4},
                             {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
    for (const auto &f : faces)
        mesh.AddFace(f[0], f[1], f[2], {1});
    mesh.AddMaterial({0.9, 0.8, 0.2});
    const std::string file = folder + "/octahedron.zym";
    WriteBytes(file, mesh.Bytes());
    TRecordingSinks quiet; // the loading log is not under test here
    auto *object =
        scene.AddObject(std::make_unique<TTriangulation>(file, 1.2f, 1.0f, 1, std::nullopt));
    TMatrix toWorld = TMatrix::Translation({0.5, 0.4, -1.5});
    toWorld *= TMatrix::RotationY(0.5f);
    TMatrix toObject = toWorld;
    toObject.Invert();
    object->SetTransform(toWorld, toObject);
}

// The octahedron scene with a second mesh: a wavy sheet of 1,152 faces
// standing across the view, big enough for a tree of many nodes, so that
// a pixel's samples go down it together and part ways.
void BuildWithMeshes(TScene &scene, const std::string &folder) {
    BuildWithMesh(scene, folder);
    std::vector<std::array<TVector, 3>> triangles;
    const int n = 24;
    const auto at = [](int i, int j) {
        const double x = -3.0 + 6.0 * i / n, y = -1.0 + 4.0 * j / n;
        return TVector{x, y, 0.3 * std::sin(2.0 * x) * std::cos(1.5 * y)};
    };
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    const std::string file = folder + "/sheet.zym";
    WriteBytes(file, TMeshFixture::OfTriangles(triangles).Bytes());
    TRecordingSinks quiet;
    auto *object =
        scene.AddObject(std::make_unique<TTriangulation>(file, 1.0f, 1.0f, 0, std::nullopt));
    TMatrix toWorld = TMatrix::Translation({1.0, 0.0, 3.5});
    toWorld *= TMatrix::RotationY(-0.4f);
    TMatrix toObject = toWorld;
    toObject.Invert();
    object->SetTransform(toWorld, toObject);
}

std::vector<uint8_t> ReadFile(const std::string &name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The frame as the camera walks it, pixel after pixel and sample after
// sample, traced on this thread: the file's bytes and the generator after it.
// `means`, when given, gets each pixel's mean before the clamp, in reading
// order.
std::pair<std::vector<uint8_t>, uint32_t> WalkedFrame(TScene &scene, int width, int height,
                                                      int distribution, TJitter &jitter,
                                                      const std::string &name,
                                                      std::vector<TVector> *means = nullptr) {
    TRecordingSinks quiet;
    TRender tracer(&scene);
    scene.BuildHierarchy();
    {
        TOutput output(name, width, height);
        scene.BeginFrame(width, height, distribution, distribution);
        while (scene.PixelsLeft()) {
            const int x = scene.pixelX, y = scene.pixelY;
            TVector sum;
            while (scene.NextSample())
                sum += tracer.TraceSample(scene.PrimaryRay(jitter));
            const double n = static_cast<double>(distribution) * distribution;
            const TVector mean = distribution >= 1 ? TVector{sum.x / n, sum.y / n, sum.z / n} : sum;
            if (means)
                means->push_back(mean);
            output.PutPixel(x, y, mean);
        }
        output.Save();
    }
    scene.DropHierarchy();
    std::pair<std::vector<uint8_t>, uint32_t> frame{ReadFile(name), jitter.State()};
    fs::remove(name);
    return frame;
}

struct TFrame {
    std::vector<uint8_t> bytes;
    std::vector<std::string> calls; // every sink call, in order
    std::vector<int> progress;
    int progressMax = -1;
    uint32_t jitterAfter = 0;
};

// The sink calls other than the progress bar's.
std::vector<std::string> WithoutProgress(const std::vector<std::string> &calls) {
    std::vector<std::string> kept;
    for (const std::string &call : calls)
        if (call.rfind("max:", 0) != 0 && call.rfind("pos:", 0) != 0)
            kept.push_back(call);
    return kept;
}

// Two frames in a row with one generator, as the job renders them, into
// files named with `extension`: whole, or only `region` of each.
std::vector<TFrame> RenderTwice(TScene &scene, int threads, int width, int height, int distribution,
                                const std::string &folder, const std::string &extension = ".bmp",
                                const std::optional<TFrameRegion> &region = std::nullopt) {
    const TThreadBudgetScope budget(threads);
    TRender render(&scene);
    render.SetRegion(region);
    TJitter jitter;
    jitter.SetState(12345u);
    std::vector<TFrame> frames;
    for (int i = 0; i < 2; ++i) {
        TRecordingSinks sinks;
        const std::string name = folder + "/frame" + std::to_string(i) + extension;
        EXPECT_TRUE(render.RenderFrame(name, width, height, distribution, jitter));
        EXPECT_EQ(render.depth, 0);
        frames.push_back({ReadFile(name), sinks.calls, sinks.progressPositions, sinks.progressMax,
                          jitter.State()});
        fs::remove(name);
    }
    return frames;
}
} // namespace

TEST(RenderThreads, EveryThreadCountGivesTheWalkedFrame) {
    const std::string folder = FreshFolder("zym3d_render_threads");
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    struct Case {
        const char *name;
        int meshes;
        int width, height, distribution;
    };
    const Case cases[] = {
        {"spheres 2x2 samples", 0, 41, 27, 2},
        {"mesh 2x2 samples", 1, 37, 23, 2},
        {"one sample", 0, 13, 9, 1},
        {"3x3 samples, one column", 1, 1, 50, 3},
        {"no samples", 0, 17, 11, 0},
        {"250 pixels in one row", 0, 250, 1, 1},
        // Meshes whose trees the samples of a pixel search together (with
        // their shadow rays toward both lights), 4x4 samples filling what a
        // thread keeps of one pixel.
        {"two meshes 2x2 samples", 2, 43, 29, 2},
        {"two meshes 4x4 samples", 2, 23, 15, 4},
        // One-sample pixels searched four neighbours at a time: rows that
        // end inside a group, and rows shorter than one.
        {"two meshes one sample", 2, 43, 29, 1},
        {"mesh one sample, rows of three", 1, 3, 40, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TScene scene;
        if (c.meshes == 2)
            BuildWithMeshes(scene, folder);
        else if (c.meshes == 1)
            BuildWithMesh(scene, folder);
        else
            BuildSpheres(scene);
        // The oracle: two frames walked in a row with one generator.
        TJitter jitter;
        jitter.SetState(12345u);
        std::vector<std::pair<std::vector<uint8_t>, uint32_t>> walked;
        for (int i = 0; i < 2; ++i)
            walked.push_back(WalkedFrame(scene, c.width, c.height, c.distribution, jitter,
                                         folder + "/walked.bmp"));
        ASSERT_EQ(walked[0].first.size(),
                  54u + static_cast<size_t>((c.width * 3 + 3) / 4 * 4) * c.height);
        // Two draws per sample, carried into the next frame.
        TJitter expected;
        expected.SetState(12345u);
        expected.Skip(2ull * 2 * c.width * c.height *
                      static_cast<uint64_t>(std::max(0, c.distribution)) *
                      static_cast<uint64_t>(std::max(0, c.distribution)));
        EXPECT_EQ(walked[1].second, expected.State());

        const std::vector<TFrame> one =
            RenderTwice(scene, 1, c.width, c.height, c.distribution, folder);
        // Progress: 0, then every 100 pixels.
        std::vector<int> progress = {0};
        for (int p = 100; p <= c.width * c.height; p += 100)
            progress.push_back(p);
        EXPECT_EQ(one[0].progress, progress);

        for (const int threads : {1, 2, 3, cores, 0}) {
            SCOPED_TRACE(threads);
            const std::vector<TFrame> got =
                RenderTwice(scene, threads, c.width, c.height, c.distribution, folder);
            for (size_t i = 0; i < got.size(); ++i) {
                EXPECT_TRUE(got[i].bytes == walked[i].first) << "frame " << i;
                EXPECT_EQ(got[i].jitterAfter, walked[i].second);
                EXPECT_EQ(got[i].calls, one[i].calls);
            }
        }
    }
    fs::remove_all(folder);
}

TEST(RenderThreads, ExrFramesHoldTheWalkedMeansAtEveryThreadCount) {
    // Each pixel of an EXR frame is the nearest float to the mean of the
    // camera walk's samples, highlights above 1 included, while the BMP of
    // the same frame holds the walk's clamped bytes; the EXR bytes are the
    // same in every run and for every thread count.
    const std::string folder = FreshFolder("zym3d_render_exr");
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    struct Case {
        const char *name;
        int meshes;
        int width, height, distribution;
        bool aboveOne; // some mean passes 1
    };
    const Case cases[] = {
        {"spheres under a bright light, 2x2 samples", 0, 41, 27, 2, true},
        // Samples searched together down the meshes' trees.
        {"two meshes 4x4 samples", 2, 23, 15, 4, true},
        {"no samples", 0, 7, 5, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TScene scene;
        if (c.meshes == 2)
            BuildWithMeshes(scene, folder);
        else
            BuildSpheres(scene);
        AddLight(scene, {2, 9, -8}, 60);
        TJitter jitter;
        jitter.SetState(12345u);
        std::vector<std::vector<TVector>> means(2);
        std::vector<std::vector<uint8_t>> walked;
        for (int i = 0; i < 2; ++i)
            walked.push_back(WalkedFrame(scene, c.width, c.height, c.distribution, jitter,
                                         folder + "/walked.bmp", &means[static_cast<size_t>(i)])
                                 .first);
        bool aboveOne = false;
        for (const TVector &m : means[0])
            aboveOne = aboveOne || m.x > 1 || m.y > 1 || m.z > 1;
        EXPECT_EQ(aboveOne, c.aboveOne);

        const std::vector<TFrame> bmp =
            RenderTwice(scene, 0, c.width, c.height, c.distribution, folder);
        const std::vector<TFrame> exr =
            RenderTwice(scene, 1, c.width, c.height, c.distribution, folder, ".exr");
        for (size_t i = 0; i < 2; ++i) {
            SCOPED_TRACE(testing::Message() << "frame " << i);
            EXPECT_TRUE(bmp[i].bytes == walked[i]);
            EXPECT_EQ(exr[i].progress, bmp[i].progress);
            const std::string name = folder + "/read.exr";
            ASSERT_TRUE(WriteBytes(name, exr[i].bytes));
            const TReadExr read = ReadExr(name);
            ASSERT_TRUE(read.ok) << read.error;
            ASSERT_EQ(read.width, c.width);
            ASSERT_EQ(read.height, c.height);
            EXPECT_EQ(Bits(read.rgb), StoredMeanBits(means[i]));
        }
        for (const int threads : {1, 2, 3, cores, 0}) {
            SCOPED_TRACE(threads);
            const std::vector<TFrame> got =
                RenderTwice(scene, threads, c.width, c.height, c.distribution, folder, ".exr");
            for (size_t i = 0; i < got.size(); ++i)
                EXPECT_TRUE(got[i].bytes == exr[i].bytes) << "frame " << i;
        }
    }
    fs::remove_all(folder);
}

TEST(RenderThreads, RegionsHoldTheWholeFramesPixelsAndLeaveTheJitterAsItDoes) {
    const std::string folder = FreshFolder("zym3d_render_regions");
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    constexpr int Width = 37, Height = 23;
    struct Scene {
        const char *name;
        int meshes, distribution;
    };
    const Scene scenes[] = {
        {"primitives", 0, 2},
        {"mesh", 1, 2},
        // Samples searched together, 4x4 filling what a thread keeps.
        {"two meshes", 2, 4},
        // Neighbouring one-sample pixels searched together from the
        // region's left edge.
        {"two meshes one sample", 2, 1},
    };
    const TFrameRegion regions[] = {
        {0, 0, 5, 4},                           // top left corner
        {Width - 6, 0, Width, 3},               // top right corner
        {0, Height - 2, 7, Height},             // bottom left corner
        {Width - 1, Height - 1, Width, Height}, // bottom right pixel
        {17, 11, 18, 12},                       // one pixel inside
        {0, 0, Width, Height},                  // the whole frame
        {3, 5, 29, 6},                          // part of one row, odd ends
        {11, 2, 26, 21},                        // rows split at odd columns
    };
    for (const Scene &c : scenes) {
        SCOPED_TRACE(c.name);
        TScene scene;
        if (c.meshes == 2)
            BuildWithMeshes(scene, folder);
        else if (c.meshes == 1)
            BuildWithMesh(scene, folder);
        else
            BuildSpheres(scene);
        const std::vector<TFrame> whole =
            RenderTwice(scene, 1, Width, Height, c.distribution, folder);
        std::vector<std::vector<uint8_t>> wholePixels;
        for (const TFrame &frame : whole)
            wholePixels.push_back(BmpAsRgb(frame.bytes, Width, Height));

        for (const TFrameRegion &region : regions) {
            SCOPED_TRACE(testing::Message() << "region " << region.left << "," << region.top << ","
                                            << region.right << "," << region.bottom);
            for (const int threads : {1, 3, cores}) {
                SCOPED_TRACE(testing::Message() << threads << " threads");
                const std::vector<TFrame> got = RenderTwice(scene, threads, Width, Height,
                                                            c.distribution, folder, ".bmp", region);
                for (size_t i = 0; i < got.size(); ++i) {
                    SCOPED_TRACE(testing::Message() << "frame " << i);
                    const int w = region.Width(), h = region.Height();
                    ASSERT_EQ(got[i].bytes.size(),
                              54u + static_cast<size_t>((w * 3 + 3) / 4 * 4) * h);
                    const std::vector<uint8_t> tile = BmpAsRgb(got[i].bytes, w, h);
                    for (int y = 0; y < h; ++y) {
                        const auto frameRow =
                            wholePixels[i].begin() + 3 * ((region.top + y) * Width + region.left);
                        ASSERT_TRUE(std::equal(tile.begin() + 3 * y * w,
                                               tile.begin() + 3 * (y + 1) * w, frameRow))
                            << "row " << region.top + y;
                    }
                    // The next frame starts where the whole frame's does.
                    EXPECT_EQ(got[i].jitterAfter, whole[i].jitterAfter);
                    // The log and the preview are the whole frame's; the
                    // progress counts the region's pixels.
                    EXPECT_EQ(WithoutProgress(got[i].calls), WithoutProgress(whole[i].calls));
                    std::vector<int> progress = {0};
                    for (int p = 100; p <= w * h; p += 100)
                        progress.push_back(p);
                    EXPECT_EQ(got[i].progress, progress);
                    EXPECT_EQ(got[i].progressMax, w * h);
                }
            }
        }
    }
    fs::remove_all(folder);
}

TEST(RenderThreads, AFrameRunsOnNoMoreThreadsThanItHasRows) {
    TScene scene;
    BuildSpheres(scene);
    const std::string folder = FreshFolder("zym3d_render_rows");
    const TThreadBudgetScope budget(8);
    const TThreadsSeen seen;
    TRecordingSinks sinks;
    TRender render(&scene);
    TJitter jitter;
    EXPECT_TRUE(render.RenderFrame(folder + "/rows.bmp", 40, 3, 2, jitter));
    EXPECT_LE(seen.Count(), 3u);
    fs::remove_all(folder);
}
