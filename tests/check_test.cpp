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
    // An ordered set makes two listings comparable with one ==, since a directory iterator gives
    // its entries in no fixed order. Only names are kept, so a file rewritten in place with other
    // bytes does not show.
    std::set<std::string> files;
    // Directories are entries here too, so a subfolder is listed beside what it holds: the scene
    // in a subfolder gives both "scene" and "scene/scene.scn".
    for (const auto &entry : fs::recursive_directory_iterator(folder))
        files.insert(fs::relative(entry.path(), folder).string());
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

} // namespace

// Runs the check on a copy of each example and compares the whole of both output streams, so a
// single extra log line or warning fails it. A new example folder with a scene.scn is taken in
// without a change here.
TEST(Check, EveryExampleChecksClean) {
    // Counts the scenes really checked. The loop alone would pass without testing anything if the
    // examples folder held no scene.
    int examples = 0;
    for (const auto &example : fs::directory_iterator(ZYM_EXAMPLES_DIR)) {
        // Passes over entries that are not examples; a plain file is skipped as well, because no
        // path exists below it.
        if (!fs::exists(example.path() / "scene.scn"))
            continue;
        ++examples;
        SCOPED_TRACE(example.path().filename().string());
        TFolder folder;
        // The run works on a copy, so whatever it might write stays out of the examples folder.
        // The contents land directly in "run", and the recursive option brings subfolders along.
        fs::copy(example.path(), folder.path / "run", fs::copy_options::recursive);
        // Must be taken after the copy and before the run: it is the reference that shows whether
        // the check left a file behind.
        const std::set<std::string> before = FilesUnder(folder.path / "run");
        const TRun run = folder.Run("--check");
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "scene.scn: 0 errors, 0 warnings\n");
        EXPECT_EQ(run.err, "");
        // Meshes loaded, but no tree cache, no frame.
        EXPECT_EQ(FilesUnder(folder.path / "run"), before);
    }
    EXPECT_GE(examples, 1);
}

// Status 3 stands between 0 for no findings and 1 for an error: the scene has seven mistakes, but
// none that counts as an error.
TEST(Check, WarningsOnlyGiveStatusThree) {
    TFolder folder;
    // The scene lies one level below the directory the program starts in, so it is found only
    // through -C. The findings still begin with plain "scene.scn", without the folder.
    fs::create_directories(folder.path / "run" / "scene");
    folder.Write("scene/scene.scn", SuspiciousScene);
    const TRun run = folder.Run("--check -C scene");
    EXPECT_EQ(run.status, 3);
    // The findings come in the order of the script, and their line numbers are those noted at the
    // right of SuspiciousScene; a line added there shifts all that follow. Some depend on other
    // keys: frames = 4 makes 3 the last frame, so a node at frame 6 is past the end, and Objects =
    // 1 leaves [Object1] unread.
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
    // The listing is exact: the folder and the script put there above, and nothing else, so
    // neither a frame nor a cache was written.
    EXPECT_EQ(FilesUnder(folder.path / "run"), (std::set<std::string>{"scene", "scene/scene.scn"}));
}

// Covers two kinds of error: one with a position in the script, and a script that cannot be opened
// at all.
TEST(Check, AnErrorGivesStatusOne) {
    // The error comes out with the findings, on standard output; the log
    // and its detail line of a render do not.
    TFolder folder;
    // A std::string copy, because the shared scene text is constant and the other test needs it
    // unchanged.
    std::string script = SuspiciousScene;
    // 17 is the length of "Resolution = 8, 6". Without the comma the 6 moves to column 16: 13
    // characters up to the value, then the 8 and a space. That is the 2:16 in the expected
    // message.
    script.replace(script.find("Resolution = 8, 6"), 17, "Resolution = 8 6");
    folder.Write("scene.scn", script);
    const TRun run = folder.Run("--check --batch");
    EXPECT_EQ(run.status, 1);
    // The summary counts 0 warnings although the seven mistakes of the scene are still in the
    // script: with this error, none of them is reported.
    EXPECT_EQ(run.out, "scene.scn:2:16: error: expected ',' or the end of the line after the 1st "
                       "value of 'Resolution', found the word '6'\n"
                       "scene.scn: 1 error, 0 warnings\n");
    EXPECT_EQ(run.err, "");

    // The parent of the run directory holds no scene.scn, as the script was written one level
    // below. The message has no line or column, since there is no text to point into, but the
    // summary keeps its form.
    const TRun missing = folder.Run("--check -C ..");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "scene.scn: error: Cannot open configuration file!\n"
                           "scene.scn: 1 error, 0 warnings\n");
}
