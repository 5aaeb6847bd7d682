/*
 * The bytes are first sorted into binary or ASCII by ReadStl, which then hands them to ReadBinary
 * or ReadAscii to fill the one TImportedMesh it returns. Both readers pass each corner's position
 * through a TPositionWelder set on that mesh's builder, then add the face with the corners it gave
 * back. The binary reader trusts the sizes checked before it is called, while the ASCII reader
 * checks its words as it goes. Whatever cannot be read ends in a TConvertError, so no half-filled
 * mesh reaches the caller.
 */
#include "converter/stl_reader.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "common/byte_order.h"
#include "converter/convert_error.h"

namespace {

constexpr size_t BinaryHeaderSize = 84;   // 80 bytes of text, the triangle count
constexpr size_t BinaryTriangleSize = 50; // normal, three corners, attribute word

// Adds the file's name in front and the line end behind, so `what` carries neither.
[[noreturn]] void Fail(const std::string &name, const std::string &what) {
    throw TConvertError(name + ": " + what + "\n");
}

// There is no bounds check in here: `bytes` must hold the header and `count` whole triangles,
// which ReadStl makes sure of. A count of 0 adds nothing.
void ReadBinary(const std::vector<uint8_t> &bytes, const std::string &name, uint32_t count,
                TImportedMesh &imported) {
    TPositionWelder welder(imported.builder);
    const uint8_t *p = bytes.data() + BinaryHeaderSize;
    for (uint32_t t = 0; t < count; ++t, p += BinaryTriangleSize) {
        TCorner corners[3];
        for (int k = 0; k < 3; ++k) {
            // The 12 bytes of the normal are skipped, so the corners start at 12, 24 and 36 and
            // end at 48, before the attribute word.
            const uint8_t *c = p + 12 + 12 * k;
            const float x = GetFloat(c), y = GetFloat(c + 4), z = GetFloat(c + 8);
            if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z))
                Fail(name,
                     "triangle " + std::to_string(t) + " has a corner that is not a finite number");
            corners[k].position = welder.Corner(x, y, z);
        }
        imported.builder.AddTriangle(corners[0], corners[1], corners[2], 0);
    }
}

// The ASCII form: "solid", then facets of "facet normal ... outer loop
// vertex x y z (three times) endloop endfacet", then "endsolid"; several
// solids may follow one another. A loop of more corners is a polygon.
void ReadAscii(const std::vector<uint8_t> &bytes, const std::string &name,
               TImportedMesh &imported) {
    TPositionWelder welder(imported.builder);
    size_t pos = 0, line = 1;
    const auto blank = [](uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    // Returns the next word, or an empty one only at the end of the file, which is what stops the
    // main loop. Newlines are counted before the word is taken, so where() gives the line the word
    // stands on.
    const auto word = [&]() {
        while (pos < bytes.size() && blank(bytes[pos])) {
            if (bytes[pos] == '\n')
                ++line;
            ++pos;
        }
        const size_t start = pos;
        while (pos < bytes.size() && !blank(bytes[pos]))
            ++pos;
        return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                           bytes.begin() + static_cast<std::ptrdiff_t>(pos));
    };
    // Stops at the newline without passing it, as word() has to count it.
    const auto restOfLine = [&]() {
        while (pos < bytes.size() && bytes[pos] != '\n')
            ++pos;
    };
    const auto where = [&]() { return "line " + std::to_string(line); };
    const auto number = [&]() {
        const std::string w = word();
        char *end = nullptr;
        const double value = std::strtod(w.c_str(), &end);
        // The whole word must be used up, so "1.5x" is refused, and so is the empty word of a file
        // that ends here.
        if (w.empty() || end != w.c_str() + w.size())
            Fail(name, where() + ": \"" + w.substr(0, 40) + "\" is not a number");
        // Coordinates are stored in the mesh file as floats.
        const float rounded = static_cast<float>(value);
        // Catches "inf" and "nan", which strtod accepts, and values such as 1e39 that fit a double
        // but not a float.
        if (!std::isfinite(rounded))
            Fail(name, where() + ": a coordinate that is not a finite float");
        return rounded;
    };

    std::vector<TCorner> corners;
    bool inLoop = false;
    for (std::string w = word(); !w.empty(); w = word()) {
        if (w == "solid") {
            restOfLine(); // the solid's name
        } else if (w == "endsolid") {
            restOfLine();
        } else if (w == "facet") {
            restOfLine(); // its normal
        } else if (w == "outer") {
            if (word() != "loop" || inLoop)
                Fail(name, where() + ": \"outer\" not followed by \"loop\"");
            inLoop = true;
            corners.clear();
        } else if (w == "vertex") {
            if (!inLoop)
                Fail(name, where() + ": a vertex outside a loop");
            // Three declarations run in order; calls written as arguments of one function could
            // read the coordinates in any order.
            const float x = number(), y = number(), z = number();
            corners.push_back({welder.Corner(x, y, z), -1});
        } else if (w == "endloop") {
            if (!inLoop || corners.size() < 3)
                Fail(name, where() + ": a loop of fewer than three vertices");
            imported.builder.AddPolygon(corners.data(), corners.size(), 0);
            inLoop = false;
        } else if (w == "endfacet") {
        } else {
            Fail(name, where() + ": unknown word \"" + w.substr(0, 40) + "\"");
        }
    }
    // Only an open loop is an error at the end: a missing "endsolid" is accepted.
    if (inLoop)
        Fail(name, "the file ends inside a loop");
}

} // namespace

TImportedMesh ReadStl(const std::vector<uint8_t> &bytes, const std::string &name,
                      const std::string &material, std::ostream &warnings) {
    TImportedMesh imported;
    imported.materials = {material};
    imported.hints.resize(1);
    // Read as unsigned and kept in 64 bits: a count with its top bit set stays positive, and 50
    // times the largest one cannot wrap round in the size below.
    const uint64_t count =
        bytes.size() >= BinaryHeaderSize ? static_cast<uint32_t>(GetInt32(bytes.data() + 80)) : 0;
    const uint64_t binarySize = BinaryHeaderSize + BinaryTriangleSize * count;
    size_t first = 0;
    while (first < bytes.size() && (bytes[first] == ' ' || bytes[first] == '\t' ||
                                    bytes[first] == '\r' || bytes[first] == '\n'))
        ++first;
    const bool text =
        bytes.size() - first >= 5 && std::memcmp(bytes.data() + first, "solid", 5) == 0;
    // A text of 84 bytes or more gets a count too, made of four of its characters; that is huge,
    // so the sizes differ and `text` decides. A shorter file can only be text.
    if (bytes.size() >= BinaryHeaderSize && (binarySize == bytes.size() || !text)) {
        // Must come before ReadBinary, which would otherwise run past the end of the bytes.
        if (binarySize > bytes.size())
            Fail(name, "the header counts " + std::to_string(count) +
                           " triangles, but the file's " + std::to_string(bytes.size()) +
                           " bytes hold " +
                           std::to_string((bytes.size() - BinaryHeaderSize) / BinaryTriangleSize));
        if (binarySize < bytes.size())
            warnings << "Warning: " << name << ": the " << bytes.size() - binarySize
                     << " bytes after the last triangle are not read\n";
        ReadBinary(bytes, name, static_cast<uint32_t>(count), imported);
    } else if (text) {
        ReadAscii(bytes, name, imported);
    } else {
        Fail(name, "neither a binary STL file nor one that begins with \"solid\"");
    }
    return imported;
}
