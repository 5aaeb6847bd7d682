/*
 * Drives the converter through its entry function and judges it by exit status, exact dialogue
 * text, notes and the files left on disk. A test makes a scratch folder, copies the box fixture
 * into it or names a large model, runs the import with canned answers, and checks what was printed
 * and written. The material library lives in that same folder, so runs within one test share it
 * while separate tests start without one.
 */
#include "converter/mesh_import.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sstream>

#include "common/mesh_file.h"
#include "common/test_folder.h"
#include "converter/material_library.h"

namespace fs = std::filesystem;

namespace {

struct TImportRun {
    int status;
    std::string printed; // the dialogue
    std::string notes;   // the lines beside it
};

// Runs mesh2zym's core on `args` with `answers`, the library in `dir`.
TImportRun Import(const TScratchFolder &dir, const std::vector<std::string> &args,
                  const std::string &answers = "") {
    // The answers are a stream that ends after the given text, so a question beyond them fails the
    // run instead of waiting for input.
    std::istringstream in(answers);
    std::ostringstream out, notes;
    const int status = RunMeshImport(args, in, out, dir.File("material.lib"), notes);
    return {status, out.str(), notes.str()};
}

// Copies the box fixture (OBJ, its library and texture, PLY, STL) into `dir`.
void CopyBox(const TScratchFolder &dir) {
    // copy_file reports an error by throwing when the target exists, so this is called once per
    // folder.
    for (const char *name : {"box.obj", "box.mtl", "box.ply", "box.stl", "checker.bmp"})
        fs::copy_file(fs::path(TEST_DATA_DIR) / "models" / name, dir.path / name);
}

// The materials of a mesh file.
std::vector<MeshMaterialRecord> Materials(const std::string &path, MeshFileHeader &header) {
    // The materials come after vertices and faces whose lists vary in length, so those are decoded
    // one by one to reach them. The checks are EXPECT because the ASSERT macros need a function
    // that returns void.
    const std::vector<uint8_t> bytes = ReadBytes(path);
    TByteReader in(bytes);
    EXPECT_TRUE(ReadMeshHeader(in, header));
    for (int32_t i = 0; i < header.vertexCount; ++i) {
        MeshVertexRecord v;
        int32_t n;
        // n comes out as the length of the list behind the fixed part. The list has to be read
        // even though it is not used, or the next record would start at the wrong byte.
        ReadMeshVertexFixed(in, v, n);
        ReadInt32List(in, n, v.faces);
    }
    for (int32_t i = 0; i < header.faceCount; ++i) {
        MeshFaceRecord f;
        int32_t n;
        ReadMeshFaceFixed(in, f, n);
        ReadInt32List(in, n, f.groups);
    }
    std::vector<MeshMaterialRecord> materials(static_cast<size_t>(header.materialCount));
    for (MeshMaterialRecord &m : materials)
        EXPECT_TRUE(ReadMeshMaterial(in, m));
    // Bytes left over would mean that the header's counts and the records disagree.
    EXPECT_EQ(in.Remaining(), 0u);
    return materials;
}

} // namespace

TEST(MeshImport, TheDialogueAsksOnlyWhatTheFileDoesNotSay) {
    TScratchFolder dir;
    CopyBox(dir);
    // checker: ambient, diffuse, transperence, reflection, refraction,
    // attenuation; red: ambient, diffuse, reflection, attenuation.
    const TImportRun run = Import(dir, {dir.File("box.obj"), dir.File("box.zym")},
                                  "0.1 0.6 0 0.2 1 0\n0.15 0.8 0.05 0\n");
    ASSERT_EQ(run.status, 0) << run.printed;
    // A prompt ends without a line break, since the user's Enter supplies it on a console; here
    // the next material's text follows straight on.
    EXPECT_EQ(run.printed,
              "Enter material checker surface parameters...\n"
              "From the file: specular light, p, Color and Texture\n"
              "ambient light:diffuse light:transperence:reflection:refraction:attenuation:"
              "Enter material red surface parameters...\n"
              "From the file: specular light, transperence, p, refraction, Color and Texture\n"
              "ambient light:diffuse light:reflection:attenuation:");
    MeshFileHeader header;
    const std::vector<MeshMaterialRecord> materials = Materials(dir.File("box.zym"), header);
    // The 12 faces are six sides of two triangles. There are more vertices than the box's 8
    // corners because a corner is split where its texture coordinate differs.
    EXPECT_EQ(header.vertexCount, 18);
    EXPECT_EQ(header.faceCount, 12);
    ASSERT_EQ(materials.size(), 2u);
    EXPECT_STREQ(materials[0].texture, "checker.bmp");
    EXPECT_EQ(materials[0].surface.diffuse, 0.6f);
    EXPECT_EQ(materials[0].surface.specular, 0.2f);
    EXPECT_EQ(materials[0].surface.p, 30);
    // The colour is a double whose value passed through a float; 0.9 written as a double is a
    // slightly different number and would not compare equal.
    EXPECT_EQ(materials[1].surface.color.x, double{0.9f});
    EXPECT_EQ(materials[1].surface.transparence, 0.25f);
    EXPECT_EQ(materials[1].surface.refraction, 1.5f);
    EXPECT_EQ(materials[1].surface.reflection, 0.05f);
    EXPECT_STREQ(materials[1].texture, "");
    // Both are kept for the next run.
    EXPECT_EQ(DecodeMaterialLibrary(ReadBytes(dir.File("material.lib"))).size(), 2u);
    EXPECT_NE(
        run.notes.find("Wrote " + dir.File("box.zym") + ": 18 vertices, 12 faces, 2 materials\n"),
        std::string::npos)
        << run.notes;
}

// Two runs in one folder: the first stores a material under the stem box, and the second, on
// another file with the same stem, finds it there.
TEST(MeshImport, DefaultsAskNothingAndTakeTheLibrarysEntry) {
    TScratchFolder dir;
    CopyBox(dir);
    const TImportRun first = Import(dir, {"--defaults", dir.File("box.ply"), dir.File("a.zym")});
    ASSERT_EQ(first.status, 0) << first.printed;
    EXPECT_EQ(first.printed, "Material box: defaults for ambient light, diffuse light, specular "
                             "light, transperence, reflection, p, refraction, attenuation and "
                             "Color\n");
    MeshFileHeader header;
    std::vector<MeshMaterialRecord> materials = Materials(dir.File("a.zym"), header);
    ASSERT_EQ(materials.size(), 1u);
    EXPECT_EQ(materials[0].surface.diffuse, 0.7f);
    EXPECT_EQ(materials[0].surface.p, 20);
    EXPECT_STREQ(materials[0].texture, "checker.bmp"); // from the PLY's comment

    // The STL's one material has the same name: the stored entry is taken.
    const TImportRun second = Import(dir, {"--defaults", dir.File("box.stl"), dir.File("b.zym")});
    ASSERT_EQ(second.status, 0) << second.printed;
    EXPECT_EQ(second.printed, "Material box found in library: taken\n");
    materials = Materials(dir.File("b.zym"), header);
    EXPECT_EQ(header.vertexCount, 8); // the STL's corners welded
    // An STL names no texture, so this one can only have come from the stored entry.
    EXPECT_STREQ(materials[0].texture, "checker.bmp");
}

TEST(MeshImport, WrongArgumentsAndBadFilesWriteNothing) {
    TScratchFolder dir;
    CopyBox(dir);
    dir.Write("bad.ply",
              "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nend_header\n1\n2\n");
    // The file exists, so the refusal comes from its name and not from a failed open.
    dir.Write("box.dae", "<COLLADA/>");
    const std::string out = dir.File("out.zym");
    const std::string usage =
        "Usage: mesh2zym [--smooth all|none|DEGREES] [--defaults] infile outfile\n"
        "       mesh2zym [--smooth all|none|DEGREES] [--defaults] [--up y|z] --scene DIR infile\n";
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::string printed;
    };
    const Case cases[] = {
        {"no arguments", {}, "mesh2zym: give infile and outfile\n" + usage},
        {"unknown option",
         {"--fast", dir.File("box.obj"), out},
         "mesh2zym: unknown option --fast\n" + usage},
        {"crease of 0",
         {"--smooth", "0", dir.File("box.obj"), out},
         "mesh2zym: --smooth takes all, none or an angle in degrees above 0 and up to 180, not "
         "0\n" +
             usage},
        {"up without a scene",
         {"--up", "z", dir.File("box.obj"), out},
         "mesh2zym: --up is for --scene\n" + usage},
        {"an outfile with a scene",
         {"--scene", dir.File("s"), dir.File("box.obj"), out},
         "mesh2zym: with --scene, give infile only\n" + usage},
        {"unknown format",
         {dir.File("box.dae"), out},
         dir.File("box.dae") +
             ": unknown format: the name must end in .obj, .ply, .stl, .gltf, .glb or .3ds\n"},
        {"missing input",
         {dir.File("gone.obj"), out},
         "Couldn't open " + dir.File("gone.obj") + "\n"},
        {"malformed input",
         {"--defaults", dir.File("bad.ply"), out},
         dir.File("bad.ply") + ": the vertex element has no x, y and z properties\n"},
    };
    // The cases share one folder, which works because none of them may write: a material.lib left
    // by one would fail the check in the next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TImportRun run = Import(dir, c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.printed, c.printed);
        EXPECT_FALSE(fs::exists(out));
        EXPECT_FALSE(fs::exists(dir.File("s")));
        EXPECT_FALSE(fs::exists(dir.File("material.lib")));
    }
    // An output that names the input is refused before anything is read.
    const TImportRun same = Import(dir, {dir.File("box.ply"), dir.File("box.ply")});
    EXPECT_EQ(same.status, UnwritableOutputStatus);
    EXPECT_EQ(same.printed,
              "Couldn't write " + dir.File("box.ply") + ": it is the file being converted\n");
}

TEST(MeshImport, ASceneFolderHoldsTheMeshItsTexturesAndAScriptThatFramesIt) {
    TScratchFolder dir;
    CopyBox(dir);
    // This folder does not exist yet, so the run has to create it.
    const std::string scene = dir.File("scene");
    const TImportRun run = Import(dir, {"--defaults", "--scene", scene, dir.File("box.obj")});
    ASSERT_EQ(run.status, 0) << run.printed;
    for (const char *name : {"box.zym", "checker.bmp", "scene.scn"})
        EXPECT_TRUE(fs::is_regular_file(fs::path(scene) / name)) << name;
    EXPECT_EQ(ReadBytes(fs::path(scene) / "checker.bmp"), ReadBytes(dir.File("checker.bmp")));
    const std::string script = ReadText(fs::path(scene) / "scene.scn");
    // 2 units across: k 5 makes it 10; it stands on the floor at y = 0.
    EXPECT_NE(script.find("k = 5, 1\n"), std::string::npos) << script;
    EXPECT_NE(script.find("file = \"box.zym\"\n"), std::string::npos) << script;
    // The box's lowest point is at -1; times 5 that is -5, and the lift of 5 brings it to 0.
    EXPECT_NE(script.find("Start = 0, 5, 0, 0, 0, 0\n"), std::string::npos) << script;
    // No texture warning: the copy is beside the mesh.
    EXPECT_EQ(run.notes.find("Warning"), std::string::npos) << run.notes;
}

TEST(MeshImport, RealFilesKeepEveryVertexAndFace) {
    struct Case {
        const char *file;
        const char *counts;
    };
    const Case cases[] = {
        {"stanford-bunny.obj", "35947 vertices, 69451 faces, 1 material"},
        // Triangle strips, unrolled.
        {"igea.ply", "134345 vertices, 268686 faces, 1 material"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        // A new folder for each model keeps the material.lib of one out of the next.
        TScratchFolder dir;
        const std::string out = dir.File("mesh.zym");
        const TImportRun run =
            Import(dir, {"--defaults", (fs::path(DATA_DIR) / "meshes" / c.file).string(), out});
        ASSERT_EQ(run.status, 0) << run.printed;
        EXPECT_NE(run.notes.find("Wrote " + out + ": " + c.counts + "\n"), std::string::npos)
            << run.notes;
    }
}

// The scene folder is the model's own folder, so the texture's source and target are one file. The
// run must recognise that and leave it alone; comparing it with the fixture shows that its bytes
// are unchanged.
TEST(MeshImport, ASceneBesideTheModelKeepsItsTextureWhereItIs) {
    TScratchFolder dir;
    CopyBox(dir);
    const TImportRun run =
        Import(dir, {"--defaults", "--scene", dir.path.string(), dir.File("box.obj")});
    ASSERT_EQ(run.status, 0) << run.printed;
    EXPECT_TRUE(fs::is_regular_file(dir.File("scene.scn")));
    EXPECT_EQ(ReadBytes(dir.File("checker.bmp")),
              ReadBytes(fs::path(TEST_DATA_DIR) / "models" / "checker.bmp"));
    EXPECT_EQ(run.notes.find("Warning"), std::string::npos) << run.notes;
}
