/*
 * Turns the bytes of a .3ds file into an imported mesh in two stages. TChunkFilter walks the chunk
 * tree, throws TConvertError through Fail when a length, name, count or index it checks does not
 * fit, and builds a smaller file from the version, material and object chunks. lib3ds then parses
 * that buffer through the TMemory callbacks, whose shared `failed` flag reports reads past its
 * end. Last, Read3ds walks the materials and then the meshes that lib3ds found and fills the
 * builder; materials go first, so that the faces can look up their slots by name.
 */
#include "converter/tds_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include <lib3ds/file.h>
#include <lib3ds/io.h>
#include <lib3ds/material.h>
#include <lib3ds/mesh.h>

#include "common/byte_order.h"
#include "converter/convert_error.h"

namespace {

// Chunk identifiers this reader keeps.
constexpr uint16_t MainChunk = 0x4D4D;
constexpr uint16_t VersionChunk = 0x0002;
constexpr uint16_t EditorChunk = 0x3D3D;
constexpr uint16_t MeshVersionChunk = 0x3D3E;
constexpr uint16_t ObjectChunk = 0x4000;
constexpr uint16_t TrimeshChunk = 0x4100;
constexpr uint16_t PointsChunk = 0x4110;
constexpr uint16_t FlagsChunk = 0x4111;
constexpr uint16_t FacesChunk = 0x4120;
constexpr uint16_t FaceMaterialChunk = 0x4130;
constexpr uint16_t TexelsChunk = 0x4140;
constexpr uint16_t SmoothingChunk = 0x4150;
constexpr uint16_t MatrixChunk = 0x4160;
constexpr uint16_t MaterialChunk = 0xAFFF;
// Two bytes of identifier and four of length. The length counts these six bytes too, so a chunk
// without a body has length 6.
constexpr size_t ChunkHeaderSize = 6; // identifier, length

// Material chunks that hold chunks of their own: colours and percentages.
const uint16_t MaterialContainers[] = {0xA010, 0xA020, 0xA030, 0xA040, 0xA041,
                                       0xA042, 0xA050, 0xA052, 0xA053, 0xA084};
// Texture maps (A200 to A3FF) hold chunks too, among them the file name, A300.
bool IsMapChunk(uint16_t id) {
    return id >= 0xA200 && id < 0xA400;
}

[[noreturn]] void Fail(const std::string &name, const std::string &what) {
    throw TConvertError(name + ": " + what + "\n");
}

std::string Hex(uint16_t id) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", id);
    return text;
}

// Checks the chunks of the file and copies those of meshes and materials
// into a file of their own, whose lengths it sets.
class TChunkFilter {
  public:
    TChunkFilter(const std::vector<uint8_t> &bytes, const std::string &name)
        : in(bytes), name(name) {}

    // Copies the version chunk whole, sends the editor chunk through Editor and drops other
    // top-level chunks once ChunkEnd has accepted their lengths. The result is moved out of the
    // filter, so one filter serves one call.
    std::vector<uint8_t> Filter() {
        if (in.size() < ChunkHeaderSize || GetUInt16(in.data()) != MainChunk)
            Fail(name, "not a 3DS file (it does not begin with the main chunk 4D4D)");
        // The main chunk may end before the buffer does; bytes after it are neither checked nor
        // copied.
        const size_t end = ChunkEnd(0, in.size());
        Begin(MainChunk);
        for (size_t at = ChunkHeaderSize; at < end;) {
            const size_t next = ChunkEnd(at, end);
            const uint16_t id = GetUInt16(in.data() + at);
            if (id == VersionChunk)
                Copy(at, next);
            else if (id == EditorChunk)
                Editor(at, next);
            at = next;
        }
        Finish();
        return std::move(out);
    }

  private:
    // The end of the chunk at `at`, which must lie within `end`.
    size_t ChunkEnd(size_t at, size_t end) const {
        // Callers keep `at` at or below `end`, so this subtraction cannot wrap. For the same
        // reason the length is compared with what is left, not added to `at` first.
        if (end - at < ChunkHeaderSize)
            Fail(name, "a chunk header cut off at byte " + std::to_string(at));
        const uint32_t length = static_cast<uint32_t>(GetInt32(in.data() + at + 2));
        // A length below 6 must be refused because the callers step by it: a length of 0 would
        // bring them back to the same chunk for ever. A negative stored length has become a huge
        // unsigned one and fails the second test.
        if (length < ChunkHeaderSize || length > end - at)
            Fail(name, "chunk " + Hex(GetUInt16(in.data() + at)) + " at byte " +
                           std::to_string(at) + " is " + std::to_string(length) +
                           " bytes long, beyond its parent");
        return at + length;
    }

    // The end of the zero-terminated name at `at`, before `end`.
    size_t NameEnd(size_t at, size_t end) const {
        // The result is the position after the zero, where the chunk's further data begins: "box"
        // at byte 20 has its zero at 23 and gives 24. An empty range counts as a name without an
        // end.
        const uint8_t *zero =
            at < end ? static_cast<const uint8_t *>(std::memchr(in.data() + at, 0, end - at))
                     : nullptr;
        if (zero == nullptr)
            Fail(name, "a name at byte " + std::to_string(at) + " runs past its chunk");
        return static_cast<size_t>(zero - in.data()) + 1;
    }

    static bool IsContainer(uint16_t id) {
        return std::find(std::begin(MaterialContainers), std::end(MaterialContainers), id) !=
               std::end(MaterialContainers);
    }

    // Every chunk in at..end lies inside it (recursing into containers).
    void CheckChunks(size_t at, size_t end) const {
        while (at < end) {
            // ChunkEnd throws when a chunk does not fit, so walking is the whole check. A
            // container's contents are held to the container's own end, not to the end of the
            // range around it.
            const size_t next = ChunkEnd(at, end);
            if (IsContainer(GetUInt16(in.data() + at)))
                CheckChunks(at + ChunkHeaderSize, next);
            at = next;
        }
    }

    // Writes a new editor chunk instead of copying the old one, because leaving out children
    // changes its length. Mesh version and material chunks go over unchanged, objects are rebuilt
    // by Object, and everything else is skipped.
    void Editor(size_t at, size_t end) {
        Begin(EditorChunk);
        for (size_t c = at + ChunkHeaderSize; c < end;) {
            const size_t next = ChunkEnd(c, end);
            const uint16_t id = GetUInt16(in.data() + c);
            if (id == MeshVersionChunk) {
                Copy(c, next);
            } else if (id == MaterialChunk) {
                // A material's chunks hold colours, percentages and names.
                for (size_t m = c + ChunkHeaderSize; m < next;) {
                    // This loop only checks: the result of NameEnd is dropped, since it throws
                    // when the zero is missing. The material is copied in one piece after the
                    // loop, so a failure leaves no half-written material.
                    const size_t mend = ChunkEnd(m, next);
                    const uint16_t mid = GetUInt16(in.data() + m);
                    if (mid == 0xA000)
                        NameEnd(m + ChunkHeaderSize, mend);
                    else if (IsMapChunk(mid))
                        MapChunks(m + ChunkHeaderSize, mend);
                    else if (IsContainer(mid))
                        CheckChunks(m + ChunkHeaderSize, mend);
                    m = mend;
                }
                Copy(c, next);
            } else if (id == ObjectChunk) {
                Object(c, next);
            }
            c = next;
        }
        Finish();
    }

    // A texture map's chunks: its file name (A300) ends inside its chunk.
    void MapChunks(size_t at, size_t end) const {
        while (at < end) {
            const size_t next = ChunkEnd(at, end);
            const uint16_t id = GetUInt16(in.data() + at);
            if (id == 0xA300)
                NameEnd(at + ChunkHeaderSize, next);
            else if (IsContainer(id))
                CheckChunks(at + ChunkHeaderSize, next);
            at = next;
        }
    }

    // Writes a new object chunk with the old name, its zero included, and the triangle meshes
    // only; a light or camera shrinks to a chunk holding just its name. Trimesh runs before Copy,
    // so a mesh enters the output after its lists have passed.
    void Object(size_t at, size_t end) {
        const size_t body = NameEnd(at + ChunkHeaderSize, end);
        Begin(ObjectChunk);
        out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(at + ChunkHeaderSize),
                   in.begin() + static_cast<std::ptrdiff_t>(body));
        for (size_t c = body; c < end;) {
            const size_t next = ChunkEnd(c, end);
            if (GetUInt16(in.data() + c) == TrimeshChunk) {
                Trimesh(c, next);
                Copy(c, next);
            }
            c = next;
        }
        Finish();
    }

    // The lists of a triangle mesh fit their chunks, and their indices what
    // they index: lib3ds computes every face's normal from its points as it
    // reads the faces, and writes each face that a material chunk lists.
    void Trimesh(size_t at, size_t end) const {
        // The face check needs the point count, so the order of chunks matters. `pointsRead` tells
        // a mesh whose points chunk declares 0 points from one whose points have not come yet; the
        // two get different messages.
        size_t points = 0;
        bool pointsRead = false;
        for (size_t c = at + ChunkHeaderSize; c < end;) {
            const size_t next = ChunkEnd(c, end);
            const uint16_t id = GetUInt16(in.data() + c);
            const size_t body = c + ChunkHeaderSize, room = next - body;
            // Reads the two-byte count at the start of the body and requires that many items to
            // fit behind it. 24 points of 12 bytes need 288 bytes, so a room of 290 is just
            // enough. The test for `room < 2` comes first because `room - 2` would wrap otherwise.
            const auto list = [&](size_t itemSize, const char *what) {
                if (room < 2)
                    Fail(name, std::string("a ") + what + " chunk without its count");
                const size_t count = GetUInt16(in.data() + body);
                if (count * itemSize > room - 2)
                    Fail(name, std::string("a ") + what + " chunk declares " +
                                   std::to_string(count) + " items, more than its " +
                                   std::to_string(room) + " bytes hold");
                return count;
            };
            if (id == PointsChunk) {
                points = list(12, "point");
                pointsRead = true;
            } else if (id == FlagsChunk) {
                // Called for its check alone; the count is not used, here or for the texture
                // coordinates.
                list(2, "point flag");
            } else if (id == TexelsChunk) {
                list(8, "texture coordinate");
            } else if (id == MatrixChunk) {
                if (room < 48)
                    Fail(name, "a mesh matrix chunk of fewer than 48 bytes");
            } else if (id == FacesChunk) {
                const size_t faces = list(8, "face");
                if (faces > 0 && !pointsRead)
                    Fail(name, "a face chunk before the points of its mesh");
                for (size_t f = 0; f < faces; ++f)
                    for (size_t k = 0; k < 3; ++k) {
                        // A face takes 8 bytes, of which the first 6 are its three point indices.
                        // Face 0 starts 2 bytes into the body, after the count, and face 1 at byte
                        // 10.
                        const size_t point = GetUInt16(in.data() + body + 2 + f * 8 + k * 2);
                        if (point >= points)
                            Fail(name, "face " + std::to_string(f) + ": point " +
                                           std::to_string(point) +
                                           " is out of range (the mesh has " +
                                           std::to_string(points) + " points)");
                    }
                // Material and smoothing chunks follow the face list inside the face chunk: with
                // 12 faces they begin 2 + 96 = 98 bytes into the body.
                for (size_t f = body + 2 + faces * 8; f < next;) {
                    const size_t fend = ChunkEnd(f, next);
                    const uint16_t fid = GetUInt16(in.data() + f);
                    const size_t fbody = f + ChunkHeaderSize;
                    if (fid == FaceMaterialChunk) {
                        // The body is a name, a two-byte count and two bytes for each listed face.
                        // The name has no fixed length, so the place of the count is known only
                        // after NameEnd.
                        const size_t counted = NameEnd(fbody, fend);
                        if (fend - counted < 2)
                            Fail(name, "a face material chunk without its count");
                        const size_t listed = GetUInt16(in.data() + counted);
                        if (listed * 2 > fend - counted - 2)
                            Fail(name, "a face material chunk lists more faces than it holds");
                        for (size_t i = 0; i < listed; ++i) {
                            const size_t face = GetUInt16(in.data() + counted + 2 + i * 2);
                            if (face >= faces)
                                Fail(name, "a face material chunk lists face " +
                                               std::to_string(face) + " of " +
                                               std::to_string(faces));
                        }
                    } else if (fid == SmoothingChunk) {
                        // A smoothing chunk has no count of its own: it holds one four-byte mask
                        // for each face of the list before it, so 12 faces need 48 bytes.
                        if (faces * 4 > fend - fbody)
                            Fail(name, "a smoothing chunk holds fewer groups than its " +
                                           std::to_string(faces) + " faces");
                    }
                    f = fend;
                }
            }
            c = next;
        }
    }

    // Output: a chunk is begun with a header whose length Finish sets.
    void Begin(uint16_t id) {
        // Remembers where the header starts, then writes the identifier, low byte first, and four
        // zeros to hold the place of the length. Offsets are kept rather than pointers because
        // `out` may move as it grows.
        open.push_back(out.size());
        out.push_back(static_cast<uint8_t>(id & 0xFF));
        out.push_back(static_cast<uint8_t>(id >> 8));
        out.insert(out.end(), 4, 0);
    }
    void Finish() {
        // Closes the chunk begun last, so each Begin needs its Finish, inner chunks before outer
        // ones. The length counts the header and all that was appended since: an object "box"
        // without a mesh gets 6 + 4 = 10.
        const size_t start = open.back();
        open.pop_back();
        SetInt32(out.data() + start + 2, static_cast<int32_t>(out.size() - start));
    }
    // Takes the chunk with its header. The stored length stays right because nothing inside is
    // left out.
    void Copy(size_t at, size_t end) {
        out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(at),
                   in.begin() + static_cast<std::ptrdiff_t>(end));
    }

    // Both are references to the caller's objects, which must outlive the filter.
    const std::vector<uint8_t> &in;
    const std::string &name;
    std::vector<uint8_t> out;
    std::vector<size_t> open; // starts of the chunks being written
};

// lib3ds reads through these from memory; past the end it gets zeros and
// the read counts as failed.
struct TMemory {
    // Borrowed, so the vector must outlive the parse. `position` stays within 0 and the size,
    // which MemoryRead relies on when it subtracts. `failed` is never reset: one bad seek or read
    // marks the whole parse.
    const std::vector<uint8_t> *bytes;
    long position = 0;
    bool failed = false;
};

Lib3dsBool MemoryError(void *self) {
    return static_cast<TMemory *>(self)->failed;
}
long MemorySeek(void *self, long offset, Lib3dsIoSeek origin) {
    TMemory &m = *static_cast<TMemory *>(self);
    const long size = static_cast<long>(m.bytes->size());
    long to = origin == LIB3DS_SEEK_SET   ? offset
              : origin == LIB3DS_SEEK_CUR ? m.position + offset
                                          : size + offset;
    // Standing exactly at the end is allowed. A target beyond it is clamped: in 100 bytes a seek
    // to 120 stops at 100 and sets `failed`, while the return value stays 0.
    if (to < 0 || to > size) {
        m.failed = true;
        to = std::clamp(to, 0L, size);
    }
    m.position = to;
    return 0;
}
long MemoryTell(void *self) {
    return static_cast<TMemory *>(self)->position;
}
size_t MemoryRead(void *self, void *buffer, size_t size) {
    TMemory &m = *static_cast<TMemory *>(self);
    const size_t left = m.bytes->size() - static_cast<size_t>(m.position);
    // With 3 bytes left, a read of 4 delivers those 3 and one zero, returns 3 and sets `failed`.
    // The zero fill keeps lib3ds from working on uninitialised memory.
    const size_t n = std::min(size, left);
    if (n > 0)
        std::memcpy(buffer, m.bytes->data() + m.position, n);
    if (n < size) {
        std::memset(static_cast<uint8_t *>(buffer) + n, 0, size - n);
        m.failed = true;
    }
    m.position += static_cast<long>(n);
    return n;
}
// lib3ds_io_new takes a write callback too; this one stores nothing, as the parse only reads.
size_t MemoryWrite(void *, const void *, size_t) {
    return 0;
}

// A name of at most 63 characters from a 64-byte field.
std::string Field(const char (&field)[64]) {
    // strnlen bounds the search, so a field without a zero is not read beyond its 64 bytes.
    return std::string(field, strnlen(field, sizeof field));
}

TMaterialHint Hint(const Lib3dsMaterial &m) {
    TMaterialHint hint;
    hint.color = TVector{m.diffuse[0], m.diffuse[1], m.diffuse[2]};
    const double specular =
        (double{m.specular[0]} + double{m.specular[1]} + double{m.specular[2]}) / 3.0;
    // A specular colour of 0.5 in each channel and a strength of 0.8 give 0.4.
    hint.specular = static_cast<float>(std::clamp(specular * double{m.shin_strength}, 0.0, 1.0));
    // std::clamp lets NaN through, and converting NaN to an integer below would be undefined, so a
    // value that is not finite becomes 0 first.
    const double shininess =
        std::isfinite(m.shininess) ? std::clamp(double{m.shininess}, 0.0, 1.0) : 0.0;
    // The product is truncated: 0.3 gives 30, and anything under 0.02 ends as 1.
    hint.p = std::max(1, static_cast<int32_t>(shininess * 100.0));
    hint.transparence =
        std::isfinite(m.transparency) ? std::clamp(m.transparency, 0.0f, 1.0f) : 0.0f;
    hint.texture = Field(m.texture1_map.name);
    return hint;
}

} // namespace

TImportedMesh Read3ds(const std::vector<uint8_t> &bytes, const std::string &name,
                      const std::string &material) {
    // `memory` points to this buffer, so it has to stay alive until lib3ds has finished reading.
    const std::vector<uint8_t> kept = TChunkFilter(bytes, name).Filter();

    TMemory memory{&kept};
    Lib3dsIo *io =
        lib3ds_io_new(&memory, MemoryError, MemorySeek, MemoryTell, MemoryRead, MemoryWrite);
    Lib3dsFile *file = lib3ds_file_new();
    // The read is skipped if either object could not be made. The io object serves this one call
    // and is freed before anything below can throw.
    const bool read = io != nullptr && file != nullptr && lib3ds_file_read(file, io);
    if (io)
        lib3ds_io_free(io);
    // The file is freed however this ends.
    struct TFree {
        Lib3dsFile *file;
        ~TFree() {
            if (file)
                lib3ds_file_free(file);
        }
    } owned{file};
    // `failed` is tested beside the result because lib3ds receives zeros past the end and may
    // carry on with them.
    if (!read || memory.failed)
        Fail(name, "lib3ds cannot read its meshes and materials");

    TImportedMesh imported;
    imported.hasGroups = true;
    // Maps a material name to its index in `materials`. `hints` grows in step with `materials`, so
    // one slot serves both.
    std::map<std::string, int32_t> slots;
    for (const Lib3dsMaterial *m = file->materials; m != nullptr; m = m->next) {
        const std::string materialName = Field(m->name);
        // Of several materials with the same name the first one counts; the later ones get neither
        // a slot nor a hint.
        if (slots.count(materialName))
            continue;
        slots[materialName] = static_cast<int32_t>(imported.materials.size());
        imported.materials.push_back(materialName);
        imported.hints.push_back(Hint(*m));
    }
    // Returns the slot for a face's material name, with `material` standing in for an empty one.
    // With two materials defined, a face naming an unknown "glass" adds slot 2 with an empty hint,
    // and the next such face finds that slot in the map.
    const auto slotOf = [&](const std::string &faceMaterial) {
        const auto found = slots.find(faceMaterial.empty() ? material : faceMaterial);
        if (found != slots.end())
            return found->second;
        // A material no chunk defines: asked for by its name.
        const int32_t slot = static_cast<int32_t>(imported.materials.size());
        slots[faceMaterial.empty() ? material : faceMaterial] = slot;
        imported.materials.push_back(faceMaterial.empty() ? material : faceMaterial);
        imported.hints.emplace_back();
        return slot;
    };

    TMeshBuilder &builder = imported.builder;
    for (const Lib3dsMesh *mesh = file->meshes; mesh != nullptr; mesh = mesh->next) {
        // Point indices start at 0 in each object, while the builder's positions run on. After an
        // object of 24 points, point 5 of the next one is position 29.
        const int32_t first = static_cast<int32_t>(builder.PositionCount());
        const bool textured = mesh->texels == mesh->points && mesh->texelL != nullptr;
        for (Lib3dsDword i = 0; i < mesh->points; ++i) {
            builder.AddPosition(mesh->pointL[i].pos[0], mesh->pointL[i].pos[1],
                                mesh->pointL[i].pos[2]);
            if (textured)
                builder.AddUv(mesh->texelL[i][0], mesh->texelL[i][1]);
        }
        for (Lib3dsDword f = 0; f < mesh->faces; ++f) {
            const Lib3dsFace &face = mesh->faceL[f];
            TCorner corners[3];
            for (int k = 0; k < 3; ++k) {
                // Trimesh compared the raw indices with the raw count; this compares what lib3ds
                // delivers. It must come before `first` is added, since a point beyond this object
                // could then name a position of another.
                if (face.points[k] >= mesh->points)
                    Fail(name, "object " + Field(mesh->name) + ", face " + std::to_string(f) +
                                   ": point " + std::to_string(face.points[k]) +
                                   " is out of range (the object has " +
                                   std::to_string(mesh->points) + " points)");
                const int32_t at = first + face.points[k];
                corners[k] = {at, textured ? at : -1};
            }
            // Bit 0 is group 1, so a mask of 0x21 gives groups 1 and 6, and a mask of 0 gives an
            // empty list. The shifted 1 is unsigned so that bit 31 can be tested as well.
            std::vector<int32_t> groups;
            for (int32_t bit = 0; bit < 32; ++bit)
                if (face.smoothing & (Lib3dsDword{1} << bit))
                    groups.push_back(bit + 1);
            builder.AddTriangle(corners[0], corners[1], corners[2], slotOf(Field(face.material)),
                                groups);
        }
    }
    // Every material name the faces need, and the one for faces without.
    if (imported.materials.empty()) {
        // Reached when the file defines no material and has no face to ask for one; the result
        // then still has one slot and its hint.
        imported.materials.push_back(material);
        imported.hints.emplace_back();
    }
    return imported;
}
