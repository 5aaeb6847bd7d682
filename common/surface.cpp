/*
 * Writes a TSurface as a fixed 80-byte record without padding and reads it back. Both functions
 * list the same fields at the same offsets, so a field moved in one must be moved in the other, or
 * stored records decode wrongly.
 */
#include "common/surface.h"

void WriteSurface(std::vector<uint8_t> &out, const TSurface &surface) {
    PutFloat(out, surface.ambient);      // 0
    PutFloat(out, surface.diffuse);      // 4
    PutFloat(out, surface.specular);     // 8
    PutFloat(out, surface.reflection);   // 12
    PutFloat(out, surface.transparence); // 16
    PutDouble(out, surface.color.x);     // 20
    PutDouble(out, surface.color.y);     // 28
    PutDouble(out, surface.color.z);     // 36
    PutFloat(out, surface.refraction);   // 44
    PutFloat(out, surface.attenuation);  // 48
    PutInt32(out, surface.p);            // 52
    PutDouble(out, surface.normal.x);    // 56
    PutDouble(out, surface.normal.y);    // 64
    PutDouble(out, surface.normal.z);    // 72
}

// Has no length to check: the caller must provide all 80 bytes, since the last double starts at
// 72.
TSurface ReadSurface(const uint8_t *in) {
    TSurface s;
    s.ambient = GetFloat(in + 0);
    s.diffuse = GetFloat(in + 4);
    s.specular = GetFloat(in + 8);
    s.reflection = GetFloat(in + 12);
    s.transparence = GetFloat(in + 16);
    s.color = {GetDouble(in + 20), GetDouble(in + 28), GetDouble(in + 36)};
    s.refraction = GetFloat(in + 44);
    s.attenuation = GetFloat(in + 48);
    s.p = GetInt32(in + 52);
    s.normal = {GetDouble(in + 56), GetDouble(in + 64), GetDouble(in + 72)};
    return s;
}
