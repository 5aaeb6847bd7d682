/*
 * Runs ReadObj on small OBJ texts held in strings, with a map standing in for the files beside
 * them. The first test takes one model through to the built mesh and checks faces, vertices,
 * groups and hints; the second checks what only causes a warning, the third what ends in a
 * TConvertError.
 */
#include "converter/obj_reader.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "converter/convert_error.h"

namespace {

// Files beside the OBJ file, by name.
TFileSource Files(const std::map<std::string, std::string> &files) {
    // The map is captured by copy, so the source stays usable after the argument is gone.
    return [files](const std::string &name, std::vector<uint8_t> &bytes) {
        const auto found = files.find(name);
        if (found == files.end())
            return false;
        bytes.assign(found->second.begin(), found->second.end());
        return true;
    };
}

// The first material sets all the hints the reader fills in, the second only a transparence.
const char *const Library = "newmtl shiny\n"
                            "Ka 1 1 1\n"
                            "Kd 0.5 0.25 1\n"
                            "Ks 0.3 0.6 0.9\n"
                            "Ns 40.7\n"
                            "d 0.25\n"
                            "Ni 1.5\n"
                            "map_Kd wood.bmp\n"
                            "newmtl plain\n"
                            "Tr 0.5\n";

// Corners 2 and 3 are shared by both quads with different texture coordinates, and the triangle
// uses them with none; "nowhere" is in no library.
const char *const Quads = "mtllib two.mtl\n"
                          "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 0 0\nv 2 1 0\n"
                          "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
                          "usemtl shiny\ns 1\nf 1/1 2/2 3/3 4/4\n"
                          "usemtl plain\ns off\nf 2/1 5/2 6/3 3/4\n"
                          "usemtl nowhere\ns 2\nf 1 2 3\n";

} // namespace

TEST(ObjReader, FacesMaterialsTextureCoordinatesAndGroups) {
    std::ostringstream warnings;
    TImportedMesh imported =
        ReadObj(Quads, "two.obj", Files({{"two.mtl", Library}}), "two", warnings);
    EXPECT_TRUE(imported.hasGroups);
    const TConvertedMesh mesh =
        imported.builder.Build(imported.materials, {TSmoothingMode::FromFile});
    ASSERT_EQ(mesh.faces.size(), 5u); // two quads and a triangle
    // Six positions; position 1 is used with coordinates 1 0 and 0 0 (and
    // none, which is 0 0), position 2 with 1 1, 0 1 and none: three splits.
    EXPECT_EQ(mesh.vertices.size(), 9u);
    // Each quad is cut in two, so faces 0 and 1 are the first quad, 2 and 3 the second and 4 the
    // triangle.
    EXPECT_EQ(mesh.faces[0].material, "shiny");
    EXPECT_EQ(mesh.faces[2].material, "plain");
    // A material no library defines is the file's own.
    EXPECT_EQ(mesh.faces[4].material, "two");
    EXPECT_EQ(mesh.faces[0].record.groups, (std::vector<int32_t>{1}));
    EXPECT_EQ(mesh.faces[2].record.groups, (std::vector<int32_t>{}));
    EXPECT_EQ(mesh.faces[4].record.groups, (std::vector<int32_t>{2}));
    EXPECT_EQ(mesh.vertices[2].u, 1.0f);
    EXPECT_EQ(mesh.vertices[2].v, 1.0f);

    // Two library materials and the fallback one.
    ASSERT_EQ(imported.hints.size(), 3u);
    const TMaterialHint &shiny = imported.hints[0];
    ASSERT_TRUE(shiny.color && shiny.specular && shiny.p && shiny.transparence && shiny.refraction);
    EXPECT_EQ(shiny.color->y, 0.25);
    // Summed in double from float values, as the reader does, so that the results agree to the
    // bit.
    EXPECT_EQ(*shiny.specular, static_cast<float>((double{0.3f} + 0.6f + 0.9f) / 3.0));
    EXPECT_EQ(*shiny.p, 40);
    EXPECT_EQ(*shiny.transparence, 0.75f);
    EXPECT_EQ(*shiny.refraction, 1.5f);
    EXPECT_EQ(shiny.texture, "wood.bmp");
    EXPECT_FALSE(shiny.ambient || shiny.diffuse || shiny.reflection || shiny.attenuation);
    // Only what the library sets: Tr 0.5 is a transparence of 0.5, and a
    // material of the library has no texture unless it names one.
    const TMaterialHint &plain = imported.hints[1];
    EXPECT_FALSE(plain.color || plain.specular || plain.p || plain.refraction);
    EXPECT_EQ(plain.transparence, 0.5f);
    EXPECT_EQ(plain.texture, "");
    EXPECT_TRUE(imported.hints[2].Empty());
}

TEST(ObjReader, AFileWithoutGroupsAndAMissingLibraryWarns) {
    std::ostringstream warnings;
    TImportedMesh imported = ReadObj("mtllib gone.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nl 1 2\n",
                                     "t.obj", Files({}), "t", warnings);
    // The text has no s line at all; an "s off" would already set the flag.
    EXPECT_FALSE(imported.hasGroups);
    EXPECT_EQ(imported.builder.TriangleCount(), 1u);
    // The stream can hold other warnings too, so each line is searched for rather than compared as
    // a whole.
    EXPECT_NE(warnings.str().find("Warning: t.obj: the material library gone.mtl cannot be read\n"),
              std::string::npos)
        << warnings.str();
    EXPECT_NE(
        warnings.str().find("Warning: t.obj: 1 lines and points are not faces and are left out\n"),
        std::string::npos)
        << warnings.str();
}

TEST(ObjReader, IndicesOutOfRangeAreRefused) {
    struct Case {
        const char *name, *text, *error;
    };
    // Indices in the text count from 1: 4 is one past three vertices, -4 one before the first, and
    // 2/2 asks for a second texture coordinate where there is one.
    const Case cases[] = {
        {"vertex past the end", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n",
         "t.obj: face 0: vertex index out of range (the file has 3 vertices)\n"},
        {"relative vertex before the start", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 -4\n",
         "t.obj: face 0: vertex index out of range (the file has 3 vertices)\n"},
        {"texture coordinate past the end", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/1 2/2 3/1\n",
         "t.obj: face 0: texture coordinate index out of range (the file has 1)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream warnings;
        std::string error;
        try {
            ReadObj(c.text, "t.obj", Files({}), "t", warnings);
        } catch (const TConvertError &e) {
            error = e.what();
        }
        // Without an exception `error` stays empty and the comparison fails, so a case that is
        // wrongly accepted shows up here.
        EXPECT_EQ(error, c.error);
    }
}
