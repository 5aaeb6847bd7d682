/*
 * Runs ReadGltf on files in a scratch folder and on small glTF texts built in memory, and compares
 * materials, welded geometry, embedded images and error messages with exact expectations. The box
 * test goes through real files and a file source; the others start from the text of a single
 * triangle and splice JSON into it, so each changes one thing about a file that is otherwise
 * accepted. Those texts have no scene, so their mesh is read without a node transform.
 */
#include "converter/gltf_reader.h"

#include <gtest/gtest.h>

#include <sstream>

#include "common/test_folder.h"
#include "converter/convert_error.h"
#include "converter/test_models.h"

namespace {

// Files of `dir`, by name.
TFileSource FilesOf(const TScratchFolder &dir) {
    // The folder is captured by reference and must outlive the returned source. A missing file
    // gives false, the answer that ReadWholeFile turns into an error.
    return [&dir](const std::string &name, std::vector<uint8_t> &bytes) {
        if (!std::filesystem::is_regular_file(dir.File(name)))
            return false;
        bytes = ReadBytes(dir.File(name));
        return true;
    };
}

TImportedMesh Read(const TScratchFolder &dir, const std::string &file,
                   std::vector<TEmbeddedImage> &images, std::string &warnings) {
    std::ostringstream out;
    // The ending decides between the two formats; the length test comes first because size() - 4
    // would wrap for a shorter name. The stem is always "box", which therefore names the last
    // material slot.
    TImportedMesh imported = ReadGltf(ReadBytes(dir.File(file)),
                                      file.size() > 4 && file.substr(file.size() - 4) == ".glb",
                                      file, FilesOf(dir), "box", images, out);
    warnings = out.str();
    return imported;
}

// A .gltf of one triangle whose buffer (a data URI of `bytes`) holds three
// positions, with `extra` added to the primitive.
std::string Triangle(const std::string &indices, size_t count = 3) {
    // `indices` is the JSON of a second accessor with its leading comma, or empty for a primitive
    // without indices; when given, the primitive also refers to it as accessor 1. `count` changes
    // what the position accessor claims while the buffer keeps its 36 bytes, so 4 asks for 48
    // bytes and must fail.
    return std::string(R"({"asset":{"version":"2.0"},
 "buffers":[{"byteLength":36,"uri":"data:application/octet-stream;base64,)") +
           "AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAA" + R"("}],
 "bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":36}],
 "accessors":[{"bufferView":0,"componentType":5126,"count":)" +
           std::to_string(count) + R"(,"type":"VEC3"})" + indices + R"(],
 "meshes":[{"primitives":[{"attributes":{"POSITION":0})" +
           (indices.empty() ? "" : R"(,"indices":1)") + R"(}]}]})";
}

// Gives the message of the exception, or an empty string when the text is accepted, so a case that
// wrongly passes shows up as a mismatch. The file source refuses every name: the text must carry
// its own data.
std::string Error(const std::string &text) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    std::vector<TEmbeddedImage> images;
    std::ostringstream warnings;
    try {
        ReadGltf(
            bytes, false, "t.gltf",
            [](const std::string &, std::vector<uint8_t> &) { return false; }, "t", images,
            warnings);
    } catch (const TConvertError &e) {
        return e.what();
    }
    return "";
}

} // namespace

TEST(GltfReader, TheBoxAsTinygltfWritesItBothWays) {
    TScratchFolder dir;
    ASSERT_TRUE(WriteGltfBox(dir.path.string()));
    std::vector<TConvertedMesh> meshes;
    for (const char *file : {"box.gltf", "box.glb"}) {
        SCOPED_TRACE(file);
        std::vector<TEmbeddedImage> images;
        std::string warnings;
        TImportedMesh imported = Read(dir, file, images, warnings);
        EXPECT_TRUE(images.empty());
        // The file's two materials keep their order, and the slot for primitives without one
        // follows under the stem's name.
        ASSERT_EQ(imported.materials, (std::vector<std::string>{"checker", "red", "box"}));
        const TMaterialHint &checker = imported.hints[0], &red = imported.hints[1];
        EXPECT_EQ(checker.texture, "checker.bmp");
        EXPECT_EQ(checker.color->x, 1.0);
        EXPECT_EQ(checker.transparence, 0.0f);
        EXPECT_EQ(checker.specular, 0.5f);
        EXPECT_EQ(checker.p, 30); // 2 / 0.5^4 - 2
        EXPECT_EQ(red.transparence, 0.25f);
        // 510 is what a roughness of 0.25 gives: 2 / 0.00390625 - 2. The reflection of 0.375 below
        // is then a metallic of 0.5 times 0.75. Such fractions are exact in binary, so comparing
        // with EXPECT_EQ works.
        EXPECT_EQ(red.p, 510);
        EXPECT_EQ(red.reflection, 0.375f);
        EXPECT_EQ(red.texture, "");
        EXPECT_FALSE(red.ambient || red.diffuse || red.refraction || red.attenuation);
        meshes.push_back(imported.builder.Build(imported.materials, {}));
        const TConvertedMesh &mesh = meshes.back();
        // Two triangles for each of the six sides.
        ASSERT_EQ(mesh.faces.size(), 12u);
        EXPECT_EQ(mesh.faces[0].material, "checker");
        EXPECT_EQ(mesh.faces[8].material, "red");
        // The 24 corners welded to the 8 positions, split again where a
        // position has other texture coordinates on another side.
        EXPECT_EQ(imported.builder.PositionCount(), 8u);
    }
    ASSERT_EQ(meshes.size(), 2u);
    // Both formats must lead to the same encoded mesh, byte for byte.
    EXPECT_EQ(EncodeMeshFile(meshes[0], {}), EncodeMeshFile(meshes[1], {}));
}

TEST(GltfReader, AnImageInsideTheFileIsHandedBack) {
    // A 1 x 1 PNG's first bytes stand for the image: it is never decoded.
    const std::string text =
        std::string(Triangle(""))
            .insert(
                1, R"("images":[{"uri":"data:image/png;base64,iVBORw0K"}],"textures":[{"source":0}],
 "materials":[{"pbrMetallicRoughness":{"baseColorTexture":{"index":0}}}],)");
    std::string withMaterial = text;
    // 13 is the length of the text searched for. Its closing brace ends the attributes, so the
    // material lands in the primitive beside them.
    withMaterial.replace(withMaterial.find(R"("POSITION":0})"), 13,
                         R"("POSITION":0},"material":0)");
    std::vector<uint8_t> bytes(withMaterial.begin(), withMaterial.end());
    std::vector<TEmbeddedImage> images;
    std::ostringstream warnings;
    TImportedMesh imported = ReadGltf(
        bytes, false, "t.gltf", [](const std::string &, std::vector<uint8_t> &) { return false; },
        "t", images, warnings);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].name, "t-image0.png");
    // The bytes come back as the data URI held them, with no decoding in between.
    EXPECT_EQ(images[0].bytes, (std::vector<uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n'}));
    EXPECT_EQ(imported.materials[0], "t-material0");
    EXPECT_EQ(imported.hints[0].texture, "t-image0.png");
    EXPECT_EQ(imported.builder.TriangleCount(), 1u);
}

TEST(GltfReader, AnImageWhoseBufferViewLiesBeyondItsBufferIsRefused) {
    // The view of the image claims 4000 bytes of the 36-byte buffer.
    std::string text = Triangle("");
    // The search text ends in a bracket, so it matches the view and not the buffer, whose
    // byteLength is followed by a comma. It is 17 characters long. From offset 8 the buffer has 28
    // bytes left, far fewer than the new view claims.
    text.replace(text.find(R"("byteLength":36}])"), 17,
                 R"("byteLength":36},{"buffer":0,"byteOffset":8,"byteLength":4000}])");
    text.insert(1, R"("images":[{"bufferView":1,"mimeType":"image/png"}],)");
    EXPECT_EQ(Error(text), "t.gltf: image 0: its buffer view lies beyond its buffer\n");
}

TEST(GltfReader, BadFilesAreRefusedWithWhatIsWrong) {
    struct Case {
        const char *name;
        std::string text, error;
    };
    // Each case stops at a different stage: the JSON parser, the accessor's bounds check and the
    // check of each index. The index accessor itself fits, as 3 indices of 4 bytes need 12 of the
    // 24 bytes after its offset, so the failure comes from the first value it holds.
    const Case cases[] = {
        {"not JSON", "solid x",
         "t.gltf: [json.exception.parse_error.101] parse error at line 1, column 1: syntax error "
         "while parsing value - invalid literal; last read: 's'\n"},
        {"the accessor beyond its view", Triangle("", 4),
         "t.gltf: mesh 0, primitive 0, POSITION: an accessor of 4 elements beyond its buffer "
         "view\n"},
        {"an index out of range",
         // The second position's 1.0f read as an unsigned integer.
         Triangle(
             R"(,{"bufferView":0,"byteOffset":12,"componentType":5125,"count":3,"type":"SCALAR"})"),
         "t.gltf: mesh 0, primitive 0: index 1065353216 is out of range (the primitive has 3 "
         "vertices)\n"},
    };
    for (const Case &c : cases) {
        // Puts the case's name into the report of a failed comparison.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Error(c.text), c.error);
    }
}
