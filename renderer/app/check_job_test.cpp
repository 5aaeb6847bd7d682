// The check of a scene (zym3d --check) through the whole assembly: broken
// and suspicious scripts, each with its findings and exit status spelled out.

#include "renderer/app/check_job.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/test_bmp.h"
#include "renderer/base/recording_sinks.h"
#include "renderer/geometry/mesh_fixtures.h"
#include "renderer/script/job_test_support.h"

namespace {

// A scene that checks clean, section by section: every kind of object, the
// texture table on a sphere and a plane, a textured mesh, tracks with nodes.
TScriptText CleanScript() {
    // The common end of the three objects that do not move. Cases edit this text by its exact
    // spelling, such as "Nodes = 0" in Object3, so a change here has to be carried into their
    // Replace calls.
    const std::string still = "Start = 0, 0, 0, 0, 0, 0\nNodes = 0\n";
    TScriptText text;
    // The counts must agree with the sections below: 4 objects are Object0 to Object3, 2 surfaces
    // are Surface0 and Surface1. 10 frames make 9 the last one, which is why the nodes at frame 9
    // bring no warning here. A count that disagrees would add a finding to nearly every case of
    // the table.
    text.Set("Render", "Resolution = 8, 6\nDistribution = 1\nfilename = f%02d.bmp\nObjects = 4\n"
                       "Lights = 1\nframes = 10\nsurfaces = 2\ntextures = 1\n")
        .Set("Surface0", "ambient = 0.1\ndiffuse = 0.7\nspecular = 0.3\nreflection = 0.2\n"
                         "transparence = 0\ncolor = 1, 0.5, 0.2\np = 20\nattenuation = 0\n"
                         "refraction = 1\n")
        .Set("Surface1", "ambient = 0\ndiffuse = 1\nspecular = 0\nreflection = 0\n"
                         "transparence = 0.5\ncolor = 0, 0, 1\np = 3\nattenuation = 0.25\n"
                         "refraction = 1.5\n")
        .Set("Textures", "texture0 = wood.bmp\n")
        .Set("Camera", "Angle = 0.8, 0.6\nStart = 0, 0, -10, 0, 0, 1, 0, 1, 0\nNodes = 1\n"
                       "node0 = 9, 0, 0, -8, 0, 0, 1, 0, 1, 0\n")
        .Set("Light0", "Start = 5, 5, -5, 1, 1, 1, 10\nNodes = 0\n")
        .Set("Object0", "type = sphere\nMapped = 1\nTexture = 0, spheric, 0, 0, 0, 2, 1\n"
                        "coord = 0, 0, 0, 1.5\nsurface = 0\nStart = 0, 0, 0, 0, 0, 0\n"
                        "Nodes = 1\nnode0 = 9, 0, 0, 0, 0, 90, 0\n")
        .Set("Object1", "type = plane\nMapped = 1\nTexture = 0, parallel, 1, 0, 0, 0, 0, 1\n"
                        "coord = 0, 1, 0, 2\nsurface = 1\n" +
                            still)
        .Set("Object2", "type = rectangle\nMapped = 0\ncoord = -1, -1, 2, 2, 0, 0, 0, 2, 0\n"
                        "surface = 1\n" +
                            still)
        .Set("Object3", "type = triangulation\ncache = quad.bsp\nsmoothing = 1\nk = 2, 1\n"
                        "file = quad.zym\n" +
                            still);
    return text;
}

// One finding expected: its kind, where it stands (the header of `section`
// when `statement` is empty, else the line of `section` that begins with
// `statement`; nowhere when `section` is empty; at `column`, or where
// `value` first stands after the line's '=') and its text.
struct TExpected {
    // "error" or "warning", put into the expected line as it stands.
    const char *kind;
    std::string section, statement;
    std::string text;
    // Findings about a whole key or section stand at column 1. A `value` that is not empty takes
    // precedence over this number.
    int column = 1;
    std::string value = "";
};

// The line of the script `text` where `e` stands, counted here from the
// text itself.
std::string Place(const std::string &text, const TExpected &e) {
    // With no place the caller's pieces join to "scene.scn: error: ...", the form of a finding
    // about the script as a whole.
    if (e.section.empty())
        return "";
    // The brackets and the newline belong to the search, so that only a whole header line matches
    // and not a longer name or a mention in a value.
    size_t at = text.find("[" + e.section + "]\n");
    EXPECT_NE(at, std::string::npos) << e.section;
    if (!e.statement.empty()) {
        // The newline in front ties the match to the start of a line: "p" in Surface1 finds "p =
        // 3" and not the p inside "specular". The statement must really stand in its section,
        // because the search does not stop at the next header.
        at = text.find("\n" + e.statement, at);
        EXPECT_NE(at, std::string::npos) << e.statement;
        // Steps from the newline to the first character of the line. Without it the line number
        // would come out one too small and a column counted from a value one too large.
        ++at;
    }
    const long line = std::count(text.begin(), text.begin() + static_cast<long>(at), '\n') + 1;
    size_t column = static_cast<size_t>(e.column);
    // In "Resolution = 8, 6.5" the value "6.5" begins 16 characters after the R, so its column is
    // 17. The search starts at the '=' to pass over the key, and takes the first match, so the
    // value's text must not occur earlier among the values of its line.
    if (!e.value.empty()) {
        const size_t equals = text.find('=', at);
        const size_t value = text.find(e.value, equals);
        // Catches a value that is found only on a later line, and one not found at all, since npos
        // is larger than any position.
        EXPECT_LT(value, text.find('\n', at)) << e.value;
        column = value - at + 1;
    }
    return std::to_string(line) + ":" + std::to_string(column) + ":";
}

// The files a check finds in its folder; it adds none.
const std::set<std::string> Inputs = {"scene.scn", "wood.bmp", "quad.zym", "quadgone.zym"};

// Takes names only and does not go into subfolders. The set makes the comparison with Inputs
// independent of the order in which the directory is listed, which the standard leaves open.
std::set<std::string> FilesIn(const std::filesystem::path &folder) {
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// A folder with the inputs of the clean scene, the current one while it lives.
class TCheckFolder {
  public:
    // The folder to go back to is read here, before the body changes the current one.
    TCheckFolder() : previous(std::filesystem::current_path()) {
        // The inputs are written by full path, as the current folder is still the old one. Every
        // file made here has to be listed in Inputs, or the comparison after each case fails.
        EXPECT_TRUE(WriteTestBitmap((dir.path / "wood.bmp").string(), 2, 2,
                                    {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}));
        WriteBytes((dir.path / "quad.zym").string(), Quad("wood.bmp"));
        // The same quad, but with a texture that is not in the folder: only the cases that name
        // this mesh meet the missing file.
        WriteBytes((dir.path / "quadgone.zym").string(), Quad("gone.bmp"));
        dir.Write("scene.scn", "");
        // From here on the relative names in the script and in the meshes lead to the files above.
        std::filesystem::current_path(dir.path);
    }
    // The body runs before the members are destroyed, so the process has left the folder by the
    // time `dir` goes.
    ~TCheckFolder() { std::filesystem::current_path(previous); }
    // A copy would go back to the previous folder when it is destroyed, while the first object
    // still counts on being in its own.
    TCheckFolder(const TCheckFolder &) = delete;
    TCheckFolder &operator=(const TCheckFolder &) = delete;

    // Overwrites the script of the check before, so one folder serves many checks. It can be const
    // because it changes files and no member.
    TCheckReport Check(const std::string &script) const {
        dir.Write("scene.scn", script);
        // The default options carry the script name, which the expected lines show to be
        // scene.scn. It is a relative name, so this works only while the folder is the current
        // one.
        return CheckScene(TJobOptions());
    }

    TScratchFolder dir;

  private:
    // A unit quad of two faces whose one material has the texture `image`.
    static std::vector<uint8_t> Quad(const std::string &image) {
        // The two faces, 0-1-2 and 0-2-3, share the diagonal from vertex 0 to vertex 2 and
        // together fill the unit square. The single material is the "material 0" that a finding
        // about a missing texture names.
        TMeshFixture mesh;
        mesh.AddVertex(0, 0, 0);
        mesh.AddVertex(1, 0, 0, 1, 0);
        mesh.AddVertex(1, 1, 0, 1, 1);
        mesh.AddVertex(0, 1, 0, 0, 1);
        mesh.AddFace(0, 1, 2, {1});
        mesh.AddFace(0, 2, 3, {1});
        mesh.AddMaterial({1, 1, 1}, image);
        return mesh.Bytes();
    }

    // The current folder from before the constructor, restored by the destructor.
    std::filesystem::path previous;
};

} // namespace

// Runs a table of edits: each case changes a fresh clean script, and the report must match line
// for line, so a finding too many fails as surely as one too few. To add a case, give the edit,
// the findings with their places, the summary and the status; line numbers are worked out from the
// edited text.
TEST(CheckScene, BrokenAndSuspiciousScripts) {
    using Edit = std::function<void(TScriptText &)>;
    struct Case {
        const char *name;
        Edit edit;
        // CheckScene sorts by line and then by column, so the order here is that of the script and
        // not that in which the build comes upon things.
        std::vector<TExpected> findings; // in the order they stand
        // The last line of the report without its name, including the choice between "1 error" and
        // "2 errors".
        const char *summary;
        // The plain number of the exit status: 1 as soon as there is an error, whatever the
        // warnings, 3 with warnings only, 0 with neither.
        int status;
    };
    const std::string unread = " is not read by any part of the scene";
    const Case cases[] = {
        {"a clean scene", [](TScriptText &) {}, {}, "0 errors, 0 warnings", 0},
        {"a key that nothing reads",
         [](TScriptText &s) { s.Add("Render", "Background = 0, 0, 1"); },
         {{"warning", "Render", "Background", "'Background' in section [Render]" + unread}},
         "0 errors, 1 warning",
         3},
        {"sections past their counts",
         [](TScriptText &s) {
             // Numbering starts at 0, so with surfaces = 2 the first section too many is Surface2.
             // The three counts give three wordings: 2 lists both names, 1 says "only", 4 gives a
             // range. Lamp belongs to no count and gets no explanation. Object4 lacks most keys of
             // an object, yet that is no error, since it is not built.
             s.Set("Surface2", "ambient = 0\n")
                 .Set("Light1", "Start = 0, 0, 0, 1, 1, 1, 1\nNodes = 0\n")
                 .Set("Object4", "type = sphere\n")
                 .Set("Lamp", "x = 1\n");
         },
         {{"warning", "Surface2", "",
           "section [Surface2]" + unread +
               ": 'surfaces' in section [Render] is 2, so Surface0 and Surface1 are read"},
          {"warning", "Light1", "",
           "section [Light1]" + unread +
               ": 'Lights' in section [Render] is 1, so only Light0 "
               "is read"},
          {"warning", "Object4", "",
           "section [Object4]" + unread +
               ": 'Objects' in section [Render] is 4, so Object0 to Object3 are read"},
          {"warning", "Lamp", "", "section [Lamp]" + unread}},
         "0 errors, 4 warnings",
         3},
        {"textures 0 and no mapping leave the texture keys unread",
         [](TScriptText &s) {
             // With textures = 0 the whole section goes unread and gets one finding at its header;
             // neither texture0 nor the added texture1 is reported on its own. Object2 and Object3
             // stay quiet because they have no Texture key.
             s.Replace("Render", "textures = 1", "textures = 0")
                 .Replace("Object0", "Mapped = 1", "Mapped = 0")
                 .Replace("Object1", "Mapped = 1", "Mapped = 0")
                 .Add("Textures", "texture1 = wood.bmp");
         },
         {{"warning", "Textures", "",
           "section [Textures]" + unread + ": 'textures' in section [Render] is 0"},
          {"warning", "Object0", "Texture", "'Texture' in section [Object0]" + unread},
          {"warning", "Object1", "Texture", "'Texture' in section [Object1]" + unread}},
         "0 errors, 3 warnings",
         3},
        {"a texture key past the count",
         [](TScriptText &s) { s.Add("Textures", "texture1 = wood.bmp"); },
         {{"warning", "Textures", "texture1",
           "'texture1' in section [Textures]" + unread +
               ": 'textures' in section [Render] is 1, so only texture0 is read"}},
         "0 errors, 1 warning",
         3},
        {"an unknown object type: the one warning for its section",
         [](TScriptText &s) { s.Replace("Object2", "type = rectangle", "type = Rectangle"); },
         {{"warning", "Object2", "type",
           "'type' in section [Object2] is 'Rectangle', an unknown object type (the types are "
           "sphere, plane, rectangle and triangulation, in lower case): the section is "
           "skipped"}},
         "0 errors, 1 warning",
         3},
        {"an unknown texture type",
         [](TScriptText &s) { s.Replace("Object0", "spheric", "Spheric"); },
         {{"warning", "Object0", "Texture",
           "'Texture' in section [Object0] has 'Spheric', an unknown texture type (the types "
           "are spheric and parallel, in lower case): the object is built without a texture"}},
         "0 errors, 1 warning",
         3},
        {"texture files that cannot be loaded",
         [](TScriptText &s) {
             // One file does not exist and the other exists but is no bitmap, which gives the two
             // reasons in the texts. The script itself serves as the second, so the folder needs
             // no further file. Both objects map texture 0 only, so texture1 is reported although
             // nothing uses it.
             s.Replace("Render", "textures = 1", "textures = 2")
                 .Set("Textures", "texture0 = missing.bmp\ntexture1 = scene.scn\n");
         },
         {{"warning", "Textures", "texture0",
           "'texture0' in section [Textures] names 'missing.bmp', which cannot be loaded (no "
           "such file): what it maps shows black"},
          {"warning", "Textures", "texture1",
           "'texture1' in section [Textures] names 'scene.scn', which cannot be loaded (not an "
           "uncompressed BMP file of 1, 4, 8 or 24 bits per pixel, or unreadable): what it "
           "maps shows black"}},
         "0 errors, 2 warnings",
         3},
        {"a mesh material's texture that cannot be loaded",
         [](TScriptText &s) { s.Replace("Object3", "file = quad.zym", "file = quadgone.zym"); },
         {{"warning", "Object3", "file",
           "'file' in section [Object3] names 'quadgone.zym', whose material 0 has the texture "
           "'gone.bmp', which cannot be loaded (no such file): it shows black"}},
         "0 errors, 1 warning",
         3},
        {"a mesh file that cannot be loaded: an error, and the check goes on",
         [](TScriptText &s) {
             // The node and the unread key stand after the failed mesh file in the same section;
             // their findings show that the rest of Object3 is still looked at. Frame 12 is past
             // the last one, 10 - 1 = 9.
             s.Replace("Object3", "file = quad.zym", "file = none.zym")
                 .Replace("Object3", "Nodes = 0", "Nodes = 1\nnode0 = 12, 0, 0, 0, 0, 0, 0")
                 .Add("Object3", "size = 2");
         },
         {{"error", "Object3", "file", "Mesh file none.zym: cannot open the file"},
          {"warning", "Object3", "node0",
           "'node0' in section [Object3] is at frame 12, past the last frame 9: the animation "
           "ends before it"},
          {"warning", "Object3", "size", "'size' in section [Object3]" + unread}},
         "1 error, 2 warnings",
         1},
        {"colours and coefficients outside 0 to 1",
         [](TScriptText &s) {
             // The values break both ends of the range. In Surface1's colour only green is named:
             // red 0 and blue 1 lie on the bounds and pass. The hint about 255 comes with the
             // large values of Surface0 and not with -0.5.
             s.Replace("Surface0", "color = 1, 0.5, 0.2", "color = 255, 200, 100")
                 .Replace("Surface1", "ambient = 0\n", "ambient = 1.5\n")
                 .Replace("Surface1", "specular = 0\n", "specular = -0.1\n")
                 .Replace("Surface1", "color = 0, 0, 1", "color = 0, -0.5, 1");
         },
         {{"warning", "Surface0", "color",
           "'color' in section [Surface0] has red 255, green 200 and blue 100, outside 0 to 1 "
           "(full is 1, not 255)"},
          {"warning", "Surface1", "ambient",
           "'ambient' in section [Surface1] is 1.5, outside 0 to 1"},
          {"warning", "Surface1", "specular",
           "'specular' in section [Surface1] is -0.1, outside 0 to 1"},
          {"warning", "Surface1", "color",
           "'color' in section [Surface1] has green -0.5, outside 0 to 1"}},
         "0 errors, 4 warnings",
         3},
        {"a pattern without a conversion over several frames",
         [](TScriptText &s) { s.Replace("Render", "f%02d.bmp", "f.bmp"); },
         {{"warning", "Render", "filename",
           "'filename' in section [Render] has no conversion for the frame number (such as "
           "%03d): each of the 10 frames overwrites the file 'f.bmp'"}},
         "0 errors, 1 warning",
         3},
        {"one frame needs no conversion; its nodes at frame 9 are past it",
         [](TScriptText &s) {
             // A single frame has nothing to overwrite, so the fixed name passes: that check asks
             // for more than one frame. The last frame is now 0, which puts both nodes at frame 9
             // past the end.
             s.Replace("Render", "f%02d.bmp", "f.bmp")
                 .Replace("Render", "frames = 10", "frames = 1");
         },
         {{"warning", "Camera", "node0",
           "'node0' in section [Camera] is at frame 9, past the last frame 0: the animation "
           "ends before it"},
          {"warning", "Object0", "node0",
           "'node0' in section [Object0] is at frame 9, past the last frame 0: the animation "
           "ends before it"}},
         "0 errors, 2 warnings",
         3},
        {"a camera that looks along its up vector at a node",
         [](TScriptText &s) {
             // The view direction becomes 0, 2, 0 beside the up vector 0, 1, 0: parallel though
             // not equal. The node is at frame 9, the last one rendered, so a render would get
             // there and stop, which makes it an error.
             s.Replace("Camera", "node0 = 9, 0, 0, -8, 0, 0, 1", "node0 = 9, 0, 0, -8, 0, 2, 0");
         },
         {{"error", "Camera", "node0",
           "'node0' in section [Camera] gives frame 9 a view direction that is zero or parallel "
           "to the up vector: the render stops there"}},
         "1 error, 0 warnings",
         1},
        {"no frames and no samples",
         [](TScriptText &s) {
             // The nodes at frame 9 are not reported as past the end here; the one warning about
             // the frame count stands for them.
             s.Replace("Render", "Distribution = 1", "Distribution = 0")
                 .Replace("Render", "frames = 10", "frames = 0");
         },
         {{"warning", "Render", "Distribution",
           "'Distribution' in section [Render] is 0: a pixel gets no samples, and every frame "
           "is black"},
          {"warning", "Render", "frames",
           "'frames' in section [Render] is 0: the animation has no frame to render"}},
         "0 errors, 2 warnings",
         3},
        {"a syntax error",
         [](TScriptText &s) { s.Replace("Render", "Resolution = 8, 6", "Resolution = 8 6"); },
         {{"error", "Render", "Resolution",
           "expected ',' or the end of the line after the 1st value of 'Resolution', found the "
           "word '6'",
           16}},
         "1 error, 0 warnings",
         1},
        {"missing keys do not end the check: each stands where it was expected",
         [](TScriptText &s) {
             // The texts to remove include their newline, so the whole line goes and no blank one
             // stays. A missing key has no line of its own, hence the empty statements: its error
             // stands at the header of the section. The warnings before and the second error show
             // that the check carries on past the first.
             s.Add("Render", "Background = 0, 0, 1")
                 .Replace("Surface0", "color = 1, 0.5, 0.2", "color = 255, 200, 100")
                 .Replace("Object1", "coord = 0, 1, 0, 2\n", "")
                 .Replace("Object2", "surface = 1\n", "");
         },
         {{"warning", "Render", "Background", "'Background' in section [Render]" + unread},
          {"warning", "Surface0", "color",
           "'color' in section [Surface0] has red 255, green 200 and blue 100, outside 0 to 1 "
           "(full is 1, not 255)"},
          {"error", "Object1", "", "section [Object1] has no variable 'coord'"},
          {"error", "Object2", "", "section [Object2] has no variable 'surface'"}},
         "2 errors, 2 warnings",
         1},
        {"a missing Mapped leaves the texture key unread, and only the error is told",
         [](TScriptText &s) { s.Replace("Object0", "Mapped = 1\n", ""); },
         {{"error", "Object0", "", "section [Object0] has no variable 'Mapped'"}},
         "1 error, 0 warnings",
         1},
        {"an error that ends the build: what was found before it stays",
         [](TScriptText &s) {
             // Surface1's colour has too few values and ends the build there. The objects are not
             // reached, so the 1.5m in Object0 brings nothing, and the unread Background is not
             // reported either. The warning about 6.5 was already in the list when the error was
             // raised, and CheckScene keeps that list.
             s.Add("Render", "Background = 0, 0, 1")
                 .Replace("Render", "Resolution = 8, 6", "Resolution = 8, 6.5")
                 .Replace("Surface1", "color = 0, 0, 1", "color = 0, 0")
                 .Replace("Object0", "coord = 0, 0, 0, 1.5", "coord = 0, 0, 0, 1.5m");
         },
         {{"warning", "Render", "Resolution",
           "'Resolution' in section [Render] has '6.5' as its 2nd value, where a whole number is "
           "read: the render reads 6",
           1, "6.5"},
          {"error", "Surface1", "color",
           "'color' in section [Surface1] has 2 values, but the 3rd is needed"}},
         "1 error, 1 warning",
         1},
        {"misspelt keys, each at its own line and all in one run",
         [](TScriptText &s) {
             // Each slip gives a single error at the misspelt line, in place of one finding for
             // the unread key and another for the missing one. The lower-case mapped must add no
             // finding, as names are matched without regard to letter case.
             s.Replace("Render", "Distribution", "Distrbution")
                 .Replace("Surface0", "diffuse", "difuse")
                 .Replace("Object1", "Mapped", "mapped") // letter case is no slip
                 .Replace("Object3", "smoothing", "smothing");
         },
         {{"error", "Render", "Distrbution",
           "'Distrbution' in section [Render]" + unread +
               ": did you mean 'Distribution'? (section [Render] has no variable "
               "'Distribution')"},
          {"error", "Surface0", "difuse",
           "'difuse' in section [Surface0]" + unread +
               ": did you mean 'diffuse'? (section [Surface0] has no variable 'diffuse')"},
          {"error", "Object3", "smothing",
           "'smothing' in section [Object3]" + unread +
               ": did you mean 'smoothing'? (section [Object3] has no variable 'smoothing')"}},
         "3 errors, 0 warnings",
         1},
        {"a misspelt header, at its line; the next section of its kind is still read",
         [](TScriptText &s) {
             // Objects still asks for four sections, so Object1 is missing, and the error is put
             // at the header that looks like it instead of at the count. The warning about
             // Object2's type proves that the loop goes on past the gap. In "p = twenty" the value
             // begins at column 5.
             s.Rename("Object1", "Objet1")
                 .Replace("Object2", "type = rectangle", "type = Rectangle")
                 .Replace("Surface1", "p = 3", "p = twenty");
         },
         {{"warning", "Surface1", "p",
           "'p' in section [Surface1] is 'twenty', which is not a number: the render reads 0", 1,
           "twenty"},
          {"error", "Objet1", "",
           "section [Objet1]" + unread +
               ": did you mean 'Object1'? ('Objects' in section [Render] asks for section "
               "[Object1], which the script does not have)"},
          {"warning", "Object2", "type",
           "'type' in section [Object2] is 'Rectangle', an unknown object type (the types are "
           "sphere, plane, rectangle and triangulation, in lower case): the section is "
           "skipped"}},
         "1 error, 2 warnings",
         1},
        {"misspelt count and type: the sections and keys there are still read",
         [](TScriptText &s) {
             // Even with the count's key misspelt the object sections are looked at: the findings
             // in Object1 and Object3 depend on it. Likewise a misspelt type does not keep the
             // other keys of Object1 from being taken as read, or each would bring a warning.
             s.Replace("Render", "Objects", "Object")
                 .Replace("Object1", "type = plane", "typ = plane")
                 .Replace("Object3", "file = quad.zym", "file = quadgone.zym");
         },
         {{"error", "Render", "Object",
           "'Object' in section [Render]" + unread +
               ": did you mean 'Objects'? (section [Render] has no variable 'Objects')"},
          {"error", "Object1", "typ",
           "'typ' in section [Object1]" + unread +
               ": did you mean 'type'? (section [Object1] has no variable 'type')"},
          {"warning", "Object3", "file",
           "'file' in section [Object3] names 'quadgone.zym', whose material 0 has the texture "
           "'gone.bmp', which cannot be loaded (no such file): it shows black"}},
         "2 errors, 1 warning",
         1},
        {"a count past the sections there are: one error for the first missing",
         [](TScriptText &s) { s.Replace("Render", "Objects = 4", "Objects = 6"); },
         {{"error", "Render", "Objects",
           "'Objects' in section [Render] asks for section [Object4], which the script does not "
           "have"}},
         "1 error, 0 warnings",
         1},
        {"decimal commas: a value split in two",
         [](TScriptText &s) {
             // A comma always separates values outside quotes: "0,1" is 0 and 1, of which the
             // first is read, and "1,0, 0,5, 0,2" is the six values 1, 0, 0, 5, 0 and 2, of which
             // the first three are read. These lie within 0 to 1, so no range warning is added.
             s.Replace("Surface0", "ambient = 0.1", "ambient = 0,1")
                 .Replace("Surface0", "color = 1, 0.5, 0.2", "color = 1,0, 0,5, 0,2");
         },
         {{"warning", "Surface0", "ambient",
           "'ambient' in section [Surface0] has 2 values where 1 is read: the render reads 0 and "
           "passes over the rest ('0,1' is two values: the decimal point is '.')",
           1, "0,1"},
          {"warning", "Surface0", "color",
           "'color' in section [Surface0] has 6 values where 3 are read: the render reads 1, 0 "
           "and 0 and passes over the rest ('1,0' is two values: the decimal point is '.')",
           1, "1,0"}},
         "0 errors, 2 warnings",
         3},
        {"values past those read, numbers and words",
         [](TScriptText &s) {
             // Two findings share the filename line. The one about overwriting comes from
             // CheckFrameNames, which runs after the build, yet it is expected first: it stands at
             // column 1, and the surplus value at column 15. The pattern is only 'f' here, so it
             // has no conversion.
             s.Replace("Light0", "Start = 5, 5, -5, 1, 1, 1, 10",
                       "Start = 5, 5, -5, 1, 1, 1, 10, 3")
                 .Replace("Render", "filename = f%02d.bmp", "filename = f, %02d.bmp");
         },
         {{"warning", "Render", "filename",
           "'filename' in section [Render] has no conversion for the frame number (such as "
           "%03d): each of the 10 frames overwrites the file 'f'"},
          {"warning", "Render", "filename",
           "'filename' in section [Render] has 2 values where 1 is read: the render reads 'f' "
           "and passes over the rest",
           1, "%02d"},
          {"warning", "Light0", "Start",
           "'Start' in section [Light0] has 8 values where 7 are read: the render reads 5, 5, "
           "-5, 1, 1, 1 and 10 and passes over the rest",
           1, "3"}},
         "0 errors, 3 warnings",
         3},
        {"numbers with a unit, in words, in quotes, with a fraction for a whole number",
         [](TScriptText &s) {
             // The quotes keep "0,8" one value, unlike the bare commas of the case above; its
             // column is that of the opening quote. A number is read as far as it goes, so 1.5m
             // gives 1.5, and nine gives 0. That puts the camera's node at frame 0, within the
             // animation, so nothing more is reported for it.
             s.Replace("Object0", "coord = 0, 0, 0, 1.5", "coord = 0, 0, 0, 1.5m")
                 .Replace("Object0", "2, 1\n", "2.5, 1\n")
                 .Replace("Camera", "Angle = 0.8, 0.6", "Angle = \"0,8\", 0.6")
                 .Replace("Camera", "node0 = 9,", "node0 = nine,");
         },
         {{"warning", "Camera", "Angle",
           "'Angle' in section [Camera] has '0,8' as its 1st value, which is not wholly a "
           "number: the render reads 0",
           1, "\"0,8\""},
          {"warning", "Camera", "node0",
           "'node0' in section [Camera] has 'nine' as its 1st value, which is not a number: "
           "the render reads 0",
           1, "nine"},
          {"warning", "Object0", "Texture",
           "'Texture' in section [Object0] has '2.5' as its 6th value, where a whole number is "
           "read: the render reads 2",
           1, "2.5"},
          {"warning", "Object0", "coord",
           "'coord' in section [Object0] has '1.5m' as its 4th value, which is not wholly a "
           "number: the render reads 1.5",
           1, "1.5m"}},
         "0 errors, 4 warnings",
         3},
        {"a pattern the job refuses",
         [](TScriptText &s) { s.Replace("Render", "f%02d.bmp", "f%s.bmp"); },
         {{"error", "Render", "filename",
           "Wrong filename pattern: f%s.bmp (allowed: one integer conversion such as %03d, and "
           "%% for a percent sign)"}},
         "1 error, 0 warnings",
         1},
    };
    // One folder serves all cases, so a file left behind by one check would also show up in the
    // file comparison of the cases after it.
    TCheckFolder folder;
    TRecordingSinks sinks;
    for (const Case &c : cases) {
        // Adds the case's name to the failures reported in this turn of the loop.
        SCOPED_TRACE(c.name);
        // Built anew for each case, so that no edit carries over into the next.
        TScriptText script = CleanScript();
        c.edit(script);
        const std::string text = script.Text();
        std::vector<std::string> expected;
        // The place is looked up in the edited text, so lines that an edit adds or removes are
        // already counted.
        for (const TExpected &e : c.findings)
            expected.push_back("scene.scn:" + Place(text, e) + " " + e.kind + ": " + e.text);
        // The summary is always the last line and has no place, only the script's name.
        expected.push_back(std::string("scene.scn: ") + c.summary);

        const TCheckReport report = folder.Check(text);
        EXPECT_EQ(report.lines, expected);
        EXPECT_EQ(report.ExitStatus(), c.status);
        // No tree, no cache, no frame.
        EXPECT_EQ(FilesIn(folder.dir.path), Inputs);
    }
}

// Tries the extension rule through the whole check: letter case does not matter, a name without a
// dot passes, and what follows the last dot is no extension if it holds a '%'. Only the report's
// lines are compared here, not the exit status.
TEST(CheckScene, FramePatternsTheWriterDoesNotKnow) {
    // The writer makes PNG of a .png name, OpenEXR of a .exr name and BMP
    // of every other name.
    struct Case {
        // Goes into the script as the value of filename. The pattern with a space is given in
        // quotes, and the finding then stands at the opening quote.
        const char *pattern;
        const char *warning; // "" when the pattern checks clean
    };
    const Case cases[] = {
        {"frame%03d.jpg", "names the frames 'frame000.jpg' and so on, but the writer knows only "
                          ".bmp, .png and .exr: every frame is a BMP file under a .jpg name"},
        {"\"shot %d.TIFF\"", "names the frames 'shot 0.TIFF' and so on, but the writer knows "
                             "only .bmp, .png and .exr: every frame is a BMP file under a .TIFF "
                             "name"},
        {"f%02d.PNG", ""},
        {"f%02d.exr", ""},
        {"f%02d.eXR", ""},
        {"f%02d.Bmp", ""},
        {"f%02d", ""},
        {"frame.%03d", ""}, // the number is no extension
    };
    TCheckFolder folder;
    TRecordingSinks sinks;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern);
        // Takes the place of the pattern in the clean script, whose 10 frames make frame 0 the
        // example in the warning: "shot %d.TIFF" becomes 'shot 0.TIFF'.
        const std::string text = CleanScript().Replace("Render", "f%02d.bmp", c.pattern).Text();
        std::vector<std::string> expected;
        // Looks at the first character, which is the terminating zero for "", so a clean pattern
        // expects the summary alone.
        if (*c.warning)
            expected.push_back(
                "scene.scn:" + Place(text, {"warning", "Render", "filename", "", 1, c.pattern}) +
                " warning: 'filename' in section [Render] " + c.warning);
        expected.push_back(std::string("scene.scn: 0 errors, ") +
                           (*c.warning ? "1 warning" : "0 warnings"));
        EXPECT_EQ(folder.Check(text).lines, expected);
    }
}

// The places are written out as numbers, matching the counts beside the script's lines, so a line
// added to the script moves them. The later FRAMES = 2 is the count in force; the conversion in
// f%d.bmp keeps its two frames from bringing an overwrite warning.
TEST(CheckScene, HiddenSectionsAndKeys) {
    // A later section or key of the same name (letter case aside) hides the
    // earlier one, which nothing reads.
    const std::string script = "[Render]\n"           // 1
                               "Resolution = 4, 3\n"  // 2
                               "Distribution = 1\n"   // 3
                               "filename = f%d.bmp\n" // 4
                               "Objects = 0\n"        // 5
                               "Lights = 0\n"         // 6
                               "frames = 1\n"         // 7
                               "surfaces = 0\n"       // 8
                               "textures = 0\n"       // 9
                               "FRAMES = 2\n"         // 10
                               "[Camera]\n"           // 11
                               "Angle = 1, 1\n"       // 12
                               "[camera]\n"           // 13
                               "Angle = 1, 1\n"       // 14
                               "Start = 0, 0, 0, 0, 0, 1, 0, 1, 0\n"
                               "Nodes = 0\n";
    TCheckFolder folder;
    const TCheckReport report = folder.Check(script);
    // The hidden [Camera] gets one finding at its header and none for the Angle key inside it. Nor
    // is it an error that this section lacks Start and Nodes, since the later one is read in its
    // place.
    EXPECT_EQ(report.lines,
              (std::vector<std::string>{
                  "scene.scn:7:1: warning: 'frames' in section [Render] is hidden by the "
                  "variable of the same name on line 10",
                  "scene.scn:11:1: warning: section [Camera] is hidden by the section of the "
                  "same name on line 13",
                  "scene.scn: 0 errors, 2 warnings",
              }));
    EXPECT_EQ(report.ExitStatus(), ExitCheckWarnings);
}

// The folder is left empty, so opening the script fails before anything can be found in it.
// CheckScene must turn that error into a report rather than let it out, and the finding has no
// line or column, as there is no text to point into.
TEST(CheckScene, ScriptThatCannotBeOpened) {
    TScratchFolder dir;
    TJobOptions options;
    // A full path, because this test does not change the current folder. The report repeats the
    // name as it was given, so the expected lines begin with the path and not with scene.scn.
    options.script = (dir.path / "scene.scn").string();
    const TCheckReport report = CheckScene(options);
    EXPECT_EQ(report.lines,
              (std::vector<std::string>{options.script + ": error: Cannot open configuration file!",
                                        options.script + ": 1 error, 0 warnings"}));
    EXPECT_EQ(report.ExitStatus(), ExitCheckErrors);
}
