/*
 * Runs the whole converter in-process on exports in scratch folders, then compares the status, the
 * printed text and the files left on disk. Successful runs are read back either at fixed byte
 * offsets or through Parse, which checks counts, indices and face lists. Refusals must leave the
 * files on disk as they were, and those of an output path must also come before the first
 * question. Later faults are staged by a stream buffer that acts on the first read and by a hook
 * on write events. Expected messages are literal, so rewording the converter's text means editing
 * them here too.
 */
#include "converter/converter.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <iterator>
#include <sstream>

#include "common/atomic_file.h"
#include "converter/test_files.h"

namespace {

// Two faces on four vertices, as the export format has it, with mapping;
// vertex 2 is named twice by face 1 and vertex 3 by no face.
const char *const SmallExport = "Named object: \"Quad\"\n"
                                "Tri-mesh, Vertices: 4     Faces: 2\n"
                                "Mapped\n"
                                "Vertex list:\n"
                                "Vertex 0:  X:0.5     Y:-1     Z:2     U:0.25     V:0.75\n"
                                "Vertex 1:  X:1     Y:0     Z:0     U:1     V:0\n"
                                "Vertex 2:  X:0     Y:1     Z:0     U:0     V:1\n"
                                "Vertex 3:  X:1     Y:1     Z:0     U:1     V:1\n"
                                "Face list:\n"
                                "Face 0:    A:0 B:1 C:2 AB:1 BC:1 CA:1\n"
                                "Material:\"Red\"\n"
                                "Smoothing:  1, 2\n"
                                "Face 1:    A:2 B:1 C:2 AB:1 BC:1 CA:1\n"
                                "Material:\"Red\"\n"
                                "Smoothing\n";

// Reads a mesh file back with the common readers, checking on the way that
// every count and index lies in range and that nothing is left over.
struct TParsedMesh {
    MeshFileHeader header;
    std::vector<MeshVertexRecord> vertices;
    std::vector<MeshFaceRecord> faces;
    std::vector<MeshMaterialRecord> materials;
};

// The checks are of the EXPECT kind, so a damaged file is reported and reading goes on; a caller
// still gets whatever was read. Records are taken in file order, since each variable-length list
// must be consumed before the next record can be found.
TParsedMesh Parse(const std::vector<uint8_t> &bytes) {
    TParsedMesh m;
    TByteReader in(bytes);
    EXPECT_TRUE(ReadMeshHeader(in, m.header));
    EXPECT_EQ(std::memcmp(m.header.magic, "ZYM", 4), 0);
    EXPECT_GE(m.header.vertexCount, 1);
    for (int32_t i = 0; i < m.header.vertexCount; ++i) {
        MeshVertexRecord v;
        int32_t n = 0;
        EXPECT_TRUE(ReadMeshVertexFixed(in, v, n));
        EXPECT_TRUE(ReadInt32List(in, n, v.faces));
        for (int32_t f : v.faces)
            EXPECT_TRUE(f >= 0 && f < m.header.faceCount);
        m.vertices.push_back(v);
    }
    for (int32_t i = 0; i < m.header.faceCount; ++i) {
        MeshFaceRecord f;
        int32_t n = 0;
        EXPECT_TRUE(ReadMeshFaceFixed(in, f, n));
        EXPECT_TRUE(ReadInt32List(in, n, f.groups));
        for (int32_t corner : {f.a, f.b, f.c})
            EXPECT_TRUE(corner >= 0 && corner < m.header.vertexCount);
        EXPECT_TRUE(f.material >= 0 && f.material < m.header.materialCount);
        m.faces.push_back(f);
    }
    for (int32_t i = 0; i < m.header.materialCount; ++i) {
        MeshMaterialRecord r;
        EXPECT_TRUE(ReadMeshMaterial(in, r));
        m.materials.push_back(r);
    }
    EXPECT_EQ(in.Remaining(), 0u);
    // Every face is listed by each vertex it names, once per corner, and only there.
    std::vector<std::vector<int32_t>> lists(m.vertices.size());
    // The face lists are rebuilt from the corners in ascending face order, so a face with corners
    // 2, 1, 2 adds its index twice to vertex 2 and once to vertex 1. The range checks above do not
    // stop the run, so at() is what turns a bad corner into an exception instead of a write
    // outside the vector.
    for (size_t i = 0; i < m.faces.size(); ++i)
        for (int32_t corner : {m.faces[i].a, m.faces[i].b, m.faces[i].c})
            lists.at(static_cast<size_t>(corner)).push_back(static_cast<int32_t>(i));
    for (size_t i = 0; i < m.vertices.size(); ++i)
        EXPECT_EQ(m.vertices[i].faces, lists[i]) << "vertex " << i;
    return m;
}

} // namespace

// Pins the layout by absolute offset, without the ReadMesh functions, so a mistake shared by them
// and the writer cannot hide. Exports with either line end must give the same bytes.
TEST(Converter, MeshFileBytesFieldByField) {
    for (const bool crlf : {false, true}) {
        SCOPED_TRACE(crlf ? "CR LF" : "LF");
        // Each pass needs a folder of its own: the first leaves Red in material.lib, and the
        // second would then be offered the stored surface instead of printing the questions
        // expected below.
        TScratchFolder dir;
        WriteText(dir.File("in.asc"), crlf ? WithCrLf(SmallExport) : SmallExport);
        const TRun run = Convert(dir, {dir.File("in.asc"), dir.File("out.zym")},
                                 "0.5 0.7 0.3 0 0 20 1 0 1 0 0\nred.bmp\n");
        EXPECT_EQ(run.status, 0);
        // Red is named by both faces but asked about once, and the questions come only after
        // vertices and faces have been read. The prompts stand on one line, as the line ends typed
        // with the answers are not part of the output.
        EXPECT_EQ(run.printed,
                  "Memory allocated\nReading vertex (4)\nReading faces (2)\n"
                  "Enter material Red surface parameters...\n"
                  "ambient light:diffuse light:specular light:transperence:reflection:p:"
                  "refraction:attenuation:Color:Texture:");
        const std::vector<uint8_t> b = ReadBytes(dir.File("out.zym"));
        // Header 16, then per vertex 20 bytes of floats, a 4-byte count and 4 bytes a face (1, 2,
        // 3 and 0 faces), per face 20 bytes and 4 a group (2 and 0), and one material of 180: 364
        // in all. A wrong size ends the test, as the raw offsets below could otherwise read past
        // the end.
        ASSERT_EQ(b.size(), 16u + 28 + 32 + 36 + 24 + 28 + 20 + 180);
        const uint8_t *p = b.data();
        EXPECT_EQ(std::memcmp(p, "ZYM\0", 4), 0);
        EXPECT_EQ(GetInt32(p + 4), 4);
        EXPECT_EQ(GetInt32(p + 8), 2);
        EXPECT_EQ(GetInt32(p + 12), 1);
        // Vertex 0 at 16: position, texture coordinates, face list [0].
        EXPECT_EQ(GetFloat(p + 16), 0.5f);
        EXPECT_EQ(GetFloat(p + 20), -1.0f);
        EXPECT_EQ(GetFloat(p + 24), 2.0f);
        EXPECT_EQ(GetFloat(p + 28), 0.25f);
        EXPECT_EQ(GetFloat(p + 32), 0.75f);
        EXPECT_EQ(GetInt32(p + 36), 1);
        EXPECT_EQ(GetInt32(p + 40), 0);
        // Vertex 1 at 44: faces [0, 1].
        EXPECT_EQ(GetFloat(p + 44), 1.0f);
        EXPECT_EQ(GetInt32(p + 64), 2);
        EXPECT_EQ(GetInt32(p + 68), 0);
        EXPECT_EQ(GetInt32(p + 72), 1);
        // Vertex 2 at 76: faces [0, 1, 1], face 1 naming it twice.
        EXPECT_EQ(GetFloat(p + 80), 1.0f);
        EXPECT_EQ(GetFloat(p + 92), 1.0f);
        EXPECT_EQ(GetInt32(p + 96), 3);
        EXPECT_EQ(GetInt32(p + 100), 0);
        EXPECT_EQ(GetInt32(p + 104), 1);
        EXPECT_EQ(GetInt32(p + 108), 1);
        // Vertex 3 at 112: used by no face, no list bytes.
        EXPECT_EQ(GetFloat(p + 112), 1.0f);
        EXPECT_EQ(GetInt32(p + 132), 0);
        // Face 0 at 136: corners, material 0, groups 1 and 2.
        EXPECT_EQ(GetInt32(p + 136), 0);
        EXPECT_EQ(GetInt32(p + 140), 1);
        EXPECT_EQ(GetInt32(p + 144), 2);
        EXPECT_EQ(GetInt32(p + 148), 0);
        EXPECT_EQ(GetInt32(p + 152), 2);
        EXPECT_EQ(GetInt32(p + 156), 1);
        EXPECT_EQ(GetInt32(p + 160), 2);
        // Face 1 at 164: the Smoothing line has no colon, so no groups.
        EXPECT_EQ(GetInt32(p + 164), 2);
        EXPECT_EQ(GetInt32(p + 168), 1);
        EXPECT_EQ(GetInt32(p + 172), 2);
        EXPECT_EQ(GetInt32(p + 176), 0);
        EXPECT_EQ(GetInt32(p + 180), 0);
        // Material 0 at 184: the surface as answered, then the texture.
        EXPECT_EQ(GetFloat(p + 184), 0.5f);
        // 0.7 has no exact binary form, so the literal has to be narrowed to float before it can
        // equal the stored value; 0.5, 0 and 1 are exact and need no such care.
        EXPECT_EQ(GetFloat(p + 184 + 4), static_cast<float>(0.7));
        EXPECT_EQ(GetDouble(p + 184 + 20), 1.0);
        EXPECT_EQ(GetDouble(p + 184 + 28), 0.0);
        // The answers are not stored in the order they are asked: p is the sixth answer but stands
        // behind the doubles at 20 and 28.
        EXPECT_EQ(GetInt32(p + 184 + 52), 20);
        EXPECT_EQ(GetDouble(p + 184 + 56), 0.0);
        EXPECT_STREQ(reinterpret_cast<const char *>(p + 184 + 80), "red.bmp");
        // The library holds the answer under the material's name.
        const std::vector<uint8_t> lib = ReadBytes(dir.File("material.lib"));
        ASSERT_EQ(lib.size(), 280u);
        // A library entry starts with the same 180 bytes as the mesh file's material record; the
        // name follows at 180 and is not written to the mesh file.
        EXPECT_TRUE(std::equal(lib.begin(), lib.begin() + 180, b.begin() + 184));
        EXPECT_STREQ(reinterpret_cast<const char *>(lib.data() + 180), "Red");
    }
}

TEST(Converter, MalformedExportsChangeNothing) {
    const std::string head =
        "Named object: \"T\"\nTri-mesh, Vertices: 3     Faces: 1\nVertex list:\n";
    // Later cases cut this string by position: substr(30) drops the first vertex line, which is
    // exactly 30 characters with its line end, and substr(0, 60) keeps two of the three promised
    // vertices. Changing the spacing here shifts both.
    const std::string vertices = "Vertex 0: X:0 Y:0 Z:0 U:0 V:0\nVertex 1: X:1 Y:0 Z:0 U:0 V:0\n"
                                 "Vertex 2: X:0 Y:1 Z:0 U:0 V:0\nFace list:\n";
    const std::string face = "Face 0: A:0 B:1 C:2 AB:1 BC:1 CA:1\nMaterial:\"New\"\nSmoothing: 1\n";
    struct Case {
        const char *name;
        std::string text;
    };
    // Index 3 is out of range because 3 vertices are numbered 0 to 2. In the last case the header
    // promises one face and the text ends right after the face list's heading.
    const Case cases[] = {
        {"no Vertices:",
         "Named object: \"T\"\nTri-mesh, Faces: 1\nVertex list:\n" + vertices + face},
        {"no Faces:",
         "Named object: \"T\"\nTri-mesh, Vertices: 3\nVertex list:\n" + vertices + face},
        {"no X:", head + "Vertex 0: Y:0 Z:0 U:0 V:0\n" + vertices.substr(30) + face},
        {"no Y:", head + "Vertex 0: X:0 Z:0 U:0 V:0\n" + vertices.substr(30) + face},
        {"no Z:", head + "Vertex 0: X:0 Y:0 U:0 V:0\n" + vertices.substr(30) + face},
        {"face line without C:",
         head + vertices + "Face 0: A:0 B:1\nMaterial:\"New\"\nSmoothing: 1\n"},
        {"missing quote", head + vertices + "Face 0: A:0 B:1 C:2\nMaterial:\"New\nSmoothing: 1\n"},
        {"vertex index out of range",
         head + vertices + "Face 0: A:0 B:1 C:3\nMaterial:\"New\"\nSmoothing: 1\n"},
        {"cut short in the vertices", head + vertices.substr(0, 60)},
        {"cut short in the faces", head + vertices},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TScratchFolder dir;
        WriteText(dir.File("in.asc"), c.text);
        const std::string library(280, '\0');
        WriteText(dir.File("material.lib"), library);
        const TRun run = Convert(dir, {dir.File("in.asc"), dir.File("out.zym")}, Answers);
        EXPECT_EQ(run.status, 1);
        // The message is 19 characters with its line end. Progress lines may come before it, so
        // only the tail is compared, and the size is checked first because a shorter text would
        // make the unsigned subtraction wrap.
        ASSERT_GE(run.printed.size(), 19u);
        EXPECT_EQ(run.printed.substr(run.printed.size() - 19), "Wrong file format!\n");
        // Refused before any question is asked.
        EXPECT_EQ(run.printed.find("Enter material"), std::string::npos);
        EXPECT_FALSE(Exists(dir.File("out.zym")));
        EXPECT_EQ(ReadText(dir.File("material.lib")), library);
    }
}

TEST(Converter, UsageHelpAndUnopenableInput) {
    TScratchFolder dir;
    struct Case {
        const char *name;
        std::vector<std::string> args;
        int status;
        std::string printed;
    };
    const Case cases[] = {
        {"no arguments", {}, 1, "Usage: 3ds2zym.exe infile outfile\n"},
        {"one argument", {"in.asc"}, 1, "Usage: 3ds2zym.exe infile outfile\n"},
        {"three arguments", {"a", "b", "c"}, 1, "Usage: 3ds2zym.exe infile outfile\n"},
        {"missing input",
         {dir.File("none.asc"), dir.File("out.zym")},
         1,
         "Couldn't open " + dir.File("none.asc") + "\n"},
        {"directory as input",
         {dir.File(""), dir.File("out.zym")},
         1,
         "Couldn't open " + dir.File("") + "\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TRun run = Convert(dir, c.args, Answers);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.printed, c.printed);
        EXPECT_FALSE(Exists(dir.File("material.lib")));
    }
    const TRun help = Convert(dir, {"--help"}, "");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.printed.rfind("asc2zym converts a 3D Studio ASCII export", 0), 0u);
    EXPECT_NE(help.printed.find("Usage: asc2zym infile outfile\n"), std::string::npos);
    EXPECT_NE(help.printed.find("asc2zym --help | --version\n"), std::string::npos);
}

namespace {

// Answers that run `action` when the converter first reads from them: a
// fault arranged between the check of the outputs and their writing.
class TAnswersWithAction : public std::streambuf {
  public:
    // The action must hold a function: it is also the sign that the answers have not been handed
    // out yet, and without it underflow reports the end of the input at once and the text is never
    // read.
    TAnswersWithAction(const std::string &answers, std::function<void()> action)
        : text(answers), action(std::move(action)) {}

  protected:
    // The stream calls this when its get area is empty. There is none at first, so the first read
    // runs the action and then exposes the whole text; once that is used up, the next call finds
    // gptr() at egptr() and returns end of file.
    int_type underflow() override {
        if (action) {
            action();
            action = nullptr;
            setg(text.data(), text.data(), text.data() + text.size());
        }
        return gptr() < egptr() ? traits_type::to_int_type(*gptr()) : traits_type::eof();
    }

  private:
    std::string text;
    std::function<void()> action;
};

} // namespace

// The folder still exists when the outputs are checked, so the run gets past the early refusal
// with status 2 and fails only in SaveRun, with status 1. Old content in both places shows whether
// the surviving file was touched.
TEST(Converter, AFileThatCannotBeWrittenAfterTheDialogueReplacesNeither) {
    // The folder of the mesh file, or of the library, goes away during the
    // dialogue: the other file is not replaced either.
    struct Case {
        const char *name;
        std::string folder, out, library;
    };
    TScratchFolder dir;
    const Case cases[] = {
        {"mesh file", dir.File("meshes"), dir.File("meshes/out.zym"), dir.File("material.lib")},
        {"library", dir.File("libraries"), dir.File("out.zym"), dir.File("libraries/material.lib")},
    };
    WriteText(dir.File("in.asc"), SmallExport);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::create_directory(c.folder);
        WriteText(c.out, "old mesh");
        WriteText(c.library, "old library");
        TAnswersWithAction answers(Answers, [&] { std::filesystem::remove_all(c.folder); });
        std::istream in(&answers);
        std::ostringstream printed;
        EXPECT_EQ(RunConverter({dir.File("in.asc"), c.out}, in, printed, c.library), 1);
        // Picks the path below the removed folder by its prefix: meshes/out.zym in the first case,
        // libraries/material.lib in the second, where out.zym lies outside.
        const std::string gone = c.out.rfind(c.folder, 0) == 0 ? c.out : c.library;
        const std::string message =
            "Couldn't write " + gone +
            ": No such file or directory\nNothing has been replaced: " + c.library + " and " +
            c.out + " are left as they were\n";
        ASSERT_GE(printed.str().size(), message.size());
        EXPECT_EQ(printed.str().substr(printed.str().size() - message.size()), message);
        const std::string kept = gone == c.out ? c.library : c.out;
        EXPECT_EQ(ReadText(kept), gone == c.out ? "old library" : "old mesh");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path),
                                std::filesystem::directory_iterator()),
                  2); // in.asc and the file kept: no temporary
        // Leaves in.asc alone in the folder for the next case; the material.lib kept by the first
        // would make the second count 3.
        std::filesystem::remove(kept);
    }
}

namespace {
// Turns `blocked` into a folder when the first file of the run has been
// renamed: the second rename then fails.
std::string blocked;
// Works through the variable above because the hook is a plain function with no state of its own.
// A file cannot be renamed onto a folder, which gives the error "Is a directory"; clearing the
// path makes later renames pass untouched.
void BlockAfterFirstRename(TWriteEvent event) {
    if (event == TWriteEvent::Renamed && !blocked.empty()) {
        std::filesystem::remove(blocked);
        std::filesystem::create_directory(blocked);
        blocked.clear();
    }
}
} // namespace

// The library is renamed first and the mesh file second, so blocking the mesh file's path in
// between gives a run that replaces just one of the two, and the message has to say which.
TEST(Converter, ARenameThatFailsAfterTheLibrarysSaysWhatWasReplaced) {
    TScratchFolder dir;
    WriteText(dir.File("in.asc"), SmallExport);
    WriteText(dir.File("out.zym"), "old mesh");
    blocked = dir.File("out.zym");
    SetWriteEventHook(BlockAfterFirstRename);
    std::istringstream in(Answers);
    std::ostringstream printed;
    const int status = RunConverter({dir.File("in.asc"), dir.File("out.zym")}, in, printed,
                                    dir.File("material.lib"));
    // Taken off before the checks, since a failed ASSERT leaves the test at once and the hook
    // would stay set for the tests that follow.
    SetWriteEventHook(nullptr);
    EXPECT_EQ(status, 1);
    const std::string message = "Couldn't write " + dir.File("out.zym") + ": Is a directory\n" +
                                dir.File("material.lib") + " has been replaced already; " +
                                dir.File("out.zym") + " is left as it was\n";
    ASSERT_GE(printed.str().size(), message.size());
    EXPECT_EQ(printed.str().substr(printed.str().size() - message.size()), message);
    // The library holds the answers; nothing else is left in the folder.
    EXPECT_EQ(ReadBytes(dir.File("material.lib")).size(), 280u);
    // These are in.asc, material.lib and out.zym, the last now a folder; a temporary left behind
    // would make it four.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path),
                            std::filesystem::directory_iterator()),
              3);
}

// The whole output is compared, so no progress line from reading the export, not even "Memory
// allocated", may come before the refusal. The cases share one folder because none of them may
// change it.
TEST(Converter, OutputsThatCannotBeWrittenAreRefusedBeforeTheFirstQuestion) {
    TScratchFolder dir;
    WriteText(dir.File("in.asc"), SmallExport);
    WriteText(dir.File("file.txt"), "a file");
    std::filesystem::create_directory(dir.File("folder"));
    // Opening a FIFO for writing normally waits for a reader, so a check that simply opened the
    // path could hang here.
    ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
    WriteText(dir.File("victim"), "victim");
    std::filesystem::create_symlink("victim", dir.File("link.zym"));
    // A library that must come through untouched.
    const std::string stored(280, '\0');
    WriteText(dir.File("stored.lib"), stored);
    // A name longer than a file name may be.
    const std::string longName = dir.File(std::string(256, 'm'));
    struct Case {
        const char *name;
        std::string out, library; // the paths given to the converter
        std::string refused;      // the path named in the message
        std::string problem;
    };
    // When both paths are bad the mesh file is the one named, because RunConverter puts it first
    // in the list it gives to OutputsWritable.
    const Case cases[] = {
        {"mesh file in a missing folder", dir.File("none/out.zym"), dir.File("stored.lib"),
         dir.File("none/out.zym"), "the folder " + dir.File("none") + " does not exist"},
        {"mesh file under a file", dir.File("file.txt/out.zym"), dir.File("stored.lib"),
         dir.File("file.txt/out.zym"), dir.File("file.txt") + " is not a folder"},
        {"mesh file is a folder", dir.File("folder"), dir.File("stored.lib"), dir.File("folder"),
         "it is a folder"},
        {"mesh file ends in a slash", dir.File("folder/"), dir.File("stored.lib"),
         dir.File("folder/"), "no file name"},
        {"mesh file is a FIFO", dir.File("fifo"), dir.File("stored.lib"), dir.File("fifo"),
         "it is not a regular file"},
        {"mesh file is a link", dir.File("link.zym"), dir.File("stored.lib"), dir.File("link.zym"),
         "it is a symbolic link"},
        {"library is a folder", dir.File("out.zym"), dir.File("folder"), dir.File("folder"),
         "it is a folder"},
        {"library in a missing folder", dir.File("out.zym"), dir.File("none/material.lib"),
         dir.File("none/material.lib"), "the folder " + dir.File("none") + " does not exist"},
        {"both: the mesh file is named", dir.File("none/out.zym"), dir.File("none/material.lib"),
         dir.File("none/out.zym"), "the folder " + dir.File("none") + " does not exist"},
        {"a name too long", longName, dir.File("stored.lib"), longName, "File name too long"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream in(Answers);
        std::ostringstream printed;
        EXPECT_EQ(RunConverter({dir.File("in.asc"), c.out}, in, printed, c.library), 2);
        EXPECT_EQ(printed.str(), "Couldn't write " + c.refused + ": " + c.problem + "\n");
        // Position 0 means that no character was taken; a read that had failed would give -1
        // instead, so that is caught too.
        EXPECT_EQ(in.tellg(), 0) << "an answer was read";
        EXPECT_FALSE(Exists(dir.File("out.zym")));
        EXPECT_EQ(ReadText(dir.File("stored.lib")), stored);
    }
    // Replacing by rename would put a regular file where the FIFO or the link stood, and writing
    // through the link would change victim; these three checks show that neither happened.
    EXPECT_TRUE(std::filesystem::is_fifo(dir.File("fifo")));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link.zym")));
    EXPECT_EQ(ReadText(dir.File("victim")), "victim");
}

namespace {

// A folder holding the file old.zym, neither of which may be written: a
// read-only tmpfs when the test runs as root (who may write anything else),
// their modes otherwise.
class TReadOnlyFolder {
  public:
    // The reason is set last on both ways through, so an early return leaves it empty and tells
    // the caller that the folder is not ready; why then holds the cause.
    explicit TReadOnlyFolder(const std::string &path) : path(path) {
        std::filesystem::create_directory(path);
        if (geteuid() == 0) {
            if (mount("tmpfs", path.c_str(), "tmpfs", 0, "size=64k") != 0) {
                why = std::strerror(errno);
                return;
            }
            // Set before the remount, so that the destructor unmounts even when the second mount
            // call fails.
            mounted = true;
            // The file has to be there before the remount, after which nothing can be created.
            WriteText(path + "/old.zym", "old");
            if (mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
                why = std::strerror(errno);
                return;
            }
            reason = std::strerror(EROFS);
        } else {
            // The file comes first and the folder loses its write permission last, or old.zym
            // could not be created.
            WriteText(path + "/old.zym", "old");
            chmod((path + "/old.zym").c_str(), 0444);
            chmod(path.c_str(), 0555);
            reason = std::strerror(EACCES);
        }
    }
    // Undoes whichever way was taken, so that the folder can be removed afterwards: the tmpfs is
    // detached even if still in use, or the folder gets its write permission back, without which
    // old.zym could not be deleted.
    ~TReadOnlyFolder() {
        if (mounted)
            umount2(path.c_str(), MNT_DETACH);
        else
            chmod(path.c_str(), 0755);
    }
    TReadOnlyFolder(const TReadOnlyFolder &) = delete;
    TReadOnlyFolder &operator=(const TReadOnlyFolder &) = delete;

    std::string path;
    std::string reason; // errno's text for a write here; empty when not set up
    std::string why;    // why it could not be set up
    bool mounted = false;
};

} // namespace

TEST(Converter, ReadOnlyOutputsAreRefusedBeforeTheFirstQuestion) {
    TScratchFolder dir;
    WriteText(dir.File("in.asc"), SmallExport);
    TReadOnlyFolder readOnly(dir.File("ro"));
    if (readOnly.reason.empty())
        GTEST_SKIP() << "cannot mount a read-only tmpfs as root (" << readOnly.why << ")";
    struct Case {
        const char *name;
        std::string out, library;
        std::string refused, problem;
    };
    // Each output is tried both as an existing file, refused with the bare error text, and as a
    // new one, refused with a message about the folder that would have to take it.
    const Case cases[] = {
        {"read-only mesh file", readOnly.path + "/old.zym", dir.File("material.lib"),
         readOnly.path + "/old.zym", readOnly.reason},
        {"new mesh file in a read-only folder", readOnly.path + "/new.zym",
         dir.File("material.lib"), readOnly.path + "/new.zym",
         "the folder " + readOnly.path + " takes no new file: " + readOnly.reason},
        {"read-only library", dir.File("out.zym"), readOnly.path + "/old.zym",
         readOnly.path + "/old.zym", readOnly.reason},
        {"new library in a read-only folder", dir.File("out.zym"), readOnly.path + "/material.lib",
         readOnly.path + "/material.lib",
         "the folder " + readOnly.path + " takes no new file: " + readOnly.reason},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream in(Answers);
        std::ostringstream printed;
        EXPECT_EQ(RunConverter({dir.File("in.asc"), c.out}, in, printed, c.library), 2);
        EXPECT_EQ(printed.str(), "Couldn't write " + c.refused + ": " + c.problem + "\n");
        EXPECT_EQ(in.tellg(), 0) << "an answer was read";
        EXPECT_EQ(ReadText(readOnly.path + "/old.zym"), "old");
        EXPECT_FALSE(Exists(dir.File("out.zym")));
        EXPECT_FALSE(Exists(dir.File("material.lib")));
    }
}

TEST(Converter, AFolderNamedLikeTheLibraryIsLeftAlone) {
    TScratchFolder dir;
    WriteText(dir.File("in.asc"), SmallExport);
    std::filesystem::create_directory(dir.File("material.lib"));
    const TRun run = Convert(dir, {dir.File("in.asc"), dir.File("out.zym")}, Answers);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.printed, "Couldn't write " + dir.File("material.lib") + ": it is a folder\n");
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("material.lib")));
    EXPECT_FALSE(Exists(dir.File("out.zym")));
}

// The answers end after ambient and diffuse light, so the question for specular light gets none.
// The run then returns before SaveRun, and neither the old mesh file nor a new library is written.
TEST(Converter, AFailedRunLeavesAnExistingMeshFileAsItWas) {
    TScratchFolder dir;
    WriteText(dir.File("in.asc"), SmallExport);
    WriteText(dir.File("out.zym"), "old");
    const TRun run = Convert(dir, {dir.File("in.asc"), dir.File("out.zym")}, "0.1 0.2");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(ReadText(dir.File("out.zym")), "old");
    EXPECT_FALSE(Exists(dir.File("material.lib")));
}

// Converts the exports in ASC_DATA_DIR end to end; Parse checks the structure and the table the
// counts. These are totals over all objects of a file: sr-TESTI.ASC has 7 + 3 + 3 vertices and 7 +
// 1 + 1 faces.
TEST(Converter, EveryRealExportConverts) {
    struct Case {
        const char *file;
        int32_t vertices, faces, materials;
    };
    // Material counts include the one of empty name that faces without a
    // Material line share.
    const Case cases[] = {
        {"sr-TESTI.ASC", 13, 9, 1},           {"sr-UUSALKU.ASC", 180, 324, 5},
        {"sr-CITY.ASC", 610, 796, 5},         {"t3d-cube01.asc", 8, 12, 1},
        {"sdl2rect-teapot.asc", 529, 992, 1}, {"sdl2rect-knot.asc", 2093, 3840, 1},
    };
    // Ten sets of answers are more than the five materials of the largest cases need; the unused
    // ones are simply left in the stream.
    std::string answers;
    for (int i = 0; i < 10; ++i)
        answers += Answers;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        TScratchFolder dir;
        const TRun run =
            Convert(dir, {std::string(ASC_DATA_DIR) + "/" + c.file, dir.File("out.zym")}, answers);
        ASSERT_EQ(run.status, 0) << run.printed;
        const TParsedMesh mesh = Parse(ReadBytes(dir.File("out.zym")));
        EXPECT_EQ(mesh.header.vertexCount, c.vertices);
        EXPECT_EQ(mesh.header.faceCount, c.faces);
        EXPECT_EQ(mesh.header.materialCount, c.materials);
        EXPECT_EQ(ReadBytes(dir.File("material.lib")).size(),
                  280u * static_cast<size_t>(c.materials));
        EXPECT_NE(run.printed.find(
                      "Warning: vertices without U: and V: get the texture coordinates 0, 0\n"),
                  std::string::npos);
    }
}

TEST(Converter, RealExportDetailsSurvive) {
    TScratchFolder dir;
    std::string answers;
    for (int i = 0; i < 5; ++i)
        answers += Answers;
    const TRun run =
        Convert(dir, {std::string(ASC_DATA_DIR) + "/sr-TESTI.ASC", dir.File("out.zym")}, answers);
    ASSERT_EQ(run.status, 0);
    // The warning appears with the first object and not again. The start numbers of each object
    // continue from the totals before it: 7 vertices, then 7 + 3 = 10. The two spaces after "Enter
    // material" surround an empty name, that of the faces without a Material line.
    EXPECT_EQ(run.printed, "Memory allocated\n"
                           "Object \"Object02\": 7 vertices from 0, 7 faces from 0\n"
                           "Reading vertex (7)\n"
                           "Warning: vertices without U: and V: get the texture coordinates 0, 0\n"
                           "Reading faces (7)\n"
                           "Object \"Object01\": 3 vertices from 7, 1 faces from 7\n"
                           "Reading vertex (3)\nReading faces (1)\n"
                           "Object \"Object03\": 3 vertices from 10, 1 faces from 8\n"
                           "Reading vertex (3)\nReading faces (1)\n"
                           "Enter material  surface parameters...\n"
                           "ambient light:diffuse light:specular light:transperence:reflection:p:"
                           "refraction:attenuation:Color:Texture:");
    const TParsedMesh mesh = Parse(ReadBytes(dir.File("out.zym")));
    // The last object: its face "A:1 B:0 C:2" renumbered past the 10 vertices before it.
    EXPECT_EQ(mesh.faces[8].a, 11);
    EXPECT_EQ(mesh.faces[8].b, 10);
    EXPECT_EQ(mesh.faces[8].c, 12);
    EXPECT_EQ(mesh.faces[8].groups, std::vector<int32_t>{17});
    EXPECT_EQ(mesh.faces[0].groups, std::vector<int32_t>{});
    EXPECT_EQ(mesh.vertices[10].x, static_cast<float>(-155.726074));
}

// These refusals come from OutputsSpareInputs, which runs before the check of the outputs:
// link.asc is a symbolic link, yet the message calls it the export and not a link.
TEST(Converter, AnOutputNamingTheExportOrTheLibraryIsRefusedFirst) {
    struct Case {
        const char *name;
        const char *output; // in the scratch directory
        bool libraryExists;
        const char *reason;
    };
    // In the last case there is no library file to compare with, so ./material.lib must be
    // recognised from its path alone.
    const Case cases[] = {
        {"the export", "in.asc", true, "it is the export being converted"},
        {"the export by another path", "sub/../in.asc", true, "it is the export being converted"},
        {"the export through a link", "link.asc", true, "it is the export being converted"},
        {"the library", "material.lib", true, "it is the material library"},
        {"the library before it exists", "./material.lib", false, "it is the material library"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TScratchFolder dir;
        WriteText(dir.File("in.asc"), SmallExport);
        std::filesystem::create_directory(dir.File("sub"));
        std::filesystem::create_symlink("in.asc", dir.File("link.asc"));
        if (c.libraryExists)
            WriteText(dir.File("material.lib"), std::string(280, 'L'));
        const TRun run = Convert(dir, {dir.File("in.asc"), dir.File(c.output)}, Answers);
        EXPECT_EQ(run.status, UnwritableOutputStatus);
        // Nothing is read or asked before the refusal, and nothing changes.
        EXPECT_EQ(run.printed, "Couldn't write " + dir.File(c.output) + ": " + c.reason + "\n");
        EXPECT_EQ(ReadText(dir.File("in.asc")), SmallExport);
        EXPECT_EQ(Exists(dir.File("material.lib")), c.libraryExists);
        if (c.libraryExists) {
            EXPECT_EQ(ReadText(dir.File("material.lib")), std::string(280, 'L'));
        }
    }
}
