#include "converter/tds_reader.h"

#include <gtest/gtest.h>

#include "common/test_folder.h"
#include "converter/convert_error.h"
#include "converter/test_models.h"

namespace {

// The box as lib3ds writes it.
std::vector<uint8_t> Box() {
    TScratchFolder dir;
    EXPECT_TRUE(Write3dsBox(dir.path.string()));
    return ReadBytes(dir.File("box.3ds"));
}

// Where the first chunk `id` of `bytes` starts (its header found by a scan).
size_t Find(const std::vector<uint8_t> &bytes, uint16_t id) {
    for (size_t i = 0; i + 6 <= bytes.size(); ++i)
        if (GetUInt16(bytes.data() + i) == id && GetInt32(bytes.data() + i + 2) >= 6 &&
            static_cast<size_t>(GetInt32(bytes.data() + i + 2)) <= bytes.size() - i)
            return i;
    ADD_FAILURE() << "no chunk " << id;
    return 0;
}

std::string Error(const std::vector<uint8_t> &bytes) {
    try {
        Read3ds(bytes, "b.3ds", "b");
    } catch (const TConvertError &e) {
        return e.what();
    }
    return "";
}

} // namespace

TEST(TdsReader, TheBoxAsLib3dsWritesIt) {
    TImportedMesh imported = Read3ds(Box(), "box.3ds", "box");
    EXPECT_TRUE(imported.hasGroups);
    ASSERT_EQ(imported.materials, (std::vector<std::string>{"checker", "red"}));
    const TMaterialHint &checker = imported.hints[0], &red = imported.hints[1];
    EXPECT_EQ(checker.texture, "checker.bmp");
    EXPECT_EQ(red.texture, "");
    // Colours go through the file as bytes (COLOR_24): 0.9 comes back as 229 / 255.
    EXPECT_NEAR(red.color->x, 0.9, 0.5 / 255);
    EXPECT_NEAR(*red.transparence, 0.25f, 0.01f);
    EXPECT_EQ(checker.p, 30);
    EXPECT_FALSE(red.ambient || red.diffuse || red.reflection || red.refraction);

    const TConvertedMesh mesh =
        imported.builder.Build(imported.materials, {TSmoothingMode::FromFile});
    EXPECT_EQ(mesh.vertices.size(), 24u);
    ASSERT_EQ(mesh.faces.size(), 12u);
    EXPECT_EQ(mesh.faces[0].material, "checker");
    EXPECT_EQ(mesh.faces[11].material, "red");
    // Side s in smoothing group s + 1 (bit s of the mask).
    EXPECT_EQ(mesh.faces[0].record.groups, (std::vector<int32_t>{1}));
    EXPECT_EQ(mesh.faces[11].record.groups, (std::vector<int32_t>{6}));
    EXPECT_EQ(mesh.vertices[2].u, 1.0f);
    EXPECT_EQ(mesh.vertices[2].v, 1.0f);
}

TEST(TdsReader, BadFilesAreRefusedBeforeLib3dsReadsThem) {
    const std::vector<uint8_t> box = Box();
    std::vector<uint8_t> longChunk = box, manyPoints = box, badFace = box, shortFile = box;
    // The points chunk claims more bytes than the mesh chunk around it holds.
    SetInt32(longChunk.data() + Find(box, 0x4110) + 2, 100000);
    // The point count beyond the chunk's bytes.
    manyPoints[Find(box, 0x4110) + 6] = 0xFF;
    // The first face's first point past the object's 24.
    badFace[Find(box, 0x4120) + 8] = 30;
    shortFile.resize(shortFile.size() / 2);
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        std::string error;
    };
    const Case cases[] = {
        {"not a 3DS file",
         {'s', 'o', 'l', 'i', 'd', ' ', 'x'},
         "b.3ds: not a 3DS file (it does not begin with the main chunk 4D4D)\n"},
        {"cut in half", shortFile,
         "b.3ds: chunk 4D4D at byte 0 is " + std::to_string(box.size()) +
             " bytes long, beyond its parent\n"},
        {"a chunk beyond its parent", longChunk, "beyond its parent\n"},
        {"more points than the chunk holds", manyPoints,
         "b.3ds: a point chunk declares 255 items, more than its 290 bytes hold\n"},
        {"a face's point out of range", badFace,
         "b.3ds: face 0: point 30 is out of range (the mesh has 24 points)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string error = Error(c.bytes);
        ASSERT_GE(error.size(), c.error.size()) << error;
        EXPECT_EQ(error.substr(error.size() - c.error.size()), c.error);
    }
}
