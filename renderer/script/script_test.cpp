/*
 * Builds whole scripts from files in a scratch folder and checks what comes out: the values taken
 * from the render section, or the message raised. The tests cover how numbers and names are read,
 * which key is reported when several are missing, and how overrides act on the settings. Scripts
 * meant to build end with a camera section, which supplies the single animation track the first
 * test looks for. Failing scripts are judged by the short message alone, not by its detail line.
 */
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
    // Declared outside the try, so the folder exists for as long as the script is being built from
    // it.
    TScratchFolder dir;
    try {
        // The script is dropped at once; what matters is whether its constructor raises.
        TScript script(dir.Write("scene.scn", text));
    } catch (const TError &e) {
        return e.what();
    }
    return "";
}

} // namespace

TEST(Script, ReadsTheRenderSettings) {
    TScratchFolder dir;
    // The section and key names differ in letter case from the ones used in error messages, such
    // as Render and Resolution, and must still be found. Fractions are cut off, not rounded: 640.9
    // gives a width of 640 and 480.2 a height of 480.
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
    // The assertion on the size comes first, because index 0 of an empty list would be undefined.
    // The cast gives null when the track is of another type.
    EXPECT_NE(dynamic_cast<TCameraAnimation *>(script.tracks[0].get()), nullptr);
}

TEST(Script, RenderKeysAreReadInOrder) {
    // Each case drops one key (or value); the message names the first
    // missing one, in the order the keys are read.
    struct Case {
        const char *name;
        std::string text, error;
    };
    // The order is that in which the settings are read, and the position is the number passed to
    // the helper below, so a new key changes both the indices in the cases and the loop's limit of
    // 8.
    const std::string keys[] = {"Resolution = 1, 2\n", "Distribution = 1\n", "filename = f\n",
                                "Objects = 0\n",       "Lights = 0\n",       "frames = 1\n",
                                "surfaces = 0\n",      "textures = 0\n"};
    // Builds a full script with one line swapped for the replacement; "" removes the line, and -1
    // matches no index and leaves the script complete.
    const auto without = [&](int dropped, const std::string &replacement) {
        std::string text = "[Render]\n";
        for (int i = 0; i < 8; ++i)
            text += i == dropped ? replacement : keys[i];
        return text + CameraSection();
    };
    // The message spells the key as the builder asks for it, so the letter case here has to match
    // that and not the script.
    const auto missingKey = [&](const char *key) {
        return "Fatal error: variable " + std::string(key) + " not found in section Render";
    };
    // The order of reading decides, not the order in the script: with textures, frames and
    // Resolution given in that order, Distribution is named, being the second key read. The text
    // with "filename =" stops right there because the end of the file is the one thing the grammar
    // accepts in place of a value; a line end would raise a syntax error instead of the missing
    // value's "Wrong parameter index!".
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

TEST(Script, OverridesReplaceTheRenderValuesBeforeTheyAreChecked) {
    struct Case {
        const char *name;
        std::string resolution, distribution; // the script's lines
        TSettingOverrides overrides;
        int width, height, samples; // as built
        std::string error;
    };
    // Sets both values. The next one sets only the sample count, which must leave the script's
    // resolution in force.
    TSettingOverrides draft;
    draft.resolution = TResolution{32, 24};
    draft.distribution = 1;
    TSettingOverrides samplesOnly;
    samplesOnly.distribution = 5;
    TSettingOverrides tooNarrow;
    // Only the width is out of range, and the script's own 640 by 480 is valid, so the error can
    // come only from the override.
    tooNarrow.resolution = TResolution{0, 24};
    // The cases fix three steps: the keys and their values are read from the script, the overrides
    // replace them, and only then is the result checked. So a script resolution of 0, 0 does no
    // harm under an override of 32 by 24, while a missing key, or a Resolution with one value,
    // still raises. Where an error is expected the three numbers are not compared and stand at 0.
    const Case cases[] = {
        {"none", "Resolution = 640, 480\n", "Distribution = 3\n", {}, 640, 480, 3, ""},
        {"both", "Resolution = 640, 480\n", "Distribution = 3\n", draft, 32, 24, 1, ""},
        {"samples only", "Resolution = 640, 480\n", "Distribution = 3\n", samplesOnly, 640, 480, 5,
         ""},
        {"the script's resolution is not used", "Resolution = 0, 0\n", "Distribution = 3\n", draft,
         32, 24, 1, ""},
        {"the value used is checked", "Resolution = 640, 480\n", "Distribution = 3\n", tooNarrow, 0,
         0, 0, "Wrong resolution 0*24: width and height must be at least 1"},
        {"the keys stay required", "", "Distribution = 3\n", draft, 0, 0, 0,
         "Fatal error: variable Resolution not found in section Render"},
        {"and their values too", "Resolution = 640\n", "Distribution = 3\n", draft, 0, 0, 0,
         "Wrong parameter index!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TScratchFolder dir;
        const std::string path =
            dir.Write("scene.scn", "[Render]\n" + c.resolution + c.distribution +
                                       "filename = f.bmp\nObjects = 0\nLights = 0\nframes = 1\n"
                                       "surfaces = 0\ntextures = 0\n" +
                                       CameraSection());
        try {
            const TScript script(path, c.overrides);
            // Reached only when the script was built, so a case that expects an error fails here
            // instead of passing unnoticed.
            EXPECT_EQ(c.error, "");
            EXPECT_EQ(script.width, c.width);
            EXPECT_EQ(script.height, c.height);
            EXPECT_EQ(script.distribution, c.samples);
        } catch (const TError &e) {
            // A case that should build has "" as its error, so an unexpected raise fails here and
            // shows its message.
            EXPECT_EQ(e.what(), c.error);
        }
    }
}
