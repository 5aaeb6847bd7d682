#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/mesh_file.h"
#include "fuzz/fuzz_bodies.h"
#include "fuzz/scratch.h"
#include "renderer/app/error.h"
#include "renderer/render/jitter.h"
#include "renderer/script/script.h"

namespace {

// Frames whose tracks are stepped after the assembly: the first two and a
// few far ones, where interpolation runs past the last node.
constexpr int SteppedFrames[] = {0, 1, 7, 1000};

const char *const TextureName = "texture.bmp";
const char *const MeshName = "mesh.zym";

void PutUInt16(std::vector<uint8_t> &out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

// A 4×4 24-bit image in a colour gradient.
std::vector<uint8_t> SmallTexture() {
    constexpr int Side = 4, RowBytes = 12, DataOffset = 54;
    std::vector<uint8_t> out;
    PutUInt16(out, 0x4D42);
    PutInt32(out, DataOffset + Side * RowBytes);
    PutInt32(out, 0);
    PutInt32(out, DataOffset);
    PutInt32(out, 40); // info header size
    PutInt32(out, Side);
    PutInt32(out, Side);
    PutUInt16(out, 1);  // planes
    PutUInt16(out, 24); // bits per pixel
    for (int i = 0; i < 6; ++i)
        PutInt32(out, 0); // compression, image size, resolution, colours
    for (int y = 0; y < Side; ++y)
        for (int x = 0; x < Side; ++x) {
            out.push_back(static_cast<uint8_t>(60 * x));
            out.push_back(static_cast<uint8_t>(60 * y));
            out.push_back(static_cast<uint8_t>(200));
        }
    return out;
}

// A unit square in the z = 0 plane as two triangles with one textured
// material and one smoothing group.
std::vector<uint8_t> SmallMesh() {
    std::vector<uint8_t> out;
    MeshFileHeader header;
    header.vertexCount = 4;
    header.faceCount = 2;
    header.materialCount = 1;
    WriteMeshHeader(out, header);
    const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const std::vector<int32_t> faceLists[4] = {{0, 1}, {0}, {0, 1}, {1}};
    for (int i = 0; i < 4; ++i) {
        MeshVertexRecord vertex;
        vertex.x = corners[i][0];
        vertex.y = corners[i][1];
        vertex.u = corners[i][0];
        vertex.v = corners[i][1];
        vertex.faces = faceLists[i];
        WriteMeshVertex(out, vertex);
    }
    MeshFaceRecord first;
    first.a = 0, first.b = 1, first.c = 2;
    first.groups = {1};
    WriteMeshFace(out, first);
    MeshFaceRecord second;
    second.a = 0, second.b = 2, second.c = 3;
    second.groups = {1};
    WriteMeshFace(out, second);
    MeshMaterialRecord material;
    material.surface.ambient = 0.2f;
    material.surface.diffuse = 0.8f;
    material.surface.color = {1, 1, 1};
    material.surface.refraction = 1.0f;
    std::strcpy(material.texture, TextureName);
    WriteMeshMaterial(out, material);
    return out;
}

// Leaves the scratch folder holding only the fixed files, as they were made:
// a cache or frame written for the last input must not change this one's.
void PrepareFolder() {
    static const std::vector<uint8_t> texture = SmallTexture();
    static const std::vector<uint8_t> mesh = SmallMesh();
    for (const auto &entry : std::filesystem::directory_iterator(ScratchFolder()))
        std::filesystem::remove_all(entry.path());
    WriteScratchFile(TextureName, texture.data(), texture.size());
    WriteScratchFile(MeshName, mesh.data(), mesh.size());
}

// Runs in `folder` for as long as it lives, then goes back.
class TWorkingFolder {
  public:
    explicit TWorkingFolder(const std::string &folder) : previous(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~TWorkingFolder() {
        std::error_code ignored;
        std::filesystem::current_path(previous, ignored);
    }

  private:
    std::filesystem::path previous;
};

} // namespace

void FuzzScene(const uint8_t *data, size_t size) {
    if (std::find_if(data, data + size, [](uint8_t c) { return c == '/' || c == '\\'; }) != data + size)
        return;
    PrepareFolder();
    WriteScratchFile("scene.scn", data, size);
    const TWorkingFolder inScratch(ScratchFolder());
    TJitter jitter;
    try {
        TScript script("scene.scn", jitter);
        for (int frame : SteppedFrames) {
            script.JumpToFrame(frame);
            for (TAnimation *track = script.tracks; track; track = track->next)
                track->Step();
        }
    } catch (const TError &) {
        // A script the render job would stop on.
    }
}
