/*
 * Turns the text of an OBJ file into a mesh builder plus two parallel lists, material names and
 * material hints. tinyobjloader parses the text and calls back for the material libraries, whose
 * text is scanned a second time to note which keys each material sets. Values and notes are then
 * joined by index, so both must grow in step. The faces are checked and added last, once the
 * builder has the positions and texture coordinates they refer to.
 */
#include "converter/obj_reader.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <sstream>

#include <tiny_obj_loader.h>

#include "converter/convert_error.h"

namespace {

[[noreturn]] void Fail(const std::string &name, const std::string &what) {
    throw TConvertError(name + ": " + what + "\n");
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t';
}

// True when the line, past its leading blanks, starts with the key `key`
// followed by a blank, as the library tells its keys.
bool Key(const char *token, const char *key) {
    // strncmp stops at the terminator, so token[n] is read only after n matching characters. A
    // bare "Kd" at the end of a line is not a key.
    const size_t n = std::strlen(key);
    return std::strncmp(token, key, n) == 0 && IsSpace(token[n]);
}

// The lines of `text` as the library reads them: without the line end,
// trailing blanks and leading blanks.
template <typename Visit> void EachLine(const std::string &text, Visit visit) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t last = line.find_last_not_of(" \t");
        line.erase(last == std::string::npos ? 0 : last + 1);
        const size_t first = line.find_first_not_of(" \t");
        // The pointer leads into the local `line`, so a visitor must not keep it past its call.
        if (first != std::string::npos)
            visit(line.c_str() + first);
    }
}

// Which keys each material of a .mtl text sets, in the order the library
// appends the materials: at every newmtl after a named one, and at the end.
struct TMaterialKeys {
    bool color = false, specular = false, exponent = false, transparence = false,
         refraction = false;
};
// Appends to `keys`, so several libraries add up as their materials do. With "newmtl a" and
// "newmtl b" the first line pushes nothing, the second pushes a's record and the end pushes b's:
// two records.
void ScanMaterialKeys(const std::string &text, std::vector<TMaterialKeys> &keys) {
    TMaterialKeys current;
    bool named = false;
    EachLine(text, [&](const char *token) {
        if (Key(token, "newmtl")) {
            if (named)
                keys.push_back(current);
            current = {};
            named = std::strlen(token) > 7;
        } else if (Key(token, "Kd")) {
            current.color = true;
        } else if (Key(token, "Ks")) {
            current.specular = true;
        } else if (Key(token, "Ns")) {
            current.exponent = true;
        } else if (Key(token, "Ni")) {
            current.refraction = true;
        } else if (Key(token, "d") || Key(token, "Tr")) {
            current.transparence = true;
        }
    });
    keys.push_back(current);
}

// The .mtl files, read through the run's file source.
class TMaterialSource : public tinyobj::MaterialReader {
  public:
    TMaterialSource(const TFileSource &files, std::vector<TMaterialKeys> &keys)
        : files(files), keys(keys) {}

    bool operator()(const std::string &file, std::vector<tinyobj::material_t> *materials,
                    std::map<std::string, int> *map, std::string *warn, std::string *err) override {
        std::vector<uint8_t> bytes;
        if (!files(file, bytes)) {
            *warn += "the material library " + file + " cannot be read\n";
            // Returning false leaves both lists as they were, and the conversion goes on without
            // this library's materials.
            return false;
        }
        // Both passes read this one string, which keeps the records of `keys` and the entries of
        // `materials` in the same order.
        const std::string text(bytes.begin(), bytes.end());
        ScanMaterialKeys(text, keys);
        std::istringstream stream(text);
        tinyobj::LoadMtl(map, materials, &stream, warn, err);
        return true;
    }

  private:
    const TFileSource &files;
    std::vector<TMaterialKeys> &keys;
};

// The library fills in defaults for what a material leaves out, so a value alone does not tell
// whether the file set it; `keys` does. Fields without their key stay unset in the hint.
TMaterialHint Hint(const tinyobj::material_t &m, const TMaterialKeys &keys) {
    TMaterialHint hint;
    if (keys.color)
        hint.color = TVector{m.diffuse[0], m.diffuse[1], m.diffuse[2]};
    if (keys.specular) {
        // One share for the three colours: their mean.
        hint.specular = static_cast<float>(
            (double{m.specular[0]} + double{m.specular[1]} + double{m.specular[2]}) / 3.0);
    }
    if (keys.exponent) {
        // The exponent is stored truncated toward zero as a 32-bit integer.
        const double p = std::isfinite(m.shininess) ? m.shininess : 0.0;
        // Infinity and NaN count as 0. The bounds are tested before the cast because converting a
        // double outside the range of int32_t is undefined: 40.7 gives 40, -3 gives 0 and 1e12
        // gives 2147483647.
        hint.p = p <= 0.0 ? 0
                 : p >= static_cast<double>(std::numeric_limits<int32_t>::max())
                     ? std::numeric_limits<int32_t>::max()
                     : static_cast<int32_t>(p);
    }
    // The library keeps opacity, so d 0.25 becomes a transparence of 0.75; for a Tr line it has
    // already stored 1 - Tr, and the subtraction gives Tr back.
    if (keys.transparence)
        hint.transparence = static_cast<float>(1.0 - double{m.dissolve});
    if (keys.refraction)
        hint.refraction = m.ior;
    hint.texture = m.diffuse_texname;
    return hint;
}

} // namespace

TImportedMesh ReadObj(const std::string &text, const std::string &name, const TFileSource &files,
                      const std::string &material, std::ostream &warnings) {
    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    std::vector<TMaterialKeys> keys;
    std::string warn, err;
    std::istringstream stream(text);
    TMaterialSource source(files, keys);
    // Polygons stay whole: the builder cuts concave ones into ears.
    const bool loaded =
        tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, &stream, &source, false, false);
    // Warnings are passed on before the outcome is tested, so a file that is then refused still
    // shows them.
    std::istringstream lines(warn);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            warnings << "Warning: " << name << ": " << line << "\n";
    if (!loaded || !err.empty()) {
        std::string what = err;
        while (!what.empty() && what.back() == '\n')
            what.pop_back();
        Fail(name, what.empty() ? "not an OBJ file" : what);
    }
    // materials[i] and keys[i] are paired below; with unequal counts a material would get
    // another's keys or the index would run past the end.
    if (keys.size() != materials.size())
        Fail(name, "its material libraries could not be read");

    TImportedMesh imported;
    imported.hasGroups = false;
    // The library reports smoothing group 0 both for "s off" and for a file without any s line, so
    // the text is searched again to tell them apart. Even "s off" sets the flag.
    EachLine(text, [&](const char *token) {
        if (token[0] == 's' && IsSpace(token[1]))
            imported.hasGroups = true;
    });

    TMeshBuilder &builder = imported.builder;
    const size_t positions = attrib.vertices.size() / 3;
    const size_t uvs = attrib.texcoords.size() / 2;
    if (positions > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        Fail(name, "more vertices than a mesh file holds");
    builder.ReservePositions(positions);
    for (size_t i = 0; i < positions; ++i)
        builder.AddPosition(attrib.vertices[3 * i], attrib.vertices[3 * i + 1],
                            attrib.vertices[3 * i + 2]);
    for (size_t i = 0; i < uvs; ++i)
        builder.AddUv(attrib.texcoords[2 * i], attrib.texcoords[2 * i + 1]);

    // The file's materials first, then the one for faces without.
    for (size_t i = 0; i < materials.size(); ++i) {
        imported.materials.push_back(materials[i].name);
        imported.hints.push_back(Hint(materials[i], keys[i]));
    }
    // The slot just past the file's own materials: 2 of them make it 2. The name and the empty
    // hint are added together to keep both lists the same length.
    const int32_t unnamed = static_cast<int32_t>(materials.size());
    imported.materials.push_back(material);
    imported.hints.emplace_back();

    size_t left = 0;       // lines and points
    size_t faceNumber = 0; // over all objects, from 0
    std::vector<TCorner> corners;
    for (const tinyobj::shape_t &shape : shapes) {
        const tinyobj::mesh_t &mesh = shape.mesh;
        left += shape.lines.num_line_vertices.size() + shape.points.indices.size();
        // Where face f starts in the flat index list; it never passes the end, so the subtraction
        // below cannot wrap.
        size_t corner = 0;
        for (size_t f = 0; f < mesh.num_face_vertices.size(); ++f) {
            const size_t n = mesh.num_face_vertices[f];
            // The library keeps a face's corner count in a byte.
            if (n > mesh.indices.size() - corner)
                Fail(name, "a face of more than 255 corners, which tinyobjloader cannot keep");
            corners.clear();
            for (size_t k = 0; k < n; ++k) {
                const tinyobj::index_t &index = mesh.indices[corner + k];
                // Indices count from 0 here: with 3 vertices, 4 arrives as 3 and -4 as -1, and
                // both are refused.
                if (index.vertex_index < 0 || static_cast<size_t>(index.vertex_index) >= positions)
                    Fail(name, "face " + std::to_string(faceNumber) +
                                   ": vertex index out of range (the file has " +
                                   std::to_string(positions) + " vertices)");
                if (index.texcoord_index >= 0 && static_cast<size_t>(index.texcoord_index) >= uvs)
                    Fail(name, "face " + std::to_string(faceNumber) +
                                   ": texture coordinate index out of range (the file has " +
                                   std::to_string(uvs) + ")");
                corners.push_back(
                    {index.vertex_index, index.texcoord_index < 0 ? -1 : index.texcoord_index});
            }
            corner += n;
            const int id = f < mesh.material_ids.size() ? mesh.material_ids[f] : -1;
            const int32_t slot =
                id >= 0 && static_cast<size_t>(id) < materials.size() ? id : unnamed;
            const unsigned group =
                f < mesh.smoothing_group_ids.size() ? mesh.smoothing_group_ids[f] : 0;
            // Group numbers are stored as 32-bit integers.
            std::vector<int32_t> groups;
            if (group != 0)
                groups.push_back(static_cast<int32_t>(group));
            builder.AddPolygon(corners.data(), corners.size(), slot, groups);
            ++faceNumber;
        }
        // With counts kept in a byte, a face of 300 corners is counted as 44 (300 - 256), leaving
        // 256 indices that no face claims.
        if (corner != mesh.indices.size())
            Fail(name, "a face of more than 255 corners, which tinyobjloader cannot keep");
    }
    if (left > 0)
        warnings << "Warning: " << name << ": " << left
                 << " lines and points are not faces and are left out\n";
    return imported;
}
