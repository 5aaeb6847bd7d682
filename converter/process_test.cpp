// The asc2zym program run as a process, in a scratch working directory,
// with its standard input scripted from a file.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "common/mesh_file.h"
#include "common/test_process.h"
#include "converter/material_library.h"
#include "converter/test_files.h"

namespace {

// What one finished run left behind: `status` is the exit code already taken out of the raw wait
// status, and the two texts are read back from files in the scratch folder.
struct TProcessRun {
    int status;
    std::string printed; // standard output: the dialogue
    std::string notes;   // standard error: the lines beside it
};

// Runs asc2zym with `args` in `dir`, standard input from `input`.
TProcessRun RunProgram(const TScratchFolder &dir, const std::string &args,
                       const std::string &input) {
    WriteText(dir.File("stdin.txt"), input);
    // The shell changes into the scratch folder first, so relative names in `args`, and the
    // material.lib the program uses, belong to this run alone. `args` goes in as it stands: a
    // caller whose path may hold spaces puts the quotes around it itself.
    const std::string command = "cd '" + dir.path.string() + "' && '" ASC2ZYM_PROGRAM "' " + args +
                                " < stdin.txt > stdout.txt 2> stderr.txt";
    const int raw = std::system(command.c_str());
    // system() returns a wait status, and WEXITSTATUS means something only when the command exited
    // normally.
    EXPECT_TRUE(WIFEXITED(raw));
    return {WEXITSTATUS(raw), ReadText(dir.File("stdout.txt")), ReadText(dir.File("stderr.txt"))};
}

// An export of one triangle whose faces use the given materials in order.
std::string Export(const std::vector<std::string> &materials) {
    // The three vertices are fixed and every face uses the corners 0, 1 and 2, so a longer
    // `materials` makes a larger file without any more vertices. The declared face count is the
    // size of the list, which keeps the header in step with the faces written below.
    std::string text =
        "Named object: \"T\"\nTri-mesh, Vertices: 3     Faces: " +
        std::to_string(materials.size()) +
        "\nVertex list:\nVertex 0: X:0 Y:0 Z:0 U:0 V:0\nVertex 1: X:1 Y:0 Z:0 U:1 V:0\n"
        "Vertex 2: X:0 Y:1 Z:0 U:0 V:1\nFace list:\n";
    for (size_t i = 0; i < materials.size(); ++i)
        text += "Face " + std::to_string(i) + ": A:0 B:1 C:2 AB:1 BC:1 CA:1\nMaterial:\"" +
                materials[i] + "\"\nSmoothing: 1\n";
    return text;
}

// Sets only the two things the dialogue test compares, the name and the ambient value. strcpy
// checks no length, so `name` has to fit the entry's array together with its final null.
TMaterialEntry Stored(const char *name, float ambient) {
    TMaterialEntry e;
    e.surface.ambient = ambient;
    std::strcpy(e.name, name);
    return e;
}

// Stops just before the face count; a test adds the number and ")\n".
const char *const Head = "Memory allocated\nReading vertex (3)\nReading faces (";
// The prompts run together on one line because the answers come from a file and are not echoed, so
// no newline is printed between them.
const char *const Prompts = "ambient light:diffuse light:specular light:transperence:reflection:p:"
                            "refraction:attenuation:Color:Texture:";

} // namespace

// Each case sets up a library, runs the program once and checks the exit status, the whole
// dialogue, the library afterwards and the materials in the mesh. The ambient value marks where a
// material came from: 0.25 is typed in, the others were stored before. All of them are exact in
// binary, so they can be compared with ==.
TEST(Program, Dialogue) {
    struct Case {
        const char *name;
        std::vector<TMaterialEntry> library; // material.lib before the run
        std::vector<std::string> faces;      // material of each face
        std::string input;                   // standard input
        int status;
        std::string printed; // after "Reading faces (n)\n"
        std::vector<std::pair<std::string, float>>
            after;                       // library names and ambients after the run
        // In the order in which the faces first use the materials, which need not be the library's
        // order: faces Red, Blue give 0.25, 0.75 while the library holds Blue first. Empty where
        // the run fails, as no mesh is written then.
        std::vector<float> meshAmbients; // mesh materials
    };
    // Eleven numbers, one for each prompt from ambient light to attenuation and three for Color;
    // the empty line that follows answers Texture.
    const std::string answer = "0.25 0.7 0.3 0 0 20 1 0 1 1 1\n\n";
    // Answers are read word by word, so "no N" on one line settles two library questions, and both
    // upper and lower case are taken. Declining an entry moves on to the next one of the same
    // name; only when none is left are the parameters asked for, and the last declined entry is
    // replaced. A word that is no number repeats just its own prompt: after "zero" the earlier
    // 0.25 0.7 0.3 stand and the next line goes on from transperence.
    const Case cases[] = {
        {"new material",
         {},
         {"Red"},
         answer,
         0,
         std::string("Enter material Red surface parameters...\n") + Prompts,
         {{"Red", 0.25f}},
         {0.25f}},
        {"the same material twice asks once",
         {},
         {"Red", "Red"},
         answer,
         0,
         std::string("Enter material Red surface parameters...\n") + Prompts,
         {{"Red", 0.25f}},
         {0.25f}},
        {"library hit answered y",
         {Stored("Red", 0.5f)},
         {"Red", "Red"},
         "yes\n",
         0,
         "Material Red found in library. Get?",
         {{"Red", 0.5f}},
         {0.5f}},
        {"library hit declined replaces the entry",
         {Stored("Blue", 0.75f), Stored("Red", 0.5f)},
         {"Red"},
         "n\n" + answer,
         0,
         std::string(
             "Material Red found in library. Get?Enter material Red surface parameters...\n") +
             Prompts,
         {{"Blue", 0.75f}, {"Red", 0.25f}},
         {0.25f}},
        {"two entries declined: the last one is replaced",
         {Stored("Red", 0.5f), Stored("Red", 0.125f)},
         {"Red"},
         "no N\n" + answer,
         0,
         std::string("Material Red found in library. Get?Material Red found in library. Get?"
                     "Enter material Red surface parameters...\n") +
             Prompts,
         {{"Red", 0.5f}, {"Red", 0.25f}},
         {0.25f}},
        {"second entry taken after the first declined",
         {Stored("Red", 0.5f), Stored("Red", 0.125f)},
         {"Red"},
         "n Y\n",
         0,
         "Material Red found in library. Get?Material Red found in library. Get?",
         {{"Red", 0.5f}, {"Red", 0.125f}},
         {0.125f}},
        {"new name appended",
         {Stored("Blue", 0.75f)},
         {"Red", "Blue"},
         answer + "y\n",
         0,
         std::string("Enter material Red surface parameters...\n") + Prompts +
             "Material Blue found in library. Get?",
         {{"Blue", 0.75f}, {"Red", 0.25f}},
         {0.25f, 0.75f}},
        {"non-numeric answer asked again",
         {},
         {"Red"},
         "0.25 0.7 0.3 zero\n0 0 20 1 0 1 1 1\n\n",
         0,
         "Enter material Red surface parameters...\nambient light:diffuse light:specular "
         "light:transperence:"
         "\"zero\" is not a number here; please answer "
         "again.\ntransperence:reflection:p:refraction:attenuation:"
         "Color:Texture:",
         {{"Red", 0.25f}},
         {0.25f}},
        {"input ending mid-dialogue",
         {Stored("Blue", 0.75f)},
         {"Red"},
         "0.25 0.7\n",
         1,
         "Enter material Red surface parameters...\nambient light:diffuse light:specular light:"
         "\nStandard input ended before every material was answered; nothing was written.\n",
         {{"Blue", 0.75f}},
         {}},
        {"input ending at a library question",
         {Stored("Red", 0.5f)},
         {"Red"},
         "",
         1,
         "Material Red found in library. Get?"
         "\nStandard input ended before every material was answered; nothing was written.\n",
         {{"Red", 0.5f}},
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TScratchFolder dir;
        WriteText(dir.File("in.asc"), Export(c.faces));
        // An empty list means that there is no material.lib at all, not one without entries.
        if (!c.library.empty()) {
            const std::vector<uint8_t> bytes = EncodeMaterialLibrary(c.library);
            WriteText(dir.File("material.lib"), std::string(bytes.begin(), bytes.end()));
        }
        const TProcessRun run = RunProgram(dir, "in.asc out.zym", c.input);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.printed, Head + std::to_string(c.faces.size()) + ")\n" + c.printed);

        // Read before the status is looked at, because a failed run must leave the library as it
        // was. The failing cases all start with a stored entry, so the file is there to be read.
        const std::vector<TMaterialEntry> after =
            DecodeMaterialLibrary(ReadBytes(dir.File("material.lib")));
        ASSERT_EQ(after.size(), c.after.size());
        for (size_t i = 0; i < after.size(); ++i) {
            EXPECT_EQ(after[i].name, c.after[i].first);
            EXPECT_EQ(after[i].surface.ambient, c.after[i].second);
        }
        // A run that ended early must not leave a mesh file, and there is nothing more to check
        // for it.
        if (c.status != 0) {
            EXPECT_FALSE(Exists(dir.File("out.zym")));
            continue;
        }
        const std::vector<uint8_t> mesh = ReadBytes(dir.File("out.zym"));
        TByteReader in(mesh);
        MeshFileHeader header;
        ASSERT_TRUE(ReadMeshHeader(in, header));
        ASSERT_EQ(header.materialCount, static_cast<int32_t>(c.meshAmbients.size()));
        // The material records are the last thing in the mesh file, so they are found by counting
        // back from its end: with two materials the first begins 2 * MeshMaterialSize bytes before
        // it. The count in the header has been checked above, so the offset fits the file. Each
        // record begins with its ambient value.
        const size_t materials = mesh.size() - c.meshAmbients.size() * MeshMaterialSize;
        for (size_t i = 0; i < c.meshAmbients.size(); ++i)
            EXPECT_EQ(GetFloat(mesh.data() + materials + i * MeshMaterialSize), c.meshAmbients[i]);
    }
}

// A wrong number of arguments prints the usage line on standard output and ends with 1, while
// --help and --version end with 0. The help text is only searched for its usage line, so the rest
// of it can change without touching this test.
TEST(Program, UsageAndHelp) {
    TScratchFolder dir;
    const TProcessRun usage = RunProgram(dir, "only-one", "");
    EXPECT_EQ(usage.status, 1);
    EXPECT_EQ(usage.printed, "Usage: 3ds2zym.exe infile outfile\n");
    const TProcessRun help = RunProgram(dir, "--help", "");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.printed.find("Usage: asc2zym infile outfile\n"), std::string::npos);
    const TProcessRun version = RunProgram(dir, "--version", "");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.printed, "asc2zym " PROJECT_VERSION "\n");
}

TEST(Program, AnOutputThatCannotBeWrittenIsRefusedBeforeTheFirstQuestion) {
    TScratchFolder dir;
    WriteText(dir.File("in.asc"), Export({"Red"}));
    // The answers are complete, so a failure cannot come from input running out. The refusal is
    // all that is printed, without even "Memory allocated", and its status is 2 where an
    // unfinished dialogue gives 1.
    const TProcessRun run =
        RunProgram(dir, "in.asc missing/out.zym", "0.1 0.7 0.3 0 0 20 1 0 1 1 1\n\n");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.printed, "Couldn't write missing/out.zym: the folder missing does not exist\n");
    EXPECT_FALSE(Exists(dir.File("material.lib")));
}

TEST(Program, ConvertsTheBunnyWithItsScriptedAnswers) {
    TScratchFolder dir;
    const std::string answers = ReadText(BENCH_DIR "/peers/bunny/material-answers.txt");
    const TProcessRun run =
        RunProgram(dir, "'" DATA_DIR "/meshes/stanford-bunny.asc' bunny.zym", answers);
    ASSERT_EQ(run.status, 0) << run.printed;
    EXPECT_EQ(run.printed,
              std::string("Memory allocated\nReading vertex (35947)\nReading faces (69451)\n"
                          "Enter material Default surface parameters...\n") +
                  Prompts);
    const std::vector<uint8_t> mesh = ReadBytes(dir.File("bunny.zym"));
    TByteReader in(mesh);
    MeshFileHeader header;
    ASSERT_TRUE(ReadMeshHeader(in, header));
    EXPECT_EQ(header.vertexCount, 35947);
    EXPECT_EQ(header.faceCount, 69451);
    EXPECT_EQ(header.materialCount, 1);
    // With a single material its record is the last MeshMaterialSize bytes of the file.
    const uint8_t *material = mesh.data() + mesh.size() - MeshMaterialSize;
    const TSurface s = ReadSurface(material);
    // 0.1 has no exact binary form, so the expected value is rounded to float in the same way as
    // the stored one; comparing with the double 0.1 would fail.
    EXPECT_EQ(s.ambient, static_cast<float>(0.1));
    EXPECT_EQ(s.diffuse, static_cast<float>(0.7));
    EXPECT_EQ(s.p, 20);
    EXPECT_EQ(s.color, (TVector{0.9, 0.8, 0.7}));
    EXPECT_EQ(material[80], 0); // no texture
}

TEST(Program, TheSmallQuadOfTheTestDataConverts) {
    TScratchFolder dir;
    const TProcessRun run = RunProgram(dir, "'" TEST_DATA_DIR "/quad.asc' quad.zym",
                                       ReadText(TEST_DATA_DIR "/quad-answers.txt"));
    ASSERT_EQ(run.status, 0) << run.printed;
    const std::vector<uint8_t> mesh = ReadBytes(dir.File("quad.zym"));
    TByteReader in(mesh);
    MeshFileHeader header;
    ASSERT_TRUE(ReadMeshHeader(in, header));
    EXPECT_EQ(header.vertexCount, 4);
    EXPECT_EQ(header.faceCount, 2);
    EXPECT_EQ(header.materialCount, 1);
    // The texture name starts 100 bytes before the end of the file, and the comparison stops at
    // its first null, so the bytes after that do not matter.
    EXPECT_STREQ(reinterpret_cast<const char *>(mesh.data() + mesh.size() - 100), "quad.bmp");
}

// The first run keeps the two streams apart to show which text goes where; the second joins them
// to show the order. The count line belongs between the reading lines and the first question,
// which the separate files cannot show.
TEST(Program, TheDialogueKeepsStandardOutputAndTheNewLinesGoToStandardError) {
    const std::string args = "'" TEST_DATA_DIR "/quad.asc' quad.zym";
    const std::string answers = ReadText(TEST_DATA_DIR "/quad-answers.txt");
    const std::string reading = "Memory allocated\nReading vertex (4)\nReading faces (2)\n";
    const std::string dialogue =
        std::string("Enter material QUAD surface parameters...\n") + Prompts;
    const std::string count = "1 material to set: 0 in material.lib, 1 new\n";
    // quad.bmp is beside the export, not beside quad.zym.
    const std::string closing = "Warning: texture \"quad.bmp\" of material \"QUAD\" is not beside "
                                "quad.zym; the name is kept\n"
                                "Wrote quad.zym: 4 vertices, 2 faces, 1 material\n"
                                "Size at k = 1: 2 x 2 x 0 units (x, y, z)\n";
    {
        TScratchFolder dir;
        const TProcessRun run = RunProgram(dir, args, answers);
        ASSERT_EQ(run.status, 0) << run.printed;
        EXPECT_EQ(run.printed, reading + dialogue);
        EXPECT_EQ(run.notes, count + closing);
    }
    // Both streams into one file, as on a terminal: each new line in its place.
    TScratchFolder dir;
    WriteText(dir.File("stdin.txt"), answers);
    // "2>&1" comes after "> both.txt", so both streams share one file and one write position.
    // Output to a file is normally buffered, so the expected order holds only if standard output
    // is flushed before a line goes to standard error.
    const std::string command = "cd '" + dir.path.string() + "' && '" ASC2ZYM_PROGRAM "' " + args +
                                " < stdin.txt > both.txt 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(ReadText(dir.File("both.txt")), reading + count + dialogue + closing);
}

namespace {

// The names in `dir` that are temporaries of the writers (.zym3d-*.tmp).
std::vector<std::string> Temporaries(const TScratchFolder &dir) {
    std::vector<std::string> found;
    // Looks at the top level of `dir` only; temporaries in a subfolder have to be checked there.
    for (const auto &entry : std::filesystem::directory_iterator(dir.path)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".zym3d-", 0) == 0)
            found.push_back(name);
    }
    return found;
}

// A run of asc2zym on `faces` faces of one new material, with its answer,
// over an older library and mesh file.
TProgramEnd RunOnOldFiles(const TScratchFolder &dir, int faces, const TArrangement &arranged) {
    // All faces share one material, so a single set of answers is enough for any number of them.
    // The old files hold plain text that no run would write, and a test can tell from it whether a
    // file was replaced.
    WriteText(dir.File("in.asc"), Export(std::vector<std::string>(faces, "Red")));
    WriteText(dir.File("material.lib"), "old library");
    WriteText(dir.File("out.zym"), "old mesh");
    WriteText(dir.File("answers.txt"), "0.25 0.7 0.3 0 0 20 1 0 1 1 1\n\n");
    // A copy, because the input file lies in this run's own folder; the caller's other settings
    // are kept.
    TArrangement how = arranged;
    how.input = dir.File("answers.txt");
    return RunArranged(dir.path, ASC2ZYM_PROGRAM, {"in.asc", "out.zym"}, how,
                       dir.File("stdout.txt"), dir.File("stderr.txt"));
}

} // namespace

TEST(Program, AnOutputPastTheFileSizeLimitReplacesNeitherFile) {
    // 300 faces: a mesh file of some kilobytes, a library of 280 bytes.
    TScratchFolder whole, limited;
    // The run without a limit proves that the mesh file really is larger than 2048 bytes. The
    // library is far below that, so in the limited run only the mesh file can hit the limit, and
    // the library must still not be replaced on its own.
    ASSERT_EQ(RunOnOldFiles(whole, 300, {}).status, 0);
    const uintmax_t mesh = std::filesystem::file_size(whole.File("out.zym"));
    ASSERT_GT(mesh, 2048u);
    TArrangement how;
    how.fileSizeLimit = 2048;
    const TProgramEnd end = RunOnOldFiles(limited, 300, how);
    // Writing past the limit raises SIGXFSZ, which by default kills the process. The program has
    // to survive it to report the error and remove its temporaries.
    EXPECT_EQ(end.signal, 0) << "killed by signal " << end.signal;
    EXPECT_EQ(end.status, 1);
    const std::string report = "Couldn't write out.zym: File too large\nNothing has been "
                               "replaced: material.lib and out.zym are left as they were\n";
    // Only the end of the output is compared, as the dialogue comes before it. The size check
    // keeps the subtraction below from wrapping round.
    ASSERT_GE(end.out.size(), report.size());
    EXPECT_EQ(end.out.substr(end.out.size() - report.size()), report);
    EXPECT_EQ(ReadText(limited.File("material.lib")), "old library");
    EXPECT_EQ(ReadText(limited.File("out.zym")), "old mesh");
    EXPECT_EQ(Temporaries(limited), std::vector<std::string>{});
}

TEST(Program, AnEndingSignalDuringTheWritesRemovesTheTemporariesAndEndsWith128PlusIt) {
    // Stopped at a moment of the writes (the library's temporary is the
    // first, the mesh file's the second), then sent the signal. Once the
    // renames have begun, the signal waits for both: the pair is never
    // parted.
    struct Case {
        const char *moment;
        bool replaced; // both files new, else both old
    };
    const Case cases[] = {
        {"created:1:stop", false}, {"written:1:stop", false}, {"written:2:stop", false},
        {"renaming:1:stop", true}, {"renamed:1:stop", true},
    };
    for (const Case &c : cases)
        for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
            SCOPED_TRACE(std::string(c.moment) + ", signal " + std::to_string(signal));
            TScratchFolder dir;
            TArrangement how;
            how.environment = {std::string("ZYM3D_TEST_KILL=") + c.moment};
            // Shows that the moment was reached; without it, a run that never stopped would leave
            // no clue why the later checks fail.
            bool stopped = false;
            how.onStop = [&](pid_t child) {
                stopped = true;
                ::kill(child, signal);
            };
            const TProgramEnd end = RunOnOldFiles(dir, 1, how);
            EXPECT_TRUE(stopped);
            // The program ends by itself with this code: 143 for SIGTERM (15), 130 for SIGINT (2)
            // and 129 for SIGHUP (1).
            EXPECT_EQ(end.status, 128 + signal);
            const std::string last = "\nasc2zym: interrupted\n"; // after the count line
            ASSERT_GE(end.err.size(), last.size());
            EXPECT_EQ(end.err.substr(end.err.size() - last.size()), last);
            // Both files are held against the same flag, so a run that replaced just one of them
            // fails whichever one it was.
            EXPECT_EQ(ReadText(dir.File("material.lib")) == "old library", !c.replaced);
            EXPECT_EQ(ReadText(dir.File("out.zym")) == "old mesh", !c.replaced);
            EXPECT_EQ(Temporaries(dir), std::vector<std::string>{});
        }
}

TEST(Program, AnEndingSignalAfterTheOutputsFolderMovedRemovesItsTemporaryThere) {
    // Stopped when the mesh file's bytes are in its temporary in meshes/;
    // the folder is renamed and the signal sent. The converter takes the
    // signal as it goes on, before anything else: the temporary is removed
    // from the folder where it now is.
    TScratchFolder dir;
    WriteText(dir.File("in.asc"), Export({"Red"}));
    WriteText(dir.File("answers.txt"), "0.25 0.7 0.3 0 0 20 1 0 1 1 1\n\n");
    std::filesystem::create_directory(dir.File("meshes"));
    TArrangement how;
    how.input = dir.File("answers.txt");
    how.environment = {"ZYM3D_TEST_KILL=written:2:stop"};
    bool stopped = false;
    how.onStop = [&](pid_t child) {
        stopped = true;
        // From here on the path meshes/ leads nowhere, so a removal that used the old path would
        // miss the temporary.
        std::filesystem::rename(dir.File("meshes"), dir.File("moved"));
        // The distance from the first entry to the end is the number of entries: the temporary
        // alone, with no out.zym yet.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.File("moved")),
                                std::filesystem::directory_iterator()),
                  1);
        ::kill(child, SIGTERM);
    };
    const TProgramEnd end = RunArranged(dir.path, ASC2ZYM_PROGRAM, {"in.asc", "meshes/out.zym"},
                                        how, dir.File("stdout.txt"), dir.File("stderr.txt"));
    EXPECT_TRUE(stopped);
    EXPECT_EQ(end.status, 128 + SIGTERM);
    EXPECT_TRUE(std::filesystem::is_empty(dir.File("moved")));
    // There was no library before the run, so one found here would mean that it was put in place
    // without its mesh file.
    EXPECT_FALSE(std::filesystem::exists(dir.File("material.lib")));
    EXPECT_EQ(Temporaries(dir), std::vector<std::string>{});
}

TEST(Program, AnOutputOfTheLongestLegalNameIsWritten) {
    TScratchFolder dir;
    WriteText(dir.File("in.asc"), Export({"Red"}));
    // 251 letters and ".zym" make 255 bytes, the longest file name that common Linux file systems
    // allow. A temporary named by adding to the output's own name would be too long, so this also
    // guards how the temporary's name is made.
    const std::string name = std::string(251, 'm') + ".zym";
    const TProcessRun run = RunProgram(dir, "in.asc " + name, "0.25 0.7 0.3 0 0 20 1 0 1 1 1\n\n");
    EXPECT_EQ(run.status, 0) << run.printed;
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.File(name)));
}
