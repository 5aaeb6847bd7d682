#pragma once
// TSurface: the surface record shared by the script, the objects, the mesh
// files and the shading, with its fixed 80-byte stored form.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/byte_order.h"
#include "common/vector.h"

struct TSurface {
    float ambient = 0.0f;      // ambient coefficient
    float diffuse = 0.0f;      // diffuse coefficient
    float specular = 0.0f;     // specular coefficient
    float reflection = 0.0f;   // share of reflected light
    float transparence = 0.0f; // share of transmitted light
    TVector color;             // red, green, blue, nominally 0..1
    float refraction = 0.0f;   // index of refraction of the material behind the surface
    float attenuation = 0.0f;  // absorption per unit of distance inside the material
    int32_t p = 0;             // specular exponent
    TVector normal;            // unit normal; meaningful only in a hit description
};

// Stored form: little-endian, packed; the colour doubles sit unaligned at 20.
constexpr size_t SurfaceRecordSize = 80;

// Appends the 80 bytes of `surface` to `out`.
void WriteSurface(std::vector<uint8_t> &out, const TSurface &surface);
// Decodes 80 bytes at `in` (the caller has checked they are there).
TSurface ReadSurface(const uint8_t *in);
