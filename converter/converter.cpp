#include "converter/converter.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "converter/console.h"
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
    "Exit status: 0 when outfile and material.lib were written; 1 for a wrong\n"
    "argument count, an input that cannot be read or is malformed, an input that\n"
    "ends before every question is answered, or a file that could not be written;\n"
    "2 when outfile or material.lib cannot be written there (checked before the\n"
    "first question).\n";

// Status of a run refused because an output cannot be written.
constexpr int UnwritableOutputStatus = 2;

enum class TReadResult { Read, Missing, Failed };

// Reads the whole of `path`; Missing when there is no such file at all.
TReadResult ReadWholeFile(const std::string &path, std::string &bytes) {
    std::error_code error;
    if (!std::filesystem::exists(path, error) && !error)
        return TReadResult::Missing;
    if (std::filesystem::is_directory(path, error))
        return TReadResult::Failed;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return TReadResult::Failed;
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad())
        return TReadResult::Failed;
    bytes = std::move(text).str();
    return TReadResult::Read;
}

} // namespace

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

bool WriteFileReplacing(const std::string &path, const std::vector<uint8_t> &bytes) {
    const std::string temporary = path + ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        if (file) {
            file.write(reinterpret_cast<const char *>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
            file.close();
        }
        if (!file) {
            std::remove(temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

int RunConverter(const std::vector<std::string> &args, std::istream &console, std::ostream &out,
                 const std::string &libraryPath) {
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

    // A library that exists but cannot be read starts empty, as a missing
    // one does, but is then left alone: writing back an empty table would
    // throw away every material stored in it.
    std::string libraryBytes;
    const TReadResult libraryRead = ReadWholeFile(libraryPath, libraryBytes);
    std::vector<TMaterialEntry> library;
    if (libraryRead == TReadResult::Read)
        library =
            DecodeMaterialLibrary(std::vector<uint8_t>(libraryBytes.begin(), libraryBytes.end()));

    std::string text;
    if (ReadWholeFile(inputPath, text) != TReadResult::Read) {
        out << "Couldn't open " << inputPath << "\n";
        return 1;
    }

    // Both outputs before the first question: answers typed for a file that
    // cannot be written would be lost.
    for (const std::string &path : {outputPath, libraryPath}) {
        const std::string problem = OutputProblem(path);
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
        for (TAscFace &face : mesh.faces)
            face.record.material = lookup.LookupMaterial(face.material);
    } catch (const TConvertError &error) {
        out << error.what() << std::flush;
        return 1;
    }

    // The library first: it holds what the user typed, which a failure to
    // write the mesh file must not lose.
    int status = 0;
    if (libraryRead == TReadResult::Failed) {
        out << "Couldn't read " << libraryPath
            << "; it is left as it was and this run's materials are not saved\n";
        status = 1;
    } else if (!WriteFileReplacing(libraryPath, EncodeMaterialLibrary(library))) {
        out << "Couldn't write " << libraryPath << "\n";
        status = 1;
    }
    if (!WriteFileReplacing(outputPath, EncodeMeshFile(mesh, lookup.MeshMaterials()))) {
        out << "Couldn't write " << outputPath << "\n";
        status = 1;
    }
    out << std::flush;
    return status;
}
