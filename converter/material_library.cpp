/*
 * Turns library bytes into entries and back, and resolves material names to indices in the mesh
 * table. A lookup tries the mesh table first, then offers matching library entries to the user,
 * and last runs the dialogue for a new one. Accepted and new entries both enter the table through
 * AddMeshMaterial, which returns the index to use. The library is changed in place through a
 * reference, and only after the dialogue has returned a whole entry.
 */
#include "converter/material_library.h"

#include <cfloat>
#include <cstring>
#include <limits>

#include "converter/asc_reader.h"

namespace {

// Case-sensitive; stops at the terminator or after 100 bytes, so it never reads past the field.
bool NameIs(const char (&stored)[MaterialNameSize], const std::string &name) {
    return std::strncmp(stored, name.c_str(), MaterialNameSize) == 0;
}

// Copies `text` (at most 99 characters) into a zeroed 100-byte field.
void Store(char (&field)[MaterialNameSize], const std::string &text) {
    std::memset(field, 0, MaterialNameSize);
    // The last byte stays zero as the terminator: of 150 characters, 99 are copied.
    std::memcpy(field, text.data(), std::min(text.size(), MaterialNameSize - 1));
}

} // namespace

MeshMaterialRecord TMaterialEntry::MeshMaterial() const {
    MeshMaterialRecord record;
    record.surface = surface;
    std::memcpy(record.texture, texture, MeshTextureNameSize);
    return record;
}

std::vector<TMaterialEntry> DecodeMaterialLibrary(const std::vector<uint8_t> &bytes) {
    // Integer division drops a part record: 660 bytes give 2 entries and leave 100 bytes unread.
    std::vector<TMaterialEntry> entries(bytes.size() / MaterialEntrySize);
    TByteReader in(bytes);
    for (TMaterialEntry &entry : entries) {
        MeshMaterialRecord record;
        ReadMeshMaterial(in, record); // terminates the texture
        entry.surface = record.surface;
        std::memcpy(entry.texture, record.texture, MeshTextureNameSize);
        in.Bytes(entry.name, MaterialNameSize);
        entry.name[MaterialNameSize - 1] = '\0';
    }
    return entries;
}

std::vector<uint8_t> EncodeMaterialLibrary(const std::vector<TMaterialEntry> &entries) {
    std::vector<uint8_t> out;
    out.reserve(entries.size() * MaterialEntrySize);
    for (const TMaterialEntry &entry : entries) {
        // The name must follow the mesh material, because the decoder reads them in that order.
        WriteMeshMaterial(out, entry.MeshMaterial());
        out.insert(out.end(), entry.name, entry.name + MaterialNameSize);
    }
    return out;
}

int32_t TMaterialLookup::AddMeshMaterial(const TMaterialEntry &entry) {
    if (meshMaterials.size() >= MaxMeshMaterials) {
        console.Print(TooManyMaterialsMessage);
        return 0;
    }
    meshMaterials.push_back(entry);
    return static_cast<int32_t>(meshMaterials.size() - 1);
}

int32_t TMaterialLookup::LookupMaterial(const std::string &name) {
    // Known to this mesh already: one dialogue per material and run.
    for (size_t i = 0; i < meshMaterials.size(); ++i)
        if (NameIs(meshMaterials[i].name, name))
            return static_cast<int32_t>(i);

    // Offer every library entry of that name; a declined one is where the
    // new answer goes, so the library keeps one entry per name it was given.
    size_t slot = library.size();
    for (size_t i = 0; i < library.size(); ++i) {
        if (!NameIs(library[i].name, name))
            continue;
        const std::string word = console.AskWord("Material " + name + " found in library. Get?");
        // A word such as "yes" accepts as well; one starting with any other character declines and
        // the search goes on.
        if (word[0] == 'y' || word[0] == 'Y')
            return AddMeshMaterial(library[i]);
        slot = i;
    }

    // Tested before the dialogue, so the user is not questioned about a material the table cannot
    // take, and the library stays as it was.
    if (meshMaterials.size() >= MaxMeshMaterials) {
        console.Print(TooManyMaterialsMessage);
        return 0;
    }
    const TMaterialEntry entry = AskEntry(name);
    // A slot equal to the size means nothing was declined. With Red, Blue, Red and both Reds
    // declined, slot is 2 and the third entry is overwritten.
    if (slot == library.size())
        library.push_back(entry);
    else
        library[slot] = entry;
    return AddMeshMaterial(entry);
}

TMaterialEntry TMaterialLookup::AskEntry(const std::string &name) {
    console.Print("Enter material " + name + " surface parameters...\n");
    // Each coefficient is stored in a float field, so it must be one a float can hold.
    TMaterialEntry entry;
    TSurface &s = entry.surface;
    s.ambient = static_cast<float>(console.AskNumber("ambient light:", -FLT_MAX, FLT_MAX));
    s.diffuse = static_cast<float>(console.AskNumber("diffuse light:", -FLT_MAX, FLT_MAX));
    s.specular = static_cast<float>(console.AskNumber("specular light:", -FLT_MAX, FLT_MAX));
    s.transparence = static_cast<float>(console.AskNumber("transperence:", -FLT_MAX, FLT_MAX));
    s.reflection = static_cast<float>(console.AskNumber("reflection:", -FLT_MAX, FLT_MAX));
    // The exponent is stored truncated toward zero as a 32-bit integer.
    const double p = console.AskNumber("p:", std::numeric_limits<int32_t>::min() - 0.999,
                                       std::numeric_limits<int32_t>::max() + 0.999);
    // The bounds keep this cast in range: 2147483647.999 becomes 2147483647, and -2147483648.999
    // becomes -2147483648.
    s.p = static_cast<int32_t>(p);
    s.refraction = static_cast<float>(console.AskNumber("refraction:", -FLT_MAX, FLT_MAX));
    s.attenuation = static_cast<float>(console.AskNumber("attenuation:", -FLT_MAX, FLT_MAX));
    double color[3];
    console.AskNumbers("Color:", -DBL_MAX, DBL_MAX, color);
    s.color = {color[0], color[1], color[2]};
    // The texture is read as a whole line, so what is left of the colour line has to go first.
    console.SkipLine();
    const std::string texture = CutName(console.AskLine("Texture:"), "texture name", console.Out());
    Store(entry.texture, texture);
    Store(entry.name, name);
    return entry;
}
