#pragma once
// The input of the whole-program target: one scene folder in one byte
// string. It starts with the frame to render (4 bytes, little-endian), then
// holds the four files of the folder in a fixed order, each as its length
// (4 bytes, little-endian) and its bytes. A length past the end takes what
// is left, missing parts are empty, and an empty part is a file that is not
// there: every byte string is a folder, so mutations are never wasted on a
// malformed container.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// The files of the folder, in the order their parts stand.
enum class TRenderPart { Script, Mesh, Cache, Image };
constexpr int RenderPartCount = 4;

// The names the parts are written under. The seeds' scripts and meshes name
// these; a mutated script may name anything else in the folder.
inline const char *const RenderPartNames[RenderPartCount] = {"scene.scn", "mesh.zym", "mesh.bsp",
                                                             "texture.bmp"};

struct TRenderInput {
    uint32_t frame = 0; // the frame rendered: this modulo the script's frame count
    std::array<std::vector<uint8_t>, RenderPartCount> parts;

    std::vector<uint8_t> &Part(TRenderPart part) { return parts[static_cast<size_t>(part)]; }
    const std::vector<uint8_t> &Part(TRenderPart part) const {
        return parts[static_cast<size_t>(part)];
    }
};

// Bytes of the container around the parts: the frame and four lengths.
constexpr size_t RenderInputOverhead = 4 + 4 * RenderPartCount;

TRenderInput UnpackRenderInput(const uint8_t *data, size_t size);
std::vector<uint8_t> PackRenderInput(const TRenderInput &input);
