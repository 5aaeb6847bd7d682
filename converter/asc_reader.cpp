#include "converter/asc_reader.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "converter/convert_error.h"

namespace {

[[noreturn]] void Malformed() {
    throw TConvertError(WrongFileFormatMessage);
}

// Splits the export into lines. Exports written on DOS and Windows end their
// lines with CR LF; the CR is dropped so that no name keeps it and
// "Vertex list:" compares equal. Lines are kept whole, however long.
std::vector<std::string> SplitLines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        size_t stop = end;
        if (stop > start && text[stop - 1] == '\r')
            --stop;
        lines.emplace_back(text, start, stop - start);
        start = end + 1;
    }
    return lines;
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\f' || c == '\v' || c == '\r';
}

std::string Trim(const std::string &line) {
    size_t b = 0, e = line.size();
    while (b < e && IsSpace(line[b]))
        ++b;
    while (e > b && IsSpace(line[e - 1]))
        --e;
    return line.substr(b, e - b);
}

bool StartsWith(const std::string &s, const char *prefix) {
    return s.rfind(prefix, 0) == 0;
}

bool Contains(const std::string &s, const char *part) {
    return s.find(part) != std::string::npos;
}

// Blank lines, and the page breaks of a printed export: a right-aligned
// "Page N" between blank lines, which falls anywhere, even inside a record.
bool IsSkippable(const std::string &line) {
    const std::string t = Trim(line);
    if (t.empty())
        return true;
    if (!StartsWith(t, "Page"))
        return false;
    size_t i = 4;
    const size_t spaces = i;
    while (i < t.size() && IsSpace(t[i]))
        ++i;
    if (i == spaces || i == t.size())
        return false;
    for (; i < t.size(); ++i)
        if (t[i] < '0' || t[i] > '9')
            return false;
    return true;
}

// "Named object" or "Named Object": the line that starts every object.
bool IsObjectHeader(const std::string &line) {
    const std::string t = Trim(line);
    return StartsWith(t, "Named object") || StartsWith(t, "Named Object");
}

// The number after the first occurrence of `label`, read like the C
// runtime's decimal conversion (0 when no digits follow). False when the
// label is not in the line.
bool NumberAfter(const std::string &line, const char *label, double &value) {
    const size_t at = line.find(label);
    if (at == std::string::npos)
        return false;
    value = std::strtod(line.c_str() + at + std::char_traits<char>::length(label), nullptr);
    return true;
}

// A count or index truncated toward zero, refused unless it lies in 0..limit.
long long Truncated(double value, long long limit) {
    const double t = std::trunc(value);
    if (!(t >= 0.0 && t <= static_cast<double>(limit)))
        Malformed();
    return static_cast<long long>(t);
}

// A coordinate stored as a float: it must be a finite value a float can hold.
float Coordinate(double value) {
    if (!std::isfinite(value) || std::fabs(value) > static_cast<double>(FLT_MAX))
        Malformed();
    return static_cast<float>(value);
}

// A smoothing group stored as a 32-bit integer.
int32_t Group(double value) {
    const double t = std::trunc(value);
    if (!(t >= static_cast<double>(std::numeric_limits<int32_t>::min()) &&
          t <= static_cast<double>(std::numeric_limits<int32_t>::max())))
        Malformed();
    return static_cast<int32_t>(t);
}

// The text between the first and the second double quote; false without two.
bool Quoted(const std::string &line, std::string &text) {
    const size_t open = line.find('"');
    if (open == std::string::npos)
        return false;
    const size_t close = line.find('"', open + 1);
    if (close == std::string::npos)
        return false;
    text = line.substr(open + 1, close - open - 1);
    return true;
}

// Smoothing groups: the numbers after the colon, the first right after it,
// each further one right after a comma. No colon, or nothing but spaces
// after it, gives no groups (not a group 0).
std::vector<int32_t> SmoothingGroups(const std::string &line) {
    std::vector<int32_t> groups;
    const size_t colon = line.find(':');
    if (colon == std::string::npos)
        return groups;
    const std::string list = line.substr(colon + 1);
    if (Trim(list).empty())
        return groups;
    groups.push_back(Group(std::strtod(list.c_str(), nullptr)));
    for (size_t comma = list.find(','); comma != std::string::npos;
         comma = list.find(',', comma + 1))
        groups.push_back(Group(std::strtod(list.c_str() + comma + 1, nullptr)));
    return groups;
}

class TAscParser {
  public:
    TAscParser(const std::string &text, std::ostream &out) : lines(SplitLines(text)), out(out) {}

    TAscMesh Parse() {
        for (const std::string &line : lines)
            if (Contains(line, "Vertices:"))
                ++meshObjects;
        bool first = true;
        while (ReadObject(first))
            first = false;
        // The renderer takes the first vertex as the start of the bounding
        // box, so a mesh without vertices is no mesh file.
        if (mesh.vertices.empty())
            Malformed();
        return std::move(mesh);
    }

  private:
    size_t Remaining() const { return lines.size() - pos; }

    // Moves past blank lines and page breaks; false at the end of the file.
    bool SkipToRecord() {
        while (pos < lines.size() && IsSkippable(lines[pos]))
            ++pos;
        return pos < lines.size();
    }

    // The next line of a record; the end of the file here is a cut export.
    const std::string &RecordLine() {
        if (!SkipToRecord())
            Malformed();
        return lines[pos++];
    }

    // Reads one triangle mesh object; false when no further one follows.
    bool ReadObject(bool first) {
        // Header: the object's name, then the line with both counts. Lights
        // and cameras have no "Vertices:" and pass by here.
        std::string name;
        while (pos < lines.size() && !Contains(lines[pos], "Vertices:")) {
            if (IsObjectHeader(lines[pos]))
                Quoted(lines[pos], name);
            ++pos;
        }
        if (pos == lines.size()) {
            if (first)
                Malformed();
            return false;
        }
        const std::string &header = lines[pos++];
        // Every vertex and every face takes a line of its own, so a count
        // beyond the lines left is no count this file can hold.
        double number = 0.0;
        if (!NumberAfter(header, "Vertices:", number))
            Malformed();
        const long long vertexCount = Truncated(number, static_cast<long long>(Remaining()));
        if (!NumberAfter(header, "Faces:", number))
            Malformed();
        const long long faceCount =
            Truncated(number, static_cast<long long>(Remaining()) - vertexCount);
        const long long vertexBase = static_cast<long long>(mesh.vertices.size());
        const long long faceBase = static_cast<long long>(mesh.faces.size());
        if (vertexBase + vertexCount > std::numeric_limits<int32_t>::max() ||
            faceBase + faceCount > std::numeric_limits<int32_t>::max())
            Malformed();
        if (first)
            out << "Memory allocated\n";
        if (meshObjects > 1)
            out << "Object \"" << name << "\": " << vertexCount << " vertices from " << vertexBase
                << ", " << faceCount << " faces from " << faceBase << "\n";

        while (pos < lines.size() && Trim(lines[pos]) != "Vertex list:")
            ++pos;
        if (pos == lines.size())
            Malformed();
        ++pos;

        out << "Reading vertex (" << vertexCount << ")\n";
        for (long long i = 0; i < vertexCount; ++i)
            mesh.vertices.push_back(Vertex(RecordLine()));

        // The "Face list:" line, however it reads, unless the faces or the
        // next object follow at once.
        if (SkipToRecord() && !Contains(lines[pos], "A:") && !IsObjectHeader(lines[pos]))
            ++pos;

        out << "Reading faces (" << faceCount << ")\n";
        for (long long i = 0; i < faceCount; ++i)
            ReadFace(vertexBase, vertexCount);
        return true;
    }

    MeshVertexRecord Vertex(const std::string &line) {
        MeshVertexRecord vertex;
        double x = 0.0, y = 0.0, z = 0.0, u = 0.0, v = 0.0;
        if (!NumberAfter(line, "X:", x) || !NumberAfter(line, "Y:", y) ||
            !NumberAfter(line, "Z:", z))
            Malformed();
        const bool hasU = NumberAfter(line, "U:", u);
        const bool hasV = NumberAfter(line, "V:", v);
        if (hasU != hasV)
            Malformed();
        if (!hasU && !warnedNoMapping) {
            out << "Warning: vertices without U: and V: get the texture coordinates 0, 0\n";
            warnedNoMapping = true;
        }
        vertex.x = Coordinate(x);
        vertex.y = Coordinate(y);
        vertex.z = Coordinate(z);
        vertex.u = Coordinate(u);
        vertex.v = Coordinate(v);
        return vertex;
    }

    // A face line, then its Material line and its Smoothing line when they
    // are there; each is known by its first word, so the next face line is
    // never taken for either.
    void ReadFace(long long vertexBase, long long vertexCount) {
        const std::string &line = RecordLine();
        double a = 0.0, b = 0.0, c = 0.0;
        if (!NumberAfter(line, "A:", a) || !NumberAfter(line, "B:", b) ||
            !NumberAfter(line, "C:", c))
            Malformed();
        TAscFace face;
        face.record.a = static_cast<int32_t>(vertexBase + Truncated(a, vertexCount - 1));
        face.record.b = static_cast<int32_t>(vertexBase + Truncated(b, vertexCount - 1));
        face.record.c = static_cast<int32_t>(vertexBase + Truncated(c, vertexCount - 1));
        const int32_t index = static_cast<int32_t>(mesh.faces.size());
        mesh.vertices[static_cast<size_t>(face.record.a)].faces.push_back(index);
        mesh.vertices[static_cast<size_t>(face.record.b)].faces.push_back(index);
        mesh.vertices[static_cast<size_t>(face.record.c)].faces.push_back(index);

        if (SkipToRecord() && StartsWith(Trim(lines[pos]), "Material")) {
            std::string name;
            if (!Quoted(lines[pos], name))
                Malformed();
            face.material = CutName(name, "material name", out);
            ++pos;
        }
        if (SkipToRecord() && StartsWith(Trim(lines[pos]), "Smoothing")) {
            face.record.groups = SmoothingGroups(lines[pos]);
            ++pos;
        }
        mesh.faces.push_back(std::move(face));
    }

    std::vector<std::string> lines;
    size_t pos = 0; // next line to read
    std::ostream &out;
    TAscMesh mesh;
    int meshObjects = 0;          // lines with "Vertices:" in the whole file
    bool warnedNoMapping = false; // the U/V warning is printed once per file
};

} // namespace

TAscMesh ReadAscExport(const std::string &text, std::ostream &out) {
    return TAscParser(text, out).Parse();
}
