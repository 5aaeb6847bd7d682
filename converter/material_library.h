#pragma once
// The material library: every material the user has described, kept in
// material.lib as a flat array of 280-byte TMaterialEntry records with no
// header, and LookupMaterial, which builds the mesh's material table from it
// and from the console.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/mesh_file.h"
#include "converter/console.h"

constexpr size_t MaterialNameSize = 100; // zero-terminated, at most 99 characters
constexpr size_t MaterialEntrySize = MeshMaterialSize + MaterialNameSize; // 280
// The mesh material table keeps this many; further materials get material 0.
constexpr size_t MaxMeshMaterials = 100;

// One library record; its first 180 bytes are a MeshMaterialRecord.
struct TMaterialEntry {
    TSurface surface;                       // normal zero
    char texture[MeshTextureNameSize] = {}; // texture image file name; empty for none
    char name[MaterialNameSize] = {};       // material name as written in the export

    MeshMaterialRecord MeshMaterial() const; // the first 180 bytes
};

// The entries of a library file's bytes: size / 280 records, a trailing part
// record ignored. A name or texture filling all 100 bytes loses its last one
// to the terminator, so that no name runs past its array.
std::vector<TMaterialEntry> DecodeMaterialLibrary(const std::vector<uint8_t> &bytes);
std::vector<uint8_t> EncodeMaterialLibrary(const std::vector<TMaterialEntry> &entries);

// What an input file says of one of its materials: each field it sets
// takes the place of its question; the questions of the others are asked.
// Empty for a format without materials (and for every export).
struct TMaterialHint {
    std::optional<float> ambient, diffuse, specular, transparence, reflection;
    std::optional<int32_t> p;
    std::optional<float> refraction, attenuation;
    std::optional<TVector> color;
    std::optional<std::string> texture; // "" for a material the file gives no texture

    bool Empty() const;
};

// The materials of the mesh being converted, resolved by name against the
// library and, failing that, by asking the user.
class TMaterialLookup {
  public:
    TMaterialLookup(std::vector<TMaterialEntry> &library, TConsole &console)
        : library(library), console(console) {}

    // Index of the mesh material called `name` (at most 99 characters),
    // taking it from the library when the user agrees or asking for a new
    // one, which then replaces the last declined library entry of that name
    // or is appended to the library. Only the fields `hint` leaves unset are
    // asked; the others are said in one line before the first question.
    int32_t LookupMaterial(const std::string &name, const TMaterialHint &hint = {});

    // From now on nothing is asked: a library entry of the name is taken,
    // and a new entry takes each field the hint leaves unset from
    // `defaults` (its name unused). Each material gets one line saying so.
    void AnswerWithDefaults(const TMaterialEntry &defaults);

    const std::vector<TMaterialEntry> &MeshMaterials() const { return meshMaterials; }

  private:
    // Adds `entry` to the mesh table and returns its index; 0 with the
    // warning when the table is full.
    int32_t AddMeshMaterial(const TMaterialEntry &entry);
    // Asks for the surface and texture of a new entry called `name`, all
    // but what `hint` sets.
    TMaterialEntry AskEntry(const std::string &name, const TMaterialHint &hint);
    // The new entry called `name`: `hint` over the defaults.
    TMaterialEntry DefaultEntry(const std::string &name, const TMaterialHint &hint);

    std::vector<TMaterialEntry> &library;      // not owned; grows as the user adds materials
    TConsole &console;                         // not owned
    std::vector<TMaterialEntry> meshMaterials; // in order of first use; index = face material
    std::optional<TMaterialEntry> defaults;    // set: answer nothing, take these
};

// Printed once for every material beyond the mesh table's capacity.
inline const char *const TooManyMaterialsMessage = "Warning: too many materials....\n";
