/*
 * Runs the export parser on small texts held in memory and checks the vertices, faces, smoothing
 * groups and printed lines that come out. Most tests go through one helper, which collects what
 * the parser prints and hands it back on request, and a second helper picks out the groups of one
 * face. The accepting tests move from a complete mapped export to missing lines, page breaks,
 * several objects and long names. The last test feeds broken texts straight to the parser and
 * expects one fixed error message. The texts are kept minimal, so their counts must agree with the
 * lines that follow them.
 */
#include "converter/asc_reader.h"

#include <gtest/gtest.h>

#include <sstream>

#include "converter/convert_error.h"
#include "converter/test_files.h"

namespace {

// The export of one mesh as 3D Studio writes it, mapped: three vertices and
// two faces on them.
const char *const MappedTriangles = "Ambient light color: Red=0.3 Green=0.3 Blue=0.3\n"
                                    "\n"
                                    "Named object: \"Tri\"\n"
                                    "Tri-mesh, Vertices: 3     Faces: 2\n"
                                    "Mapped\n"
                                    "Vertex list:\n"
                                    "Vertex 0:  X:0.5     Y:-1     Z:2     U:0.25     V:0.75\n"
                                    "Vertex 1:  X:1     Y:0     Z:0     U:1     V:0\n"
                                    "Vertex 2:  X:0     Y:1     Z:0     U:0     V:1\n"
                                    "Face list:\n"
                                    "Face 0:    A:0 B:1 C:2 AB:1 BC:1 CA:1\n"
                                    "Material:\"Red stone\"\n"
                                    "Smoothing:  1, 2\n"
                                    "Face 1:    A:2 B:1 C:0 AB:1 BC:1 CA:1\n"
                                    "Material:\"Blue\"\n"
                                    "Smoothing:  3\n";

// Parses `text` and, when `printed` is given, stores what the parser wrote. An exception from the
// parser passes through before that store, so `printed` then keeps its old value.
TAscMesh Read(const std::string &text, std::string *printed = nullptr) {
    std::ostringstream out;
    TAscMesh mesh = ReadAscExport(text, out);
    if (printed)
        *printed = out.str();
    return mesh;
}

// Uses at(), so a face that was not read raises an exception instead of reading past the end of
// the vector.
std::vector<int32_t> Groups(const TAscMesh &mesh, size_t face) {
    return mesh.faces.at(face).record.groups;
}

} // namespace

TEST(AscReader, ReadsAMappedExportWithItsProgressLines) {
    std::string printed;
    const TAscMesh mesh = Read(MappedTriangles, &printed);
    // The text has a single line with "Vertices:", so no line naming the object is printed; that
    // line appears only from two mesh objects on.
    EXPECT_EQ(printed, "Memory allocated\nReading vertex (3)\nReading faces (2)\n");
    // ASSERT stops the test here on a wrong count, because the lines below index the vector
    // without a check.
    ASSERT_EQ(mesh.vertices.size(), 3u);
    // The coordinates checked here are exact in binary, so comparing floats with == is sound.
    EXPECT_EQ(mesh.vertices[0].x, 0.5f);
    EXPECT_EQ(mesh.vertices[0].y, -1.0f);
    EXPECT_EQ(mesh.vertices[0].u, 0.25f);
    EXPECT_EQ(mesh.vertices[0].v, 0.75f);
    ASSERT_EQ(mesh.faces.size(), 2u);
    EXPECT_EQ(mesh.faces[0].material, "Red stone");
    EXPECT_EQ(mesh.faces[1].material, "Blue");
    EXPECT_EQ(Groups(mesh, 0), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(Groups(mesh, 1), (std::vector<int32_t>{3}));
    // The edge flags AB:, BC: and CA: contain the labels B:, C: and A: again. The parser takes the
    // first occurrence, giving A = 2 and C = 0 here; the last ones would give 1 for both.
    EXPECT_EQ(mesh.faces[1].record.a, 2);
    EXPECT_EQ(mesh.faces[1].record.c, 0);
}

TEST(AscReader, CrLfLinesReadLikeLfLines) {
    const TAscMesh lf = Read(MappedTriangles);
    const TAscMesh crlf = Read(WithCrLf(MappedTriangles));
    EXPECT_EQ(crlf.faces[0].material, "Red stone"); // no stray CR kept in the name
    ASSERT_EQ(crlf.vertices.size(), lf.vertices.size());
    for (size_t i = 0; i < lf.vertices.size(); ++i) {
        // V is the last number on a vertex line, so it stands right next to the line ending that
        // differs between the two texts.
        EXPECT_EQ(crlf.vertices[i].v, lf.vertices[i].v);
        EXPECT_EQ(crlf.vertices[i].faces, lf.vertices[i].faces);
    }
    EXPECT_EQ(Groups(crlf, 0), Groups(lf, 0));
}

TEST(AscReader, VertexFaceListsHaveOneEntryPerCorner) {
    const TAscMesh mesh = Read("Tri-mesh, Vertices: 3 Faces: 3\nVertex list:\n"
                               "X:0 Y:0 Z:0 U:0 V:0\nX:1 Y:0 Z:0 U:0 V:0\nX:0 Y:1 Z:0 U:0 V:0\n"
                               "Face list:\n"
                               "Face 0: A:0 B:1 C:2\nMaterial:\"m\"\nSmoothing: 1\n"
                               "Face 1: A:1 B:1 C:0\nMaterial:\"m\"\nSmoothing: 1\n"
                               "Face 2: A:2 B:0 C:1\nMaterial:\"m\"\nSmoothing: 1\n");
    // Vertex 0 is corner A of face 0, C of face 1 and B of face 2, hence 0, 1, 2.
    EXPECT_EQ(mesh.vertices[0].faces, (std::vector<int32_t>{0, 1, 2}));
    // Face 1 names vertex 1 as both A and B, so its index is entered twice. Entries follow corners
    // and are not made unique.
    EXPECT_EQ(mesh.vertices[1].faces, (std::vector<int32_t>{0, 1, 1, 2}));
    EXPECT_EQ(mesh.vertices[2].faces, (std::vector<int32_t>{0, 2}));
}

TEST(AscReader, SmoothingLines) {
    struct Case {
        const char *name, *line;
        std::vector<int32_t> groups;
    };
    // An empty list and a group 0 are different results. Number conversion gives 0 when it finds
    // no digits, so the cases with nothing after the colon hold only because the parser tests for
    // blank text first.
    const Case cases[] = {
        {"two groups", "Smoothing:  1, 2", {1, 2}},
        {"no colon", "Smoothing", {}},
        {"nothing after the colon", "Smoothing:", {}},
        {"only spaces after the colon", "Smoothing:   ", {}},
        {"trailing space", "Smoothing: 1 ", {1}},
        {"fractions truncate toward zero", "Smoothing: 2.9, -3.7", {2, -3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TAscMesh mesh = Read(std::string("Tri-mesh, Vertices: 3 Faces: 1\nVertex list:\n"
                                               "X:0 Y:0 Z:0\nX:1 Y:0 Z:0\nX:0 Y:1 Z:0\nFace list:\n"
                                               "Face 0: A:0 B:1 C:2\nMaterial:\"m\"\n") +
                                   c.line + "\n");
        EXPECT_EQ(Groups(mesh, 0), c.groups);
    }
}

TEST(AscReader, RecordsMayLackMaterialAndSmoothingLines) {
    // Face 0 has neither, face 1 only a Smoothing line, face 2 only a Material
    // line: the next Face line is never taken for either.
    const TAscMesh mesh = Read("Tri-mesh, Vertices: 3 Faces: 3\nVertex list:\n"
                               "X:0 Y:0 Z:0\nX:1 Y:0 Z:0\nX:0 Y:1 Z:0\nFace list:\n"
                               "Face 0: A:0 B:1 C:2 AB:1 BC:1 CA:1\n"
                               "Face 1: A:2 B:1 C:0 AB:1 BC:1 CA:1\nSmoothing: 4\n"
                               "Face 2: A:1 B:2 C:0 AB:1 BC:1 CA:1\nMaterial:\"m\"\n");
    // If a face line were swallowed as a Material or Smoothing line, the parser would run out of
    // lines before the third face and throw.
    ASSERT_EQ(mesh.faces.size(), 3u);
    EXPECT_EQ(mesh.faces[0].material, "");
    EXPECT_EQ(Groups(mesh, 0), std::vector<int32_t>{});
    EXPECT_EQ(mesh.faces[1].material, "");
    EXPECT_EQ(Groups(mesh, 1), std::vector<int32_t>{4});
    EXPECT_EQ(mesh.faces[2].material, "m");
    EXPECT_EQ(Groups(mesh, 2), std::vector<int32_t>{});
}

TEST(AscReader, PageBreaksAndBlankLinesAreSkippedWhereverTheyStand) {
    // The leading line feed follows a line that has already ended, so it makes a blank line of its
    // own before the page number.
    const std::string pageBreak = "\n                                     Page 1\n\n\n\n";
    const TAscMesh mesh = Read(
        "Tri-mesh, Vertices: 3 Faces: 2\nVertex list:\n" + pageBreak + "X:0 Y:0 Z:0\n" + pageBreak +
        "X:1 Y:0 Z:0\nX:0 Y:1 Z:0\n\nFace list:\n" + pageBreak + "Face 0: A:0 B:1 C:2\n" +
        pageBreak + "Material:\"m\"\n" + pageBreak + "Smoothing: 1\n" + pageBreak +
        "Face 1: A:2 B:1 C:0\nMaterial:\"n\"\n\n" + "Smoothing: 2\n" + pageBreak);
    // The breaks fall before and between vertices, before the first face, inside both face records
    // and after the last one. They also count as lines when the parser checks that the stated
    // counts can fit in the file.
    ASSERT_EQ(mesh.vertices.size(), 3u);
    EXPECT_EQ(mesh.vertices[1].x, 1.0f);
    EXPECT_EQ(mesh.faces[0].material, "m");
    EXPECT_EQ(Groups(mesh, 0), std::vector<int32_t>{1});
    EXPECT_EQ(mesh.faces[1].material, "n");
    EXPECT_EQ(Groups(mesh, 1), std::vector<int32_t>{2});
}

TEST(AscReader, VerticesWithoutMappingGetZeroWithOneWarning) {
    std::string printed;
    const TAscMesh mesh = Read("Tri-mesh, Vertices: 3 Faces: 0\nVertex list:\n"
                               "Vertex 0: X: 53.9     Y: -0.5     Z: 36\n"
                               "Vertex 1: X:1 Y:0 Z:0\nVertex 2: X:0 Y:1 Z:0\n",
                               &printed);
    // Three vertices lack mapping but the warning comes once, at the first of them. The text ends
    // after the last vertex, which is accepted since no faces are announced.
    EXPECT_EQ(printed, "Memory allocated\nReading vertex (3)\n"
                       "Warning: vertices without U: and V: get the texture coordinates 0, 0\n"
                       "Reading faces (0)\n");
    // 53.9 has no exact binary form, so the expected value is narrowed to float just as the parser
    // does; the plain double would not compare equal.
    EXPECT_EQ(mesh.vertices[0].x, static_cast<float>(53.9));
    EXPECT_EQ(mesh.vertices[0].u, 0.0f);
    EXPECT_EQ(mesh.vertices[2].v, 0.0f);
}

TEST(AscReader, ObjectsJoinOneMeshRenumberedInFileOrder) {
    std::string printed;
    const TAscMesh mesh =
        Read("Named object: \"Light01\"\nDirect light\nPosition:  X:1 Y:2 Z:3\n"
             "Light color: Red=1 Green=1 Blue=1\n\n"
             "Named object: \"First\"\nTri-mesh, Vertices: 3 Faces: 1\nVertex list:\n"
             "X:0 Y:0 Z:0 U:0 V:0\nX:1 Y:0 Z:0 U:0 V:0\nX:0 Y:1 Z:0 U:0 V:0\nFace list:\n"
             "Face 0: A:0 B:1 C:2\nMaterial:\"m\"\nSmoothing: 1\n\n"
             "Named object: \"Camera01\"\nCamera (50.000004mm)\nPosition:  X:0 Y:0 Z:0\n"
             "Target:  X:0 Y:1 Z:0\nBank angle: 0 degrees\n\n"
             "Named Object: \"Second\"\nTri-mesh, Vertices: 4 Faces: 2\nVertex list:\n"
             "X:5 Y:0 Z:0 U:0 V:0\nX:6 Y:0 Z:0 U:0 V:0\nX:5 Y:1 Z:0 U:0 V:0\nX:6 Y:1 Z:0 U:0 V:0\n"
             "Face list:\n"
             "Face 0: A:0 B:1 C:2\nMaterial:\"n\"\nSmoothing: 1\n"
             "Face 1: A:3 B:2 C:1\nMaterial:\"m\"\nSmoothing: 1\n",
             &printed);
    // Each header replaces the name before it, so the light and the camera leave no trace and the
    // meshes print their own names. "Memory allocated" comes only with the first mesh.
    EXPECT_EQ(printed, "Memory allocated\n"
                       "Object \"First\": 3 vertices from 0, 1 faces from 0\n"
                       "Reading vertex (3)\nReading faces (1)\n"
                       "Object \"Second\": 4 vertices from 3, 2 faces from 1\n"
                       "Reading vertex (4)\nReading faces (2)\n");
    ASSERT_EQ(mesh.vertices.size(), 7u);
    ASSERT_EQ(mesh.faces.size(), 3u);
    EXPECT_EQ(mesh.vertices[3].x, 5.0f);
    EXPECT_EQ(mesh.faces[1].record.a, 3);
    // The second mesh starts at vertex 3, so its A:3 becomes 3 + 3 = 6 and its C:1 becomes 4.
    EXPECT_EQ(mesh.faces[2].record.a, 6);
    EXPECT_EQ(mesh.faces[2].record.c, 4);
    // Vertex 4 is the second mesh's own vertex 1, used by both its faces, which are faces 1 and 2
    // of the whole mesh.
    EXPECT_EQ(mesh.vertices[4].faces, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(mesh.faces[2].material, "m");
}

TEST(AscReader, LongNamesAreCutTo99Characters) {
    const std::string name(120, 'n');
    std::string printed;
    const TAscMesh mesh =
        Read("Tri-mesh, Vertices: 3 Faces: 1\nVertex list:\n"
             "X:0 Y:0 Z:0 U:0 V:0\nX:1 Y:0 Z:0 U:0 V:0\nX:0 Y:1 Z:0 U:0 V:0\nFace list:\n"
             "Face 0: A:0 B:1 C:2\nMaterial:\"" +
                 name + "\"\n",
             &printed);
    EXPECT_EQ(mesh.faces[0].material, std::string(99, 'n'));
    EXPECT_NE(printed.find("Warning: material name of 120 characters cut to 99: " +
                           std::string(99, 'n') + "\n"),
              std::string::npos);
}

TEST(AscReader, MalformedExportsAreRefused) {
    // Sound on its own and ending with the "Face list:" line, so a case can append its face lines
    // directly.
    const std::string vertices =
        "Vertex list:\nX:0 Y:0 Z:0\nX:1 Y:0 Z:0\nX:0 Y:1 Z:0\nFace list:\n";
    struct Case {
        const char *name;
        std::string text;
    };
    // Each limit is local. Two billion fits 32 bits but exceeds the six lines left after the
    // header, and C:5 would exist among six joined vertices but not among the three of its own
    // object. A count of nan fails because the range test is written so that an unordered
    // comparison refuses it.
    const Case cases[] = {
        {"empty file", ""},
        {"negative vertex count",
         "Tri-mesh, Vertices: -3 Faces: 1\n" + vertices + "Face 0: A:0 B:1 C:2\n"},
        {"negative face count", "Tri-mesh, Vertices: 3 Faces: -1\n" + vertices},
        {"count beyond the file",
         "Tri-mesh, Vertices: 2000000000 Faces: 1\n" + vertices + "Face 0: A:0 B:1 C:2\n"},
        {"count not a number",
         "Tri-mesh, Vertices: nan Faces: 1\n" + vertices + "Face 0: A:0 B:1 C:2\n"},
        {"no vertices at all", "Tri-mesh, Vertices: 0 Faces: 0\nVertex list:\nFace list:\n"},
        {"index below 0", "Tri-mesh, Vertices: 3 Faces: 1\n" + vertices + "Face 0: A:-1 B:1 C:2\n"},
        {"index past the last vertex",
         "Tri-mesh, Vertices: 3 Faces: 1\n" + vertices + "Face 0: A:0 B:3 C:2\n"},
        {"index into another object", "Tri-mesh, Vertices: 3 Faces: 0\n" + vertices +
                                          "Tri-mesh, Vertices: 3 Faces: 1\n" + vertices +
                                          "Face 0: A:0 B:1 C:5\n"},
        {"only U:", "Tri-mesh, Vertices: 1 Faces: 0\nVertex list:\nX:0 Y:0 Z:0 U:1\n"},
        {"coordinate beyond a float",
         "Tri-mesh, Vertices: 1 Faces: 0\nVertex list:\nX:1e39 Y:0 Z:0\n"},
        {"group beyond 32 bits", "Tri-mesh, Vertices: 3 Faces: 1\n" + vertices +
                                     "Face 0: A:0 B:1 C:2\nSmoothing: 1, 3000000000\n"},
        {"no Vertex list line", "Tri-mesh, Vertices: 3 Faces: 0\nX:0 Y:0 Z:0\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream out;
        try {
            ReadAscExport(c.text, out);
            // Reached only when nothing was thrown. An exception of another type is not caught
            // here and fails the test as well.
            ADD_FAILURE() << "accepted";
        } catch (const TConvertError &error) {
            // All refusals share this message, so it cannot tell which check fired; a new case
            // should break just one thing.
            EXPECT_STREQ(error.what(), "Wrong file format!\n");
        }
    }
}
