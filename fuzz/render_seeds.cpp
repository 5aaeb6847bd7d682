// Makes the seeds of the whole-program target: real scene folders packed
// into its container (fuzz/render_input.h).
//
//   fuzz_render_seeds OUT SOURCE...
//
// A SOURCE that is a folder holding scene.scn (an example) gives one seed:
// its script with its mesh, cache and image names changed to the
// container's, its first mesh (materials textured with the container's
// image), its first image. A SOURCE that is a script already naming the
// container's files gives two: with the fixtures' small mesh and with their
// grid. Each seed's cache is the one its first render writes.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "common/mesh_file.h"
#include "fuzz/fixtures.h"
#include "fuzz/render_body.h"
#include "fuzz/render_input.h"
#include "fuzz/scratch.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> ReadBytes(const fs::path &path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

const char *Name(TRenderPart part) {
    return RenderPartNames[static_cast<size_t>(part)];
}

// The files of `folder` with extension `extension`, in name order.
std::vector<fs::path> FilesWith(const fs::path &folder, const std::string &extension) {
    std::vector<fs::path> found;
    for (const auto &entry : fs::directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().extension() == extension)
            found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
}

// `mesh` with every texture name of its materials (the last records of the
// file) changed to the container's image.
void RetextureMesh(std::vector<uint8_t> &mesh) {
    if (mesh.size() < MeshHeaderSize)
        return;
    const int32_t count = GetInt32(mesh.data() + 12);
    if (count < 0 || static_cast<uint64_t>(count) * MeshMaterialSize > mesh.size())
        return;
    for (size_t at = mesh.size() - static_cast<size_t>(count) * MeshMaterialSize; at < mesh.size();
         at += MeshMaterialSize) {
        char *texture = reinterpret_cast<char *>(mesh.data() + at + SurfaceRecordSize);
        if (texture[0] == '\0')
            continue;
        std::memset(texture, 0, MeshTextureNameSize);
        std::strncpy(texture, Name(TRenderPart::Image), MeshTextureNameSize - 1);
    }
}

TRenderInput FromExample(const fs::path &folder) {
    TRenderInput input;
    std::string script;
    {
        const std::vector<uint8_t> bytes = ReadBytes(folder / "scene.scn");
        script.assign(bytes.begin(), bytes.end());
    }
    // Meshes and caches by their extensions; images only by the names of
    // the folder's files, so that a frame name pattern keeps its own.
    script =
        std::regex_replace(script, std::regex(R"([A-Za-z0-9_.-]+\.zym)"), Name(TRenderPart::Mesh));
    script =
        std::regex_replace(script, std::regex(R"([A-Za-z0-9_.-]+\.bsp)"), Name(TRenderPart::Cache));
    const std::vector<fs::path> images = FilesWith(folder, ".bmp");
    for (const fs::path &image : images) {
        const std::string name = image.filename().string();
        for (size_t at = script.find(name); at != std::string::npos; at = script.find(name, at + 1))
            script.replace(at, name.size(), Name(TRenderPart::Image));
    }
    input.Part(TRenderPart::Script).assign(script.begin(), script.end());
    const std::vector<fs::path> meshes = FilesWith(folder, ".zym");
    if (!meshes.empty()) {
        input.Part(TRenderPart::Mesh) = ReadBytes(meshes.front());
        RetextureMesh(input.Part(TRenderPart::Mesh));
    }
    if (!images.empty())
        input.Part(TRenderPart::Image) = ReadBytes(images.front());
    return input;
}

// Renders `input` once and keeps the cache the render wrote.
void AddCache(TRenderInput &input) {
    RenderInScratch(input);
    const fs::path cache = fs::path(ScratchFolder()) / Name(TRenderPart::Cache);
    if (fs::is_regular_file(cache))
        input.Part(TRenderPart::Cache) = ReadBytes(cache);
}

bool Write(const fs::path &path, const TRenderInput &input) {
    const std::vector<uint8_t> bytes = PackRenderInput(input);
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char *>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file) {
        std::fprintf(stderr, "fuzz_render_seeds: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: fuzz_render_seeds OUT SOURCE...\n");
        return 2;
    }
    const fs::path out = argv[1];
    fs::create_directories(out);
    bool written = true;
    for (int i = 2; i < argc; ++i) {
        fs::path source = fs::path(argv[i]).lexically_normal();
        if (!source.has_filename()) // a folder given with its trailing slash
            source = source.parent_path();
        if (fs::is_regular_file(source / "scene.scn")) {
            TRenderInput input = FromExample(source);
            AddCache(input);
            written &= Write(out / ("example-" + source.filename().string()), input);
        } else if (fs::is_regular_file(source)) {
            const std::vector<uint8_t> script = ReadBytes(source);
            const std::string stem = source.stem().string();
            const std::vector<std::pair<const char *, std::vector<uint8_t>>> meshes = {
                {"small", SmallMesh()}, {"grid", GridMesh()}};
            for (const auto &[meshName, mesh] : meshes) {
                TRenderInput input;
                input.Part(TRenderPart::Script) = script;
                input.Part(TRenderPart::Mesh) = mesh;
                input.Part(TRenderPart::Image) = SmallTexture();
                AddCache(input);
                written &= Write(out / ("script-" + stem + "-" + meshName), input);
            }
        } else {
            std::fprintf(stderr, "fuzz_render_seeds: %s is neither a scene folder nor a script\n",
                         source.c_str());
            written = false;
        }
    }
    return written ? 0 : 1;
}
