#include "renderer/script/script.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "renderer/base/error.h"
#include "renderer/base/recording_sinks.h"
#include "renderer/script/job_test_support.h"

namespace {

// The raised message of building a script from `text`, or "" when built.
std::string BuildError(const std::string &text) {
    TScratchDirectory dir;
    try {
        TScript script(dir.Write("scene.scn", text));
    } catch (const TError &e) {
        return e.what();
    }
    return "";
}

} // namespace

TEST(Script, ReadsTheRenderSettings) {
    TScratchDirectory dir;
    const TScript script(dir.Write("scene.scn", "[render]\n"
                                                "RESOLUTION = 640.9, 480.2\n"
                                                "Distribution = 3\n"
                                                "filename = \"out %03d.bmp\"\n"
                                                "Objects = -2\n"
                                                "Lights = -1\n"
                                                "frames = 10\n"
                                                "surfaces = -4\n"
                                                "textures = -2.5\n" +
                                                    CameraSection()));
    EXPECT_EQ(script.width, 640);
    EXPECT_EQ(script.height, 480);
    EXPECT_EQ(script.distribution, 3);
    EXPECT_EQ(script.filename, "out %03d.bmp");
    // Negative counts read no sections, like 0.
    EXPECT_EQ(script.objectCount, 0);
    EXPECT_EQ(script.lightCount, 0);
    EXPECT_EQ(script.frames, 10);
    EXPECT_EQ(script.surfaceCount, 0);
    EXPECT_EQ(script.textureCount, 0);
    // Only the camera's track.
    ASSERT_EQ(script.tracks.size(), 1u);
    EXPECT_NE(dynamic_cast<TCameraAnimation *>(script.tracks[0].get()), nullptr);
}

TEST(Script, RenderKeysAreReadInOrder) {
    // Each case drops one key (or value); the message names the first
    // missing one, in the order the keys are read.
    struct Case {
        const char *name;
        std::string text, error;
    };
    const std::string keys[] = {"Resolution = 1, 2\n", "Distribution = 1\n", "filename = f\n",
                                "Objects = 0\n",       "Lights = 0\n",       "frames = 1\n",
                                "surfaces = 0\n",      "textures = 0\n"};
    const auto without = [&](int dropped, const std::string &replacement) {
        std::string text = "[Render]\n";
        for (int i = 0; i < 8; ++i)
            text += i == dropped ? replacement : keys[i];
        return text + CameraSection();
    };
    const auto missingKey = [&](const char *key) {
        return "Fatal error: variable " + std::string(key) + " not found in section Render";
    };
    const Case cases[] = {
        {"complete", without(-1, ""), ""},
        {"empty file", "", "Fatal error: section Render not found"},
        {"no Render section", "[Camera]\nAngle = 1, 1\n", "Fatal error: section Render not found"},
        {"syntax error", "[Render]\nResolution = 320 240\n", "Script syntax error!"},
        {"one resolution value", without(0, "Resolution = 320\n"), "Wrong parameter index!"},
        {"no Resolution", without(0, ""), missingKey("Resolution")},
        {"no Distribution", without(1, ""), missingKey("Distribution")},
        {"no filename", without(2, ""), missingKey("filename")},
        {"filename without a value",
         "[Render]\n" + keys[0] + keys[1] + "filename =", "Wrong parameter index!"},
        {"no Objects", without(3, ""), missingKey("Objects")},
        {"no Lights", without(4, ""), missingKey("Lights")},
        {"no frames", without(5, ""), missingKey("frames")},
        {"no surfaces", without(6, ""), missingKey("surfaces")},
        {"no textures", without(7, ""), missingKey("textures")},
        {"the earlier read of two missing keys is named",
         "[Render]\ntextures = 0\nframes = 1\nResolution = 1, 2\n", missingKey("Distribution")},
        {"frames before surfaces", "[Render]\n" + keys[0] + keys[1] + keys[2] + keys[3] + keys[4],
         missingKey("frames")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BuildError(c.text), c.error);
    }
}
