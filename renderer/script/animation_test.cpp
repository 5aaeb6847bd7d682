/*
 * Checks the light, camera and object tracks from section text to applied values. A body of text
 * is written to a scratch file, parsed into a store and handed to an animation's constructor,
 * which reads its keys there and then. After that a test either asks keys.At for a frame, which
 * leaves the counter alone, or calls Step, which writes into the light, scene or sphere and moves
 * the counter on. Those targets are held by raw pointer, so they are declared before the track.
 * Random node layouts are compared, without tolerance, with a table computed frame by frame.
 */
#include "renderer/script/animation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "renderer/base/error.h"
#include "renderer/geometry/primitives.h"
#include "renderer/render/light.h"
#include "renderer/render/scene.h"
#include "renderer/script/job_test_support.h"
#include "renderer/script/script_reader.h"
#include "renderer/script/section_store.h"

namespace {

// A store holding one section named "Track" with `body` as its variables.
class TTrackSection {
  public:
    explicit TTrackSection(const std::string &body) {
        ReadSections(dir.Write("track.scn", "[Track]\n" + body), store);
    }
    TSection Section() const { return store.FindSection("Track"); }

  private:
    TScratchFolder dir;
    TSectionStore store;
};

// Takes the float channel straight from the keys, so these are the values before truncation: a
// ramp from 0 to 1 over two frames gives 0.5 at frame 1, where Step would apply 0.
std::vector<float> Intensities(const std::string &body, int frames) {
    TTrackSection s(body);
    TPointLight light;
    // The light just fills the constructor's parameter. Nothing is written to it without a Step,
    // and a const track cannot Step.
    const TLightAnimation track(&light, s.Section());
    std::vector<float> intensities;
    for (int j = 0; j < frames; ++j)
        intensities.push_back(track.keys.At(j).value);
    return intensities;
}

std::vector<double> Xs(const std::string &body, int frames) {
    TTrackSection s(body);
    TPointLight light;
    const TLightAnimation track(&light, s.Section());
    std::vector<double> xs;
    for (int j = 0; j < frames; ++j)
        xs.push_back(track.keys.At(j).vectors[0].x);
    return xs;
}

// A track state as plain numbers: the vector components in order, then the
// float channel (a light's intensity) when the kind has one.
struct TPlainState {
    // In the order the section lists them: 6 for a light, 9 for a camera. Values relies on this
    // order when it writes a state back as text.
    std::vector<double> components;
    std::vector<float> floats;
    // Exact comparison. It can hold because the reference rounds as the tracks do and Exact loses
    // no digits; a formula rearranged on one side could differ in the last bit.
    bool operator==(const TPlainState &o) const {
        return components == o.components && floats == o.floats;
    }
};

// The values of every frame by the law the tracks keep, computed the plain
// way: arrays with one entry per frame, long enough for every node, filled
// node by node, then cut at `frames`.
std::vector<TPlainState> ReferenceTable(const TPlainState &start,
                                        const std::vector<std::pair<int, TPlainState>> &nodes,
                                        int frames) {
    // At least one entry, since the motion starts from table[0] even when no frames are asked for.
    int length = std::max(frames, 1);
    // A node at frame 8 in an animation of 4 frames needs 9 entries, because the way to it is
    // worked out in full and cut afterwards.
    for (const auto &node : nodes)
        length = std::max(length, node.first + 1);
    std::vector<TPlainState> table(static_cast<size_t>(length), start);
    int prev = 0;
    for (const auto &[f, value] : nodes) {
        // Zero or negative for a node at the same frame or an earlier one. The loop below then has
        // no turns, so nothing is divided by it: going from frame 4 to a node at 1, j starts at 5.
        const int n = f - prev;
        const TPlainState from = table[static_cast<size_t>(prev)];
        for (int j = prev + 1; j <= f; ++j) {
            // The weights add up to n. Going from 0 at frame 0 to 4 at frame 4, j = 1 has wa = 3
            // and wb = 1, so the entry is (3*0 + 1*4)/4 = 1.
            const double wa = n - (j - prev), wb = j - prev, dn = n;
            TPlainState &entry = table[static_cast<size_t>(j)];
            for (size_t c = 0; c < from.components.size(); ++c)
                entry.components[c] = (wa * from.components[c] + wb * value.components[c]) / dn;
            // The float channel is computed in double and rounded once, at the end. Rounding the
            // steps between could end in a different float.
            for (size_t c = 0; c < from.floats.size(); ++c)
                entry.floats[c] = static_cast<float>((wb * static_cast<double>(value.floats[c]) +
                                                      wa * static_cast<double>(from.floats[c])) /
                                                     dn);
        }
        // Moves even when the node wrote nothing. After nodes at 4 (value 4) and 1, a node at 3
        // with value 5 starts from the 1 stored at frame 1, which puts (1 + 5)/2 = 3 at frame 2.
        prev = f;
    }
    // The tail follows the last node in list order, not the one with the highest frame. With nodes
    // at 8 and then 2, frame 3 repeats frame 2, and what was stored on the way to 8 is
    // overwritten.
    for (int j = prev + 1; j < length; ++j)
        table[static_cast<size_t>(j)] = table[static_cast<size_t>(prev)];
    table.resize(static_cast<size_t>(std::max(frames, 0)));
    return table;
}

// A number written so that reading it back gives the same double.
std::string Exact(double value) {
    // Seventeen significant digits are enough to identify a double. With sign, point and a
    // three-digit exponent that makes at most 24 characters, so the buffer has room.
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// Each number brings its own leading separator, so the text can follow a node's frame number
// directly. TrackBody cuts the first two characters off for Start, which therefore needs at least
// one value.
std::string Values(const TPlainState &state) {
    std::string text;
    for (double c : state.components)
        text += ", " + Exact(c);
    for (float f : state.floats)
        text += ", " + Exact(static_cast<double>(f));
    return text;
}

// The section text of a track with `start` and `nodes`.
std::string TrackBody(const TPlainState &start,
                      const std::vector<std::pair<int, TPlainState>> &nodes) {
    std::string body = "Start = " + Values(start).substr(2) + "\n";
    body += "Nodes = " + std::to_string(nodes.size()) + "\n";
    // Nodes are numbered by their place in the list and not sorted by frame, so a layout that goes
    // back in time reaches the reader as drawn.
    for (size_t i = 0; i < nodes.size(); ++i)
        body += "node" + std::to_string(i) + " = " + std::to_string(nodes[i].first) +
                Values(nodes[i].second) + "\n";
    return body;
}

TPlainState LightEntry(const TLightAnimation &track, int j) {
    const TTrackState s = track.keys.At(j);
    const TVector &p = s.vectors[0], &c = s.vectors[1];
    return {{p.x, p.y, p.z, c.x, c.y, c.z}, {s.value}};
}

// The direction comes out as the keys hold it, because normalising is left to Step. The float list
// stays empty, as in the states drawn for a camera.
TPlainState CameraEntry(const TCameraAnimation &track, int j) {
    const TTrackState s = track.keys.At(j);
    const TVector &p = s.vectors[0], &d = s.vectors[1], &u = s.vectors[2];
    return {{p.x, p.y, p.z, d.x, d.y, d.z, u.x, u.y, u.z}, {}};
}

// A random state of `components` doubles and `floats` floats.
TPlainState RandomState(std::mt19937 &random, int components, int floats) {
    std::uniform_real_distribution<double> value(-100.0, 100.0);
    TPlainState state;
    for (int c = 0; c < components; ++c)
        state.components.push_back(value(random));
    // Rounded to float before it is written or compared, so the text and the reference start from
    // the same value.
    for (int f = 0; f < floats; ++f)
        state.floats.push_back(static_cast<float>(value(random)));
    return state;
}

// Random node layouts: nodes inside and beyond the animation, at frame 0,
// at the same frame twice and back in time.
std::vector<std::pair<int, TPlainState>> RandomNodes(std::mt19937 &random, int frames,
                                                     int components, int floats) {
    // With 7 frames the node frames run from 0 to 17, so many lie beyond the end. The coin repeats
    // the previous node's frame one time in six.
    std::uniform_int_distribution<int> count(0, 8), frame(0, 2 * frames + 3), coin(0, 5);
    std::vector<std::pair<int, TPlainState>> nodes;
    const int n = count(random);
    for (int i = 0; i < n; ++i) {
        int f = frame(random);
        if (!nodes.empty() && coin(random) == 0)
            f = nodes.back().first; // the same frame again
        nodes.push_back({f, RandomState(random, components, floats)});
    }
    return nodes;
}

} // namespace

TEST(Tracks, EveryFrameAsTheTableHasIt) {
    // The fixed seed lets a failing round be repeated. One generator feeds both blocks, so an
    // extra draw for the light also changes the camera's input.
    std::mt19937 random(20240611);
    for (int frames : {0, 1, 2, 3, 7, 40}) {
        for (int round = 0; round < 60; ++round) {
            SCOPED_TRACE("frames " + std::to_string(frames) + ", round " + std::to_string(round));
            {
                const TPlainState start = RandomState(random, 6, 1);
                const auto nodes = RandomNodes(random, frames, 6, 1);
                TTrackSection s(TrackBody(start, nodes));
                TPointLight light;
                const TLightAnimation track(&light, s.Section());
                const std::vector<TPlainState> expected = ReferenceTable(start, nodes, frames);
                for (int j = 0; j < frames; ++j)
                    ASSERT_EQ(LightEntry(track, j), expected[static_cast<size_t>(j)])
                        << "light, frame " << j;
            }
            {
                // Random vectors need not make a valid pose. That does not matter here, since the
                // pose check sits in Step and these frames are read from the keys.
                const TPlainState start = RandomState(random, 9, 0);
                const auto nodes = RandomNodes(random, frames, 9, 0);
                TTrackSection s(TrackBody(start, nodes));
                TScene scene;
                const TCameraAnimation track(&scene, s.Section());
                const std::vector<TPlainState> expected = ReferenceTable(start, nodes, frames);
                for (int j = 0; j < frames; ++j)
                    ASSERT_EQ(CameraEntry(track, j), expected[static_cast<size_t>(j)])
                        << "camera, frame " << j;
            }
        }
    }
}

TEST(Tracks, LongAnimationAsTheTableHasIt) {
    // Many frames between few nodes, the last node beyond the end: every
    // frame, the long stretches after a node included.
    const int frames = 200000;
    std::mt19937 random(7);
    const TPlainState start = RandomState(random, 6, 1);
    // The node at 3 discards its value but becomes the new starting point, so frames 4 to 150001
    // are written again on the way to the next node. The second node at 150001 writes nothing, and
    // the one at 123457 goes back once more, so the frames after it lie on the way to 250003, past
    // the end.
    const std::vector<std::pair<int, TPlainState>> nodes = {
        {1, RandomState(random, 6, 1)},      {99991, RandomState(random, 6, 1)},
        {3, RandomState(random, 6, 1)},      {150001, RandomState(random, 6, 1)},
        {150001, RandomState(random, 6, 1)}, {123457, RandomState(random, 6, 1)},
        {250003, RandomState(random, 6, 1)}};
    TTrackSection s(TrackBody(start, nodes));
    TPointLight light;
    const TLightAnimation track(&light, s.Section());
    const std::vector<TPlainState> expected = ReferenceTable(start, nodes, frames);
    for (int j = 0; j < frames; ++j)
        ASSERT_EQ(LightEntry(track, j), expected[static_cast<size_t>(j)]) << "frame " << j;
}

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
        {"one frame", start + "Nodes = 1\nnode0 = 3, 3, 0, 0, 1, 1, 1, 0\n", 1, {0}},
        {"a node at the largest frame number",
         start + "Nodes = 1\nnode0 = 2147483647, 2147483647, 0, 0, 1, 1, 1, 0\n",
         4,
         {0, 1, 2, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The expected x values are whole numbers that the division yields exactly, so the doubles
        // can be compared without tolerance.
        EXPECT_EQ(Xs(c.body, c.frames), c.xs);
    }
}

TEST(Tracks, NodeBeyondTheEndThenBackKeepsTheFullMotion) {
    // Shortening the animation plays the same motion, only shorter.
    const std::string body = "Start = 0, 0, 0, 1, 1, 1, 0\nNodes = 3\n"
                             "node0 = 6, 6, 0, 0, 1, 1, 1, 0\nnode1 = 3, 0, 0, 0, 1, 1, 1, 0\n"
                             "node2 = 5, 7, 0, 0, 1, 1, 1, 0\n";
    // The full motion is 0, 1, 2, 3, 5, 7, 7, 7: up to 3 on the way to 6, then from frame 3 to 7
    // at frame 5. The track is not told how many frames there are, so the shorter run has to match
    // its first five.
    const std::vector<double> full = Xs(body, 8);
    const std::vector<double> cut = Xs(body, 5);
    EXPECT_EQ(std::vector<double>(full.begin(), full.begin() + 5), cut);
}

TEST(Tracks, LightIntensityRampAndTruncation) {
    EXPECT_EQ(
        Intensities("Start = 0, 0, 0, 1, 1, 1, 0\nNodes = 1\nnode0 = 4, 0, 0, 0, 1, 1, 1, 8\n", 10),
        (std::vector<float>{0, 2, 4, 6, 8, 8, 8, 8, 8, 8}));

    // The two signs tell truncation from its neighbours: rounding would give 3 and -3, and
    // rounding down would give -3 for the second.
    for (const auto &[value, applied] : {std::pair<const char *, int>{"2.9", 2}, {"-2.9", -2}}) {
        SCOPED_TRACE(value);
        TTrackSection s(std::string("Start = 1, 2, 3, 0.5, 0.25, 1, ") + value + "\nNodes = 0\n");
        TPointLight light;
        TLightAnimation track(&light, s.Section());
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
    // Step passes the scene's own angles back to SetCamera, so they have to come through
    // unchanged.
    scene.angleH = 0.5f;
    scene.angleV = 0.25f;
    TCameraAnimation track(&scene, s.Section());
    EXPECT_EQ(track.keys.At(0).vectors[1], (TVector{0, 0, 5}));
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
        // Step raises before it advances the counter, so the message names frame 2, the frame
        // being applied.
        EXPECT_EQ(std::string(e.what()), BadCameraPoseInFrame(2));
        // Both sides above come from the same function, so this checks separately that the frame
        // number is in the text.
        EXPECT_NE(std::string(e.what()).find('2'), std::string::npos);
    }
}

TEST(Tracks, ObjectRotationsInDegrees) {
    struct Case {
        const char *name;
        const char *start;
        TVector point, expected;
    };
    // The signs of the rotations are fixed here: +90 about x takes y to z, about y takes x to z,
    // and about z takes x to y. The last case then adds the translation: (0, 1, 0) + (1, 2, 3) =
    // (1, 3, 3).
    const Case cases[] = {
        {"about x", "Start = 0, 0, 0, 90, 0, 0\n", {0, 1, 0}, {0, 0, 1}},
        {"about y", "Start = 0, 0, 0, 0, 90, 0\n", {1, 0, 0}, {0, 0, 1}},
        {"about z, then moved", "Start = 1, 2, 3, 0, 0, 90\n", {1, 0, 0}, {1, 3, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TTrackSection s(std::string(c.start) + "Nodes = 0\n");
        TSphere sphere({0, 0, 0}, 1, TSurface(), nullptr);
        TObjectAnimation track(&sphere, s.Section());
        track.Step();
        const TVector world = TransformPoint(sphere.Transform(), c.point);
        EXPECT_NEAR(world.x, c.expected.x, 1e-6);
        EXPECT_NEAR(world.y, c.expected.y, 1e-6);
        EXPECT_NEAR(world.z, c.expected.z, 1e-6);
        // The inverse set by the same Step has to bring the point back to where it started.
        const TVector back = TransformPoint(sphere.InverseTransform(), world);
        EXPECT_NEAR(back.x, c.point.x, 1e-6);
        EXPECT_NEAR(back.y, c.point.y, 1e-6);
        EXPECT_NEAR(back.z, c.point.z, 1e-6);
    }
}

TEST(Tracks, JumpThenStep) {
    TTrackSection s("Start = 0, 0, 0, 0, 0, 0\nNodes = 1\nnode0 = 9, 9, 0, 0, 0, 0, 0\n");
    TSphere sphere({0, 0, 0}, 1, TSurface(), nullptr);
    TObjectAnimation track(&sphere, s.Section());
    // The values depend on the frame number alone, so the counter can be set without running
    // frames 0 to 4. x goes from 0 to 9 in 9 frames and so equals the frame.
    track.frame = 5;
    track.Step();
    EXPECT_EQ(sphere.Transform().m[0][3], 5.0f);
    track.Step();
    EXPECT_EQ(sphere.Transform().m[0][3], 6.0f);
    EXPECT_EQ(track.frame, 7);
}

TEST(Tracks, MissingKeysAndShortValues) {
    struct Case {
        const char *name;
        const char *body;
        std::string error;
    };
    // In the short node, index 0 is the frame and the two vectors take indices 1 to 6, but the six
    // values end at index 5.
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
            TObjectAnimation track(&sphere, s.Section());
            // Records the failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << "nothing raised";
        } catch (const TError &e) {
            // One side is a std::string, so the texts are compared and not the pointers.
            EXPECT_EQ(e.what(), c.error);
        }
    }
}
