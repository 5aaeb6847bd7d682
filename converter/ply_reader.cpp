/*
 * Reads a PLY file held in memory, ASCII or binary of either byte order, into a mesh builder with
 * a single material. The header is split into lines and parsed into a list of elements with their
 * properties, and the declared counts are weighed against the bytes that follow. The body is then
 * read strictly in the order the header gives, since nothing in it marks where a record starts:
 * values of no interest are still read to move on. Vertices must come before faces and strips,
 * whose indices are checked against the vertex count.
 */
#include "converter/ply_reader.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "converter/convert_error.h"

namespace {

// A header longer than this is not a PLY header: real ones are a few
// hundred bytes.
constexpr size_t MaxHeaderBytes = 1 << 20;
// Corners of one polygon or strip: a list count above this is refused.
constexpr uint64_t MaxListLength = uint64_t{1} << 24;

enum class TFormat { Ascii, LittleEndian, BigEndian };
enum class TType { Int8, UInt8, Int16, UInt16, Int32, UInt32, Float32, Float64 };

struct TProperty {
    std::string name;
    bool list = false;
    TType countType = TType::UInt8; // of a list
    TType type = TType::Float32;    // of the value, or of a list's items
};

// `properties` keeps the header's order, which is the order of the values in each record.
struct TElement {
    std::string name;
    uint64_t count = 0;
    std::vector<TProperty> properties;
};

[[noreturn]] void Fail(const std::string &name, const std::string &what) {
    throw TConvertError(name + ": " + what + "\n");
}

bool TypeOf(const std::string &word, TType &type) {
    static const struct {
        const char *word;
        TType type;
    } types[] = {
        {"char", TType::Int8},       {"int8", TType::Int8},       {"uchar", TType::UInt8},
        {"uint8", TType::UInt8},     {"short", TType::Int16},     {"int16", TType::Int16},
        {"ushort", TType::UInt16},   {"uint16", TType::UInt16},   {"int", TType::Int32},
        {"int32", TType::Int32},     {"uint", TType::UInt32},     {"uint32", TType::UInt32},
        {"float", TType::Float32},   {"float32", TType::Float32}, {"double", TType::Float64},
        {"float64", TType::Float64},
    };
    for (const auto &t : types)
        if (word == t.word) {
            type = t.type;
            return true;
        }
    return false;
}

size_t SizeOf(TType type) {
    switch (type) {
    case TType::Int8:
    case TType::UInt8:
        return 1;
    case TType::Int16:
    case TType::UInt16:
        return 2;
    case TType::Int32:
    case TType::UInt32:
    case TType::Float32:
        return 4;
    case TType::Float64:
        return 8;
    }
    return 1;
}

bool IsInteger(TType type) {
    return type != TType::Float32 && type != TType::Float64;
}

// Line ends count as blanks, so an ASCII record may be spread over several lines.
bool IsBlank(uint8_t c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The words of one header line.
std::vector<std::string> Words(const std::string &line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > start)
            words.push_back(line.substr(start, i - start));
    }
    return words;
}

// The values of the body, one after another, in the file's format. Every
// read checks the bytes left; running out ends the conversion.
class TBody {
  public:
    TBody(const std::vector<uint8_t> &bytes, size_t start, TFormat format, const std::string &name)
        : bytes(bytes), pos(start), format(format), name(name) {}

    // pos never passes the end, so this cannot wrap.
    size_t Left() const { return bytes.size() - pos; }

    // The next value of `type`, as a double (every PLY scalar fits one).
    double Value(TType type, const char *what) {
        // In an ASCII file `type` has no effect: the word's text alone gives the value.
        if (format == TFormat::Ascii)
            return Text(what);
        const size_t size = SizeOf(type);
        if (Left() < size)
            Fail(name, std::string("the file ends inside ") + what);
        // The bytes are put in little-endian order whatever the file uses, so the decoding below
        // has one form. In a big-endian file the 16-bit value 258 is stored as 01 02; b becomes 02
        // 01, and 02 | 01 << 8 is 258 again.
        uint8_t b[8];
        for (size_t i = 0; i < size; ++i)
            b[i] = bytes[pos + (format == TFormat::LittleEndian ? i : size - 1 - i)];
        pos += size;
        switch (type) {
        case TType::Int8:
            return static_cast<int8_t>(b[0]);
        case TType::UInt8:
            return b[0];
        case TType::Int16:
            // The detour through uint16_t gives the sign: FF FF is 65535 and then -1.
            return static_cast<int16_t>(static_cast<uint16_t>(b[0] | b[1] << 8));
        case TType::UInt16:
            return static_cast<uint16_t>(b[0] | b[1] << 8);
        case TType::Int32:
            return GetInt32(b);
        case TType::UInt32:
            return static_cast<uint32_t>(GetInt32(b));
        case TType::Float32:
            return GetFloat(b);
        case TType::Float64:
            return GetDouble(b);
        }
        return 0.0;
    }

    // The next value of an integer `type` (an ASCII value must be a whole
    // number in the type's range).
    int64_t Integer(TType type, const char *what) {
        const double value = Value(type, what);
        // The test is written as a negation so that NaN, which equals nothing, is refused as well.
        // The bound, the largest 32-bit unsigned value, keeps the cast below within int64_t.
        if (!(value == std::floor(value)) || std::fabs(value) > 4294967295.0)
            Fail(name, std::string(what) + " is not a whole number of its type");
        return static_cast<int64_t>(value);
    }

  private:
    // An ASCII value: the next word, read as a decimal number.
    double Text(const char *what) {
        while (pos < bytes.size() && IsBlank(bytes[pos]))
            ++pos;
        const size_t start = pos;
        while (pos < bytes.size() && !IsBlank(bytes[pos]))
            ++pos;
        if (pos == start)
            Fail(name, std::string("the file ends before ") + what);
        const std::string word(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                               bytes.begin() + static_cast<std::ptrdiff_t>(pos));
        char *end = nullptr;
        const double value = std::strtod(word.c_str(), &end);
        // The whole word must be used up: "12" passes, "12x" does not. strtod also takes "inf" and
        // "nan", and overflows to infinity on "1e999"; isfinite refuses these.
        if (end != word.c_str() + word.size() || !std::isfinite(value))
            Fail(name, std::string(what) + " \"" + word.substr(0, 40) + "\" is not a number");
        return value;
    }

    const std::vector<uint8_t> &bytes;
    size_t pos;
    TFormat format;
    const std::string &name;
};

// The least number of bytes one record of `element` takes in `format`:
// every scalar and list count at full size in a binary file, one character
// each in an ASCII file.
uint64_t LeastRecordBytes(const TElement &element, TFormat format) {
    // Vertices of three floats take at least 12 bytes in binary and 3 in ASCII. A list counts with
    // its length alone, because it may be empty.
    uint64_t least = 0;
    for (const TProperty &p : element.properties)
        least += format == TFormat::Ascii ? 1 : SizeOf(p.list ? p.countType : p.type);
    return least;
}

// Where the texture coordinates of a vertex are, by name.
bool IsU(const std::string &n) {
    return n == "u" || n == "s" || n == "texture_u" || n == "texture_s";
}
bool IsV(const std::string &n) {
    return n == "v" || n == "t" || n == "texture_v" || n == "texture_t";
}

} // namespace

TImportedMesh ReadPly(const std::vector<uint8_t> &bytes, const std::string &name,
                      const std::string &material) {
    // The header: lines up to "end_header".
    size_t pos = 0;
    std::vector<std::string> lines;
    for (;;) {
        // The search window ends at the end of the file or at 1 MiB from its start, whichever
        // comes first. Each line found lies inside that window, so pos never exceeds
        // MaxHeaderBytes and neither subtraction wraps.
        const size_t end = pos + std::min(bytes.size() - pos, MaxHeaderBytes - pos);
        // memchr must not be given the null data of an empty file.
        const uint8_t *lf =
            end == pos
                ? nullptr
                : static_cast<const uint8_t *>(std::memchr(bytes.data() + pos, '\n', end - pos));
        // The first message is for a file that ends before the limit, the second for one that goes
        // on beyond it.
        if (lf == nullptr)
            Fail(name, bytes.size() - pos <= MaxHeaderBytes - pos
                           ? "the header has no end_header line"
                           : "the header is longer than 1 MiB");
        const size_t at = static_cast<size_t>(lf - bytes.data());
        std::string line(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                         bytes.begin() + static_cast<std::ptrdiff_t>(at));
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // After end_header this is the first byte of the body. Only the line feed is skipped,
        // since in a binary file the next byte is already data, whatever its value.
        pos = at + 1;
        lines.push_back(line);
        if (line == "end_header")
            break;
    }
    if (lines.empty() || lines[0] != "ply")
        Fail(name, "not a PLY file (its first line is not \"ply\")");

    TImportedMesh imported;
    imported.materials = {material};
    imported.hints.resize(1);
    TFormat format = TFormat::Ascii;
    bool formatSeen = false;
    std::vector<TElement> elements;
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        const std::vector<std::string> w = Words(lines[i]);
        const std::string where = "header line " + std::to_string(i + 1);
        if (w.empty())
            continue;
        if (w[0] == "comment") {
            if (w.size() >= 3 && w[1] == "TextureFile") {
                const std::string &line = lines[i];
                // The name is the rest of the line, so it may contain blanks: "comment TextureFile
                // old wood.png" gives "old wood.png". Three words or more on the line mean that
                // there is something after the key, so `from` is always found.
                const size_t at = line.find("TextureFile") + std::strlen("TextureFile");
                const size_t from = line.find_first_not_of(" \t", at);
                imported.hints[0].texture = line.substr(from);
            }
        } else if (w[0] == "obj_info") {
        } else if (w[0] == "format") {
            if (w.size() != 3 || w[2] != "1.0")
                Fail(name, where + ": not a PLY 1.0 format line");
            if (w[1] == "ascii")
                format = TFormat::Ascii;
            else if (w[1] == "binary_little_endian")
                format = TFormat::LittleEndian;
            else if (w[1] == "binary_big_endian")
                format = TFormat::BigEndian;
            else
                Fail(name, where + ": unknown format " + w[1].substr(0, 40));
            formatSeen = true;
        } else if (w[0] == "element") {
            char *end = nullptr;
            // Only digits are let through, so a sign is refused, and 12 of them at most, which a
            // 64-bit count holds without overflow.
            if (w.size() != 3 || w[2].find_first_not_of("0123456789") != std::string::npos ||
                w[2].size() > 12)
                Fail(name, where + ": an element line must be \"element NAME COUNT\"");
            elements.push_back({w[1], std::strtoull(w[2].c_str(), &end, 10), {}});
        } else if (w[0] == "property") {
            // A property belongs to the element line last read; back() on an empty list would be
            // undefined.
            if (elements.empty())
                Fail(name, where + ": a property before the first element");
            TProperty p;
            // "property list uchar int vertex_indices" has five words: after the first two come
            // the type of the length, the type of the items and the name. A length must be of an
            // integer type.
            const bool list = w.size() == 5 && w[1] == "list";
            if (list) {
                p.list = true;
                if (!TypeOf(w[2], p.countType) || !TypeOf(w[3], p.type) || !IsInteger(p.countType))
                    Fail(name, where + ": unknown list types " + w[2].substr(0, 20) + " " +
                                   w[3].substr(0, 20));
                p.name = w[4];
            } else {
                if (w.size() != 3 || !TypeOf(w[1], p.type))
                    Fail(name, where + ": a property line must be \"property TYPE NAME\"");
                p.name = w[2];
            }
            elements.back().properties.push_back(p);
        } else {
            Fail(name, where + ": unknown keyword " + w[0].substr(0, 40));
        }
    }
    // The ASCII set above is only a starting value and must not be taken as the file's own.
    if (!formatSeen)
        Fail(name, "the header has no format line");

    // Every record declared must fit in the bytes after the header.
    const uint64_t body = bytes.size() - pos;
    // The sum of the records accepted so far; it never exceeds `body`, so the subtraction below
    // cannot wrap.
    uint64_t least = 0;
    for (const TElement &e : elements) {
        const uint64_t record = LeastRecordBytes(e, format);
        // Dividing avoids the overflow that count times size could have. With 100 bytes left and
        // records of 12, 8 fit and a count of 9 is refused before any memory is reserved for it.
        // Elements without properties have a size of 0 and are not limited here.
        if (record > 0 && e.count > (body - least) / record)
            Fail(name, "element " + e.name.substr(0, 40) + " declares " + std::to_string(e.count) +
                           " records, more than the " + std::to_string(body) +
                           " bytes after the header hold");
        least += record * e.count;
    }

    TBody in(bytes, pos, format, name);
    TMeshBuilder &builder = imported.builder;
    uint64_t vertexCount = 0;
    bool verticesRead = false;
    std::vector<TCorner> corners;
    for (const TElement &e : elements) {
        if (e.name == "vertex") {
            if (verticesRead)
                Fail(name, "a second vertex element");
            verticesRead = true;
            // The limit keeps every checked index within int32_t, which the cast in the face loop
            // relies on.
            if (e.count > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
                Fail(name, "more vertices than a mesh file holds");
            vertexCount = e.count;
            // Property numbers of the wanted values, -1 for those not found. Of several names for
            // a texture coordinate the first in the header counts.
            int x = -1, y = -1, z = -1, u = -1, v = -1;
            for (size_t i = 0; i < e.properties.size(); ++i) {
                const TProperty &p = e.properties[i];
                const int index = static_cast<int>(i);
                if (p.list)
                    continue;
                if (p.name == "x")
                    x = index;
                else if (p.name == "y")
                    y = index;
                else if (p.name == "z")
                    z = index;
                else if (IsU(p.name) && u < 0)
                    u = index;
                else if (IsV(p.name) && v < 0)
                    v = index;
            }
            if (x < 0 || y < 0 || z < 0)
                Fail(name, "the vertex element has no x, y and z properties");
            const bool textured = u >= 0 && v >= 0;
            builder.ReservePositions(static_cast<size_t>(e.count));
            double values[5] = {};
            for (uint64_t r = 0; r < e.count; ++r) {
                for (size_t i = 0; i < e.properties.size(); ++i) {
                    const TProperty &p = e.properties[i];
                    if (p.list) {
                        const int64_t n = in.Integer(p.countType, "a list length");
                        if (n < 0 || static_cast<uint64_t>(n) > in.Left())
                            Fail(name,
                                 "vertex " + std::to_string(r) + ": a list longer than the file");
                        for (int64_t k = 0; k < n; ++k)
                            in.Value(p.type, "a vertex list");
                        continue;
                    }
                    const double value = in.Value(p.type, "the vertices");
                    const int index = static_cast<int>(i);
                    // With the properties x y z nx ny nz s t, s is number 6 and goes to slot 3,
                    // while nx matches nothing and is dropped.
                    const int slot = index == x   ? 0
                                     : index == y ? 1
                                     : index == z ? 2
                                     : index == u ? 3
                                     : index == v ? 4
                                                  : -1;
                    if (slot >= 0)
                        values[slot] = value;
                }
                // Coordinates are stored in the mesh file as floats.
                builder.AddPosition(static_cast<float>(values[0]), static_cast<float>(values[1]),
                                    static_cast<float>(values[2]));
                // One pair per vertex, so texture coordinate i belongs to position i; the face
                // loop depends on that.
                if (textured)
                    builder.AddUv(static_cast<float>(values[3]), static_cast<float>(values[4]));
            }
            continue;
        }

        // The size check lets such an element declare any count, and walking through up to
        // 999999999999 empty records would do nothing for a very long time.
        if (e.properties.empty())
            continue; // records of no bytes
        const bool faces = e.name == "face";
        const bool strips = e.name == "tristrips";
        if ((faces || strips) && !verticesRead)
            Fail(name, "the " + e.name + " element comes before the vertex element");
        int indices = -1, texcoords = -1;
        for (size_t i = 0; i < e.properties.size(); ++i) {
            const TProperty &p = e.properties[i];
            if (p.list && (p.name == "vertex_indices" || p.name == "vertex_index") && indices < 0)
                indices = static_cast<int>(i);
            else if (p.list && p.name == "texcoord" && faces && texcoords < 0)
                texcoords = static_cast<int>(i);
        }
        if ((faces || strips) && indices < 0)
            Fail(name, "the " + e.name + " element has no vertex_indices list");
        if ((faces || strips) && !IsInteger(e.properties[indices].type))
            Fail(name, "the vertex indices of the " + e.name + " element are not integers");
        // Equal counts mean the vertices brought their own texture coordinates. This is taken
        // before the records, since texcoord lists add to the number as they are read.
        const bool vertexUvs = builder.UvCount() == builder.PositionCount();
        for (uint64_t r = 0; r < e.count; ++r) {
            const std::string where = e.name.substr(0, 40) + " " + std::to_string(r);
            for (size_t i = 0; i < e.properties.size(); ++i) {
                const TProperty &p = e.properties[i];
                const int index = static_cast<int>(i);
                if (!p.list) {
                    in.Value(p.type, "a record");
                    continue;
                }
                const int64_t n = in.Integer(p.countType, "a list length");
                // Each item takes at least one byte: a longer list is not there.
                if (n < 0 || static_cast<uint64_t>(n) > in.Left() ||
                    static_cast<uint64_t>(n) > MaxListLength)
                    Fail(name, where + ": a list of " + std::to_string(n) +
                                   " items, longer than the file");
                if (index == indices && (faces || strips)) {
                    corners.clear();
                    for (int64_t k = 0; k < n; ++k) {
                        const int64_t vertex = in.Integer(p.type, "a vertex index");
                        // In a strip -1 ends one piece and begins the next, and is kept as a mark
                        // for the loop below; in a face it falls through to the range check and is
                        // refused.
                        if (strips && vertex == -1) {
                            corners.push_back({-1, -1});
                            continue;
                        }
                        if (vertex < 0 || static_cast<uint64_t>(vertex) >= vertexCount)
                            Fail(name, where + ": vertex index " + std::to_string(vertex) +
                                           " is out of range (the file has " +
                                           std::to_string(vertexCount) + " vertices)");
                        const int32_t at = static_cast<int32_t>(vertex);
                        corners.push_back({at, vertexUvs ? at : -1});
                    }
                } else if (index == texcoords) {
                    // Two coordinates per corner, after the corners' list.
                    if (static_cast<size_t>(n) != corners.size() * 2)
                        Fail(name, where + ": " + std::to_string(n) + " texture coordinates for " +
                                       std::to_string(corners.size()) + " corners");
                    // The number is taken before AddUv, so it is that of the pair about to be
                    // added. It replaces the vertex's own coordinate, if there was one. Each
                    // corner gets a new pair even where values repeat.
                    for (TCorner &c : corners) {
                        const double cu = in.Value(p.type, "a texture coordinate");
                        const double cv = in.Value(p.type, "a texture coordinate");
                        c.uv = static_cast<int32_t>(builder.UvCount());
                        builder.AddUv(static_cast<float>(cu), static_cast<float>(cv));
                    }
                } else {
                    for (int64_t k = 0; k < n; ++k)
                        in.Value(p.type, "a list");
                }
            }
            if (faces) {
                builder.AddPolygon(corners.data(), corners.size(), 0);
            } else if (strips) {
                // Strips restart at -1; every second triangle is turned back.
                size_t start = 0;
                // k goes one past the last corner, so the end of the list closes the last piece as
                // a -1 would.
                for (size_t k = 0; k <= corners.size(); ++k) {
                    if (k < corners.size() && corners[k].position >= 0)
                        continue;
                    // Written as t + 2 < k because k - 2 would wrap for k below 2. Pieces of fewer
                    // than three corners give nothing.
                    for (size_t t = start; t + 2 < k; ++t) {
                        TCorner a = corners[t], b = corners[t + 1], c = corners[t + 2];
                        // The strip 0 1 2 3 gives 0 1 2 and then 1 2 3, turned to 2 1 3 so that
                        // both face the same way. The parity counts from the start of the piece,
                        // not of the list.
                        if ((t - start) % 2 == 1)
                            std::swap(a, b);
                        // A triangle that repeats a position has no area and is dropped, but it
                        // still counts for the parity of those after it.
                        if (a.position == b.position || b.position == c.position ||
                            a.position == c.position)
                            continue;
                        builder.AddTriangle(a, b, c, 0);
                    }
                    start = k + 1;
                }
            }
        }
    }
    if (!verticesRead)
        Fail(name, "the file has no vertex element");
    return imported;
}
