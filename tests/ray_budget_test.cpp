// A scene whose rays would multiply without end renders promptly: each
// primary sample's tree of rays is cut at the ray budget, and the frame says
// so in one line.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/child_process.h"
#include "tests/process_support.h"

namespace {

// The eye inside a sphere inside a sphere, both reflecting and passing 0.9
// of the light with index 1: every hit splits the ray in two, and the
// weights reach 0.01 only 43 hits deep (up to 2^43 rays for one sample).
const std::string NestedMirrorGlass = R"([Render]
Resolution = 4, 3
Distribution = 1
filename = frame%03d.bmp
Objects = 2
Lights = 1
frames = 1
surfaces = 1
textures = 0

[Surface0]
ambient = 0.1
diffuse = 0.5
specular = 0.3
reflection = 0.9
transparence = 0.9
color = 0.2, 0.4, 0.6
p = 20
attenuation = 0
refraction = 1

[Camera]
Angle = 1.5, 1.2
Start = 0, 0, 0, 0, 0, 1, 0, 1, 0
Nodes = 0

[Light0]
Start = 0.5, 0.5, 0, 1, 1, 1, -1
Nodes = 0

[Object0]
type = sphere
Mapped = 0
coord = 0, 0, 0, 3
surface = 0
Start = 0, 0, 0, 0, 0, 0
Nodes = 0

[Object1]
type = sphere
Mapped = 0
coord = 0, 0, 0, 2
surface = 0
Start = 0, 0, 0, 0, 0, 0
Nodes = 0
)";

// The nested spheres reflecting and passing only half the light, so that
// their tree of rays ends 7 hits deep (127 rays, far within the budget),
// lit by `lights` lights at their centre: each ray of the tree casts a
// shadow ray per light, a thousand lights over a hundred thousand.
std::string HalfMirrorGlassWithLights(int lights) {
    std::string script = NestedMirrorGlass;
    const auto replace = [&](const std::string &from, const std::string &to) {
        script.replace(script.find(from), from.size(), to);
    };
    replace("Lights = 1", "Lights = " + std::to_string(lights));
    replace("reflection = 0.9\ntransparence = 0.9", "reflection = 0.5\ntransparence = 0.5");
    const size_t light0 = script.find("[Light0]");
    script.erase(light0, script.find("[Object0]") - light0);
    for (int i = 0; i < lights; ++i)
        script += "[Light" + std::to_string(i) + "]\nStart = 0." + std::to_string(i % 10) + ", 0." +
                  std::to_string(i / 10 % 10) + ", 0." + std::to_string(i / 100) +
                  ", 0.001, 0.001, 0.001, -1\nNodes = 0\n";
    return script;
}

// Far more than the frame needs (well under a second on one core).
constexpr auto TimeLimit = std::chrono::seconds(120);

} // namespace

TEST(RayBudget, EndlessRayTreesAreCutAndLoggedOnce) {
    TFolder folder;
    folder.Write("scene.scn", NestedMirrorGlass);
    TChild child(folder.path / "run", ZYM3D_PATH, {"--batch"});
    ASSERT_TRUE(child.WaitFor("Rendering completed.\n", TimeLimit))
        << "no end within the time limit; the log so far:\n"
        << child.out;
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_EQ(WithoutTimes(child.out),
              "Using configuration from scene.scn.\n"
              "Sphere object created\n"
              "Sphere object created\n"
              "Rendering (4*3, 1*1)->frame000.bmp\n"
              "Ray budget of 10000 rays reached at pixel 0, 0; further rays give black\n"
              "rendered in T\n"
              "Rendering completed.\n");
    EXPECT_EQ(fs::file_size(folder.path / "run" / "frame000.bmp"), 54u + 12u * 3u);
}

TEST(RayBudget, ShadowRaysCountInIt) {
    // With one light the half mirror glass stays within the budget; with a
    // thousand its shadow rays reach it in the first pixel, and its samples
    // end there.
    for (const int lights : {1, 1000}) {
        SCOPED_TRACE(lights);
        TFolder folder;
        folder.Write("scene.scn", HalfMirrorGlassWithLights(lights));
        TChild child(folder.path / "run", ZYM3D_PATH, {"--batch"});
        ASSERT_TRUE(child.WaitFor("Rendering completed.\n", TimeLimit))
            << "no end within the time limit; the log so far:\n"
            << child.out;
        EXPECT_EQ(child.Wait(), 0);
        const std::string cut =
            "Ray budget of 10000 rays reached at pixel 0, 0; further rays give black\n";
        EXPECT_EQ(WithoutTimes(child.out), "Using configuration from scene.scn.\n"
                                           "Sphere object created\n"
                                           "Sphere object created\n"
                                           "Rendering (4*3, 1*1)->frame000.bmp\n" +
                                               (lights == 1 ? "" : cut) +
                                               "rendered in T\n"
                                               "Rendering completed.\n");
    }
}
