// One large image named by the thirty materials of a mesh and by the
// script's texture table, through the real programs under a memory limit
// far below thirty copies of it and far above one.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "common/test_bmp.h"
#include "tests/process_support.h"

namespace {

// The image: 5792 × 5800 pixels of 24 bits, about 100 MB (rows of 17,376
// bytes need no padding). Thirty copies would take 3 GB.
constexpr int ImageWidth = 5792;
constexpr int ImageHeight = 5800;
constexpr int Materials = 30;
// What the program may take: one copy of the image and a little more fits
// many times over; four copies do not.
constexpr long DataLimitKilobytes = 400 * 1024;
constexpr int TimeLimitSeconds = 60;

// A 24-bit BMP of the size above, every pixel mid grey.
void WriteLargeImage(const fs::path &path) {
    TTestBmp bmp;
    bmp.width = ImageWidth;
    bmp.height = ImageHeight;
    bmp.data.assign(static_cast<size_t>(ImageWidth) * 3 * ImageHeight,
                    0x80); // rows need no padding
    ASSERT_TRUE(WriteBytes(path, EncodeBmp(bmp)));
}

// An export of thirty triangles side by side, each of its own material,
// converted into strip.zym; every material names big.bmp.
void WriteStripMesh(const TFolder &folder) {
    std::string asc =
        "Named object: \"Strip\"\nTri-mesh, Vertices: " + std::to_string(3 * Materials) +
        "     Faces: " + std::to_string(Materials) + "\nVertex list:\n";
    for (int i = 0; i < Materials; ++i) {
        const int corners[3][2] = {{0, 0}, {1, 0}, {0, 1}};
        for (int k = 0; k < 3; ++k)
            asc += "Vertex " + std::to_string(3 * i + k) +
                   ":  X:" + std::to_string(corners[k][0] + 2 * i) +
                   "     Y:" + std::to_string(corners[k][1]) + "     Z:0\n";
    }
    asc += "Face list:\n";
    std::string answers;
    for (int i = 0; i < Materials; ++i) {
        asc += "Face " + std::to_string(i) + ":    A:" + std::to_string(3 * i) +
               " B:" + std::to_string(3 * i + 1) + " C:" + std::to_string(3 * i + 2) +
               " AB:1 BC:1 CA:1\nMaterial:\"M" + std::to_string(i) + "\"\nSmoothing:  1\n";
        // ambient, diffuse, specular, transparence, reflection, p,
        // refraction, attenuation, colour, texture.
        answers += "0.1\n0.7\n0.3\n0\n0\n20\n1\n0\n0.6 0.6 0.6\nbig.bmp\n";
    }
    folder.Write("strip.asc", asc);
    folder.Write("answers.txt", answers);
    ASSERT_EQ(RunAsc2zym(folder.path / "run", "strip.asc strip.zym", "answers.txt"), 0);
}

const char *const Scene = R"([Render]
Resolution = 4, 4
Distribution = 1
filename = frame.bmp
Objects = 2
Lights = 0
frames = 1
surfaces = 1
textures = 1
[Surface0]
ambient = 1
diffuse = 0
specular = 0
reflection = 0
transparence = 0
color = 1, 1, 1
p = 1
attenuation = 0
refraction = 1
[Textures]
texture0 = big.bmp
[Camera]
Angle = 1, 1
Start = 30, 0.5, -20, 0, 0, 1, 0, 1, 0
Nodes = 0
[Object0]
type = triangulation
cache = strip.bsp
smoothing = 0
k = 1, 1
file = strip.zym
Start = 0, 0, 0, 0, 0, 0
Nodes = 0
[Object1]
type = sphere
Mapped = 1
Texture = 0, spheric, 0, 0, 0, 1, 1
coord = 30, 0, 5, 1
surface = 0
Start = 0, 0, 0, 0, 0, 0
Nodes = 0
)";

} // namespace

TEST(SharedImage, ThirtyMaterialsAndTheTextureTableHoldOneCopy) {
    TFolder folder;
    WriteLargeImage(folder.path / "run" / "big.bmp");
    WriteStripMesh(folder);
    folder.Write("scene.scn", Scene);

    const TRun run =
        folder.Run("--batch --threads 1", Limits("-d", DataLimitKilobytes, TimeLimitSeconds));

    EXPECT_EQ(run.status, 0) << run.out;
    const std::string loaded = "Loaded texture big.bmp, " + std::to_string(ImageWidth) + "x" +
                               std::to_string(ImageHeight) + ", 24-bit\n";
    std::string materials;
    for (int i = 0; i < Materials; ++i)
        materials += "        " + loaded;
    EXPECT_EQ(WithoutTimes(run.out), "Using configuration from scene.scn.\n" + loaded +
                                         "Loading object from strip.zym:\n"
                                         "    Loading faces...\n"
                                         "    90 vertices, 30 faces loaded\n"
                                         "    Computating smoothing normals...\n"
                                         "    Loading materials...\n" +
                                         materials +
                                         "    building BSP-tree (DEPTH_MAX=21, TRIANG_MIN=15)...\n"
                                         "    BSP-tree has been written to cache\n"
                                         "Triangulation object created\n"
                                         "Sphere object created\n"
                                         "Rendering (4*4, 1*1)->frame.bmp\n"
                                         "rendered in T\n"
                                         "Rendering completed.\n");
    EXPECT_TRUE(fs::exists(folder.path / "run" / "frame.bmp"));
}
