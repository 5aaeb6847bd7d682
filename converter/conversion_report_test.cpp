// What the converter says beside its dialogue: the material count before
// the first question and, after a run that wrote both files, the texture
// warnings, the counts, the size and the advice on k.

#include "converter/conversion_report.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "converter/test_files.h"

namespace {

// An export of one triangle, (0, 0, 0), (size, 0, 0), (0, size / 2, 0),
// whose faces use `materials` in order.
std::string TriangleExport(const std::vector<std::string> &materials, double size = 1.0) {
    // Every face uses the same three vertices, so the mesh has 3 vertices and measures `size` by
    // `size` / 2 by 0 however many materials are given. A `size` of 0 puts all three at one point.
    std::ostringstream text;
    text << "Named object: \"T\"\nTri-mesh, Vertices: 3     Faces: " << materials.size()
         << "\nVertex list:\nVertex 0: X:0 Y:0 Z:0 U:0 V:0\nVertex 1: X:" << size
         << " Y:0 Z:0 U:1 V:0\nVertex 2: X:0 Y:" << size / 2 << " Z:0 U:0 V:1\nFace list:\n";
    for (size_t i = 0; i < materials.size(); ++i)
        text << "Face " << i << ": A:0 B:1 C:2 AB:1 BC:1 CA:1\nMaterial:\"" << materials[i]
             << "\"\nSmoothing: 1\n";
    return text.str();
}

// A library entry called `name` with `texture`.
TMaterialEntry Entry(const std::string &name, const std::string &texture = "") {
    TMaterialEntry entry;
    // strncpy fills the rest of the field with zeros after a short name, and stops one byte before
    // the end for a long one, leaving that last byte as the entry was initialised.
    std::strncpy(entry.name, name.c_str(), sizeof entry.name - 1);
    std::strncpy(entry.texture, texture.c_str(), sizeof entry.texture - 1);
    return entry;
}

// The file name must be the one the expected lines put in place of LIB, since the runs look for
// their library there.
void WriteLibrary(const TScratchFolder &dir, const std::vector<TMaterialEntry> &entries) {
    const std::vector<uint8_t> bytes = EncodeMaterialLibrary(entries);
    WriteText(dir.File("material.lib"), std::string(bytes.begin(), bytes.end()));
}

// `text` with every "LIB" replaced by `library`.
std::string WithLibrary(std::string text, const std::string &library) {
    // The search goes on behind the inserted path. Starting again inside it would never end for a
    // scratch path that itself contains "LIB".
    for (size_t at = text.find("LIB"); at != std::string::npos;
         at = text.find("LIB", at + library.size()))
        text.replace(at, 3, library);
    return text;
}

} // namespace

// Each case runs a whole conversion and compares only the first line of its notes.
TEST(ConversionReport, TheMaterialCountComesBeforeTheFirstQuestion) {
    struct Case {
        const char *name;
        std::vector<std::string> library; // names in material.lib
        std::vector<std::string> faces;   // material of each face
        std::string answers;
        std::string line; // the first line beside the dialogue; LIB is the library
    };
    std::vector<std::string> many;
    // Up to and including 100 makes 101 names, M0 to M100, one more than a mesh holds.
    for (int i = 0; i <= 100; ++i)
        many.push_back("M" + std::to_string(i));
    // The library's offer is made for the name past the table's capacity too.
    std::string yesToAll;
    for (int i = 0; i <= 100; ++i)
        yesToAll += "y\n";
    // In the second case the faces name Red, Blue, Red and Green: three distinct names. Blue has
    // two library entries but counts once, and Grey is used by no face. The answers follow the
    // same order: a full set for Red, "y" to the library's Blue, a full set for Green.
    const Case cases[] = {
        {"one new material", {}, {"Red"}, Answers, "1 material to set: 0 in LIB, 1 new\n"},
        {"a name counts once, however many faces or entries it has",
         {"Blue", "Blue", "Grey"},
         {"Red", "Blue", "Red", "Green"},
         std::string(Answers) + "y\n" + Answers,
         "3 materials to set: 1 in LIB, 2 new\n"},
        {"all in the library",
         {"A", "B"},
         {"A", "B"},
         "y y\n",
         "2 materials to set: 2 in LIB, 0 new\n"},
        {"more names than a mesh holds", many, many, yesToAll,
         "100 materials to set: 100 in LIB, 0 new (the export names 101: the faces of every "
         "name past the first 100 get material 0)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TScratchFolder dir;
        WriteText(dir.File("in.asc"), TriangleExport(c.faces));
        std::vector<TMaterialEntry> library;
        for (const std::string &name : c.library)
            library.push_back(Entry(name));
        // A case without entries writes no file at all, so it also covers a run that starts
        // without a library.
        if (!library.empty())
            WriteLibrary(dir, library);
        const TRun run = Convert(dir, {dir.File("in.asc"), dir.File("out.zym")}, c.answers);
        EXPECT_EQ(run.status, 0) << run.printed;
        // The closing report follows in the same notes, so they are cut after the first line end.
        // If there were none, npos + 1 wraps to 0 and the empty string fails the comparison.
        EXPECT_EQ(run.notes.substr(0, run.notes.find('\n') + 1),
                  WithLibrary(c.line, dir.File("material.lib")));
    }
}

// Checks the order of the two outputs against each other, which tests that capture them separately
// cannot see.
TEST(ConversionReport, TheNewLinesStandBetweenTheUnchangedDialogueLines) {
    // Both on one stream, as on a terminal.
    TScratchFolder dir;
    WriteText(dir.File("in.asc"), TriangleExport({"Red"}));
    std::istringstream in(Answers);
    std::ostringstream printed;
    // `printed` is passed twice, once for the dialogue and once for the notes, so the text
    // interleaves in the order it was written.
    ASSERT_EQ(RunConverter({dir.File("in.asc"), dir.File("out.zym")}, in, printed,
                           dir.File("material.lib"), printed),
              0);
    // Prompts end without a line end and the answers are not echoed, so "Wrote" follows "Texture:"
    // directly. The triangle is 1 unit across, hence k = 10 / 1.
    EXPECT_EQ(printed.str(),
              "Memory allocated\nReading vertex (3)\nReading faces (1)\n"
              "1 material to set: 0 in " +
                  dir.File("material.lib") +
                  ", 1 new\n"
                  "Enter material Red surface parameters...\n"
                  "ambient light:diffuse light:specular light:transperence:reflection:p:"
                  "refraction:attenuation:Color:Texture:"
                  "Wrote " +
                  dir.File("out.zym") +
                  ": 3 vertices, 1 face, 1 material\n"
                  "Size at k = 1: 1 x 0.5 x 0 units (x, y, z)\n"
                  "Small for the BSP tree: it widens every cell by 0.01, so under about 2 units "
                  "across it grows large and slow; k = 10 in the scene makes this mesh about 10 "
                  "units across\n");
}

// Runs triangles of different sizes through the converter to pin down the number format and the
// bounds of the advice.
TEST(ConversionReport, TheClosingReportGivesTheCountsTheSizeAndTheAdviceOnK) {
    const std::string advice =
        "Small for the BSP tree: it widens every cell by 0.01, so under about 2 units across it "
        "grows large and slow; k = ";
    struct Case {
        const char *name;
        double size;       // of the triangle along x
        std::string lines; // after the counts
    };
    // The advised k is 10 over the largest extent, to two digits: 10 / 0.156 is 64.1 and shows as
    // "64", 10 / 1.9 is 5.26 and shows as "5.3". Exactly 2.0 gets no advice because the comparison
    // is strict, and 1500 keeps all its digits although sizes are shown to three.
    const Case cases[] = {
        {"the bunny's size", 0.156,
         "Size at k = 1: 0.156 x 0.078 x 0 units (x, y, z)\n" + advice +
             "64 in the scene makes this mesh about 10 units across\n"},
        {"just under 2 units", 1.9,
         "Size at k = 1: 1.9 x 0.95 x 0 units (x, y, z)\n" + advice +
             "5.3 in the scene makes this mesh about 10 units across\n"},
        {"2 units: large enough", 2.0, "Size at k = 1: 2 x 1 x 0 units (x, y, z)\n"},
        {"31 units", 31.0, "Size at k = 1: 31 x 15.5 x 0 units (x, y, z)\n"},
        {"1500 units", 1500.0, "Size at k = 1: 1500 x 750 x 0 units (x, y, z)\n"},
        {"one point", 0.0,
         "Size at k = 1: 0 x 0 x 0 units (x, y, z)\n"
         "All its vertices are at one point: no k gives this mesh a size\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TScratchFolder dir;
        WriteText(dir.File("in.asc"), TriangleExport({"Red"}, c.size));
        const TRun run = Convert(dir, {dir.File("in.asc"), dir.File("out.zym")}, Answers);
        ASSERT_EQ(run.status, 0) << run.printed;
        // The whole notes are compared, so a stray warning or an advice line where none is due
        // fails the case too.
        EXPECT_EQ(run.notes, "1 material to set: 0 in " + dir.File("material.lib") +
                                 ", 1 new\nWrote " + dir.File("out.zym") +
                                 ": 3 vertices, 1 face, 1 material\n" + c.lines);
    }
}

// Each case stops the run at a different point, and the notes must hold only what was due by then.
TEST(ConversionReport, ARunThatWritesNothingSaysNothingOfWhatItWrote) {
    struct Case {
        const char *name;
        std::string text; // the export
        std::string out;  // the mesh file, in the scratch folder
        std::string answers;
        std::string notes; // LIB is the library
    };
    // The first export gives no vertex count and is refused in parsing; the second names a folder
    // that is never made, so the mesh file is refused. Both happen before the material count is
    // printed. The third runs out of input after two numbers, when the count line is already out,
    // but must not reach the closing report.
    const Case cases[] = {
        {"malformed export", "Named object: \"T\"\nTri-mesh, Faces: 1\n", "out.zym", Answers, ""},
        {"mesh file refused", TriangleExport({"Red"}), "none/out.zym", Answers, ""},
        {"input ended in the dialogue", TriangleExport({"Red"}), "out.zym", "0.1 0.2",
         "1 material to set: 0 in LIB, 1 new\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TScratchFolder dir;
        WriteText(dir.File("in.asc"), c.text);
        const TRun run = Convert(dir, {dir.File("in.asc"), dir.File(c.out)}, c.answers);
        EXPECT_NE(run.status, 0);
        EXPECT_EQ(run.notes, WithLibrary(c.notes, dir.File("material.lib")));
    }
}

// The texture is looked for from the mesh file's folder, not the export's: the cases move the mesh
// file and the texture apart and together again.
TEST(ConversionReport, ATextureNotBesideTheMeshFileIsWarnedOfAndKept) {
    struct Case {
        const char *name;
        std::string texture;            // the answer to "Texture:"
        std::vector<std::string> files; // made in the scratch folder; a trailing / makes a folder
        std::string out;                // the mesh file, in the scratch folder
        bool warned;
    };
    const Case cases[] = {
        {"beside the mesh file", "red.bmp", {"red.bmp"}, "out.zym", false},
        {"missing", "red.bmp", {}, "out.zym", true},
        {"empty answer: no texture", "", {}, "out.zym", false},
        {"in a folder below the mesh file's", "maps/red.bmp", {"maps/red.bmp"}, "out.zym", false},
        {"beside a mesh file in another folder",
         "red.bmp",
         {"meshes/red.bmp"},
         "meshes/out.zym",
         false},
        {"beside the export only", "red.bmp", {"red.bmp"}, "meshes/out.zym", true},
        {"a folder of that name", "red.bmp", {"red.bmp/"}, "out.zym", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TScratchFolder dir;
        WriteText(dir.File("in.asc"), TriangleExport({"Red"}, 2.0));
        // Made for every case, so that a mesh file in "meshes" can be written even when no texture
        // is put there.
        std::filesystem::create_directories(dir.File("meshes"));
        for (const std::string &file : c.files) {
            // For "red.bmp/" the parent path is the name without its slash, so this makes a folder
            // called red.bmp and no file is written below. For a plain name the parent is the
            // scratch folder, which may exist already.
            std::filesystem::create_directories(
                std::filesystem::path(dir.File(file)).parent_path());
            if (file.back() != '/')
                WriteText(dir.File(file), "BM");
        }
        // Eight numbers answer the prompts from ambient light to attenuation, the next three are
        // the colour, and the rest is the texture line, empty for a material without one.
        const TRun run = Convert(dir, {dir.File("in.asc"), dir.File(c.out)},
                                 "0.1 0.7 0.3 0 0 20 1 0 0.9 0.8 0.7\n" + c.texture + "\n");
        ASSERT_EQ(run.status, 0) << run.printed;
        const std::string warning = "Warning: texture \"" + c.texture +
                                    "\" of material \"Red\" is not beside " + dir.File(c.out) +
                                    "; the name is kept\n";
        EXPECT_EQ(run.notes.find(warning) != std::string::npos, c.warned) << run.notes;
        // The first "Warning" must be the expected one, or be absent altogether. This catches a
        // warning in other words, which the check above would miss in the cases that expect none.
        EXPECT_EQ(run.notes.find("Warning"),
                  c.warned ? run.notes.find(warning) : std::string::npos);
        // The answer stands in the mesh file as it was given: the texture
        // field ends the file.
        const std::vector<uint8_t> mesh = ReadBytes(dir.File(c.out));
        // Guards the pointer arithmetic below, which would otherwise start before the data of a
        // file that is too short.
        ASSERT_GE(mesh.size(), MeshTextureNameSize);
        // The string comparison ends at the first zero byte, so the rest of the field is not
        // compared.
        EXPECT_STREQ(
            reinterpret_cast<const char *>(mesh.data() + mesh.size() - MeshTextureNameSize),
            c.texture.c_str());
    }

    // A material taken from the library is checked too.
    TScratchFolder dir;
    WriteText(dir.File("in.asc"), TriangleExport({"Red"}, 2.0));
    // The texture name is in the library entry only and is never typed in this run, so the warning
    // shows that the check covers the materials as finally resolved, not just the answers.
    WriteLibrary(dir, {Entry("Red", "gone.bmp")});
    const TRun run = Convert(dir, {dir.File("in.asc"), dir.File("out.zym")}, "y\n");
    ASSERT_EQ(run.status, 0) << run.printed;
    EXPECT_NE(run.notes.find("Warning: texture \"gone.bmp\" of material \"Red\" is not beside " +
                             dir.File("out.zym") + "; the name is kept\n"),
              std::string::npos)
        << run.notes;
}
