#include "converter/converter.h"

#include <filesystem>
#include <system_error>

#include "common/atomic_file.h"
#include "common/file_bytes.h"
#include "common/input_file.h"
#include "converter/console.h"
#include "converter/conversion_report.h"
#include "converter/convert_error.h"
#include "converter/output_check.h"

namespace {

const char *const UsageMessage = "Usage: 3ds2zym.exe infile outfile\n";

const char *const HelpMessage =
    "asc2zym converts a 3D Studio ASCII export (.asc) into a zym3d mesh file.\n"
    "\n"
    "Usage: asc2zym infile outfile\n"
    "       asc2zym --help | --version\n"
    "\n"
    "Every triangle mesh of infile goes into outfile. For each material the export\n"
    "names, asc2zym offers the surface stored in material.lib (in the current\n"
    "directory) or asks for a new one on the console, and saves the answers in\n"
    "material.lib for the next run. The answers may come from a file:\n"
    "asc2zym infile outfile < answers.txt\n"
    "\n"
    "Standard error tells how many materials will be asked about, warns of a\n"
    "texture that is not beside outfile, and ends with the counts and the size\n"
    "of the mesh written (and the k to scale it with when it is small).\n"
    "\n"
    "Exit status: 0 when outfile and material.lib were written; 1 for a wrong\n"
    "argument count, an input that cannot be read or is malformed, an input that\n"
    "ends before every question is answered, or a file that could not be written;\n"
    "2 when outfile or material.lib cannot be written there, or outfile names\n"
    "infile or material.lib (checked before the first question).\n";

// An export larger than this is refused: real exports are tens of
// megabytes, and the whole file is held in memory while it is read.
constexpr uint64_t MaxExportBytes = uint64_t{1} << 30; // 1 GiB

// True when the names `a` and `b` lead to one file, or to one place where a
// file does not exist yet.
bool SameFile(const std::string &a, const std::string &b) {
    std::error_code error;
    if (std::filesystem::equivalent(a, b, error))
        return true;
    const std::filesystem::path placeA = std::filesystem::weakly_canonical(a, error);
    if (error)
        return false;
    const std::filesystem::path placeB = std::filesystem::weakly_canonical(b, error);
    return !error && placeA == placeB;
}

} // namespace

std::ostream &DroppedNotes() {
    // Without a buffer a stream drops what it is given; one per thread, as
    // writing changes its state.
    thread_local std::ostream dropped(nullptr);
    return dropped;
}

std::vector<uint8_t> EncodeMeshFile(const TAscMesh &mesh,
                                    const std::vector<TMaterialEntry> &materials) {
    std::vector<uint8_t> out;
    MeshFileHeader header;
    header.vertexCount = static_cast<int32_t>(mesh.vertices.size());
    header.faceCount = static_cast<int32_t>(mesh.faces.size());
    header.materialCount = static_cast<int32_t>(materials.size());
    WriteMeshHeader(out, header);
    for (const MeshVertexRecord &vertex : mesh.vertices)
        WriteMeshVertex(out, vertex);
    for (const TAscFace &face : mesh.faces)
        WriteMeshFace(out, face.record);
    for (const TMaterialEntry &material : materials)
        WriteMeshMaterial(out, material.MeshMaterial());
    return out;
}

int RunConverter(const std::vector<std::string> &args, std::istream &console, std::ostream &out,
                 const std::string &libraryPath, std::ostream &notes) {
    if (args.size() == 1 && args[0] == "--help") {
        out << HelpMessage;
        return 0;
    }
    if (args.size() == 1 && args[0] == "--version") {
        out << "asc2zym " << ConverterVersion << "\n";
        return 0;
    }
    if (args.size() != 2) {
        out << UsageMessage;
        return 1;
    }
    const std::string &inputPath = args[0];
    const std::string &outputPath = args[1];
    // The export this run reads: neither file written may replace it.
    const TRunInputs inputs;

    // The mesh file must replace neither the export it is made from nor the
    // library: refused before anything is read or asked.
    if (SameFile(outputPath, inputPath)) {
        out << "Couldn't write " << outputPath << ": it is the export being converted\n";
        return UnwritableOutputStatus;
    }
    if (SameFile(outputPath, libraryPath)) {
        out << "Couldn't write " << outputPath << ": it is the material library\n";
        return UnwritableOutputStatus;
    }

    // A library that exists but cannot be read starts empty, as a missing
    // one does, but is then left alone: writing back an empty table would
    // throw away every material stored in it.
    std::error_code missing;
    const bool libraryMissing = !std::filesystem::exists(libraryPath, missing) && !missing;
    std::vector<uint8_t> libraryBytes;
    const bool libraryRead =
        !libraryMissing && ReadFileBytes(libraryPath, libraryBytes) == TFileRead::Read;
    std::vector<TMaterialEntry> library;
    if (libraryRead)
        library = DecodeMaterialLibrary(libraryBytes);

    // The export is an input of the run: no write may replace it.
    std::vector<uint8_t> exportBytes;
    switch (ReadFileBytes(inputPath, exportBytes, TFileRole::RunInput, MaxExportBytes)) {
    case TFileRead::Read:
        break;
    case TFileRead::TooLarge:
        out << "Couldn't open " << inputPath << ": larger than 1 GiB\n";
        return 1;
    default:
        out << "Couldn't open " << inputPath << "\n";
        return 1;
    }
    const std::string text(exportBytes.begin(), exportBytes.end());
    exportBytes = {};

    // Both outputs before the first question: answers typed for a file that
    // cannot be written would be lost. The writer's own refusals (a link in
    // the way, say) are known here too.
    for (const std::string &path : {outputPath, libraryPath}) {
        std::string problem = OutputProblem(path);
        if (problem.empty())
            problem = ReplaceProblem(path);
        if (!problem.empty()) {
            out << "Couldn't write " << path << ": " << problem << "\n" << std::flush;
            return UnwritableOutputStatus;
        }
    }

    TAscMesh mesh;
    TConsole dialogue(console, out);
    TMaterialLookup lookup(library, dialogue);
    try {
        mesh = ReadAscExport(text, out);
        out << std::flush;
        notes << MaterialCountLine(CountMaterials(mesh, library), libraryPath) << std::flush;
        for (TAscFace &face : mesh.faces)
            face.record.material = lookup.LookupMaterial(face.material);
    } catch (const TConvertError &error) {
        out << error.what() << std::flush;
        return 1;
    }

    // The library first: it holds what the user typed, which a failure to
    // write the mesh file must not lose.
    int status = 0;
    std::string reason;
    if (!libraryMissing && !libraryRead) {
        out << "Couldn't read " << libraryPath
            << "; it is left as it was and this run's materials are not saved\n";
        status = 1;
    } else if (!WriteFileAtomically(libraryPath, EncodeMaterialLibrary(library), reason)) {
        out << "Couldn't write " << libraryPath << "\n";
        status = 1;
    }
    if (!WriteFileAtomically(outputPath, EncodeMeshFile(mesh, lookup.MeshMaterials()), reason)) {
        out << "Couldn't write " << outputPath << "\n";
        status = 1;
    }
    out << std::flush;
    // Only a run that wrote both files says what it wrote.
    if (status == 0)
        notes << ClosingReport(mesh, lookup.MeshMaterials(), outputPath) << std::flush;
    return status;
}
