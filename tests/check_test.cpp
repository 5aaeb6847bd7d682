// zym3d --check as a real process: the findings on standard output, the
// summary last, nothing on standard error, the exit status, and no file
// written into the scene's folder.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/process_support.h"

namespace {

// Every file under `folder`, by its path relative to it.
std::set<std::string> FilesUnder(const fs::path &folder) {
    // A sorted set, because the directory iterators promise no order: two listings compare equal
    // whenever they hold the same names, however each was walked.
    std::set<std::string> files;
    // The walk yields folders as well as files, so a folder that a run creates counts as a change
    // even while it is empty. A `folder` that does not exist makes the iterator throw, which fails
    // the test.
    for (const auto &entry : fs::recursive_directory_iterator(folder))
        files.insert(fs::relative(entry.path(), folder).string());
    // Only names are held, so two equal sets mean that no entry was added or removed. They say
    // nothing about the contents of the files.
    return files;
}

// A scene with one of each mistake a render passes over in silence.
const char *const SuspiciousScene = "[Render]\n"                              // 1
                                    "Resolution = 8, 6\n"                     // 2
                                    "Distribution = 1\n"                      // 3
                                    "filename = frame.bmp\n"                  // 4
                                    "Objects = 1\n"                           // 5
                                    "Lights = 0\n"                            // 6
                                    "frames = 4\n"                            // 7
                                    "surfaces = 1\n"                          // 8
                                    "textures = 1\n"                          // 9
                                    "Background = 0, 0, 1\n"                  // 10
                                    "[Surface0]\n"                            // 11
                                    "ambient = 0.1\n"                         // 12
                                    "diffuse = 0.7\n"                         // 13
                                    "specular = 0\n"                          // 14
                                    "reflection = 0\n"                        // 15
                                    "transparence = 0\n"                      // 16
                                    "color = 255, 200, 100\n"                 // 17
                                    "p = 1\n"                                 // 18
                                    "attenuation = 0\n"                       // 19
                                    "refraction = 1\n"                        // 20
                                    "[Textures]\n"                            // 21
                                    "texture0 = wood.bmp\n"                   // 22
                                    "[Camera]\n"                              // 23
                                    "Angle = 1, 1\n"                          // 24
                                    "Start = 0, 0, -5, 0, 0, 1, 0, 1, 0\n"    // 25
                                    "Nodes = 1\n"                             // 26
                                    "node0 = 6, 0, 0, -4, 0, 0, 1, 0, 1, 0\n" // 27
                                    "[Object0]\n"                             // 28
                                    "type = sphere\n"                         // 29
                                    "Mapped = 1\n"                            // 30
                                    "Texture = 0, Spheric, 0, 0, 0, 1, 1\n"   // 31
                                    "coord = 0, 0, 0, 1\n"                    // 32
                                    "surface = 0\n"                           // 33
                                    "Start = 0, 0, 0, 0, 0, 0\n"              // 34
                                    "Nodes = 0\n"                             // 35
                                    "[Object1]\n"                             // 36
                                    "type = Sphere\n";                        // 37

// The slips of the pen a render reads past in silence or stops at one by
// one: a decimal comma, a unit, a word, a fraction for a whole number, a
// frame name the writer does not use, and misspelt names.
const char *const MisreadScene = "[Render]\n"                           // 1
                                 "Resolution = 320, 240.5\n"            // 2
                                 "Distrbution = 1\n"                    // 3
                                 "filename = frame%03d.jpg\n"           // 4
                                 "Objects = 1\n"                        // 5
                                 "Lights = 0\n"                         // 6
                                 "frames = 2\n"                         // 7
                                 "surfaces = 2\n"                       // 8
                                 "textures = 0\n"                       // 9
                                 "[Surface0]\n"                         // 10
                                 "ambient = 0,1\n"                      // 11
                                 "difuse = 0.7\n"                       // 12
                                 "specular = 0\n"                       // 13
                                 "reflection = 0\n"                     // 14
                                 "transparence = 0\n"                   // 15
                                 "color = 1, 0.5, 0.2\n"                // 16
                                 "p = twenty\n"                         // 17
                                 "attenuation = 0\n"                    // 18
                                 "refraction = 1\n"                     // 19
                                 "[Surfce1]\n"                          // 20
                                 "[Camera]\n"                           // 21
                                 "Angle = 1, 1\n"                       // 22
                                 "Start = 0, 0, -5, 0, 0, 1, 0, 1, 0\n" // 23
                                 "Nodes = 0\n"                          // 24
                                 "[Object0]\n"                          // 25
                                 "type = sphere\n"                      // 26
                                 "Mapped = 0\n"                         // 27
                                 "coord = 0, 0, 0, 1.5m\n"              // 28
                                 "surface = 0\n"                        // 29
                                 "Start = 0, 0, 0, 0, 0, 0\n"           // 30
                                 "Nodes = 0\n";                         // 31

} // namespace

// Runs the check on a private copy of each example and compares the listing of that copy before
// and after. The expectations are EXPECT, not ASSERT, so one failing example does not keep the
// rest from being tried.
TEST(Check, EveryExampleChecksClean) {
    // Counts the examples really checked, for the guard after the loop.
    int examples = 0;
    // Only the direct children of the examples folder are looked at; a scene nested deeper is not
    // tried.
    for (const auto &example : fs::directory_iterator(ZYM_EXAMPLES_DIR)) {
        // An entry counts as an example only if it holds a scene.scn. Plain files lying beside the
        // example folders drop out here too.
        if (!fs::exists(example.path() / "scene.scn"))
            continue;
        ++examples;
        // Adds the example's name to any failure message of this pass; the expectations below are
        // the same for each example and would not tell which one failed.
        SCOPED_TRACE(example.path().filename().string());
        // Made anew in each pass, so that nothing from one example can be found by, or listed
        // with, the next.
        TFolder folder;
        // The whole folder is copied, since a scene names its other files relative to itself.
        // Running on the copy also keeps the examples' own folder unchanged if a run does write
        // something.
        fs::copy(example.path(), folder.path / "run", fs::copy_options::recursive);
        // Taken after the copy and before the run: any difference from the listing made afterwards
        // is the run's doing.
        const std::set<std::string> before = FilesUnder(folder.path / "run");
        const TRun run = folder.Run("--check");
        EXPECT_EQ(run.status, 0);
        // The summary line is the whole output, so this fails on a single finding of either kind.
        EXPECT_EQ(run.out, "scene.scn: 0 errors, 0 warnings\n");
        EXPECT_EQ(run.err, "");
        // Meshes loaded, but no tree cache, no frame.
        EXPECT_EQ(FilesUnder(folder.path / "run"), before);
    }
    // Without this, an examples folder that is empty or holds no scene would pass, as the loop
    // would check nothing.
    EXPECT_GE(examples, 1);
}

// Status 3 stands for warnings without an error, apart from 0 for no findings and 1 for at least
// one error. The scene is well formed, so the check goes through it to the end and reports its
// seven mistakes in one run.
TEST(Check, WarningsOnlyGiveStatusThree) {
    TFolder folder;
    // The scene lies one level below the folder the program starts in, so that it is found only if
    // -C takes effect.
    fs::create_directories(folder.path / "run" / "scene");
    folder.Write("scene/scene.scn", SuspiciousScene);
    const TRun run = folder.Run("--check -C scene");
    EXPECT_EQ(run.status, 3);
    // Findings come in the order of the script's lines, and their positions follow the numbers
    // beside SuspiciousScene: a line inserted there shifts each one after it. With 'frames = 4'
    // the frames are 0 to 3, so the node at frame 6 is never reached. With 'Objects = 1' only
    // index 0 is read, so [Object1] is reported once, at its header, and not again for the key
    // inside it. The file is named without the folder given to -C.
    EXPECT_EQ(run.out,
              "scene.scn:4:1: warning: 'filename' in section [Render] has no conversion for the "
              "frame number (such as %03d): each of the 4 frames overwrites the file "
              "'frame.bmp'\n"
              "scene.scn:10:1: warning: 'Background' in section [Render] is not read by any "
              "part of the scene\n"
              "scene.scn:17:1: warning: 'color' in section [Surface0] has red 255, green 200 "
              "and blue 100, outside 0 to 1 (full is 1, not 255)\n"
              "scene.scn:22:1: warning: 'texture0' in section [Textures] names 'wood.bmp', "
              "which cannot be loaded (no such file): what it maps shows black\n"
              "scene.scn:27:1: warning: 'node0' in section [Camera] is at frame 6, past the "
              "last frame 3: the animation ends before it\n"
              "scene.scn:31:1: warning: 'Texture' in section [Object0] has 'Spheric', an "
              "unknown texture type (the types are spheric and parallel, in lower case): the "
              "object is built without a texture\n"
              "scene.scn:36:1: warning: section [Object1] is not read by any part of the "
              "scene: 'Objects' in section [Render] is 1, so only Object0 is read\n"
              "scene.scn: 0 errors, 7 warnings\n");
    EXPECT_EQ(run.err, "");
    // The folder "scene" is in the expected set because FilesUnder lists folders too. A written
    // frame.bmp would show up here as an extra name.
    EXPECT_EQ(FilesUnder(folder.path / "run"), (std::set<std::string>{"scene", "scene/scene.scn"}));
}

// A texture file that is there but cannot be loaded: the finding says what
// the name's extension asks the file to be.
TEST(Check, ATextureThatDoesNotLoadIsToldByItsFormat) {
    TFolder folder;
    // The files exist, so the reason given cannot be 'no such file' as for wood.bmp above. The
    // upper-case JPG shows that the format is chosen without regard to case, while the message
    // keeps the name as the script writes it.
    for (const char *name : {"junk.png", "junk.JPG", "junk.bmp"})
        folder.Write(name, "junk");
    // No object uses the textures, yet each is tried and reported. The frame name has its %02d and
    // the other values are in order, so the three textures are the only findings.
    folder.Write("scene.scn", "[Render]\nResolution = 8, 6\nDistribution = 1\n"
                              "filename = frame%02d.bmp\nObjects = 0\nLights = 0\nframes = 1\n"
                              "surfaces = 0\ntextures = 3\n"
                              "[Textures]\ntexture0 = junk.png\ntexture1 = junk.JPG\n" // 11, 12
                              "texture2 = junk.bmp\n"                                  // 13
                              "[Camera]\nAngle = 1, 1\nStart = 0, 0, -5, 0, 0, 1, 0, 1, 0\n"
                              "Nodes = 0\n");
    const TRun run = folder.Run("--check");
    // A texture that cannot be loaded is a warning, not an error.
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out,
              "scene.scn:11:1: warning: 'texture0' in section [Textures] names 'junk.png', which "
              "cannot be loaded (not a whole and undamaged PNG file of at most 67108864 pixels, "
              "or unreadable): what it maps shows black\n"
              "scene.scn:12:1: warning: 'texture1' in section [Textures] names 'junk.JPG', which "
              "cannot be loaded (not a whole and undamaged grey, YCbCr or RGB JPEG file of 8-bit "
              "samples and at most 67108864 pixels, or unreadable): what it maps shows black\n"
              "scene.scn:13:1: warning: 'texture2' in section [Textures] names 'junk.bmp', which "
              "cannot be loaded (not an uncompressed BMP file of 1, 4, 8 or 24 bits per pixel, or "
              "unreadable): what it maps shows black\n"
              "scene.scn: 0 errors, 3 warnings\n");
    EXPECT_EQ(run.err, "");
}

TEST(Check, AnErrorGivesStatusOne) {
    // The error comes out with the findings, on standard output; the log
    // and its detail line of a render do not.
    TFolder folder;
    // Copied into a string because the shared scene is a constant that the other test needs
    // unchanged.
    std::string script = SuspiciousScene;
    // 17 is the length of the text searched for: 10 for the name, 3 for ' = ' and 4 for '8, 6'. If
    // the scene no longer held that text, find would return npos and replace would throw, so the
    // test cannot quietly run on an unbroken script.
    script.replace(script.find("Resolution = 8, 6"), 17, "Resolution = 8 6");
    folder.Write("scene.scn", script);
    const TRun run = folder.Run("--check --batch");
    EXPECT_EQ(run.status, 1);
    // In 'Resolution = 8 6' the 8 is the 14th character and the 6 the 16th, hence 2:16. The scene
    // still holds its other mistakes, but a line that cannot be parsed ends the check, so they are
    // neither listed nor counted.
    EXPECT_EQ(run.out, "scene.scn:2:16: error: expected ',' or the end of the line after the 1st "
                       "value of 'Resolution', found the word '6'\n"
                       "scene.scn: 1 error, 0 warnings\n");
    EXPECT_EQ(run.err, "");

    // The parent of the run folder has no scene.scn; the one written above lies in the run folder
    // itself.
    const TRun missing = folder.Run("--check -C ..");
    EXPECT_EQ(missing.status, 1);
    // No line or column here, since there was no text to point into. The summary still follows and
    // counts the failure as one error.
    EXPECT_EQ(missing.out, "scene.scn: error: Cannot open configuration file!\n"
                           "scene.scn: 1 error, 0 warnings\n");
}

// The script parses, so unlike a syntax error these findings do not end the check, and errors and
// warnings come out together in line order.
TEST(Check, MisreadValuesAndMisspeltNamesInOneRun) {
    TFolder folder;
    folder.Write("scene.scn", MisreadScene);
    const TRun run = folder.Run("--check");
    // One error is enough for status 1, whatever the number of warnings beside it.
    EXPECT_EQ(run.status, 1);
    // A misread value is reported where it stands: in 'Resolution = 320, 240.5' the second value
    // starts at column 19. A misspelt name is reported at column 1. It is an error here because
    // the name it resembles is required and absent; 'Background' in the other scene resembles
    // nothing missing and gets only a warning. A value with a readable start is cut there (240.5
    // to 240, 1.5m to 1.5), and one with none, such as 'twenty', becomes 0.
    EXPECT_EQ(run.out,
              "scene.scn:2:19: warning: 'Resolution' in section [Render] has '240.5' as its 2nd "
              "value, where a whole number is read: the render reads 240\n"
              "scene.scn:3:1: error: 'Distrbution' in section [Render] is not read by any part "
              "of the scene: did you mean 'Distribution'? (section [Render] has no variable "
              "'Distribution')\n"
              "scene.scn:4:12: warning: 'filename' in section [Render] names the frames "
              "'frame000.jpg' and so on, but the writer knows only .bmp, .png and .exr: every "
              "frame is a BMP file under a .jpg name\n"
              "scene.scn:11:11: warning: 'ambient' in section [Surface0] has 2 values where 1 is "
              "read: the render reads 0 and passes over the rest ('0,1' is two values: the "
              "decimal point is '.')\n"
              "scene.scn:12:1: error: 'difuse' in section [Surface0] is not read by any part of "
              "the scene: did you mean 'diffuse'? (section [Surface0] has no variable "
              "'diffuse')\n"
              "scene.scn:17:5: warning: 'p' in section [Surface0] is 'twenty', which is not a "
              "number: the render reads 0\n"
              "scene.scn:20:1: error: section [Surfce1] is not read by any part of the scene: "
              "did you mean 'Surface1'? ('surfaces' in section [Render] asks for section "
              "[Surface1], which the script does not have)\n"
              "scene.scn:28:18: warning: 'coord' in section [Object0] has '1.5m' as its 4th "
              "value, which is not wholly a number: the render reads 1.5\n"
              "scene.scn: 3 errors, 5 warnings\n");
    EXPECT_EQ(run.err, "");

    // A render of it reads as it always has: it stops at the first
    // missing key, and its log says nothing of the rest.
    const TRun render = folder.Run("--batch");
    // The same script without --check.
    EXPECT_EQ(render.status, 1);
    // The closing line is printed even after the fatal error, so it is the status, not this text,
    // that tells a failed render.
    EXPECT_EQ(render.out, "Using configuration from scene.scn.\n"
                          "Fatal error: variable Distribution not found in section Render\n"
                          "Rendering completed.\n");
    EXPECT_EQ(render.err, "scene.scn:1:1: section [Render] has no variable 'Distribution'\n");
}
