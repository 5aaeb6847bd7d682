/*
 * Takes a 3D model through one conversion: arguments are parsed, outputs are checked, one of five
 * readers fills a mesh builder, and the built mesh, its materials and any textures are saved in
 * one call. The order carries the guarantees: outputs are checked before the first question, a
 * failure in reading or in the dialogue returns before anything is saved, and a new scene folder
 * is made just before the save. Material names tie the steps together, since faces, the file's
 * hints and library entries are matched by name.
 */
#include "converter/mesh_import.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <system_error>

#include "common/file_bytes.h"
#include "common/input_file.h"
#include "converter/asc_reader.h"
#include "converter/conversion_report.h"
#include "converter/convert_error.h"
#include "converter/converted_mesh.h"
#include "converter/gltf_reader.h"
#include "converter/imported_mesh.h"
#include "converter/obj_reader.h"
#include "converter/ply_reader.h"
#include "converter/scene_folder.h"
#include "converter/stl_reader.h"
#include "converter/stored_name.h"
#include "converter/tds_reader.h"

namespace fs = std::filesystem;

namespace {

const char *const UsageMessage =
    "Usage: mesh2zym [--smooth all|none|DEGREES] [--defaults] infile outfile\n"
    "       mesh2zym [--smooth all|none|DEGREES] [--defaults] [--up y|z] --scene DIR infile\n";

// Several facts in this text are held by code elsewhere and must change together with it: the
// values in DefaultMaterial, the 180 of MaxCreaseDegrees, and the up axis the run picks for STL
// and 3DS.
const char *const HelpMessage =
    "mesh2zym converts an OBJ, PLY, STL, glTF or 3DS file into a zym3d mesh file.\n"
    "\n"
    "Usage: mesh2zym [--smooth all|none|DEGREES] [--defaults] infile outfile\n"
    "       mesh2zym [--smooth all|none|DEGREES] [--defaults] [--up y|z] --scene DIR infile\n"
    "       mesh2zym --help | --version\n"
    "\n"
    "The format is told by the name: .obj (with its .mtl material libraries), .ply\n"
    "(ASCII or binary; faces, polygons or triangle strips), .stl (ASCII or binary),\n"
    ".gltf (with its buffers) or .glb (glTF 2.0), .3ds (binary 3D Studio). Every\n"
    "object goes into the one mesh; polygons are cut into triangles.\n"
    "\n"
    "Materials: what the file says (OBJ's Kd colour, Ks, Ns, d or Tr, Ni, map_Kd;\n"
    "glTF's base colour and texture, roughness, metallic, alpha; 3DS's diffuse\n"
    "colour, specular, shininess, transparency, texture) is taken; the rest is\n"
    "asked on the console as asc2zym asks it, once per material name, and kept in\n"
    "material.lib (in the current directory) for the next run. PLY and STL files\n"
    "have one material, named after the file. The answers may come from a file:\n"
    "mesh2zym infile outfile < answers.txt\n"
    "  --defaults        ask nothing: a material in material.lib is taken, and a new\n"
    "                    one gets ambient 0.1, diffuse 0.7, specular 0.3, no\n"
    "                    transparence or reflection, p 20, refraction 1, no\n"
    "                    attenuation, colour 0.8 0.8 0.8, no texture, where the\n"
    "                    file says nothing\n"
    "\n"
    "Smoothing: an OBJ or 3DS file's own groups where it has any; otherwise\n"
    "  --smooth DEGREES  faces meeting at an edge at less than DEGREES (above 0, up\n"
    "                    to 180) are shaded smoothly into one another; the default,\n"
    "                    30, keeps the edges of boxes and blades sharp\n"
    "  --smooth all      every face smooth into its neighbours\n"
    "  --smooth none     flat faces\n"
    "A --smooth given on the command line takes the place of the file's groups.\n"
    "\n"
    "A first picture:\n"
    "  --scene DIR       write the mesh (DIR/NAME.zym, NAME from infile) with copies\n"
    "                    of its textures, and DIR/scene.scn, which frames it: k\n"
    "                    scales it to about 10 units across, it stands on a floor,\n"
    "                    a camera and a key light look at it (zym3d -C DIR --batch)\n"
    "  --up y|z          the mesh's axis that points up, for --scene: y for OBJ,\n"
    "                    PLY and glTF files, z for STL and 3DS files unless told\n"
    "                    otherwise\n"
    "\n"
    "An image a glTF file holds inside itself is written beside the mesh file as\n"
    "NAME-imageN.png (or .jpg). Standard error gives the file's warnings, tells how\n"
    "many materials will be asked about and ends with the counts and the size of\n"
    "the mesh written.\n"
    "\n"
    "Exit status: 0 when every file was written; 1 for a wrong argument, an input\n"
    "that cannot be read or is malformed (the message names the file and what is\n"
    "wrong), an input that ends before every question is answered, or a file that\n"
    "could not be written (then none is replaced); 2 when an output cannot be\n"
    "written there, or names infile or material.lib (checked before the first\n"
    "question); 128 + N when signal N (SIGHUP, SIGINT, SIGTERM) ended it.\n";

// A crease angle is above 0 and at most this many degrees.
constexpr double MaxCreaseDegrees = 180.0;

enum class TFormat { Obj, Ply, Stl, Gltf, Glb, Tds };

// What the command line said. The two Given flags tell a typed value from a default, which the
// value alone cannot show: a typed --smooth outranks the file's groups, and a typed --up outranks
// the format's usual axis.
struct TOptions {
    TSmoothing smoothing;
    bool smoothingGiven = false;
    bool defaults = false;
    std::string sceneFolder; // empty: no scene
    bool upGiven = false;
    TUpAxis up = TUpAxis::Y;
    std::vector<std::string> files;
};

// The options of `args`; false with the reason for a wrong one.
bool ParseOptions(const std::vector<std::string> &args, TOptions &options, std::string &problem) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--smooth" || a == "--scene" || a == "--up") {
            if (!hasValue) {
                problem = a + " needs a value";
                return false;
            }
            // Stepping i here consumes the value, so it is not looked at as an option itself: in
            // "--scene --defaults" the folder is named --defaults.
            const std::string &value = args[++i];
            if (a == "--scene") {
                options.sceneFolder = value;
                // An empty folder has to be refused, because an empty sceneFolder is how the rest
                // of the run knows that no scene was asked for.
                if (value.empty()) {
                    problem = "--scene needs a folder";
                    return false;
                }
            } else if (a == "--up") {
                options.upGiven = true;
                if (value == "y" || value == "z") {
                    options.up = value == "y" ? TUpAxis::Y : TUpAxis::Z;
                } else {
                    problem = "--up takes y or z, not " + value;
                    return false;
                }
            } else {
                options.smoothingGiven = true;
                char *end = nullptr;
                // strtod reports how far it got, and the number counts only if that is the end of
                // the text: 30 gives a crease of 30, while 30x stops at the x and is refused. The
                // range test below also turns away nan, whose comparisons are false, and inf,
                // which is above 180.
                const double degrees = std::strtod(value.c_str(), &end);
                if (value == "all") {
                    options.smoothing.mode = TSmoothingMode::All;
                } else if (value == "none") {
                    options.smoothing.mode = TSmoothingMode::None;
                } else if (!value.empty() && end == value.c_str() + value.size() && degrees > 0.0 &&
                           degrees <= MaxCreaseDegrees) {
                    options.smoothing = {TSmoothingMode::Crease, degrees};
                } else {
                    problem = "--smooth takes all, none or an angle in degrees above 0 and up "
                              "to 180, not " +
                              value;
                    return false;
                }
            }
        } else if (a == "--defaults") {
            options.defaults = true;
        } else if (a.size() > 1 && a[0] == '-') {
            problem = "unknown option " + a;
            return false;
        } else {
            options.files.push_back(a);
        }
    }
    // A scene derives its output names from the folder and infile, so one name is enough. The
    // caller relies on this check when it reads files[0] and, without a scene, files[1].
    const size_t wanted = options.sceneFolder.empty() ? 2 : 1;
    if (options.files.size() != wanted) {
        problem = options.sceneFolder.empty() ? "give infile and outfile"
                                              : "with --scene, give infile only";
        return false;
    }
    if (options.upGiven && options.sceneFolder.empty()) {
        problem = "--up is for --scene";
        return false;
    }
    return true;
}

// Goes by the last extension alone, without looking at the content: Box.OBJ is taken as OBJ and
// a.obj.ply as PLY. On false, format is left unset and must not be read.
bool FormatOf(const std::string &path, TFormat &format) {
    std::string extension = fs::path(path).extension().string();
    for (char &c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == ".obj")
        format = TFormat::Obj;
    else if (extension == ".ply")
        format = TFormat::Ply;
    else if (extension == ".stl")
        format = TFormat::Stl;
    else if (extension == ".gltf")
        format = TFormat::Gltf;
    else if (extension == ".glb")
        format = TFormat::Glb;
    else if (extension == ".3ds")
        format = TFormat::Tds;
    else
        return false;
    return true;
}

// The defaults of --defaults, said in --help.
TMaterialEntry DefaultMaterial() {
    // The texture is not set here. These values fill the gaps that the file's own hints leave, so
    // a PLY that names a texture keeps it beside a p of 20.
    TMaterialEntry entry;
    TSurface &s = entry.surface;
    s.ambient = 0.1f;
    s.diffuse = 0.7f;
    s.specular = 0.3f;
    s.transparence = 0.0f;
    s.reflection = 0.0f;
    s.p = 20;
    s.refraction = 1.0f;
    s.attenuation = 0.0f;
    s.color = {0.8, 0.8, 0.8};
    return entry;
}

// A name the scene script can quote and keep: the file's stem, unless it
// holds a quote or is long.
std::string SceneName(const std::string &input) {
    // The result also serves as the material name handed to the readers, so models/box.stl gives
    // the material box. A stem of 60 bytes is kept; one of 61 becomes mesh.
    const std::string stem = fs::path(input).stem().string();
    if (stem.empty() || stem.size() > 60 || stem.find('"') != std::string::npos)
        return "mesh";
    return stem;
}

// The reader of `format` on `bytes`; the images a glTF file holds inside
// itself go to `images`.
TImportedMesh ReadInput(TFormat format, const std::vector<uint8_t> &bytes, const std::string &path,
                        const std::string &material, std::vector<TEmbeddedImage> &images,
                        std::ostream &warnings) {
    // The files it names (material libraries, buffers, images), by name
    // relative to its folder; inputs of the run.
    const fs::path folder = fs::path(path).parent_path();
    // A file that cannot be read comes back as plain false, which leaves the reader to decide what
    // that means. An absolute name replaces the folder when the two are joined.
    const TFileSource files = [folder](const std::string &name, std::vector<uint8_t> &out) {
        return ReadFileBytes((folder / name).string(), out, TFileRole::RunInput, MaxInputBytes) ==
               TFileRead::Read;
    };
    switch (format) {
    case TFormat::Obj:
        return ReadObj(std::string(bytes.begin(), bytes.end()), path, files, material, warnings);
    case TFormat::Ply:
        return ReadPly(bytes, path, material);
    case TFormat::Stl:
        return ReadStl(bytes, path, material, warnings);
    case TFormat::Gltf:
    case TFormat::Glb:
        return ReadGltf(bytes, format == TFormat::Glb, path, files, material, images, warnings);
    case TFormat::Tds:
        return Read3ds(bytes, path, material);
    }
    return {};
}

// The textures of `materials` copied into `folder` under their own file
// names (a name that another texture has taken already gets a number in
// front); each material's texture is renamed to the copy. A texture that
// cannot be read is left out with a warning and keeps its name; the images
// `written` there already stay as they are.
std::vector<TOutputFile> CopyTextures(std::vector<TMaterialEntry> &materials,
                                      const fs::path &source, const fs::path &folder,
                                      const std::vector<TEmbeddedImage> &written,
                                      std::ostream &notes) {
    std::vector<TOutputFile> copies;
    std::map<std::string, std::string> copied; // texture as named -> name of its copy
    // An image held inside the glTF file has no source file to read. Entering it as its own copy
    // makes the lookup below succeed for it, and marks its name as taken for the textures that
    // follow.
    for (const TEmbeddedImage &image : written)
        copied.emplace(image.name, image.name);
    for (TMaterialEntry &m : materials) {
        if (m.texture[0] == '\0')
            continue;
        const std::string named = m.texture;
        auto found = copied.find(named);
        if (found == copied.end()) {
            std::vector<uint8_t> bytes;
            const fs::path from = fs::path(named).is_absolute() ? fs::path(named) : source / named;
            if (ReadFileBytes(from.string(), bytes, TFileRole::RunInput, MaxInputBytes) !=
                TFileRead::Read) {
                notes << "Warning: texture \"" << named << "\" cannot be read from "
                      << from.string() << "; the name is kept\n";
                // Nothing is entered in the map, so another material naming this texture tries
                // again and gets its own warning.
                continue;
            }
            std::string copy = fs::path(named).filename().string();
            if (SameFile(from.string(), (folder / copy).string())) {
                // Already in the folder (a scene made beside the model): it stays.
                found = copied.emplace(named, copy).first;
            } else {
                // Textures may differ in folder but not in file name. For a/wood.bmp, b/wood.bmp
                // and c/wood.bmp the copies are wood.bmp, 1-wood.bmp and 2-wood.bmp; the number
                // goes in front of the original name on each try, so prefixes do not pile up.
                for (int n = 1; std::any_of(copied.begin(), copied.end(),
                                            [&](const auto &c) { return c.second == copy; });
                     ++n)
                    copy = std::to_string(n) + "-" + fs::path(named).filename().string();
                copies.push_back({(folder / copy).string(), std::move(bytes)});
                found = copied.emplace(named, copy).first;
            }
        }
        const std::string &copy = found->second;
        // The whole field is cleared first because the new name can be shorter: checker.bmp
        // written over textures/checker.bmp would otherwise leave the tail of the old name behind
        // it.
        std::memset(m.texture, 0, sizeof m.texture);
        std::memcpy(m.texture, copy.data(), std::min(copy.size(), MaxNameLength));
    }
    return copies;
}

} // namespace

int RunMeshImport(const std::vector<std::string> &args, std::istream &console, std::ostream &out,
                  const std::string &libraryPath, std::ostream &notes) {
    if (args.size() == 1 && args[0] == "--help") {
        out << HelpMessage;
        return 0;
    }
    if (args.size() == 1 && args[0] == "--version") {
        out << "mesh2zym " << ConverterVersion << "\n";
        return 0;
    }
    TOptions options;
    std::string problem;
    if (!ParseOptions(args, options, problem)) {
        out << "mesh2zym: " << problem << "\n" << UsageMessage;
        return 1;
    }
    const std::string &inputPath = options.files[0];
    TFormat format;
    if (!FormatOf(inputPath, format)) {
        out << inputPath
            << ": unknown format: the name must end in .obj, .ply, .stl, .gltf, .glb or .3ds\n";
        return 1;
    }
    if (!options.upGiven && (format == TFormat::Stl || format == TFormat::Tds))
        options.up = TUpAxis::Z;

    // The outputs: the mesh file, or the scene folder's files.
    const bool scene = !options.sceneFolder.empty();
    const std::string name = SceneName(inputPath);
    const fs::path folder = options.sceneFolder;
    const std::string meshPath = scene ? (folder / (name + ".zym")).string() : options.files[1];
    const std::string scriptPath = (folder / "scene.scn").string();
    // The input this run reads: no file written may replace it.
    const TRunInputs inputs;
    if (!OutputsSpareInputs(scene ? std::vector<std::string>{meshPath, scriptPath}
                                  : std::vector<std::string>{meshPath},
                            inputPath, libraryPath, "file", out))
        return UnwritableOutputStatus;

    TLibraryFile library = LoadLibrary(libraryPath);

    std::vector<uint8_t> bytes;
    if (!ReadRunInput(inputPath, bytes, out))
        return 1;

    // Every output before the first question. A scene folder that does not
    // exist yet is made at the end, so it must be a new name where one can go.
    std::error_code error;
    // If exists itself fails, for instance for lack of permission, error is set and the folder
    // does not count as missing, so the paths inside it are tested instead.
    const bool folderMissing = scene && !fs::exists(folder, error) && !error;
    // The library is on the list because the run saves it too. For a missing folder the folder's
    // own path is tested, since nothing can be tried inside it yet.
    std::vector<std::string> outputs = {libraryPath};
    if (folderMissing)
        outputs.push_back(folder.string());
    else
        outputs.push_back(meshPath);
    if (scene && !folderMissing)
        outputs.push_back(scriptPath);
    if (!OutputsWritable(outputs, out))
        return UnwritableOutputStatus;

    TConvertedMesh mesh;
    std::vector<TEmbeddedImage> images;
    TConsole dialogue(console, out);
    // The lookup works on the loaded library's own entries, so materials answered in this run are
    // there when the library is saved below.
    TMaterialLookup lookup(library.entries, dialogue);
    if (options.defaults)
        lookup.AnswerWithDefaults(DefaultMaterial());
    try {
        TImportedMesh imported = ReadInput(format, bytes, inputPath, name, images, notes);
        bytes = {};
        const std::string unusable = imported.builder.NonFiniteProblem();
        if (!unusable.empty())
            throw TConvertError(inputPath + ": " + unusable + "\n");
        if (imported.builder.PositionCount() == 0)
            throw TConvertError(inputPath + ": no vertices\n");
        // The mesh file counts faces in an int32_t, so 2147483647 is the most it can hold. The
        // count is in triangles: a square makes 2.
        if (imported.builder.TriangleCount() >
            static_cast<size_t>(std::numeric_limits<int32_t>::max()))
            throw TConvertError(inputPath + ": more faces than a mesh file holds\n");
        // Names are cut before Build and before the hints are keyed, so that a face's material and
        // its hint are found under the same text. With a mismatch, hints[face.material] would
        // insert a null pointer, and the lookup call would dereference it.
        for (std::string &material : imported.materials)
            material = CutName(material, "material name", notes);

        TSmoothing smoothing = options.smoothing;
        if (!options.smoothingGiven && imported.hasGroups)
            smoothing.mode = TSmoothingMode::FromFile;
        mesh = imported.builder.Build(imported.materials, smoothing);

        // What each material name's file says: its first material of that name.
        std::map<std::string, const TMaterialHint *> hints;
        // emplace keeps the first entry when two materials have the same name, which cutting can
        // also bring about. The pointers refer into imported.hints, so imported must stay alive
        // and unchanged until the lookups are done.
        for (size_t i = 0; i < imported.materials.size(); ++i)
            hints.emplace(imported.materials[i], &imported.hints[i]);
        // Flushed before the notes are written, so that the two streams keep their order when both
        // go to one terminal.
        out << std::flush;
        notes << MaterialCountLine(CountMaterials(mesh, library.entries), libraryPath)
              << std::flush;
        // Lookups follow the faces, so questions come in the order in which faces first use a
        // name, and a material that no face uses is not asked about.
        for (TConvertedFace &face : mesh.faces)
            face.record.material = lookup.LookupMaterial(face.material, *hints[face.material]);
    } catch (const TConvertError &e) {
        out << std::flush;
        notes << std::flush;
        out << e.what() << std::flush;
        return 1;
    }

    // CopyTextures may rename textures in this vector for the scene; the library's entries are
    // separate and keep the names as they were.
    std::vector<TMaterialEntry> materials = lookup.MeshMaterials();
    // The images the file holds go beside the mesh file.
    std::vector<TOutputFile> files;
    // Just the bytes are moved out; CopyTextures still needs the names.
    for (TEmbeddedImage &image : images)
        files.push_back(
            {(fs::path(meshPath).parent_path() / image.name).string(), std::move(image.bytes)});
    if (scene) {
        std::vector<TOutputFile> copies =
            CopyTextures(materials, fs::path(inputPath).parent_path(), folder, images, notes);
        files.insert(files.end(), copies.begin(), copies.end());
        files.push_back({scriptPath, {}});
        // The names are given without the folder, because the script stands beside the mesh file.
        const std::string script =
            SceneScript(mesh, options.up, name + ".zym", name + ".bsp", name + ".png");
        files.back().second.assign(script.begin(), script.end());
        // Made this late so that an error in the model or the dialogue leaves no empty folder
        // behind. create_directory makes one level and fails if the parent is absent.
        if (folderMissing && !fs::create_directory(folder, error)) {
            // All or nothing, as SaveRun: the library is not replaced either.
            out << "Couldn't write " << folder.string() << ": " << error.message() << "\n"
                << "Nothing has been replaced: " << libraryPath << " is left as it was\n"
                << std::flush;
            return 1;
        }
    }
    // Encoded after CopyTextures, so that the mesh file holds the renamed textures. It goes to the
    // front, before embedded images, copied textures and the script.
    files.insert(files.begin(), {meshPath, EncodeMeshFile(mesh, materials)});
    const int status = SaveRun(library, libraryPath, files, out);
    if (status == 0)
        notes << ClosingReport(mesh, materials, meshPath) << std::flush;
    return status;
}
