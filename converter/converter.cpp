#include "converter/converter.h"

#include "common/input_file.h"
#include "converter/console.h"
#include "converter/conversion_report.h"
#include "converter/convert_error.h"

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
    "ends before every question is answered, or a file that could not be written\n"
    "(then neither file is replaced); 2 when outfile or material.lib cannot be\n"
    "written there, or outfile names infile or material.lib (checked before the\n"
    "first question); 128 + N when signal N (SIGHUP, SIGINT, SIGTERM) ended it.\n";

} // namespace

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
    if (!OutputsSpareInputs({outputPath}, inputPath, libraryPath, "export", out))
        return UnwritableOutputStatus;

    TLibraryFile library = LoadLibrary(libraryPath);

    // The export is an input of the run: no write may replace it.
    std::vector<uint8_t> exportBytes;
    if (!ReadRunInput(inputPath, exportBytes, out))
        return 1;
    const std::string text(exportBytes.begin(), exportBytes.end());
    exportBytes = {};

    // Both outputs before the first question: answers typed for a file that
    // cannot be written would be lost. The writer's own refusals (a link in
    // the way, say) are known here too.
    if (!OutputsWritable({outputPath, libraryPath}, out))
        return UnwritableOutputStatus;

    TAscMesh mesh;
    TConsole dialogue(console, out);
    TMaterialLookup lookup(library.entries, dialogue);
    try {
        mesh = ReadAscExport(text, out);
        out << std::flush;
        notes << MaterialCountLine(CountMaterials(mesh, library.entries), libraryPath)
              << std::flush;
        for (TAscFace &face : mesh.faces)
            face.record.material = lookup.LookupMaterial(face.material);
    } catch (const TConvertError &error) {
        out << error.what() << std::flush;
        return 1;
    }

    // Both or neither (SaveRun).
    const int status = SaveRun(library, libraryPath,
                               {{outputPath, EncodeMeshFile(mesh, lookup.MeshMaterials())}}, out);
    // Only a run that wrote both files says what it wrote.
    if (status == 0)
        notes << ClosingReport(mesh, lookup.MeshMaterials(), outputPath) << std::flush;
    return status;
}
