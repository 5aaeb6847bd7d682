/*
 * Builds, as strings for the caller to print, what a conversion says beside its dialogue.
 * CountMaterials walks the faces in order and its counts go to MaterialCountLine; ClosingReport
 * joins the texture warnings, the counts and the extents from MeshSize into one text. Only the
 * texture check looks outside its arguments: it asks the file system at the moment of the call, so
 * the answer depends on the files there then. No state is kept between calls.
 */
#include "converter/conversion_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <system_error>

// The advice spells the sizes out.
static_assert(SmallMeshSize == 2.0, "the advice says 2 units");
// The closing text holds both sizes as literal words while the comparison and the division use the
// constants, so changing a constant stops the build until the words are changed too.
static_assert(AdvisedMeshSize == 10.0, "the advice says 10 units");

namespace {

// "1 face", "2 faces".
std::string Counted(size_t n, const char *one, const char *many) {
    // Only exactly 1 takes the singular, so zero reads "0 faces".
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// `value` (not negative) to `digits` significant digits without trailing
// zeros: 0.156, 2, 31.2, 12345 (whole numbers keep all their digits). Far
// from 1 the e-notation is shorter: 2.5e-05, 1.2e+07.
std::string Short(double value, int digits) {
    if (value == 0.0)
        return "0";
    char text[64];
    // Below this branch the magnitude runs from -3 to 5, which keeps the fixed notation short
    // enough for the buffer.
    if (value < 1e-3 || value >= 1e6) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        return text;
    }
    // Rounds down, not towards zero: log10(0.156) is about -0.81 and must give -1, so that 3
    // digits mean 3 decimals and "0.156". Truncation would give 0 and "0.16".
    const int magnitude = static_cast<int>(std::floor(std::log10(value)));
    // 1500 to 3 digits would ask for -1 decimals; printf takes a negative precision as none given
    // and would print six, hence the floor of 0.
    const int decimals = std::max(0, digits - 1 - magnitude);
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    std::string shown = text;
    // Zeros are cut only after a decimal point, or "1500" would shrink to "15". "2.00" becomes
    // "2." and then "2".
    if (shown.find('.') != std::string::npos) {
        shown.erase(shown.find_last_not_of('0') + 1);
        if (shown.back() == '.')
            shown.pop_back();
    }
    return shown;
}

// Warnings for the textures the scene will not find where the mesh file is.
std::string TextureWarnings(const std::vector<TMaterialEntry> &materials,
                            const std::string &outputPath) {
    namespace fs = std::filesystem;
    // Relative to the mesh file's folder; an absolute name stands as it is.
    const fs::path folder = fs::path(outputPath).parent_path();
    std::string text;
    for (const TMaterialEntry &material : materials) {
        if (material.texture[0] == '\0') // no texture
            continue;
        // With an error code a failed lookup yields false instead of throwing, so a file that
        // cannot be examined is warned of like a missing one.
        std::error_code error;
        if (fs::is_regular_file(folder / material.texture, error))
            continue;
        text += std::string("Warning: texture \"") + material.texture + "\" of material \"" +
                material.name + "\" is not beside " + outputPath + "; the name is kept\n";
    }
    return text;
}

} // namespace

// The names to set are the first MaxMeshMaterials distinct ones in face order. An empty name
// counts like any other.
TMaterialCount CountMaterials(const TAscMesh &mesh, const std::vector<TMaterialEntry> &library) {
    TMaterialCount count;
    std::set<std::string> seen;
    for (const TAscFace &face : mesh.faces) {
        // The lookup compares the stored, zero-terminated names: a name
        // ends at its first zero byte.
        const std::string name = face.material.c_str();
        if (!seen.insert(name).second)
            continue;
        ++count.named;
        // Past the limit only `named` goes on growing. The library is not consulted for such a
        // name, so inLibrary stays at or below toSet, and the unsigned subtraction in
        // MaterialCountLine relies on that.
        if (count.toSet == MaxMeshMaterials)
            continue;
        ++count.toSet;
        const bool stored = std::any_of(library.begin(), library.end(),
                                        [&](const TMaterialEntry &e) { return name == e.name; });
        if (stored)
            ++count.inLibrary;
    }
    return count;
}

std::string MaterialCountLine(const TMaterialCount &count, const std::string &libraryPath) {
    std::string line = Counted(count.toSet, "material", "materials") +
                       " to set: " + std::to_string(count.inLibrary) + " in " + libraryPath + ", " +
                       std::to_string(count.toSet - count.inLibrary) + " new";
    if (count.named > count.toSet)
        line += " (the export names " + std::to_string(count.named) +
                ": the faces of every name past the first " + std::to_string(MaxMeshMaterials) +
                " get material 0)";
    return line + "\n";
}

TVector MeshSize(const TAscMesh &mesh) {
    if (mesh.vertices.empty())
        return {};
    const MeshVertexRecord &first = mesh.vertices.front();
    // Both corners start at a real vertex, not at zero: a mesh lying between x = 5 and x = 7 must
    // measure 2, not 7.
    TVector low{first.x, first.y, first.z};
    TVector high = low;
    for (const MeshVertexRecord &v : mesh.vertices) {
        low = {std::min(low.x, double{v.x}), std::min(low.y, double{v.y}),
               std::min(low.z, double{v.z})};
        high = {std::max(high.x, double{v.x}), std::max(high.y, double{v.y}),
                std::max(high.z, double{v.z})};
    }
    return high - low;
}

std::string ClosingReport(const TAscMesh &mesh, const std::vector<TMaterialEntry> &materials,
                          const std::string &outputPath) {
    std::string text = TextureWarnings(materials, outputPath);
    text += "Wrote " + outputPath + ": " + Counted(mesh.vertices.size(), "vertex", "vertices") +
            ", " + Counted(mesh.faces.size(), "face", "faces") + ", " +
            Counted(materials.size(), "material", "materials") + "\n";
    const TVector size = MeshSize(mesh);
    text += "Size at k = 1: " + Short(size.x, 3) + " x " + Short(size.y, 3) + " x " +
            Short(size.z, 3) + " units (x, y, z)\n";
    const double across = std::max({size.x, size.y, size.z});
    // Tested first because the advice below divides by `across`. For 1.9 units, 10 / 1.9 is 5.26
    // and shows as "5.3"; exactly 2 units gets no advice.
    if (across == 0.0)
        text += "All its vertices are at one point: no k gives this mesh a size\n";
    else if (across < SmallMeshSize)
        text += "Small for the BSP tree: it widens every cell by 0.01, so under about 2 units "
                "across it grows large and slow; k = " +
                Short(AdvisedMeshSize / across, 2) +
                " in the scene makes this mesh about 10 units across\n";
    return text;
}
