// Writes the 3D Studio ASCII export of a real mesh that the tests and the
// benchmarks convert, from the mesh's original file: the Stanford bunny's
// OBJ or the Igea scan's binary PLY. The exports are made at build time, so
// that the repository holds each mesh once, in its original form.
//
//   asc_export obj|ply INPUT OUTPUT NAME
//
// The export: one object NAME, the source coordinates (each the shortest
// decimal that reads back as the same 32-bit float), texture coordinates 0,
// one material "Default", every face in smoothing group 1, vertex indices
// 0-based in the source's order. A PLY's triangle strips are unrolled with
// alternating winding, so that all faces keep one orientation, and their
// degenerate triangles (a repeated vertex) are dropped. The output depends
// on nothing but the input file.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct TMesh {
    std::vector<float> coords;  // x, y, z of each vertex
    std::vector<int32_t> faces; // a, b, c of each face, 0-based
};

[[noreturn]] void Fail(const std::string &text) {
    std::fprintf(stderr, "asc_export: %s\n", text.c_str());
    std::exit(1);
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        Fail("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// "v x y z" and "f a b c" lines (1-based indices; anything after a '/'
// ignored); every other line is skipped.
TMesh ReadObj(const std::string &path) {
    TMesh mesh;
    std::istringstream in(ReadFile(path));
    std::string line;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        std::istringstream fields(line);
        std::string tag;
        fields >> tag;
        if (tag == "v") {
            for (int k = 0; k < 3; ++k) {
                std::string word;
                fields >> word;
                char *end = nullptr;
                const double value = std::strtod(word.c_str(), &end);
                if (word.empty() || *end != '\0')
                    Fail(path + ":" + std::to_string(lineNumber) + ": a vertex needs 3 numbers");
                // The coordinate as the mesh file stores it.
                mesh.coords.push_back(static_cast<float>(value));
            }
        } else if (tag == "f") {
            for (int k = 0; k < 3; ++k) {
                std::string word;
                fields >> word;
                const long index = std::strtol(word.c_str(), nullptr, 10);
                if (index < 1 || index > static_cast<long>(mesh.coords.size() / 3))
                    Fail(path + ":" + std::to_string(lineNumber) +
                         ": a face corner that names no vertex before it");
                mesh.faces.push_back(static_cast<int32_t>(index - 1));
            }
        }
    }
    return mesh;
}

template <typename T> T ReadLittleEndian(const std::string &data, size_t offset) {
    T value;
    std::memcpy(&value, data.data() + offset, sizeof value);
    return value;
}

// A binary little-endian PLY of float x, y, z vertices and one list of
// triangle strips (strips separated by -1); nothing else is accepted.
TMesh ReadPly(const std::string &path) {
    const std::string data = ReadFile(path);
    const std::string marker = "end_header\n";
    const size_t end = data.find(marker);
    if (end == std::string::npos)
        Fail(path + ": no end_header");
    std::vector<std::string> layout;
    std::istringstream header(data.substr(0, end));
    std::string line;
    bool binary = false;
    for (int n = 0; std::getline(header, line); ++n) {
        if (n == 0 && line != "ply")
            Fail(path + ": not a PLY file");
        if (line == "format binary_little_endian 1.0")
            binary = true;
        if (line.rfind("element ", 0) == 0 || line.rfind("property ", 0) == 0)
            layout.push_back(line);
    }
    if (!binary)
        Fail(path + ": not a binary little-endian PLY");
    const std::vector<std::string> expected = {"property float x", "property float y",
                                               "property float z", "element tristrips 1",
                                               "property list int int vertex_indices"};
    if (layout.size() != 6 || layout[0].rfind("element vertex ", 0) != 0 ||
        !std::equal(expected.begin(), expected.end(), layout.begin() + 1))
        Fail(path + ": expected float x, y, z vertices and one list of triangle strips");
    const long vertexCount = std::strtol(layout[0].c_str() + 15, nullptr, 10);
    const size_t body = end + marker.size();
    const size_t offset = body + 12 * static_cast<size_t>(vertexCount);
    if (vertexCount <= 0 || offset + 4 > data.size())
        Fail(path + ": shorter than its vertices and the strip count");
    TMesh mesh;
    for (long i = 0; i < 3 * vertexCount; ++i)
        mesh.coords.push_back(ReadLittleEndian<float>(data, body + 4 * static_cast<size_t>(i)));
    const int32_t length = ReadLittleEndian<int32_t>(data, offset);
    if (length < 0 || offset + 4 + 4 * static_cast<size_t>(length) != data.size())
        Fail(path + ": the strip list does not fill the rest of the file");
    std::vector<std::vector<int32_t>> strips(1);
    for (int32_t k = 0; k < length; ++k) {
        const int32_t i = ReadLittleEndian<int32_t>(data, offset + 4 + 4 * static_cast<size_t>(k));
        if (i == -1)
            strips.emplace_back();
        else if (i >= 0 && i < vertexCount)
            strips.back().push_back(i);
        else
            Fail(path + ": strip index " + std::to_string(i) + " outside the vertices");
    }
    for (const std::vector<int32_t> &s : strips) {
        for (size_t k = 0; k + 2 < s.size(); ++k) {
            const bool even = k % 2 == 0;
            const int32_t a = even ? s[k] : s[k + 1], b = even ? s[k + 1] : s[k], c = s[k + 2];
            if (a != b && b != c && a != c)
                mesh.faces.insert(mesh.faces.end(), {a, b, c});
        }
    }
    return mesh;
}

// The shortest decimal that reads back as `value`, in fixed notation unless
// its exponent is below -4 ("-3.7e-05").
std::string Shortest(float value) {
    char text[64];
    const auto scientific =
        std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
    const std::string asScientific(text, scientific.ptr);
    const int exponent = std::atoi(asScientific.c_str() + asScientific.find('e') + 1);
    if (exponent < -4)
        return asScientific;
    const auto fixed = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    std::string asFixed(text, fixed.ptr);
    if (asFixed.find('.') == std::string::npos)
        asFixed += ".0";
    return asFixed;
}

void WriteExport(const TMesh &mesh, const std::string &name, const std::string &path) {
    const size_t vertexCount = mesh.coords.size() / 3, faceCount = mesh.faces.size() / 3;
    std::string out = "Ambient light color: Red=0.3 Green=0.3 Blue=0.3\n\nNamed object: \"" + name +
                      "\"\nTri-mesh, Vertices: " + std::to_string(vertexCount) +
                      "     Faces: " + std::to_string(faceCount) + "\nVertex list:\n";
    for (size_t v = 0; v < vertexCount; ++v) {
        out += "Vertex " + std::to_string(v) + ":  X:" + Shortest(mesh.coords[3 * v]) +
               "     Y:" + Shortest(mesh.coords[3 * v + 1]) +
               "     Z:" + Shortest(mesh.coords[3 * v + 2]) + "     U:0.000000     V:0.000000\n";
    }
    out += "Face list:\n";
    for (size_t f = 0; f < faceCount; ++f) {
        out += "Face " + std::to_string(f) + ":    A:" + std::to_string(mesh.faces[3 * f]) +
               " B:" + std::to_string(mesh.faces[3 * f + 1]) +
               " C:" + std::to_string(mesh.faces[3 * f + 2]) +
               " AB:1 BC:1 CA:1\nMaterial:\"Default\"\nSmoothing:  1\n";
    }
    // Written whole under a temporary name and renamed: a build stopped
    // half-way leaves no short export that looks made.
    const std::string temporary = path + ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file.write(out.data(), static_cast<std::streamsize>(out.size()));
        if (!file.flush())
            Fail("cannot write " + temporary);
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0)
        Fail("cannot rename " + temporary + " to " + path);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 5 || (std::strcmp(argv[1], "obj") != 0 && std::strcmp(argv[1], "ply") != 0)) {
        std::fprintf(stderr, "usage: asc_export obj|ply INPUT OUTPUT NAME\n");
        return 2;
    }
    const TMesh mesh = std::strcmp(argv[1], "obj") == 0 ? ReadObj(argv[2]) : ReadPly(argv[2]);
    if (mesh.faces.empty())
        Fail(std::string(argv[2]) + ": no faces");
    WriteExport(mesh, argv[4], argv[3]);
    return 0;
}
