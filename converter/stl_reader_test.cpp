/*
 * Small STL files are built in memory, binary ones byte by byte and ASCII ones from text, and
 * given to ReadStl. The tests then compare the built mesh, the warnings or the error message with
 * what is expected. The same two triangles serve both forms, so one set of expectations covers
 * them.
 */
#include "converter/stl_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "converter/convert_error.h"

namespace {

// Two triangles of a unit square, sharing an edge.
const float Square[2][3][3] = {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}},
                               {{0, 0, 0}, {1, 1, 0}, {-0.0f, 1, 0}}};

// `count` goes into the header and `triangles` says how many are really written, so that a test
// can make the two disagree. The result has 84 + 50 * `triangles` bytes, 184 for two. `header`
// must fit in 80 bytes.
std::vector<uint8_t> Binary(const char *header, uint32_t count, size_t triangles) {
    std::vector<uint8_t> out(80, ' ');
    std::memcpy(out.data(), header, std::strlen(header));
    PutInt32(out, static_cast<int32_t>(count));
    for (size_t t = 0; t < triangles; ++t) {
        for (int i = 0; i < 3; ++i)
            PutFloat(out, 0.0f); // the normal
        for (const auto &corner : Square[t % 2])
            for (float c : corner)
                PutFloat(out, c);
        // The attribute word: 12 bytes of normal, 36 of corners and these 2 make 50.
        out.push_back(0);
        out.push_back(0);
    }
    return out;
}

std::vector<uint8_t> Ascii(const std::string &text) {
    return {text.begin(), text.end()};
}

// The corners of Square in the same order, with the -0 in the last one.
const char *const AsciiSquare = "solid square\n"
                                "facet normal 0 0 1\n outer loop\n"
                                "  vertex 0 0 0\n  vertex 1 0 0\n  vertex 1 1 0\n"
                                " endloop\nendfacet\n"
                                "facet normal 0 0 1\n outer loop\n"
                                "  vertex 0 0 0\n  vertex 1 1 0\n  vertex -0 1 0\n"
                                " endloop\nendfacet\nendsolid square\n";

} // namespace

TEST(StlReader, BinaryAndAsciiWeldEqualCorners) {
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"ascii", Ascii(AsciiSquare)},
        {"binary", Binary("binary square", 2, 2)},
        // A binary header may begin with "solid": the size tells.
        {"binary whose header says solid", Binary("solid square", 2, 2)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream warnings;
        TImportedMesh imported = ReadStl(c.bytes, "s.stl", "s", warnings);
        const TConvertedMesh mesh = imported.builder.Build(imported.materials, {});
        EXPECT_EQ(mesh.vertices.size(), 4u); // six corners at four positions (-0 is 0)
        // An assertion that stops the test, as faces[1] is read next.
        ASSERT_EQ(mesh.faces.size(), 2u);
        // Vertices are numbered as they first appear: 0 0 0 is 0, 1 0 0 is 1 and 1 1 0 is 2, so
        // the second triangle begins with 0 and 2.
        EXPECT_EQ(mesh.faces[1].record.a, 0);
        EXPECT_EQ(mesh.faces[1].record.b, 2);
        EXPECT_EQ(mesh.vertices[0].faces, (std::vector<int32_t>{0, 1}));
        EXPECT_EQ(warnings.str(), "");
    }
}

TEST(StlReader, BytesAfterTheLastTriangleAreToldOf) {
    std::vector<uint8_t> bytes = Binary("padded", 2, 2);
    // 191 bytes where the header's count asks for 184. The header must not begin with "solid"
    // here, or the size mismatch would send the file to the ASCII reader.
    bytes.resize(bytes.size() + 7, 0);
    std::ostringstream warnings;
    ReadStl(bytes, "s.stl", "s", warnings);
    EXPECT_EQ(warnings.str(), "Warning: s.stl: the 7 bytes after the last triangle are not read\n");
}

TEST(StlReader, BadFilesAreRefusedWithWhatIsWrong) {
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        const char *error;
    };
    // The ASCII texts are all shorter than 84 bytes, so no count is taken from them. The first
    // case asks for 50084 bytes and has 184.
    const Case cases[] = {
        {"count beyond the file", Binary("short", 1000, 2),
         "s.stl: the header counts 1000 triangles, but the file's 184 bytes hold 2\n"},
        {"neither binary nor ascii", Ascii("hello"),
         "s.stl: neither a binary STL file nor one that begins with \"solid\"\n"},
        {"a word that is no number",
         Ascii("solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 0 zero\n"),
         "s.stl: line 4: \"zero\" is not a number\n"},
        {"a loop of two", Ascii("solid x\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nendloop\n"),
         "s.stl: line 5: a loop of fewer than three vertices\n"},
        {"ends inside a loop", Ascii("solid x\nouter loop\nvertex 0 0 0\n"),
         "s.stl: the file ends inside a loop\n"},
        {"too large for a float", Ascii("solid x\nouter loop\nvertex 1e39 0 0\n"),
         "s.stl: line 3: a coordinate that is not a finite float\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream warnings;
        // Stays empty when nothing is thrown, so a file wrongly accepted fails the comparison
        // below.
        std::string error;
        try {
            ReadStl(c.bytes, "s.stl", "s", warnings);
        } catch (const TConvertError &e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error);
    }
}
