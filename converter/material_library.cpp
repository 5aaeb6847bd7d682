#include "converter/material_library.h"

#include <cfloat>
#include <cstring>
#include <limits>
#include <utility>

#include "converter/stored_name.h"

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

bool TMaterialHint::Empty() const {
    return !ambient && !diffuse && !specular && !transparence && !reflection && !p && !refraction &&
           !attenuation && !color && !texture;
}

void TMaterialLookup::AnswerWithDefaults(const TMaterialEntry &entry) {
    defaults = entry;
}

int32_t TMaterialLookup::LookupMaterial(const std::string &name, const TMaterialHint &hint) {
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
        if (defaults) {
            console.Print("Material " + name + " found in library: taken\n");
            return AddMeshMaterial(library[i]);
        }
        const std::string word = console.AskWord("Material " + name + " found in library. Get?");
        if (word[0] == 'y' || word[0] == 'Y')
            return AddMeshMaterial(library[i]);
        slot = i;
    }

    if (meshMaterials.size() >= MaxMeshMaterials) {
        console.Print(TooManyMaterialsMessage);
        return 0;
    }
    const TMaterialEntry entry = defaults ? DefaultEntry(name, hint) : AskEntry(name, hint);
    if (slot == library.size())
        library.push_back(entry);
    else
        library[slot] = entry;
    return AddMeshMaterial(entry);
}

namespace {

// The prompts of a new material, in the order they are asked.
const char *const AmbientPrompt = "ambient light:";
const char *const DiffusePrompt = "diffuse light:";
const char *const SpecularPrompt = "specular light:";
const char *const TransparencePrompt = "transperence:";
const char *const ReflectionPrompt = "reflection:";
const char *const ExponentPrompt = "p:";
const char *const RefractionPrompt = "refraction:";
const char *const AttenuationPrompt = "attenuation:";
const char *const ColorPrompt = "Color:";
const char *const TexturePrompt = "Texture:";

// "ambient light, p and Color": the prompts without their colons.
std::string Listed(const std::vector<const char *> &prompts) {
    std::string text;
    for (size_t i = 0; i < prompts.size(); ++i) {
        if (i > 0)
            text += i + 1 == prompts.size() ? " and " : ", ";
        std::string prompt = prompts[i];
        prompt.pop_back();
        text += prompt;
    }
    return text;
}

} // namespace

TMaterialEntry TMaterialLookup::AskEntry(const std::string &name, const TMaterialHint &hint) {
    console.Print("Enter material " + name + " surface parameters...\n");
    if (!hint.Empty()) {
        std::vector<const char *> given;
        const std::pair<bool, const char *> fields[] = {
            {hint.ambient.has_value(), AmbientPrompt},
            {hint.diffuse.has_value(), DiffusePrompt},
            {hint.specular.has_value(), SpecularPrompt},
            {hint.transparence.has_value(), TransparencePrompt},
            {hint.reflection.has_value(), ReflectionPrompt},
            {hint.p.has_value(), ExponentPrompt},
            {hint.refraction.has_value(), RefractionPrompt},
            {hint.attenuation.has_value(), AttenuationPrompt},
            {hint.color.has_value(), ColorPrompt},
            {hint.texture.has_value(), TexturePrompt},
        };
        for (const auto &[set, prompt] : fields)
            if (set)
                given.push_back(prompt);
        console.Print("From the file: " + Listed(given) + "\n");
    }
    // Each coefficient is stored in a float field, so it must be one a float can hold.
    TMaterialEntry entry;
    TSurface &s = entry.surface;
    bool asked = false;
    const auto coefficient = [&](const std::optional<float> &given, const char *prompt) {
        if (given)
            return *given;
        asked = true;
        return static_cast<float>(console.AskNumber(prompt, -FLT_MAX, FLT_MAX));
    };
    s.ambient = coefficient(hint.ambient, AmbientPrompt);
    s.diffuse = coefficient(hint.diffuse, DiffusePrompt);
    s.specular = coefficient(hint.specular, SpecularPrompt);
    s.transparence = coefficient(hint.transparence, TransparencePrompt);
    s.reflection = coefficient(hint.reflection, ReflectionPrompt);
    if (hint.p) {
        s.p = *hint.p;
    } else {
        // The exponent is stored truncated toward zero as a 32-bit integer.
        const double p =
            console.AskNumber(ExponentPrompt, std::numeric_limits<int32_t>::min() - 0.999,
                              std::numeric_limits<int32_t>::max() + 0.999);
        s.p = static_cast<int32_t>(p);
        asked = true;
    }
    s.refraction = coefficient(hint.refraction, RefractionPrompt);
    s.attenuation = coefficient(hint.attenuation, AttenuationPrompt);
    if (hint.color) {
        s.color = *hint.color;
    } else {
        double color[3];
        console.AskNumbers(ColorPrompt, -DBL_MAX, DBL_MAX, color);
        s.color = {color[0], color[1], color[2]};
        asked = true;
    }
    // The texture is the whole next line: the rest of the last number's line
    // is dropped first.
    std::string texture;
    if (hint.texture) {
        texture = *hint.texture;
    } else {
        if (asked)
            console.SkipLine();
        texture = console.AskLine(TexturePrompt);
    }
    Store(entry.texture, CutName(texture, "texture name", console.Out()));
    Store(entry.name, name);
    return entry;
}

TMaterialEntry TMaterialLookup::DefaultEntry(const std::string &name, const TMaterialHint &hint) {
    TMaterialEntry entry = *defaults;
    TSurface &s = entry.surface;
    std::vector<const char *> taken;
    const auto field = [&](const auto &given, auto &value, const char *prompt) {
        if (given)
            value = *given;
        else
            taken.push_back(prompt);
    };
    field(hint.ambient, s.ambient, AmbientPrompt);
    field(hint.diffuse, s.diffuse, DiffusePrompt);
    field(hint.specular, s.specular, SpecularPrompt);
    field(hint.transparence, s.transparence, TransparencePrompt);
    field(hint.reflection, s.reflection, ReflectionPrompt);
    field(hint.p, s.p, ExponentPrompt);
    field(hint.refraction, s.refraction, RefractionPrompt);
    field(hint.attenuation, s.attenuation, AttenuationPrompt);
    field(hint.color, s.color, ColorPrompt);
    std::string texture = entry.texture;
    field(hint.texture, texture, TexturePrompt);
    Store(entry.texture, CutName(texture, "texture name", console.Out()));
    Store(entry.name, name);
    console.Print(
        "Material " + name +
        (taken.empty() ? ": all from the file\n" : ": defaults for " + Listed(taken) + "\n"));
    return entry;
}
