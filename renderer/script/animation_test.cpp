#include "renderer/script/animation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "renderer/base/error.h"
#include "renderer/script/job_test_support.h"
#include "renderer/geometry/primitives.h"
#include "renderer/render/light.h"
#include "renderer/render/scene.h"
#include "renderer/script/section_store.h"

namespace {

// A store holding one section named "Track" with `body` as its variables.
class TTrackSection {
  public:
    explicit TTrackSection(const std::string &body) {
        store.ReadSections(dir.Write("track.scn", "[Track]\n" + body));
    }
    const TSection &Section() const { return store.FindSection("Track"); }

  private:
    TScratchDirectory dir;
    TSectionStore store;
};

std::vector<float> Intensities(const std::string &body, int frames) {
    TTrackSection s(body);
    TPointLight light;
    return TLightAnimation(&light, s.Section(), frames).intensities;
}

std::vector<double> Xs(const std::string &body, int frames) {
    TTrackSection s(body);
    TPointLight light;
    std::vector<double> xs;
    for (const TVector &p : TLightAnimation(&light, s.Section(), frames).positions)
        xs.push_back(p.x);
    return xs;
}

} // namespace

TEST(Tracks, InterpolateBetweenNodes) {
    struct Case {
        const char *name;
        std::string body;
        int frames;
        std::vector<double> xs;
    };
    const std::string start = "Start = 0, 0, 0, 1, 1, 1, 0\n";
    const Case cases[] = {
        {"no nodes: every frame has Start", start + "Nodes = 0\n", 4, {0, 0, 0, 0}},
        {"a node at frame 4",
         start + "Nodes = 1\nnode0 = 4, 4, 8, 0, 1, 1, 1, 0\n",
         6,
         {0, 1, 2, 3, 4, 4}},
        {"a node at frame 0 writes nothing",
         start + "Nodes = 1\nnode0 = 0, 9, 9, 9, 1, 1, 1, 0\n",
         3,
         {0, 0, 0}},
        {"two nodes",
         start + "Nodes = 2\nnode0 = 2, 2, 0, 0, 1, 1, 1, 0\nnode1 = 4, -2, 0, 0, 1, 1, 1, 0\n",
         6,
         {0, 1, 2, 0, -2, -2}},
        // The node back in time writes nothing but becomes the point the
        // next node moves from, with the value already stored at frame 1.
        {"a node that goes back in time",
         start + "Nodes = 3\nnode0 = 4, 4, 0, 0, 1, 1, 1, 0\nnode1 = 1, 9, 0, 0, 1, 1, 1, 0\n"
                 "node2 = 3, 5, 0, 0, 1, 1, 1, 0\n",
         6,
         {0, 1, 3, 5, 5, 5}},
        // Beyond the last frame the motion runs on as if there were room and
        // is cut at the last frame.
        {"a node past the last frame",
         start + "Nodes = 1\nnode0 = 8, 8, 0, 0, 1, 1, 1, 0\n",
         4,
         {0, 1, 2, 3}},
        {"a node past the end, then one back inside",
         start + "Nodes = 2\nnode0 = 8, 8, 0, 0, 1, 1, 1, 0\nnode1 = 2, 0, 0, 0, 1, 1, 1, 0\n",
         4,
         {0, 1, 2, 2}},
        {"back in time from beyond the end",
         start + "Nodes = 3\nnode0 = 10, 10, 0, 0, 1, 1, 1, 0\nnode1 = 6, 0, 0, 0, 1, 1, 1, 0\n"
                 "node2 = 9, 0, 0, 0, 1, 1, 1, 0\n",
         4,
         {0, 1, 2, 3}},
        {"no frames at all", start + "Nodes = 1\nnode0 = 3, 3, 0, 0, 1, 1, 1, 0\n", 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Xs(c.body, c.frames), c.xs);
    }
}

TEST(Tracks, NodeBeyondTheEndThenBackKeepsTheFullMotion) {
    // Shortening the animation plays the same motion, only shorter.
    const std::string body = "Start = 0, 0, 0, 1, 1, 1, 0\nNodes = 3\n"
                             "node0 = 6, 6, 0, 0, 1, 1, 1, 0\nnode1 = 3, 0, 0, 0, 1, 1, 1, 0\n"
                             "node2 = 5, 7, 0, 0, 1, 1, 1, 0\n";
    const std::vector<double> full = Xs(body, 8);
    const std::vector<double> cut = Xs(body, 5);
    EXPECT_EQ(std::vector<double>(full.begin(), full.begin() + 5), cut);
}

TEST(Tracks, LightIntensityRampAndTruncation) {
    EXPECT_EQ(
        Intensities("Start = 0, 0, 0, 1, 1, 1, 0\nNodes = 1\nnode0 = 4, 0, 0, 0, 1, 1, 1, 8\n", 10),
        (std::vector<float>{0, 2, 4, 6, 8, 8, 8, 8, 8, 8}));

    for (const auto &[value, applied] : {std::pair<const char *, int>{"2.9", 2}, {"-2.9", -2}}) {
        SCOPED_TRACE(value);
        TTrackSection s(std::string("Start = 1, 2, 3, 0.5, 0.25, 1, ") + value + "\nNodes = 0\n");
        TPointLight light;
        TLightAnimation track(&light, s.Section(), 2);
        track.Step();
        EXPECT_EQ(light.intensity, applied);
        EXPECT_EQ(light.position, (TVector{1, 2, 3}));
        EXPECT_EQ(light.color, (TVector{0.5, 0.25, 1}));
        EXPECT_EQ(track.frame, 1);
    }
}

TEST(Tracks, CameraDirectionIsNormalisedAndCheckedPerFrame) {
    TTrackSection s("Start = 1, 2, 3, 0, 0, 5, 0, 1, 0\nNodes = 1\n"
                    "node0 = 2, 1, 2, 3, 0, 0, 5, 0, 0, 5\n");
    TScene scene;
    scene.angleH = 0.5f;
    scene.angleV = 0.25f;
    TCameraAnimation track(&scene, s.Section(), 3);
    EXPECT_EQ(track.directions[0], (TVector{0, 0, 5}));
    track.Step();
    EXPECT_EQ(scene.eye, (TVector{1, 2, 3}));
    EXPECT_EQ(scene.direction, (TVector{0, 0, 1}));
    EXPECT_EQ(scene.forward, (TVector{0, 0, 1}));
    EXPECT_EQ(scene.angleH, 0.5f);
    EXPECT_EQ(scene.angleV, 0.25f);
    // Frame 1 is half way: up (0, 0.5, 2.5) is still not parallel.
    track.Step();
    // Frame 2: the up vector has turned parallel to the direction.
    try {
        track.Step();
        FAIL() << "nothing raised";
    } catch (const TError &e) {
        EXPECT_EQ(std::string(e.what()), BadCameraPoseInFrame(2));
        EXPECT_NE(std::string(e.what()).find('2'), std::string::npos);
    }
}

TEST(Tracks, ObjectRotationsInDegrees) {
    struct Case {
        const char *name;
        const char *start;
        TVector point, expected;
    };
    const Case cases[] = {
        {"about x", "Start = 0, 0, 0, 90, 0, 0\n", {0, 1, 0}, {0, 0, 1}},
        {"about y", "Start = 0, 0, 0, 0, 90, 0\n", {1, 0, 0}, {0, 0, 1}},
        {"about z, then moved", "Start = 1, 2, 3, 0, 0, 90\n", {1, 0, 0}, {1, 3, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TTrackSection s(std::string(c.start) + "Nodes = 0\n");
        TSphere sphere({0, 0, 0}, 1, TSurface(), nullptr);
        TObjectAnimation track(&sphere, s.Section(), 1);
        track.Step();
        const TVector world = TransformPoint(sphere.transform, c.point);
        EXPECT_NEAR(world.x, c.expected.x, 1e-6);
        EXPECT_NEAR(world.y, c.expected.y, 1e-6);
        EXPECT_NEAR(world.z, c.expected.z, 1e-6);
        const TVector back = TransformPoint(sphere.inverseTransform, world);
        EXPECT_NEAR(back.x, c.point.x, 1e-6);
        EXPECT_NEAR(back.y, c.point.y, 1e-6);
        EXPECT_NEAR(back.z, c.point.z, 1e-6);
    }
}

TEST(Tracks, JumpThenStep) {
    TTrackSection s("Start = 0, 0, 0, 0, 0, 0\nNodes = 1\nnode0 = 9, 9, 0, 0, 0, 0, 0\n");
    TSphere sphere({0, 0, 0}, 1, TSurface(), nullptr);
    TObjectAnimation track(&sphere, s.Section(), 10);
    track.frame = 5;
    track.Step();
    EXPECT_EQ(sphere.transform.m[0][3], 5.0f);
    track.Step();
    EXPECT_EQ(sphere.transform.m[0][3], 6.0f);
    EXPECT_EQ(track.frame, 7);
}

TEST(Tracks, MissingKeysAndShortValues) {
    struct Case {
        const char *name;
        const char *body;
        std::string error;
    };
    const Case cases[] = {
        {"no Start", "Nodes = 0\n", "Fatal error: variable Start not found in section Track"},
        {"no Nodes", "Start = 0, 0, 0, 0, 0, 0\n",
         "Fatal error: variable Nodes not found in section Track"},
        {"short node", "Start = 0, 0, 0, 0, 0, 0\nNodes = 1\nnode0 = 3, 1, 2, 3, 4, 5\n",
         "Wrong parameter index!"},
        {"negative node frame",
         "Start = 0, 0, 0, 0, 0, 0\nNodes = 1\nnode0 = -2, 1, 2, 3, 4, 5, 6\n",
         "Negative frame number -2 in node0 of section Track"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TTrackSection s(c.body);
        TSphere sphere({0, 0, 0}, 1, TSurface(), nullptr);
        try {
            TObjectAnimation track(&sphere, s.Section(), 4);
            ADD_FAILURE() << "nothing raised";
        } catch (const TError &e) {
            EXPECT_EQ(e.what(), c.error);
        }
    }
}
