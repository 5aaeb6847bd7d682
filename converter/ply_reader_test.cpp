/*
 * Checks ReadPly on PLY files built in memory. Header and Put assemble the text and binary parts,
 * and Square uses them to write one mesh in three formats that must read alike. The reading tests
 * pass the imported materials to the builder's Build and look at the mesh that comes out. The
 * refusal test goes through Error, which turns a thrown TConvertError into its message for an
 * exact comparison.
 */
#include "converter/ply_reader.h"

#include <gtest/gtest.h>

#include <cstring>

#include "converter/convert_error.h"

namespace {

std::vector<uint8_t> Bytes(const std::string &text) {
    return {text.begin(), text.end()};
}

// The header of a PLY file with `vertices` vertices of x, y, z and `faces`
// faces of an index list, in `format`.
std::string Header(const char *format, int vertices, const char *faceElement, int faces,
                   const char *listTypes = "uchar int") {
    // `listTypes` gives the count's type and then the index type. The text ends with the newline
    // after end_header, so a caller appends the records straight after it.
    return std::string("ply\nformat ") + format + " 1.0\nelement vertex " +
           std::to_string(vertices) +
           "\nproperty float x\nproperty float y\nproperty float z\nelement " + faceElement + " " +
           std::to_string(faces) + "\nproperty list " + listTypes + " vertex_indices\nend_header\n";
}

// Appends `value` of `size` bytes, little- or big-endian.
void Put(std::vector<uint8_t> &out, const void *value, size_t size, bool big) {
    const uint8_t *b = static_cast<const uint8_t *>(value);
    // The bytes are taken as they lie in memory, so this relies on a little-endian host, and `big`
    // walks them backwards: the int32 1 lies as 01 00 00 00 and goes out as 00 00 00 01.
    for (size_t i = 0; i < size; ++i)
        out.push_back(b[big ? size - 1 - i : i]);
}

// A unit square of two triangles (and one quad face) in `format`, binary
// written value by value.
std::vector<uint8_t> Square(const char *format) {
    const float points[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    const std::string header = Header(format, 4, "face", 1);
    std::vector<uint8_t> out = Bytes(header);
    if (std::strcmp(format, "ascii") == 0) {
        // These numbers have to match `points`, or the formats would no longer describe the same
        // mesh.
        std::string body = "0 0 0\n1 0 0\n1 1 0\n0 1 0\n4 0 1 2 3\n";
        out.insert(out.end(), body.begin(), body.end());
        return out;
    }
    const bool big = std::strcmp(format, "binary_big_endian") == 0;
    for (const auto &p : points)
        for (float c : p)
            Put(out, &c, 4, big);
    out.push_back(4);
    for (int32_t i = 0; i < 4; ++i)
        Put(out, &i, 4, big);
    return out;
}

// An accepted file gives the empty string, which no refusal case expects, so a missing refusal
// shows as a mismatch.
std::string Error(const std::vector<uint8_t> &bytes) {
    try {
        ReadPly(bytes, "m.ply", "m");
    } catch (const TConvertError &error) {
        return error.what();
    }
    return "";
}

} // namespace

TEST(PlyReader, EveryFormatGivesTheSameMesh) {
    for (const char *format : {"ascii", "binary_little_endian", "binary_big_endian"}) {
        SCOPED_TRACE(format);
        TImportedMesh imported = ReadPly(Square(format), "square.ply", "square");
        const TConvertedMesh mesh = imported.builder.Build(imported.materials, {});
        ASSERT_EQ(mesh.vertices.size(), 4u);
        // The quad 0 1 2 3 is split into two triangles, the second of which ends at vertex 3.
        ASSERT_EQ(mesh.faces.size(), 2u);
        EXPECT_EQ(mesh.vertices[2].x, 1.0f);
        EXPECT_EQ(mesh.vertices[2].y, 1.0f);
        EXPECT_EQ(mesh.faces[1].record.c, 3);
        EXPECT_EQ(mesh.faces[0].material, "square");
        EXPECT_FALSE(imported.hints[0].texture.has_value());
    }
}

TEST(PlyReader, StripsRestartAtMinusOneTurnEverySecondTriangleAndDropDegenerateOnes) {
    // Strip 0 1 2 3 gives (0 1 2) and (2 1 3); after -1, strip 4 4 5 6 gives
    // (4 4 5) and (4 5 6) turned: the first has two equal corners and is dropped.
    std::string text = Header("ascii", 7, "tristrips", 1, "int int");
    text += "0 0 0\n1 0 0\n0 1 0\n1 1 0\n2 0 0\n3 0 0\n2 1 0\n";
    // The 9 counts every item of the list, the -1 included: four indices, the restart and four
    // more.
    text += "9 0 1 2 3 -1 4 4 5 6\n";
    TImportedMesh imported = ReadPly(Bytes(text), "strips.ply", "strips");
    const TConvertedMesh mesh = imported.builder.Build(imported.materials, {});
    ASSERT_EQ(mesh.faces.size(), 3u);
    const auto corners = [&](size_t f) {
        const MeshFaceRecord &r = mesh.faces[f].record;
        return std::vector<int32_t>{r.a, r.b, r.c};
    };
    EXPECT_EQ(corners(0), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(corners(1), (std::vector<int32_t>{2, 1, 3}));
    // The dropped (4 4 5) still counts as the first triangle of its strip, so (4 5 6) is the
    // second and is turned to (5 4 6).
    EXPECT_EQ(corners(2), (std::vector<int32_t>{5, 4, 6}));
}

TEST(PlyReader, PerCornerTextureCoordinatesAndTheTextureComment) {
    // The texture's name holds a space, so the rest of the comment line has to be taken, not just
    // its next word. In the face record, 3 counts the indices and 6 the floats, which pair up as
    // (0, 0), (0.5, 0) and (0, 0.25) for the three corners.
    std::string text = "ply\nformat ascii 1.0\ncomment TextureFile wood grain.bmp\n"
                       "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
                       "element face 1\nproperty list uchar int vertex_indices\n"
                       "property list uchar float texcoord\nend_header\n"
                       "0 0 0\n1 0 0\n0 1 0\n3 0 1 2 6 0 0 0.5 0 0 0.25\n";
    TImportedMesh imported = ReadPly(Bytes(text), "t.ply", "t");
    EXPECT_EQ(imported.hints[0].texture, "wood grain.bmp");
    const TConvertedMesh mesh = imported.builder.Build(imported.materials, {});
    ASSERT_EQ(mesh.vertices.size(), 3u);
    EXPECT_EQ(mesh.vertices[1].u, 0.5f);
    EXPECT_EQ(mesh.vertices[2].v, 0.25f);
}

TEST(PlyReader, BadFilesAreRefusedWithWhatIsWrong) {
    const std::string square = Header("ascii", 4, "face", 1) + "0 0 0\n1 0 0\n1 1 0\n0 1 0\n";
    std::vector<uint8_t> shortBinary = Square("binary_little_endian");
    // Takes three of the four bytes of the last index, so the file stops inside a value and not
    // between two.
    shortBinary.resize(shortBinary.size() - 3);
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        const char *error;
    };
    // Text without end_header gets that message whatever its first line says, which is why the
    // wrong-magic case carries an end_header line. With 4 vertices the valid indices are 0 to 3,
    // so 4 is the first one too large.
    const Case cases[] = {
        {"empty", {}, "m.ply: the header has no end_header line\n"},
        {"not a PLY file", Bytes("solid x\n"), "m.ply: the header has no end_header line\n"},
        {"wrong magic", Bytes("plx\nend_header\n"),
         "m.ply: not a PLY file (its first line is not \"ply\")\n"},
        {"no format", Bytes("ply\nend_header\n"), "m.ply: the header has no format line\n"},
        {"unknown keyword", Bytes("ply\nformat ascii 1.0\nvertices 3\nend_header\n"),
         "m.ply: header line 3: unknown keyword vertices\n"},
        {"count beyond the file",
         Bytes("ply\nformat binary_little_endian 1.0\nelement vertex 1000000000\n"
               "property float x\nend_header\n1234"),
         "m.ply: element vertex declares 1000000000 records, more than the 4 bytes after the "
         "header hold\n"},
        {"index out of range", Bytes(square + "3 0 1 4\n"),
         "m.ply: face 0: vertex index 4 is out of range (the file has 4 vertices)\n"},
        {"negative index", Bytes(square + "3 0 -1 2\n"),
         "m.ply: face 0: vertex index -1 is out of range (the file has 4 vertices)\n"},
        {"list longer than the file", Bytes(square + "200 0 1 2\n"),
         "m.ply: face 0: a list of 200 items, longer than the file\n"},
        {"a word that is no number", Bytes(square + "3 0 1 x\n"),
         "m.ply: a vertex index \"x\" is not a number\n"},
        {"ends early", Bytes(square + "3 0 1\n"), "m.ply: the file ends before a vertex index\n"},
        {"binary ends early", shortBinary, "m.ply: the file ends inside a vertex index\n"},
        {"no vertex element",
         Bytes("ply\nformat ascii 1.0\nelement face 0\nproperty list uchar int vertex_indices\n"
               "end_header\n"),
         "m.ply: the face element comes before the vertex element\n"},
        {"no coordinates",
         Bytes("ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nend_header\n1\n"),
         "m.ply: the vertex element has no x, y and z properties\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Error(c.bytes), c.error);
    }
}
