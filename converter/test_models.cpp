/*
 * Builds one box, four sides in the material "checker" and two in "red", and saves it with
 * tinygltf as box.gltf and box.glb and with lib3ds as box.3ds. Both formats draw on the same
 * tables of corners, sides and texture coordinates, and give each side four corners of its own, 24
 * in all, and two triangles. BoxModel fills the byte buffer first, because the views and accessors
 * describe ranges of it. The 3DS box is written straight into lib3ds's lists and turned so that z
 * points up.
 */
#include "converter/test_models.h"

#include <cstring>
#include <vector>

#include <lib3ds/file.h>
#include <lib3ds/material.h>
#include <lib3ds/mesh.h>
#include <tiny_gltf.h>

namespace {

// The box's corners: each side its own four, with texture coordinates, so
// that every side has the whole texture.
const float Positions[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                               {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
// Sides as in box.obj, outward: front, back, left, right (textured), then
// floor and lid (red).
const int Sides[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 4, 7, 3},
                         {1, 2, 6, 5}, {0, 1, 5, 4}, {3, 7, 6, 2}};
const float Uvs[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};

void Append(std::vector<unsigned char> &data, const void *value, size_t size) {
    const unsigned char *b = static_cast<const unsigned char *>(value);
    data.insert(data.end(), b, b + size);
}

// Keeps every image's uri: nothing is written for it.
bool NoImageWrite(const std::string *, const std::string *, const tinygltf::Image *, bool,
                  std::string *, void *) {
    return false;
}

tinygltf::Model BoxModel() {
    tinygltf::Model model;
    model.asset.version = "2.0";
    model.asset.generator = "zym3d tests";
    tinygltf::Buffer buffer;
    buffer.uri = "box.bin";
    // 24 corners (position, texture coordinate), then 36 unsigned short indices.
    for (const auto &side : Sides)
        for (int k = 0; k < 4; ++k)
            Append(buffer.data, Positions[side[k]], 12);
    // 24 positions of 12 bytes end at 288, and 24 texture coordinates of 8 bytes at 480. The 36
    // indices of 2 bytes then end at 552.
    const size_t uvStart = buffer.data.size();
    for (int s = 0; s < 6; ++s)
        for (const auto &uv : Uvs)
            Append(buffer.data, uv, 8);
    const size_t indexStart = buffer.data.size();
    for (uint16_t s = 0; s < 6; ++s)
        for (uint16_t k : {0, 1, 2, 0, 2, 3}) {
            // Each side is split into the triangles 0, 1, 2 and 0, 2, 3 of its own four corners:
            // side 5 uses 20, 21, 22 and 20, 22, 23.
            const uint16_t index = static_cast<uint16_t>(s * 4 + k);
            Append(buffer.data, &index, 2);
        }
    const size_t end = buffer.data.size();
    model.buffers.push_back(buffer);

    // glTF objects refer to each other by index, so this helper and `accessor` return the place of
    // what they have just added.
    const auto view = [&](size_t offset, size_t length, int target) {
        tinygltf::BufferView v;
        v.buffer = 0;
        v.byteOffset = offset;
        v.byteLength = length;
        v.target = target;
        model.bufferViews.push_back(v);
        return static_cast<int>(model.bufferViews.size() - 1);
    };
    const int positions = view(0, uvStart, TINYGLTF_TARGET_ARRAY_BUFFER);
    const int uvs = view(uvStart, indexStart - uvStart, TINYGLTF_TARGET_ARRAY_BUFFER);
    const int indices = view(indexStart, end - indexStart, TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
    const auto accessor = [&](int bufferView, size_t offset, size_t count, int component, int type,
                              std::vector<double> min = {}, std::vector<double> max = {}) {
        tinygltf::Accessor a;
        a.bufferView = bufferView;
        a.byteOffset = offset;
        a.count = count;
        a.componentType = component;
        a.type = type;
        a.minValues = min;
        a.maxValues = max;
        model.accessors.push_back(a);
        return static_cast<int>(model.accessors.size() - 1);
    };
    // glTF requires the bounds for positions, so this accessor alone passes them; they must match
    // the table of corners.
    const int position = accessor(positions, 0, 24, TINYGLTF_COMPONENT_TYPE_FLOAT,
                                  TINYGLTF_TYPE_VEC3, {-1, -1, -1}, {1, 1, 1});
    const int uv = accessor(uvs, 0, 24, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC2);
    // Both index accessors share one view. The first four sides take 4 * 6 = 24 indices, so those
    // of the last two start at byte 24 * 2 = 48.
    const int sides =
        accessor(indices, 0, 24, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_TYPE_SCALAR);
    const int lids =
        accessor(indices, 48, 12, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_TYPE_SCALAR);

    tinygltf::Image image;
    image.uri = "checker.bmp";
    model.images.push_back(image);
    tinygltf::Texture texture;
    texture.source = 0;
    model.textures.push_back(texture);
    tinygltf::Material checker;
    checker.name = "checker";
    checker.pbrMetallicRoughness.baseColorFactor = {1, 1, 1, 1};
    // The material names texture 0, whose source is image 0; the image itself is just a file name.
    checker.pbrMetallicRoughness.baseColorTexture.index = 0;
    checker.pbrMetallicRoughness.metallicFactor = 0;
    checker.pbrMetallicRoughness.roughnessFactor = 0.5;
    tinygltf::Material red;
    red.name = "red";
    red.pbrMetallicRoughness.baseColorFactor = {0.9, 0.1, 0.1, 0.75};
    // glTF ignores alpha in its default opaque mode, so the 0.75 above needs blending to count. It
    // matches the transparency of 0.25 in the 3DS box.
    red.alphaMode = "BLEND";
    red.pbrMetallicRoughness.metallicFactor = 0.5;
    red.pbrMetallicRoughness.roughnessFactor = 0.25;
    model.materials = {checker, red};

    tinygltf::Mesh mesh;
    // A glTF primitive has a single material, so the box needs two; they share all 24 corners and
    // differ in indices and material.
    for (const auto &[accessorIndex, material] : {std::pair{sides, 0}, std::pair{lids, 1}}) {
        tinygltf::Primitive primitive;
        primitive.attributes = {{"POSITION", position}, {"TEXCOORD_0", uv}};
        primitive.indices = accessorIndex;
        primitive.material = material;
        primitive.mode = TINYGLTF_MODE_TRIANGLES;
        mesh.primitives.push_back(primitive);
    }
    model.meshes.push_back(mesh);
    tinygltf::Node node;
    node.mesh = 0;
    model.nodes.push_back(node);
    tinygltf::Scene scene;
    scene.nodes = {0};
    model.scenes.push_back(scene);
    model.defaultScene = 0;
    return model;
}

} // namespace

bool WriteGltfBox(const std::string &folder) {
    tinygltf::TinyGLTF writer;
    writer.SetImageWriter(NoImageWrite, nullptr);
    tinygltf::Model model = BoxModel();
    // The .gltf with its buffer in box.bin beside it, then the .glb with
    // the buffer inside.
    if (!writer.WriteGltfSceneToFile(&model, folder + "/box.gltf", false, false, true, false))
        return false;
    // tinygltf puts the first buffer inside a .glb only when its uri is empty. The .gltf needs the
    // name box.bin, so it has to be written before this.
    model.buffers[0].uri.clear();
    return writer.WriteGltfSceneToFile(&model, folder + "/box.glb", false, true, false, true);
}

bool Write3dsBox(const std::string &folder) {
    Lib3dsFile *file = lib3ds_file_new();
    const auto material = [&](const char *name, float r, float g, float b, float transparency,
                              const char *texture) {
        Lib3dsMaterial *m = lib3ds_material_new();
        // Copying one byte less than the field holds leaves the last one for the terminator.
        std::strncpy(m->name, name, sizeof m->name - 1);
        const float diffuse[4] = {r, g, b, 1.0f};
        std::memcpy(m->diffuse, diffuse, sizeof diffuse);
        const float specular[4] = {0.5f, 0.5f, 0.5f, 1.0f};
        std::memcpy(m->specular, specular, sizeof specular);
        m->shin_strength = 0.8f;
        m->shininess = 0.3f;
        m->transparency = transparency;
        std::strncpy(m->texture1_map.name, texture, sizeof m->texture1_map.name - 1);
        // From here on the file owns the material, as it does the mesh inserted below;
        // lib3ds_file_free releases both.
        lib3ds_file_insert_material(file, m);
    };
    material("checker", 1.0f, 1.0f, 1.0f, 0.0f, "checker.bmp");
    material("red", 0.9f, 0.1f, 0.1f, 0.25f, "");

    Lib3dsMesh *mesh = lib3ds_mesh_new("box");
    // The lists must exist before the loop writes into them. Points and texture coordinates are
    // equal in number, which Read3ds requires to treat the mesh as textured.
    lib3ds_mesh_new_point_list(mesh, 24);
    lib3ds_mesh_new_texel_list(mesh, 24);
    lib3ds_mesh_new_face_list(mesh, 12);
    for (int s = 0; s < 6; ++s) {
        for (int k = 0; k < 4; ++k) {
            // Corner (-1, 1, -1) of the lid becomes (-1, 1, 1), which puts the lid at z = 1. A
            // rotation keeps the winding, so the sides still face outward.
            const float *p = Positions[Sides[s][k]];
            // z up: the y-up box turned by 90 degrees about x.
            const float turned[3] = {p[0], -p[2], p[1]};
            std::memcpy(mesh->pointL[s * 4 + k].pos, turned, sizeof turned);
            mesh->texelL[s * 4 + k][0] = Uvs[k][0];
            mesh->texelL[s * 4 + k][1] = Uvs[k][1];
        }
        const int corners[2][3] = {{0, 1, 2}, {0, 2, 3}};
        for (int t = 0; t < 2; ++t) {
            // Side s owns faces 2s and 2s + 1 and corners 4s to 4s + 3: for side 5, faces 10 and
            // 11 and corners 20 to 23.
            Lib3dsFace &face = mesh->faceL[s * 2 + t];
            for (int k = 0; k < 3; ++k)
                face.points[k] = static_cast<Lib3dsWord>(s * 4 + corners[t][k]);
            std::strcpy(face.material, s < 4 ? "checker" : "red");
            // Each side gets a bit of its own, from 1 for side 0 to 32 for side 5, so no two sides
            // share a smoothing group.
            face.smoothing = Lib3dsDword{1} << s;
        }
    }
    lib3ds_file_insert_mesh(file, mesh);
    // The result is kept so that the file is freed whether or not saving worked.
    const bool saved = lib3ds_file_save(file, (folder + "/box.3ds").c_str());
    lib3ds_file_free(file);
    return saved;
}
