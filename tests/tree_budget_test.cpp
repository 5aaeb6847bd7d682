// Meshes whose BSP-tree would take the machine, and caches that would make a
// render crawl, through the real programs under a memory limit and a
// generous time limit: each run ends well within both, with its own line.
// A large mesh's first render and the deepest trace under the limits batch
// schedulers set: on address space, and on the stack.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/process_support.h"

namespace {

// What the program may take. A sound one needs under 30 MB and a second or
// two for each of these scenes; unbounded, each took from 230 MB to all the
// memory there was, or minutes.
constexpr long DataLimitKilobytes = 256 * 1024;
constexpr int TimeLimitSeconds = 60;
// What `timeout` ends with when it kills the program at the time limit.
constexpr int KilledStatus = 128 + 9;

// Runs zym3d with `args` in `folder`, its data (heap, stacks, anonymous
// memory) and its time limited; a run past the time limit is killed.
TRun RunLimited(const TFolder &folder, const std::string &args) {
    return folder.Run(args, Limits("-d", DataLimitKilobytes, TimeLimitSeconds));
}

void CopyExample(const TFolder &folder, const std::string &name) {
    for (const auto &entry : fs::directory_iterator(fs::path(ZYM_EXAMPLES_DIR) / name))
        fs::copy_file(entry.path(), folder.path / "run" / entry.path().filename());
}

// Replaces the first `from` in the folder's scene.scn by `to`.
void EditScene(const TFolder &folder, const std::string &from, const std::string &to) {
    std::string scene = ReadText(folder.path / "run" / "scene.scn");
    const size_t at = scene.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    scene.replace(at, from.size(), to);
    folder.Write("scene.scn", scene);
}

// An export of `count` copies of one triangle on three shared vertices,
// converted by asc2zym into `same.zym` in the folder's run directory.
void WriteCoincidentMesh(const TFolder &folder, int count) {
    std::string asc =
        "Named object: \"Same\"\nTri-mesh, Vertices: 3     Faces: " + std::to_string(count) +
        "\nVertex list:\n"
        "Vertex 0:  X:0.000000     Y:0.000000     Z:0.000000\n"
        "Vertex 1:  X:1.000000     Y:0.000000     Z:0.000000\n"
        "Vertex 2:  X:0.000000     Y:1.000000     Z:0.000000\n"
        "Face list:\n";
    for (int i = 0; i < count; ++i)
        asc += "Face " + std::to_string(i) +
               ":    A:0 B:1 C:2 AB:1 BC:1 CA:1\nMaterial:\"Grey\"\nSmoothing:  1\n";
    folder.Write("same.asc", asc);
    // ambient, diffuse, specular, transparence, reflection, p, refraction,
    // attenuation, colour, no texture.
    folder.Write("answers.txt", "0.1\n0.7\n0.3\n0\n0\n20\n1\n0\n0.6 0.6 0.6\n\n");
    ASSERT_EQ(RunAsc2zym(folder.path / "run", "same.asc same.zym", "answers.txt"), 0);
}

// A 4 x 4 frame of the coincident mesh under one light.
const char *const CoincidentScene = R"([Render]
Resolution = 4, 4
Distribution = 1
filename = frame%02d.bmp
Objects = 1
Lights = 1
frames = 1
surfaces = 0
textures = 0

[Camera]
Angle = 0.8, 0.6
Start = 0.3, 0.3, -8, 0, 0, 1, 0, 1, 0
Nodes = 0

[Light0]
Start = 4, 7, -6, 1, 1, 1, 10
Nodes = 0

[Object0]
type = triangulation
cache = same.bsp
smoothing = 1
k = 1, 1
file = same.zym
Start = 0, 0, 0, 0, 0, 0
Nodes = 0
)";

std::string BudgetLine(const std::string &mesh) {
    return "Mesh file " + mesh +
           ": its BSP-tree would list each face more than 256 times (faces small against the "
           "tree's 0.01 margin, or coinciding); scale the mesh up with k, or remove coincident "
           "faces\n";
}

// The cache bytes of one leaf listing every face of a mesh of `faces` faces
// `times` times over.
std::string LeafListingEveryFace(int32_t faces, int times) {
    std::string bytes;
    const auto put = [&bytes](int32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes += static_cast<char>(static_cast<uint32_t>(v) >> (8 * i) & 0xff);
    };
    put(0);
    put(faces * times);
    for (int32_t f = 0; f < faces; ++f)
        for (int k = 0; k < times; ++k)
            put(f);
    return bytes;
}

} // namespace

TEST(TreeBudget, MeshesWhoseTreeWouldTakeTheMachineAreRefusedAtOnce) {
    const struct {
        const char *name;
        int coincident; // copies of one triangle; 0: the bundled torus
        std::string mesh, cache;
    } cases[] = {
        {"200 identical triangles", 200, "same.zym", "same.bsp"},
        {"10,000 identical triangles", 10000, "same.zym", "same.bsp"},
        {"the bundled torus at k = 0.01", 0, "torus.zym", "torus.bsp"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TFolder folder;
        if (c.coincident > 0) {
            WriteCoincidentMesh(folder, c.coincident);
            folder.Write("scene.scn", CoincidentScene);
        } else {
            CopyExample(folder, "mesh");
            EditScene(folder, "k = 1, 2", "k = 0.01, 2");
        }
        const auto start = std::chrono::steady_clock::now();
        const TRun run = RunLimited(folder, "--batch --threads 1");
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%s: %.2f s\n", c.name, seconds);
        ASSERT_NE(run.status, KilledStatus) << "still running after the time limit";
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_NE(run.out.find(BudgetLine(c.mesh)), std::string::npos) << run.out;
        const std::string last = "Rendering completed.\n";
        EXPECT_EQ(run.out.rfind(last), run.out.size() - last.size()) << run.out;
        // Nothing of the refused tree is left.
        EXPECT_FALSE(fs::exists(folder.path / "run" / c.cache));
        for (const auto &entry : fs::directory_iterator(folder.path / "run"))
            EXPECT_FALSE(IsTemporaryOfThisHost(entry.path().filename().string())) << entry.path();
    }
}

TEST(TreeBudget, CacheThatWouldMakeTheRenderCrawlIsRebuilt) {
    // The torus's own cache and frame 0, from a render without a cache.
    TFolder reference;
    CopyExample(reference, "mesh");
    ASSERT_EQ(RunLimited(reference, "--batch --last-frame 0").status, 0);
    const std::string tree = ReadText(reference.path / "run" / "torus.bsp");
    const std::string frame = ReadText(reference.path / "run" / "torus00.bmp");
    ASSERT_FALSE(tree.empty());

    const struct {
        const char *name;
        int times;
        std::string line;
    } cases[] = {
        // 3.8 MB: every ray that meets the torus would test 960,000 faces.
        {"one leaf listing each face 500 times", 500,
         "BSP-tree cache is larger than the tree budget; rebuilding"},
        {"one leaf listing each face twice", 2,
         "BSP-tree cache lists a face twice or out of order in a leaf; rebuilding"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TFolder folder;
        CopyExample(folder, "mesh");
        folder.Write("torus.bsp", LeafListingEveryFace(1920, c.times));
        const TRun run = RunLimited(folder, "--batch --last-frame 0");
        ASSERT_NE(run.status, KilledStatus) << "still running after the time limit";
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_NE(run.out.find("    building BSP-tree (DEPTH_MAX=21, TRIANG_MIN=15)...\n    " +
                               c.line + "\n    BSP-tree has been written to cache\n"),
                  std::string::npos)
            << run.out;
        EXPECT_TRUE(ReadText(folder.path / "run" / "torus.bsp") == tree);
        EXPECT_TRUE(ReadText(folder.path / "run" / "torus00.bmp") == frame);
    }
}

namespace {

// A height field of 2·300·600 = 360,000 faces in one smoothing group, as a
// mesh file (17 MB): the size of a large scanned model.
std::string LargeGridMesh() {
    constexpr int32_t Nx = 300, Ny = 600;
    constexpr int32_t Vertices = (Nx + 1) * (Ny + 1), Faces = 2 * Nx * Ny;
    std::string bytes;
    const auto put = [&bytes](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes += static_cast<char>(v >> (8 * i) & 0xff);
    };
    const auto putFloat = [&put](float f) {
        uint32_t v;
        std::memcpy(&v, &f, sizeof v);
        put(v);
    };
    bytes += std::string("ZYM\0", 4);
    put(Vertices);
    put(Faces);
    put(1);
    // The faces of each vertex: those of the two triangles of each of the
    // (up to) four cells around it, in face order.
    std::vector<std::vector<int32_t>> around(static_cast<size_t>(Vertices));
    std::vector<std::array<int32_t, 3>> faces;
    for (int32_t j = 0; j < Ny; ++j)
        for (int32_t i = 0; i < Nx; ++i) {
            const int32_t v = j * (Nx + 1) + i;
            for (const std::array<int32_t, 3> &t :
                 {std::array<int32_t, 3>{v, v + 1, v + Nx + 2},
                  std::array<int32_t, 3>{v, v + Nx + 2, v + Nx + 1}}) {
                for (int32_t w : t)
                    around[static_cast<size_t>(w)].push_back(static_cast<int32_t>(faces.size()));
                faces.push_back(t);
            }
        }
    for (int32_t j = 0; j <= Ny; ++j)
        for (int32_t i = 0; i <= Nx; ++i) {
            putFloat(static_cast<float>(i * 0.05));
            putFloat(static_cast<float>(j * 0.05));
            putFloat(static_cast<float>(0.3 * std::sin(i * 0.11) * std::cos(j * 0.07)));
            putFloat(0.0f);
            putFloat(0.0f);
            const std::vector<int32_t> &list = around[static_cast<size_t>(j * (Nx + 1) + i)];
            put(static_cast<uint32_t>(list.size()));
            for (int32_t f : list)
                put(static_cast<uint32_t>(f));
        }
    for (const std::array<int32_t, 3> &t : faces) {
        for (int32_t w : t)
            put(static_cast<uint32_t>(w));
        put(0); // material
        put(1); // one group
        put(1);
    }
    // The bundled torus's material, without its texture.
    const std::string torus = ReadText(fs::path(ZYM_EXAMPLES_DIR) / "mesh" / "torus.zym");
    bytes += torus.substr(torus.size() - 180, 80);
    bytes.append(100, '\0');
    return bytes;
}

const char *const LargeMeshScene = "[Render]\nResolution = 64, 48\nDistribution = 1\n"
                                   "filename = f%03d.bmp\nObjects = 1\nLights = 1\nframes = 1\n"
                                   "surfaces = 0\ntextures = 0\n"
                                   "[Camera]\nAngle = 0.8, 0.6\n"
                                   "Start = 7, 15, -30, 0, -0.3, 1, 0, 1, 0\nNodes = 0\n"
                                   "[Light0]\nStart = 4, 37, -6, 1, 1, 1, 10\nNodes = 0\n"
                                   "[Object0]\ntype = triangulation\ncache = big.bsp\n"
                                   "smoothing = 1\nk = 1, 1\nfile = big.zym\n"
                                   "Start = 0, 0, 0, 0, 0, 0\nNodes = 0\n";

// What the large mesh's first render keeps resident at its peak: 132 MB
// with one thread, 140 MB with 32 (1 MB = 1024 KB, as ulimit counts).
constexpr long LargeMeshResidentKilobytes = 140 * 1024;

} // namespace

TEST(TreeBudget, LargeMeshFirstRenderFitsTwiceItsMemoryAsAddressLimit) {
    // Its threads once took an allocator arena each, 64 MB of address space
    // apiece, and an 8 MB stack each: it failed for want of memory under
    // limits up to 900 MB, and needed 454 MB with 32 threads.
    TFolder folder;
    folder.Write("big.zym", LargeGridMesh());
    folder.Write("scene.scn", LargeMeshScene);
    for (const char *threads : {"1", "2", "4", "8", "15", "32"}) {
        SCOPED_TRACE(threads);
        fs::remove(folder.path / "run" / "big.bsp");
        const TRun run = folder.Run(std::string("--batch --threads ") + threads,
                                    Limits("-v", 2 * LargeMeshResidentKilobytes, TimeLimitSeconds));
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_NE(run.out.find("BSP-tree has been written to cache"), std::string::npos) << run.out;
    }
}

namespace {

// The bundled torus as a perfect mirror that shows nothing but its ambient
// colour, 0.0085 of white at every hit: no diffuse or specular light, no
// texture. The answers as in WriteCoincidentMesh.
const char *const MirrorAnswers = "0.0085\n0\n0\n0\n1\n1\n1\n0\n1 1 1\n\n";

// The eye inside the torus's tube, looking along it: each ray goes from
// wall to wall, its weight never falls, and it ends at the depth limit of
// 100 nested traces, each searching the mesh's tree and casting a shadow
// ray toward the light in the tube.
const char *const MirrorTubeScene = R"([Render]
Resolution = 16, 12
Distribution = 1
filename = tube%02d.bmp
Objects = 1
Lights = 1
frames = 1
surfaces = 0
textures = 0

[Camera]
Angle = 0.8, 0.6
Start = 1.5, 0, 0, 0, 1, 0.1, 0, 0, 1
Nodes = 0

[Light0]
Start = 1.5, 0.1, 0, 1, 1, 1, 10
Nodes = 0

[Object0]
type = triangulation
cache = mirror.bsp
smoothing = 1
k = 1, 1
file = mirror.zym
Start = 0, 0, 0, 0, 0, 0
Nodes = 0
)";

// What a pixel of the mirror tube reads when its ray went all 100 levels
// deep: 100 hits of 0.0085, 0.85, times 255 and cut down (99 would give 214).
constexpr unsigned char HundredHitsDeep = 216;

} // namespace

TEST(TreeBudget, DeepestTraceFitsEveryThreadsStack) {
    // The program sets its threads' stacks itself: a stack size limit of
    // 64 KB (threads took the limit as their stack) once ended this render
    // with a segmentation fault at every thread count.
    TFolder folder;
    fs::copy_file(fs::path(ZYM_EXAMPLES_DIR) / "mesh" / "torus.asc",
                  folder.path / "run" / "torus.asc");
    folder.Write("answers.txt", MirrorAnswers);
    ASSERT_EQ(RunAsc2zym(folder.path / "run", "torus.asc mirror.zym", "answers.txt"), 0);
    folder.Write("scene.scn", MirrorTubeScene);
    for (const char *threads : {"1", "2", "15"}) {
        SCOPED_TRACE(threads);
        fs::remove(folder.path / "run" / "mirror.bsp");
        const TRun run = folder.Run(std::string("--batch --threads ") + threads,
                                    Limits("-s", 64, TimeLimitSeconds));
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        // Bottom-up rows of blue, green and red after the 54-byte header;
        // a ray that leaves the tube (between faces, as rays grazing a mesh
        // may) ends darker.
        const std::string frame = ReadText(folder.path / "run" / "tube00.bmp");
        ASSERT_EQ(frame.size(), 54u + 16u * 12u * 3u);
        int deepest = 0;
        for (size_t at = 54; at < frame.size(); at += 3) {
            const auto byte = [&](size_t k) { return static_cast<unsigned char>(frame[at + k]); };
            EXPECT_LE(byte(0), HundredHitsDeep) << at;
            if (byte(0) == HundredHitsDeep && byte(1) == HundredHitsDeep &&
                byte(2) == HundredHitsDeep)
                ++deepest;
        }
        EXPECT_GT(deepest, 0);
    }
}
