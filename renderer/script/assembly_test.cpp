// The scene assembly from whole scripts: the order of lookups decides which
// message a faulty script gives; objects, lights and tracks come out in the
// order the renderer relies on.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "common/test_bmp.h"
#include "renderer/base/error.h"
#include "renderer/base/newest_first.h"
#include "renderer/base/recording_sinks.h"
#include "renderer/geometry/mesh_fixtures.h"
#include "renderer/geometry/mesh_instance.h"
#include "renderer/geometry/primitives.h"
#include "renderer/geometry/triangulation.h"
#include "renderer/render/light.h"
#include "renderer/render/scene.h"
#include "renderer/script/animation.h"
#include "renderer/script/job_test_support.h"
#include "renderer/script/script.h"
#include "renderer/textures/texture.h"

namespace {

// A complete script, section by section; a test replaces or adds sections.
TScriptText CompleteScript() {
    TScriptText text;
    // The counts in Render match the sections below. Raising a count without adding the section
    // makes the build fail, while a section past the count is left unread. No test writes a
    // missing.bmp, yet this script builds, so an image that cannot be opened does not stop the
    // assembly.
    text.Set("Render", "Resolution = 8, 6\nDistribution = 1\nfilename = f%d.bmp\nObjects = 2\n"
                       "Lights = 1\nframes = 10\nsurfaces = 2\ntextures = 1\n")
        .Set("Surface0", "ambient = 0.1\ndiffuse = 0.7\nspecular = 0.3\nreflection = 0.2\n"
                         "transparence = 0\ncolor = 1, 0.5, 0.2\np = 20\nattenuation = 0\n"
                         "refraction = 1\n")
        .Set("Surface1", "ambient = 0.2\ndiffuse = 0.5\nspecular = 0\nreflection = 0\n"
                         "transparence = 0.5\ncolor = 0, 0, 1\np = 3.9\nattenuation = 0.25\n"
                         "refraction = 1.5\n")
        .Set("Textures", "texture0 = missing.bmp\n")
        .Set("Camera", "Angle = 0.8, 0.6\nStart = 0, 0, -10, 0, 0, 1, 0, 1, 0\nNodes = 0\n")
        .Set("Light0", "Start = 5, 5, -5, 1, 1, 1, 10\nNodes = 0\n")
        .Set("Object0", "type = sphere\nMapped = 1\nTexture = 0, spheric, 0, 0, 0, 2, 1\n"
                        "coord = 0, 0, 0, 1.5\nsurface = 0\nStart = 0, 0, 0, 0, 0, 0\nNodes = 1\n"
                        "node0 = 9, 0, 0, 0, 0, 90, 0\n")
        .Set("Object1", "type = plane\nMapped = 0\ncoord = 0, 1, 0, 2\nsurface = 1\n"
                        "Start = 0, 0, 0, 0, 0, 0\nNodes = 0\n");
    return text;
}

// What remains of a build after its script and folder are gone. A failed build keeps the lines
// logged before the error.
struct TBuilt {
    std::string error;              // the raised text, "" when built
    std::vector<std::string> lines; // the log
};

// The script is built and destroyed inside the try block, so the result carries text and no
// pointers into the scene. Exceptions other than TError pass through to the test.
TBuilt Build(const TScriptText &script) {
    TScratchFolder dir;
    // Nothing hands the sinks to the script, so they must exist before it is built for its lines
    // to be caught.
    TRecordingSinks sinks;
    TBuilt built;
    try {
        TScript s(dir.Write("scene.scn", script.Text()));
    } catch (const TError &e) {
        built.error = e.what();
    }
    built.lines = sinks.lines;
    return built;
}

// A script built from `text` in a scratch folder, with the log recorded.
struct TAssembled {
    // Members are initialised in the order declared, and the script needs both others first: its
    // initialiser writes into the folder, and the sinks have to be there when it logs. Moving
    // `script` up would break this. A script that does not build throws out of this constructor,
    // so faulty texts go through Build instead.
    explicit TAssembled(const TScriptText &text) : script(dir.Write("scene.scn", text.Text())) {}
    TScratchFolder dir;
    TRecordingSinks sinks;
    TScript script;
};

// The object added `age` objects before the newest one (0: the newest).
TObject *Newest(const TScript &script, size_t age) {
    const auto &objects = script.scene->objects;
    // New objects stand at the end of the list: with two objects, age 0 is index 1 and age 1 is
    // index 0. An age past the list gives null, which dynamic_cast passes on as null, so the
    // caller's ASSERT fails and nothing outside the vector is read.
    return age < objects.size() ? objects[objects.size() - 1 - age].get() : nullptr;
}

// The text for a variable that is absent from a section that exists. An absent section has other
// wording, which the cases spell out.
std::string Missing(const char *variable, const char *section) {
    return std::string("Fatal error: variable ") + variable + " not found in section " + section;
}

// Has no texture and uses surface 0, so the script needs at least one surface but no texture
// table. It names no object number and can stand as Object0 as well as Object2.
const char *const Sphere0 = "type = sphere\nMapped = 0\ncoord = 0, 0, 0, 1\nsurface = 0\n"
                            "Start = 0, 0, 0, 0, 0, 0\nNodes = 0\n";

} // namespace

TEST(Assembly, FaultyScriptsGiveTheirMessage) {
    struct Case {
        const char *name;
        TScriptText script;
        std::string error;                        // raised text, "" when the script builds
        std::vector<std::string> extraLines = {}; // log lines that must appear
    };
    const std::string objectLog = "Plane object created";
    // The messages fix the order of lookups. Without coord and surface, coord is named; with three
    // coord values and no surface, surface is named, so both keys are found before the fourth
    // coordinate is read. The two-value color also lacks p, attenuation and refraction, yet the
    // value error comes first. An unknown object type or texture kind is logged and the build goes
    // on: after type Sphere the plane is still created, and after kind foo the sphere is created
    // without a mapping.
    const Case cases[] = {
        {"the complete script",
         CompleteScript(),
         "",
         {"Sphere object created", "Plane object created"}},
        {"color with two values",
         CompleteScript().Set("Surface0", "ambient = 0\ndiffuse = 0\nspecular = 0\nreflection = 0\n"
                                          "transparence = 0\ncolor = 1, 0.5\n"),
         "Wrong parameter index!"},
        {"sphere without coord and surface",
         CompleteScript().Set("Object0",
                              "type = sphere\nMapped = 0\nStart = 0,0,0,0,0,0\nNodes = 0\n"),
         Missing("coord", "Object0")},
        {"three coord values and no surface",
         CompleteScript().Set("Object0", "type = sphere\nMapped = 0\ncoord = 0, 0, 0\n"),
         Missing("surface", "Object0")},
        {"type Sphere is unknown",
         CompleteScript().Set("Object0", "type = Sphere\n"),
         "",
         {"unknown object type: Sphere", "Plane object created"}},
        {"Objects = 2 never reads Object2", CompleteScript().Set("Object2", "type = broken\n"), ""},
        {"no textures key in Render",
         CompleteScript().Set("Render", "Resolution = 8, 6\nDistribution = 1\nfilename = f.bmp\n"
                                        "Objects = 0\nLights = 0\nframes = 1\nsurfaces = 0\n"),
         Missing("textures", "Render")},
        {"textures = 0 needs no Textures section",
         CompleteScript()
             .Set("Render", "Resolution = 8, 6\nDistribution = 1\nfilename = f.bmp\nObjects = 0\n"
                            "Lights = 0\nframes = 1\nsurfaces = 0\ntextures = 0\n")
             .Drop("Textures"),
         ""},
        {"Mapped missing",
         CompleteScript().Set("Object0", "type = sphere\ncoord = 0, 0, 0, 1\nsurface = 0\n"),
         Missing("Mapped", "Object0")},
        {"Mapped = 1 without Texture",
         CompleteScript().Set("Object0", "type = sphere\nMapped = 1\ncoord = 0, 0, 0, 1\n"),
         Missing("Texture", "Object0")},
        {"spheric without its values",
         CompleteScript().Set("Object0", "type = sphere\nMapped = 1\nTexture = 0, spheric\n"),
         "Wrong parameter index!"},
        {"Texture = 0, foo",
         CompleteScript().Set("Object0",
                              std::string("type = sphere\nMapped = 1\nTexture = 0, foo\n") +
                                  "coord = 0, 0, 0, 1\nsurface = 0\nStart = 0,0,0,0,0,0\n"
                                  "Nodes = 0\n"),
         "",
         {"Unknown texture type: foo", "Sphere object created"}},
        {"kind words match exactly",
         CompleteScript().Set("Object0", "type = sphere\nMapped = 1\n"
                                         "Texture = 0, Spheric, 0, 0, 0, 1, 1\ncoord = 0, 0, 0, 1\n"
                                         "surface = 0\nStart = 0,0,0,0,0,0\nNodes = 0\n"),
         "",
         {"Unknown texture type: Spheric"}},
        {"textures = 2 with only texture0",
         CompleteScript().Set("Render", "Resolution = 8, 6\nDistribution = 1\nfilename = f.bmp\n"
                                        "Objects = 0\nLights = 0\nframes = 1\nsurfaces = 0\n"
                                        "textures = 2\n"),
         Missing("texture1", "Textures")},
        {"surface index past the table",
         CompleteScript().Set("Object1",
                              "type = plane\nMapped = 0\ncoord = 0, 1, 0, 2\nsurface = 2\n"),
         "Wrong parameter index!"},
        {"negative surface index",
         CompleteScript().Set("Object1",
                              "type = plane\nMapped = 0\ncoord = 0, 1, 0, 2\nsurface = -1\n"),
         "Wrong parameter index!"},
        {"texture image number past the table",
         CompleteScript().Set("Object0", "type = sphere\nMapped = 1\n"
                                         "Texture = 1, parallel, 1, 0, 0, 0, 1, 0\n"),
         "Wrong parameter index!"},
        {"negative node frame",
         CompleteScript().Set("Light0", "Start = 5, 5, -5, 1, 1, 1, 10\nNodes = 2\n"
                                        "node0 = 3, 0, 0, 0, 1, 1, 1, 1\n"
                                        "node1 = -1, 0, 0, 0, 1, 1, 1, 1\n"),
         "Negative frame number -1 in node1 of section Light0"},
        {"a missing node",
         CompleteScript().Set("Camera", "Angle = 1, 1\nStart = 0,0,0,0,0,1,0,1,0\nNodes = 1\n"),
         Missing("node0", "Camera")},
        {"a short Start", CompleteScript().Set("Light0", "Start = 5, 5, -5, 1, 1, 1\nNodes = 0\n"),
         "Wrong parameter index!"},
        {"resolution below 1",
         CompleteScript().Set("Render", "Resolution = 0, 6\nDistribution = 1\nfilename = f.bmp\n"
                                        "Objects = 0\nLights = 0\nframes = 1\nsurfaces = 0\n"
                                        "textures = 0\n"),
         "Wrong resolution 0*6: width and height must be at least 1"},
        // A frame whose file would pass 2^32 bytes: refused before the
        // textures and objects are built, let alone a pixel traced.
        {"frame too large for a BMP file",
         CompleteScript().Set("Render",
                              "Resolution = 100000, 100000\nDistribution = 1\nfilename = f.bmp\n"
                              "Objects = 2\nLights = 1\nframes = 1\nsurfaces = 2\n"
                              "textures = 1\n"),
         "Wrong resolution 100000*100000: a frame of this size does not fit a BMP file"},
        {"sizes whose product passes the int range",
         CompleteScript().Set("Render", "Resolution = 2147483647, 2147483647\nDistribution = 1\n"
                                        "filename = f.bmp\nObjects = 2\nLights = 1\nframes = 1\n"
                                        "surfaces = 2\ntextures = 1\n"),
         "Wrong resolution 2147483647*2147483647: a frame of this size does not fit a BMP file"},
        // So many samples that no frame would finish: refused before the
        // objects are built (the square passes the int range).
        {"more samples than a frame may have",
         CompleteScript().Set("Render", "Resolution = 320, 240\nDistribution = 46341\n"
                                        "filename = f.bmp\nObjects = 2\nLights = 1\nframes = 1\n"
                                        "surfaces = 2\ntextures = 1\n"),
         "Wrong distribution 46341: 46341*46341 samples in each of 320*240 pixels make more than "
         "2^40 samples, a frame that would never finish"},
        {"no Light0 section", CompleteScript().Drop("Light0"),
         "Fatal error: section Light0 not found"},
        {"no Camera section", CompleteScript().Drop("Camera"),
         "Fatal error: section Camera not found"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh folder and sinks for each case, so a line logged by one case cannot satisfy the
        // next.
        const TBuilt built = Build(c.script);
        // Cases that should build expect "", so an unexpected error fails here with its text
        // shown.
        EXPECT_EQ(built.error, c.error);
        // Whole lines are looked for anywhere in the log. Further lines are allowed and the order
        // is left to other tests.
        for (const std::string &line : c.extraLines)
            EXPECT_NE(std::find(built.lines.begin(), built.lines.end(), line), built.lines.end())
                << line;
    }
}

namespace {

// The first thirteen lines of a script: Render (lines 1 to 9, the counts on
// lines 5, 6, 8 and 9) and a Camera whose Nodes stands on line 13; `camera`
// replaces that line.
std::string Head(int objects, int lights, int surfaces, int textures,
                 const std::string &camera = "Nodes = 0\n",
                 const std::string &resolution = "8, 6") {
    return "[Render]\nResolution = " + resolution + "\nDistribution = 1\nfilename = f%d.bmp\n" +
           "Objects = " + std::to_string(objects) + "\nLights = " + std::to_string(lights) +
           "\nframes = 2\nsurfaces = " + std::to_string(surfaces) +
           "\ntextures = " + std::to_string(textures) +
           "\n[Camera]\nAngle = 1, 1\nStart = 0, 0, 0, 0, 0, 1, 0, 1, 0\n" + camera;
}

// A complete Surface%d section of ten lines.
std::string SurfaceSection(int d, const std::string &color = "1, 1, 1") {
    return "[Surface" + std::to_string(d) +
           "]\nambient = 0\ndiffuse = 0\nspecular = 0\nreflection = 0\ntransparence = 0\n"
           "color = " +
           color + "\np = 1\nattenuation = 0\nrefraction = 1\n";
}

// The detail line of building `text` as the file `name` of a scratch
// folder, the folder taken off the front; "" when nothing is raised, and
// "no folder" when the detail does not name the file.
std::string BuildDetail(const std::string &text, const std::string &name = "scene.scn") {
    TScratchFolder dir;
    TRecordingSinks sinks;
    const std::string path = dir.Write(name, text);
    try {
        TScript script(path);
    } catch (const TError &e) {
        // Appending an empty name leaves the folder with a trailing separator, so that cutting it
        // off leaves the bare file name and no leading slash.
        const std::string folder = (dir.path / "").string();
        const std::string &detail = e.Detail();
        // rfind with position 0 can match only at the front, which makes it a prefix test. An
        // error with an empty detail fails it too and gives "no folder", so it is not mistaken for
        // a script that built.
        return detail.rfind(folder, 0) == 0 ? detail.substr(folder.size()) : "no folder";
    }
    return "";
}

} // namespace

TEST(Assembly, FaultyScriptsSayWhere) {
    struct Case {
        const char *name;
        std::string text;
        std::string detail;
    };
    const std::string sphere = "[Object0]\ntype = sphere\nMapped = 0\ncoord = 0, 0, 0, 1\n";
    const Case cases[] = {
        {"fewer Surface sections than surfaces", Head(0, 0, 2, 0) + SurfaceSection(0),
         "scene.scn:8:1: 'surfaces' in section [Render] asks for section [Surface1], which the "
         "script does not have"},
        {"no Light0 for Lights = 1", Head(0, 1, 0, 0),
         "scene.scn:6:1: 'Lights' in section [Render] asks for section [Light0], which the "
         "script does not have"},
        {"no Object0 for Objects = 1", Head(1, 0, 0, 0),
         "scene.scn:5:1: 'Objects' in section [Render] asks for section [Object0], which the "
         "script does not have"},
        {"no Textures section", Head(0, 0, 0, 1),
         "scene.scn:9:1: 'textures' in section [Render] asks for section [Textures], which the "
         "script does not have"},
        {"textures = 2 with only texture0", Head(0, 0, 0, 2) + "[Textures]\ntexture0 = no.bmp\n",
         "scene.scn:9:1: 'textures' in section [Render] asks for 'texture1' in section "
         "[Textures], which has no such variable"},
        {"surface = 7 with two surfaces",
         Head(1, 0, 2, 0) + sphere + "surface = 7\n" + SurfaceSection(0) + SurfaceSection(1),
         "scene.scn:18:1: 'surface' in section [Object0] selects entry 7 of the surface table, "
         "which has 2 entries (0 to 1)"},
        {"surface = 0 with no surfaces", Head(1, 0, 0, 0) + sphere + "surface = 0\n",
         "scene.scn:18:1: 'surface' in section [Object0] selects entry 0 of the surface table, "
         "which is empty"},
        {"negative surface", Head(1, 0, 1, 0) + sphere + "surface = -1\n" + SurfaceSection(0),
         "scene.scn:18:1: 'surface' in section [Object0] selects entry -1 of the surface table, "
         "which has 1 entry (0)"},
        {"texture image number past the table",
         Head(1, 0, 0, 1) + "[Object0]\ntype = sphere\nMapped = 1\n"
                            "Texture = 3, spheric, 0, 0, 0, 1, 1\n[Textures]\ntexture0 = no.bmp\n",
         "scene.scn:17:1: 'Texture' in section [Object0] selects entry 3 of the texture table, "
         "which has 1 entry (0)"},
        {"spheric without its values",
         Head(1, 0, 0, 1) + "[Object0]\ntype = sphere\nMapped = 1\nTexture = 0, spheric\n" +
             "[Textures]\ntexture0 = no.bmp\n",
         "scene.scn:17:1: 'Texture' in section [Object0] has 2 values, but the 7th is needed"},
        {"a missing node", Head(0, 0, 0, 0, "Nodes = 2\nnode0 = 1, 0, 0, 0, 0, 0, 1, 0, 1, 0\n"),
         "scene.scn:13:1: 'Nodes' in section [Camera] asks for 'node1' in section [Camera], "
         "which has no such variable"},
        {"negative node frame",
         Head(0, 0, 0, 0, "Nodes = 1\nnode0 = -1, 0, 0, 0, 0, 0, 1, 0, 1, 0\n"),
         "scene.scn:14:1: 'node0' in section [Camera] starts with frame -1; expected a frame "
         "number of 0 or more"},
        {"a mesh with one k",
         Head(1, 0, 0, 0) + "[Object0]\ntype = triangulation\ncache = c.bsp\nsmoothing = 0\n"
                            "k = 2.5\nfile = m.zym\n",
         "scene.scn:18:1: 'k' in section [Object0] has 1 value, but the 2nd is needed"},
        {"color with two values", Head(0, 0, 1, 0) + SurfaceSection(0, "1, 0.5"),
         "scene.scn:20:1: 'color' in section [Surface0] has 2 values, but the 3rd is needed"},
        {"rectangle with four coord values",
         Head(1, 0, 1, 0) + "[Object0]\ntype = rectangle\nMapped = 0\ncoord = 0, 0, 0, 1\n" +
             "surface = 0\n" + SurfaceSection(0),
         "scene.scn:17:1: 'coord' in section [Object0] has 4 values, but the 9th is needed"},
        {"parallel with seven values",
         Head(1, 0, 0, 1) + "[Object0]\ntype = plane\nMapped = 1\n" +
             "Texture = 0, parallel, 1, 0, 0, 0, 1\n[Textures]\ntexture0 = no.bmp\n",
         "scene.scn:17:1: 'Texture' in section [Object0] has 7 values, but the 8th is needed"},
        {"sphere without coord", Head(1, 0, 0, 0) + "[Object0]\ntype = sphere\nMapped = 0\n",
         "scene.scn:14:1: section [Object0] has no variable 'coord'"},
        {"sphere without Mapped", Head(1, 0, 0, 0) + "\n\n[Object0]\ntype = sphere\n",
         "scene.scn:16:1: section [Object0] has no variable 'Mapped'"},
        {"no Render section", "[Camera]\n", "scene.scn:1:1: the script has no section [Render]"},
        {"no Camera section", Head(0, 0, 0, 0).substr(0, Head(0, 0, 0, 0).find("[Camera]")),
         "scene.scn:1:1: the script has no section [Camera]"},
        {"resolution below 1", Head(0, 0, 0, 0, "Nodes = 0\n", "0, 6"),
         "scene.scn:2:1: 'Resolution' in section [Render] gives 0*6; expected a width and a "
         "height of 1 or more"},
        {"frame too large for a BMP file", Head(0, 0, 0, 0, "Nodes = 0\n", "100000, 100000"),
         "scene.scn:2:1: 'Resolution' in section [Render] gives 100000*100000; expected a frame "
         "that fits a BMP file"},
        {"more samples than a frame may have",
         [] {
             std::string text = Head(0, 0, 0, 0);
             // 16 is the length of the text searched for. The new value squared is close to 2^62,
             // and times 8*6 pixels it passes the 64-bit range, so the limit has to be tested
             // without forming that product in an integer.
             text.replace(text.find("Distribution = 1"), 16, "Distribution = 2147483646");
             return text;
         }(),
         "scene.scn:3:1: 'Distribution' in section [Render] gives 2147483646*2147483646 samples "
         "in each of 8*6 pixels; expected at most 2^40 samples a frame"},
        {"a syntax error", Head(0, 0, 0, 0) + "[Light0]\nStart = 1 2\n",
         "scene.scn:15:11: expected ',' or the end of the line after the 1st value of 'Start', "
         "found the word '2'"},
        {"a sound script", Head(0, 0, 0, 0), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BuildDetail(c.text), c.detail);
    }
}

TEST(Assembly, DetailLinesNameTheScriptAsItWasOpened) {
    // A name with a space comes out without quotes or escapes. Render is asked for before the
    // rest, so a script with just a Camera section is enough to raise this.
    EXPECT_EQ(BuildDetail("[Camera]\n", "my scene.scn"),
              "my scene.scn:1:1: the script has no section [Render]");
    // This error comes from reading the text, the one above from looking up a section. Both have
    // to name the file in the same way, here with another extension.
    EXPECT_EQ(BuildDetail("[S]\n= 1\n", "shot 2.txt"),
              "shot 2.txt:2:1: expected a variable name or a section header at the start of a "
              "statement, found '='");
}

TEST(Assembly, TracksRunObjectsThenLightsThenCamera) {
    TScriptText text = CompleteScript();
    // Object1 is still the plane on surface 1, so two surfaces are needed. Both neighbours become
    // plain spheres, which lets the texture table be empty.
    text.Set("Render", "Resolution = 8, 6\nDistribution = 1\nfilename = f.bmp\nObjects = 3\n"
                       "Lights = 2\nframes = 2\nsurfaces = 2\ntextures = 0\n")
        .Drop("Textures")
        .Set("Light1", "Start = 1, 1, 1, 1, 1, 1, 1\nNodes = 0\n")
        .Set("Object0", Sphere0)
        .Set("Object2", Sphere0);
    TAssembled assembled(text);
    TScript &script = assembled.script;
    const TRecordingSinks &sinks = assembled.sinks;

    // The scene lists hold the objects and lights in the order built.
    std::vector<TObject *> objects;
    // The position in this list is the object's number in the script, which the names made below
    // rely on.
    for (const auto &o : script.scene->objects)
        objects.push_back(o.get());
    ASSERT_EQ(objects.size(), 3u);
    std::vector<TLight *> lights;
    for (const auto &l : script.scene->lights)
        lights.push_back(l.get());
    ASSERT_EQ(lights.size(), 2u);

    std::vector<std::string> order;
    // The walk goes from the track added last to the one added first. The camera coming out at the
    // end therefore means that its track was added before those of the lights and objects.
    for (const auto &track : NewestFirst(script.tracks)) {
        TAnimation *t = track.get();
        if (auto *o = dynamic_cast<TObjectAnimation *>(t)) {
            // A pointer that is not in the list gives the index 3, and "object3" then fails the
            // comparison, so a track bound to a stray object shows up.
            const size_t i = std::find(objects.begin(), objects.end(), o->object) - objects.begin();
            order.push_back("object" + std::to_string(i));
        } else if (auto *l = dynamic_cast<TLightAnimation *>(t)) {
            // Same lookup among the lights, where a light the scene does not hold would come out
            // as "light2".
            const size_t i = std::find(lights.begin(), lights.end(), l->light) - lights.begin();
            order.push_back("light" + std::to_string(i));
        } else if (dynamic_cast<TCameraAnimation *>(t)) {
            order.push_back("camera");
        }
    }
    // Within a kind the numbers fall, because a higher number was built later. The order matters
    // when the tracks step, since it decides which values are applied first.
    EXPECT_EQ(order, (std::vector<std::string>{"object2", "object1", "object0", "light1", "light0",
                                               "camera"}));
    // The whole log is compared, so this also shows that building the camera and the lights writes
    // no lines. Objects are logged in script order, the reverse of the walk above.
    EXPECT_EQ(sinks.lines,
              (std::vector<std::string>{"Sphere object created", "Plane object created",
                                        "Sphere object created"}));
}

TEST(Assembly, ObjectsKeepTheirOwnSurfaceCopies) {
    TScriptText text = CompleteScript();
    // Both objects are spheres on surface 0 with different centres, so a shared surface would show
    // as soon as one of them is changed.
    text.Set("Object1", "type = sphere\nMapped = 0\ncoord = 3, 0, 0, 1\nsurface = 0\n"
                        "Start = 0, 0, 0, 0, 0, 0\nNodes = 0\n")
        .Set("Object0", Sphere0);
    TAssembled assembled(text);
    TScript &script = assembled.script;
    // Object1 was built last and so has age 0; Object0 has age 1.
    auto *second = dynamic_cast<TSphere *>(Newest(script, 0));
    auto *first = dynamic_cast<TSphere *>(Newest(script, 1));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->surface.color, (TVector{1, 0.5, 0.2}));
    // Changed through the first sphere. The two checks that follow would see green if the second
    // sphere or the script's table held the same surface.
    first->surface.color = {0, 1, 0};
    EXPECT_EQ(second->surface.color, (TVector{1, 0.5, 0.2}));
    EXPECT_EQ(script.surfaces[0].color, (TVector{1, 0.5, 0.2}));
    // Settings of a surface, each read into its field.
    const TSurface &s = script.surfaces[1];
    // 0.2 has no exact binary form, so equality with 0.2f shows that the field holds the value
    // rounded to float.
    EXPECT_EQ(s.ambient, 0.2f);
    EXPECT_EQ(s.transparence, 0.5f);
    // The script gives 3.9. The exponent is whole, and the fraction is cut off, not rounded.
    EXPECT_EQ(s.p, 3);
    EXPECT_EQ(s.attenuation, 0.25f);
    EXPECT_EQ(s.refraction, 1.5f);
}

TEST(Assembly, PrimitivesTakeTheirCoordinates) {
    TScriptText text = CompleteScript();
    // One surface serves the three objects. The texture table is empty although the rectangle
    // names image 0: its kind foo is unknown, and the build passes without that entry being
    // demanded.
    text.Set("Render", "Resolution = 8, 6\nDistribution = 1\nfilename = f.bmp\nObjects = 3\n"
                       "Lights = 0\nframes = 1\nsurfaces = 1\ntextures = 0\n")
        .Drop("Textures")
        .Set("Object0", "type = plane\nMapped = 0\ncoord = 0, 0, 2, -4\nsurface = 0\n"
                        "Start = 0, 0, 0, 0, 0, 0\nNodes = 0\n")
        .Set("Object1", "type = rectangle\nMapped = 1\nTexture = 0, foo\n"
                        "coord = 1, 2, 3, 1, 0, 0, 0, 1, 0\nsurface = 0\n"
                        "Start = 0, 0, 0, 0, 0, 0\nNodes = 0\n")
        .Set("Object2", "type = sphere\nMapped = 0\ncoord = 1, 2, 3, 0.1\nsurface = 0\n"
                        "Start = 0, 0, 0, 0, 0, 0\nNodes = 0\n");
    TAssembled assembled(text);
    TScript &script = assembled.script;
    const TRecordingSinks &sinks = assembled.sinks;
    // Ages run against the section numbers: the sphere is Object2, the rectangle Object1 and the
    // plane Object0.
    auto *sphere = dynamic_cast<TSphere *>(Newest(script, 0));
    auto *rect = dynamic_cast<TRect *>(Newest(script, 1));
    auto *plane = dynamic_cast<TPlane *>(Newest(script, 2));
    ASSERT_TRUE(sphere && rect && plane);
    EXPECT_EQ(sphere->center, (TVector{1, 2, 3}));
    // Read as 0.1 and kept as a float. Comparing with the double 0.1 would fail.
    EXPECT_EQ(sphere->radius, 0.1f);
    EXPECT_EQ(rect->corner, (TVector{1, 2, 3}));
    // The last three of the nine coord values. The corner takes the first three, and three lie
    // between them.
    EXPECT_EQ(rect->edge2, (TVector{0, 1, 0}));
    // Mapped = 1 asks for a texture, but an unknown kind leaves the rectangle with none.
    EXPECT_EQ(rect->texture, nullptr);
    // The plane z = 4: unit normal, the offset not rescaled.
    EXPECT_EQ(plane->normal, (TVector{0, 0, 1}));
    // coord is 0, 0, 2, -4. Dividing the offset by the normal's length of 2 as well would give -2
    // and move the plane to z = 2.
    EXPECT_EQ(plane->offset, -4.0f);
    // The rectangle's texture complaint stands before its own creation line, so the mapping is
    // handled before the object is reported.
    EXPECT_EQ(sinks.lines,
              (std::vector<std::string>{"Plane object created", "Unknown texture type: foo",
                                        "Rect object created", "Sphere object created"}));
}

TEST(Assembly, MappingsOfBothKinds) {
    TScriptText text = CompleteScript();
    // The last two values of the spheric mapping are 0 and -2, both below the least repeat of 1.
    // On the plane, Mapped = 2 counts as mapped, and the image number 0.9 is cut to 0.
    text.Set("Object0", "type = sphere\nMapped = 1\nTexture = 0, spheric, 1, 2, 3, 0, -2\n"
                        "coord = 0, 0, 0, 1\nsurface = 0\nStart = 0, 0, 0, 0, 0, 0\nNodes = 0\n")
        .Set("Object1", "type = plane\nMapped = 2\nTexture = 0.9, parallel, 10, 0, 0, 0, 10, 0\n"
                        "coord = 0, 1, 0, 2\nsurface = 1\nStart = 0, 0, 0, 0, 0, 0\nNodes = 0\n");
    TAssembled assembled(text);
    TScript &script = assembled.script;
    auto *plane = dynamic_cast<TPlane *>(Newest(script, 0));
    auto *sphere = dynamic_cast<TSphere *>(Newest(script, 1));
    ASSERT_TRUE(plane && sphere);
    // The objects hold their texture by its base type, so the cast checks that the kind word chose
    // the right class; a wrong one gives null and stops the test at the ASSERT.
    auto *spheric = dynamic_cast<const TSphericTexture *>(sphere->texture);
    auto *parallel = dynamic_cast<const TParallelTexture *>(plane->texture);
    ASSERT_TRUE(spheric && parallel);
    EXPECT_EQ(spheric->center, (TVector{1, 2, 3}));
    // Raised from 0 to 1, and the -2 for the other direction likewise.
    EXPECT_EQ(spheric->repeatU, 1);
    EXPECT_EQ(spheric->repeatV, 1);
    // Both point to the same image: the mapping refers to the entry in the script's table and
    // makes no second one.
    EXPECT_EQ(spheric->image, script.textures[0].get());
    // The last three of the values after the kind word; the three before them are the other axis.
    EXPECT_EQ(parallel->axisV, (TVector{0, 10, 0}));
    // The script owns both mappings, in the order made.
    ASSERT_EQ(script.mappings.size(), 2u);
    // The cast brings both sides to the same base type. Object0's mapping comes first because the
    // objects are built in script order.
    EXPECT_EQ(script.mappings[0].get(), static_cast<const Texture *>(spheric));
    EXPECT_EQ(script.mappings[1].get(), static_cast<const Texture *>(parallel));
}

namespace {

// A unit quad of two faces in one smoothing group with one material.
std::vector<uint8_t> QuadMesh() {
    // A square in the plane z = 0, cut along the diagonal from vertex 0 to vertex 2. Its flatness
    // is why the root cell in a later test has depth 0.
    TMeshFixture mesh;
    mesh.AddVertex(0, 0, 0);
    mesh.AddVertex(1, 0, 0);
    mesh.AddVertex(1, 1, 0);
    mesh.AddVertex(0, 1, 0);
    mesh.AddFace(0, 1, 2, {1});
    mesh.AddFace(0, 2, 3, {1});
    mesh.AddMaterial({1, 1, 1});
    return mesh.Bytes();
}

// A script whose one object is given by the test. The surface and texture counts are 0, since a
// mesh object brings its own materials and asks for neither table. The unused sections are dropped
// along with their counts.
TScriptText MeshScript(const std::string &object0) {
    TScriptText text = CompleteScript();
    text.Set("Render", "Resolution = 8, 6\nDistribution = 1\nfilename = f.bmp\nObjects = 1\n"
                       "Lights = 0\nframes = 1\nsurfaces = 0\ntextures = 0\n")
        .Drop("Textures")
        .Drop("Surface0")
        .Drop("Surface1")
        .Drop("Light0")
        .Drop("Object1")
        .Set("Object0", object0);
    return text;
}

} // namespace

TEST(Assembly, MeshObjects) {
    // The track keys are needed only once the mesh has loaded, so the cases that fail earlier
    // leave them out.
    const std::string track = "Start = 0, 0, 0, 0, 0, 0\nNodes = 0\n";
    struct Case {
        const char *name;
        std::string object;
        std::string error;
    };
    // Up to `file`, the cases supply one more key at a time, and the message moves on in the order
    // cache, smoothing, k, file. The first has k but no cache and still names cache. A single k
    // raises before the absent file is noticed, so its second value is read ahead of the lookup of
    // `file`.
    const Case cases[] = {
        {"no cache is named first, even without file", "type = triangulation\nk = 1, 1\n",
         Missing("cache", "Object0")},
        {"then smoothing", "type = triangulation\ncache = q.bsp\n",
         Missing("smoothing", "Object0")},
        {"then k", "type = triangulation\ncache = q.bsp\nsmoothing = 0\n", Missing("k", "Object0")},
        {"k needs two values", "type = triangulation\ncache = q.bsp\nsmoothing = 0\nk = 2.5\n",
         "Wrong parameter index!"},
        {"then file", "type = triangulation\ncache = q.bsp\nsmoothing = 0\nk = 1, 1\n",
         Missing("file", "Object0")},
        {"a mesh file that is not there",
         "type = triangulation\ncache = q.bsp\nsmoothing = 0\nk = 1, 1\nfile = none.zym\n" + track,
         "Mesh file none.zym: cannot open the file"},
        {"a complete mesh",
         "type = triangulation\ncache = q.bsp\nsmoothing = 1.9\nk = 2, 1\nfile = quad.zym\n" +
             track,
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TScratchFolder dir;
        // Write creates an empty file and returns its path, which WriteBytes then fills with the
        // binary mesh.
        WriteBytes(dir.Write("quad.zym", ""), QuadMesh());
        const std::filesystem::path previous = std::filesystem::current_path();
        // Mesh and cache names in a script are taken relative to the working directory, not to the
        // script. Build puts the script in a scratch folder of its own, so without this change
        // quad.zym would not be found.
        std::filesystem::current_path(dir.path);
        const TBuilt built = Build(MeshScript(c.object));
        // Build turns a TError into text, so this line is reached after a failing case too, and
        // the next case starts from the old directory.
        std::filesystem::current_path(previous);
        EXPECT_EQ(built.error, c.error);
    }
}

TEST(Assembly, MeshLogsItsLoadingBeforeItIsCreated) {
    TScratchFolder dir;
    // The mesh lies next to the script here, but it is still found through the working directory
    // set below.
    WriteBytes(dir.Write("quad.zym", ""), QuadMesh());
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path);
    // Declared outside the block that holds the script, so the log can be read after the script is
    // gone.
    TRecordingSinks sinks;
    {
        TScript script(
            dir.Write("scene.scn", MeshScript("type = triangulation\ncache = quad.bsp\n"
                                              "smoothing = 1.9\nk = 2, 2.7\nfile = quad.zym\n"
                                              "Start = 0, 0, 0, 0, 0, 0\nNodes = 0\n")
                                       .Text()));
        auto *object = dynamic_cast<TMeshInstance *>(Newest(script, 0));
        ASSERT_NE(object, nullptr);
        const TTriangulation *mesh = &object->Mesh();
        // 1.9 is cut to 1, not rounded to 2.
        EXPECT_EQ(mesh->smoothing, 1);
        // The second value of k, 2.7, cut to a whole number. The first value is the scale and
        // keeps its fraction.
        EXPECT_EQ(mesh->textureRepeat, 2);
        TFloat3 corner, size;
        mesh->RootCell(corner, size);
        EXPECT_EQ(size, (TFloat3{2, 2, 0})); // the unit quad times k
        // back() on an empty vector is undefined, so this has to stop the test first.
        ASSERT_FALSE(script.tracks.empty());
        // The camera's track is added first and the object's last. It has to move the instance in
        // the scene, not the mesh behind it.
        EXPECT_EQ(dynamic_cast<TObjectAnimation *>(script.tracks.back().get())->object, object);
    }
    std::filesystem::current_path(previous);
    // The creation line comes last, after the mesh has been read, its tree built and the cache
    // written. The lines are compared in full, so the spelling and the indents count.
    EXPECT_EQ(sinks.lines, (std::vector<std::string>{
                               "Loading object from quad.zym:",
                               "    Loading faces...",
                               "    4 vertices, 2 faces loaded",
                               "    Computating smoothing normals...",
                               "    Loading materials...",
                               "    building BSP-tree (DEPTH_MAX=21, TRIANG_MIN=15)...",
                               "    BSP-tree has been written to cache",
                               "Triangulation object created",
                           }));
    // The cache name is relative as well, so the file appears in the folder that was the working
    // directory during the build.
    EXPECT_TRUE(std::filesystem::exists(dir.path / "quad.bsp"));
}

TEST(Assembly, OneImagePerFileForTheTextureTableAndEveryMaterial) {
    // Two meshes of thirty materials each (loaded apart, since one is
    // smoothed) and the script's texture table, all naming one image: it is
    // loaded once and shared, and the log still has the line of every load.
    TScratchFolder dir;
    // Must be written before the script is built. Otherwise the image would fail to load and the
    // count of "Loaded texture" lines below would be 0.
    ASSERT_TRUE(WriteTestBitmap((dir.path / "shared.bmp").string(), 2, 2,
                                {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}));
    TMeshFixture mesh;
    mesh.AddVertex(0, 0, 0);
    mesh.AddVertex(1, 0, 0);
    mesh.AddVertex(0, 1, 0);
    mesh.AddFace(0, 1, 2, {1}, 29);
    constexpr int Materials = 30;
    // Thirty materials naming the same file, so a load for each of them would show in the image
    // pointers.
    for (int i = 0; i < Materials; ++i)
        mesh.AddMaterial({1, 1, 1}, "shared.bmp");
    WriteBytes((dir.path / "mesh.zym").string(), mesh.Bytes());
    // Both objects use this text and differ only in smoothing, which is enough to make two meshes
    // of one file, even with the same cache name.
    const std::string meshSection = "type = triangulation\ncache = mesh.bsp\nsmoothing = 0\n"
                                    "k = 1, 1\nfile = mesh.zym\nStart = 0, 0, 0, 0, 0, 0\n"
                                    "Nodes = 0\n";
    TScriptText text = MeshScript(meshSection);
    // Raises the object count to 2 and brings back the texture table that MeshScript had emptied.
    text.Set("Render", "Resolution = 8, 6\nDistribution = 1\nfilename = f.bmp\nObjects = 2\n"
                       "Lights = 0\nframes = 1\nsurfaces = 0\ntextures = 1\n")
        .Set("Textures", "texture0 = shared.bmp\n")
        .Set("Object1", std::string(meshSection)
                            .replace(meshSection.find("smoothing = 0"), 13, "smoothing = 1"));

    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path);
    TRecordingSinks sinks;
    {
        TScript script(dir.Write("scene.scn", text.Text()));
        ASSERT_EQ(script.textures.size(), 1u);
        const TextureFile *image = script.textures[0].get();
        // Without this, sharing a placeholder for a failed image would pass the pointer checks as
        // well.
        EXPECT_FALSE(image->Failed());
        for (size_t age : {0, 1}) {
            auto *object = dynamic_cast<TMeshInstance *>(Newest(script, age));
            ASSERT_NE(object, nullptr);
            const TTriangulation *loaded = &object->Mesh();
            // Checked first, because the loop below would pass without a single comparison if no
            // materials had been read.
            ASSERT_EQ(loaded->materials.size(), static_cast<size_t>(Materials));
            for (const TMeshMaterial &m : loaded->materials)
                EXPECT_EQ(m.image.get(), image);
        }
    }
    std::filesystem::current_path(previous);
    // The size and depth come from the bitmap written above, 2 by 2 pixels.
    const std::string line = "Loaded texture shared.bmp, 2x2, 24-bit";
    // Lines are counted by exact match, so the indented ones from the meshes are not included.
    // This one belongs to the texture table.
    EXPECT_EQ(std::count(sinks.lines.begin(), sinks.lines.end(), line), 1);
    // The meshes log the same line behind eight spaces. Two meshes of 30 materials make 60,
    // although the image was loaded once.
    EXPECT_EQ(std::count(sinks.lines.begin(), sinks.lines.end(), "        " + line), 2 * Materials);
}

TEST(Assembly, ObjectsOfOneFileKSmoothingAndCacheShareOneMesh) {
    // Object0 has these keys in each case, and the cases vary what Object1 asks for.
    const std::string first = "type = triangulation\ncache = quad.bsp\nsmoothing = 1\n"
                              "k = 2, 1\nfile = quad.zym\n";
    struct Case {
        const char *name;
        std::string second; // Object1's mesh keys
        size_t meshes;      // meshes loaded for the two objects
    };
    // The second case shows that the keys are compared by meaning: ./quad.bsp and sub/../quad.zym
    // reduce to the plain names, 1.5 is cut to 1, and 2.0 equals 2. The others change one key each
    // and get a second mesh. copy.zym has the same bytes as quad.zym but counts as another file,
    // so the content is not compared. The two numbers of k, scale and texture repeat, each matter.
    const Case cases[] = {
        {"the same keys", first, 1},
        {"the same keys in other words",
         "type = triangulation\ncache = ./quad.bsp\nsmoothing = 1.5\nk = 2.0, 1\n"
         "file = sub/../quad.zym\n",
         1},
        {"another file",
         "type = triangulation\ncache = quad.bsp\nsmoothing = 1\nk = 2, 1\n"
         "file = copy.zym\n",
         2},
        {"another scale",
         "type = triangulation\ncache = quad.bsp\nsmoothing = 1\nk = 3, 1\n"
         "file = quad.zym\n",
         2},
        {"another texture repeat",
         "type = triangulation\ncache = quad.bsp\nsmoothing = 1\nk = 2, 4\nfile = quad.zym\n", 2},
        {"another smoothing",
         "type = triangulation\ncache = quad.bsp\nsmoothing = 0\nk = 2, 1\nfile = quad.zym\n", 2},
        {"another cache",
         "type = triangulation\ncache = other.bsp\nsmoothing = 1\nk = 2, 1\nfile = quad.zym\n", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TScratchFolder dir;
        // On systems that look up a path part by part, sub/../quad.zym can be opened only when sub
        // exists.
        std::filesystem::create_directory(dir.path / "sub");
        WriteBytes(dir.Write("quad.zym", ""), QuadMesh());
        WriteBytes(dir.Write("copy.zym", ""), QuadMesh());
        // Object0 stands at x = 0 and Object1 at x = 5, so their transforms can be told apart even
        // when the mesh is the same.
        TScriptText text = MeshScript(first + "Start = 0, 0, 0, 0, 0, 0\nNodes = 0\n");
        text.Set("Render", "Resolution = 8, 6\nDistribution = 1\nfilename = f.bmp\nObjects = 2\n"
                           "Lights = 0\nframes = 1\nsurfaces = 0\ntextures = 0\n")
            .Set("Object1", c.second + "Start = 5, 0, 0, 0, 0, 0\nNodes = 0\n");
        const std::filesystem::path previous = std::filesystem::current_path();
        std::filesystem::current_path(dir.path);
        TRecordingSinks sinks;
        {
            TScript script(dir.Write("scene.scn", text.Text()));
            // The script's table has one entry for each distinct set of keys, so its size is the
            // number of loads.
            EXPECT_EQ(script.meshes.size(), c.meshes);
            const auto *older = dynamic_cast<const TMeshInstance *>(Newest(script, 1));
            const auto *newer = dynamic_cast<const TMeshInstance *>(Newest(script, 0));
            ASSERT_NE(older, nullptr);
            ASSERT_NE(newer, nullptr);
            // Comparing addresses shows real sharing; two equal meshes would not pass for one.
            EXPECT_EQ(&older->Mesh() == &newer->Mesh(), c.meshes == 1);
            // Each object keeps its own track and transform.
            for (const auto &track : script.tracks)
                track->Step();
            // After one step at frame 0 the x translations are 0 and 5. If sharing covered the
            // instance as well as the mesh, both would read 5 or both 0.
            EXPECT_NE(older->Transform().m[0][3], newer->Transform().m[0][3]);
        }
        std::filesystem::current_path(previous);
        // The later object logs its own file name as written, and that it shares.
        const std::string name =
            c.second.find("sub/") == std::string::npos ? "quad.zym" : "sub/../quad.zym";
        // When the mesh is loaded a second time the log ends with loading lines, so this ending is
        // expected just for a shared mesh.
        if (c.meshes == 1) {
            // Object1 is built last, so the last three lines are its own. They replace the faces,
            // materials and tree lines of a full load.
            EXPECT_EQ(std::vector<std::string>(sinks.lines.end() - 3, sinks.lines.end()),
                      (std::vector<std::string>{"Loading object from " + name + ":",
                                                "    Mesh file " + name + " already loaded: shared",
                                                "Triangulation object created"}));
        }
    }
}

TEST(Assembly, TwentyObjectsOverOneMeshLoadItOnce) {
    TScratchFolder dir;
    WriteBytes(dir.Write("quad.zym", ""), QuadMesh());
    constexpr int Objects = 20;
    // The empty Object0 section is a placeholder that the loop below replaces.
    TScriptText text = MeshScript("");
    text.Set("Render", Format("Resolution = 8, 6\nDistribution = 1\nfilename = f.bmp\n"
                              "Objects = %d\nLights = 0\nframes = 1\nsurfaces = 0\n"
                              "textures = 0\n",
                              Objects));
    // The sections differ in their Start alone. The position belongs to the track and not to the
    // mesh, so it must not lead to a second load.
    for (int o = 0; o < Objects; ++o)
        text.Set(Format("Object%d", o),
                 Format("type = triangulation\ncache = quad.bsp\nsmoothing = 1\nk = 1, 1\n"
                        "file = quad.zym\nStart = %d, 0, 0, 0, 0, 0\nNodes = 0\n",
                        o));
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path);
    TRecordingSinks sinks;
    {
        TScript script(dir.Write("scene.scn", text.Text()));
        ASSERT_EQ(script.scene->objects.size(), static_cast<size_t>(Objects));
        // One entry for twenty objects: the later ones find the first one's mesh under the same
        // keys.
        EXPECT_EQ(script.meshes.size(), 1u);
        const TTriangulation *mesh = script.meshes.begin()->second.get();
        // The cast to a reference throws if an object is not a mesh instance, so a wrong type
        // cannot slip past the address check.
        for (const auto &object : script.scene->objects)
            EXPECT_EQ(&dynamic_cast<const TMeshInstance &>(*object).Mesh(), mesh);
    }
    std::filesystem::current_path(previous);
    // Reading the faces is part of a full load and is left out for a shared mesh, so this line
    // counts the loads.
    EXPECT_EQ(std::count(sinks.lines.begin(), sinks.lines.end(), "    Loading faces..."), 1);
    // The first object loads the mesh and the other 19 log that they share it.
    EXPECT_EQ(std::count(sinks.lines.begin(), sinks.lines.end(),
                         "    Mesh file quad.zym already loaded: shared"),
              Objects - 1);
}
