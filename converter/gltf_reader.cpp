/*
 * Turns the bytes of a glTF file into a mesh under construction and its list of materials.
 * ReadGltf lets tinygltf parse the file, with callbacks that fetch data from the run's file source
 * and keep images undecoded; then it fills the material slots and walks the scene. The walk
 * multiplies transforms from the root down, and each triangle primitive reads its values through
 * checked accessors, welds its positions and adds its triangles to one shared builder. The
 * material slots must stand in the file's order with one extra at the end, because triangles refer
 * to them by number.
 */
#include "converter/gltf_reader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <sstream>

#include <tiny_gltf.h>

#include "common/byte_order.h"
#include "converter/convert_error.h"

namespace {

// Nodes nest at most this deep: a deeper file is refused (a node that
// names itself among its descendants would otherwise never end).
constexpr int MaxNodeDepth = 256;
// The exponent from the roughness stays within this.
constexpr int32_t MaxExponent = 1000;

// Makes one finished line: "box.gltf" and "no mesh 3" give "box.gltf: no mesh 3" and a line feed,
// so callers pass the text without one. It never returns, so the code after a check may rely on
// what was checked.
[[noreturn]] void Fail(const std::string &name, const std::string &what) {
    throw TConvertError(name + ": " + what + "\n");
}

// A 4 x 4 matrix in double precision, column-major as glTF stores it.
using TMatrix4 = std::array<double, 16>;

TMatrix4 Identity() {
    TMatrix4 m{};
    m[0] = m[5] = m[10] = m[15] = 1.0;
    return m;
}

// Gives a x b for column vectors: b acts first, then a. Row r of column c is at c * 4 + r, so the
// x of a translation is m[12], row 0 of column 3. Swapping the arguments changes the result.
TMatrix4 Multiply(const TMatrix4 &a, const TMatrix4 &b) {
    TMatrix4 m{};
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k)
                sum += a[k * 4 + r] * b[c * 4 + k];
            m[c * 4 + r] = sum;
        }
    return m;
}

// A node's own transform: its matrix, or translation x rotation x scale.
TMatrix4 NodeMatrix(const tinygltf::Node &node) {
    // tinygltf leaves these vectors empty when the node lacks the property, so the size tells
    // whether it is there. A matrix takes precedence over the three separate parts.
    if (node.matrix.size() == 16) {
        TMatrix4 m;
        std::copy(node.matrix.begin(), node.matrix.end(), m.begin());
        return m;
    }
    // A part that is missing stays the identity and drops out of the product.
    TMatrix4 t = Identity(), r = Identity(), s = Identity();
    if (node.translation.size() == 3) {
        t[12] = node.translation[0];
        t[13] = node.translation[1];
        t[14] = node.translation[2];
    }
    if (node.rotation.size() == 4) {
        const double x = node.rotation[0], y = node.rotation[1], z = node.rotation[2],
                     w = node.rotation[3];
        // The matrix of a unit quaternion, column by column. A quarter turn about z has z = w =
        // 0.7071 and x = y = 0: r[0] becomes 0, r[1] becomes 1 and r[4] becomes -1, so the x axis
        // turns onto y.
        r[0] = 1 - 2 * (y * y + z * z);
        r[1] = 2 * (x * y + z * w);
        r[2] = 2 * (x * z - y * w);
        r[4] = 2 * (x * y - z * w);
        r[5] = 1 - 2 * (x * x + z * z);
        r[6] = 2 * (y * z + x * w);
        r[8] = 2 * (x * z + y * w);
        r[9] = 2 * (y * z - x * w);
        r[10] = 1 - 2 * (x * x + y * y);
    }
    if (node.scale.size() == 3) {
        s[0] = node.scale[0];
        s[5] = node.scale[1];
        s[10] = node.scale[2];
    }
    // Scale acts first and translation last: a point at 1 with scale 2 and translation 5 lands at
    // 7, not at 12.
    return Multiply(t, Multiply(r, s));
}

// An accessor's values, checked against its view and buffer.
class TAccessorReader {
  public:
    // Does the bounds checks once, so that Value and Index can compute an address directly.
    // Callers must keep i below Count() and c below Components(), and the model must outlive the
    // reader, since data points into its buffer.
    TAccessorReader(const tinygltf::Model &model, int index, const std::string &name,
                    const std::string &what)
        : what(what) {
        if (index < 0 || static_cast<size_t>(index) >= model.accessors.size())
            Fail(name, what + ": no accessor " + std::to_string(index));
        const tinygltf::Accessor &a = model.accessors[static_cast<size_t>(index)];
        if (a.sparse.isSparse)
            Fail(name, what + ": sparse accessors are not read");
        count = a.count;
        componentType = a.componentType;
        normalized = a.normalized;
        components = tinygltf::GetNumComponentsInType(static_cast<uint32_t>(a.type));
        const int32_t componentSize =
            tinygltf::GetComponentSizeInBytes(static_cast<uint32_t>(a.componentType));
        // tinygltf answers -1 for a type it does not know, which the casts below would turn into a
        // huge size.
        if (components <= 0 || componentSize <= 0)
            Fail(name, what + ": an accessor of unknown type");
        size = static_cast<size_t>(componentSize);
        // An empty accessor needs no view. data stays null, so nothing may be read from it; loops
        // up to Count() keep to that. Leaving here also keeps count - 1 below from wrapping
        // around.
        if (count == 0)
            return;
        if (a.bufferView < 0 || static_cast<size_t>(a.bufferView) >= model.bufferViews.size())
            Fail(name, what + ": an accessor without a buffer view");
        const tinygltf::BufferView &view = model.bufferViews[static_cast<size_t>(a.bufferView)];
        if (view.buffer < 0 || static_cast<size_t>(view.buffer) >= model.buffers.size())
            Fail(name, what + ": a buffer view without a buffer");
        const std::vector<unsigned char> &buffer =
            model.buffers[static_cast<size_t>(view.buffer)].data;
        const size_t element = size * static_cast<size_t>(components);
        // A byteStride of 0 means that elements follow each other directly, 12 bytes apart for a
        // VEC3 of floats. Interleaved data has a larger stride.
        stride = view.byteStride == 0 ? element : view.byteStride;
        // The view must lie in its buffer and the accessor's last element in the view.
        if (view.byteOffset > buffer.size() || view.byteLength > buffer.size() - view.byteOffset ||
            a.byteOffset > view.byteLength || stride < element)
            Fail(name, what + ": a buffer view beyond its buffer");
        // The comparisons above stand in this order so that no subtraction wraps below zero: each
        // offset is tested before it is taken from a size.
        const size_t room = view.byteLength - a.byteOffset;
        // The last element needs no padding after it. Dividing instead of multiplying avoids an
        // overflow for a huge count. With 36 bytes of room and packed 12-byte elements, (36 - 12)
        // / 12 = 2 more fit after the first: a count of 3 passes, 4 is refused.
        if (element > room || (count - 1) > (room - element) / stride)
            Fail(name, what + ": an accessor of " + std::to_string(count) +
                           " elements beyond its buffer view");
        data = buffer.data() + view.byteOffset + a.byteOffset;
    }

    size_t Count() const { return count; }
    int Components() const { return components; }
    int ComponentType() const { return componentType; }

    // Component `c` of element `i`, as glTF defines it (normalized integers
    // as 0..1 or -1..1).
    double Value(size_t i, int c) const {
        // Component 2 of element 1 in packed VEC3s of floats is at byte 1 * 12 + 2 * 4 = 20.
        const uint8_t *p = data + i * stride + static_cast<size_t>(c) * size;
        switch (componentType) {
        case TINYGLTF_COMPONENT_TYPE_BYTE:
            return Scaled(static_cast<int8_t>(p[0]), 127.0);
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
            return Scaled(p[0], 255.0);
        case TINYGLTF_COMPONENT_TYPE_SHORT:
            // The two bytes are read without a sign and the cast brings it back: 65535 becomes -1.
            return Scaled(static_cast<int16_t>(GetUInt16(p)), 32767.0);
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
            return Scaled(GetUInt16(p), 65535.0);
        case TINYGLTF_COMPONENT_TYPE_INT:
            return GetInt32(p);
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
            // Without the cast, values from 2147483648 up would come out negative.
            return static_cast<uint32_t>(GetInt32(p));
        case TINYGLTF_COMPONENT_TYPE_FLOAT:
            return GetFloat(p);
        default:
            // The constructor refused component types without a known size, which leaves 64-bit
            // floats here.
            return GetDouble(p);
        }
    }

    // Element `i` of an index accessor.
    uint32_t Index(size_t i) const {
        // Reads the first component alone. Primitive admits just the three unsigned types before
        // it calls this, so the last branch means 32 bits.
        const uint8_t *p = data + i * stride;
        switch (componentType) {
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
            return p[0];
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
            return GetUInt16(p);
        default:
            return static_cast<uint32_t>(GetInt32(p));
        }
    }

  private:
    // The lower limit is for signed types, which have one more value below zero than above: the
    // byte -128 gives about -1.008 and is raised to -1, the same as -127.
    double Scaled(double v, double max) const { return normalized ? std::max(v / max, -1.0) : v; }

    std::string what;
    const uint8_t *data = nullptr;
    size_t count = 0, stride = 0, size = 0;
    int components = 0, componentType = 0;
    bool normalized = false;
};

// Buffers and images through the run's file source.
struct TSources {
    const TFileSource *files;
};

bool FileExists(const std::string &, void *) {
    return true; // the read says whether it is there
}
std::string ExpandFilePath(const std::string &path, void *) {
    return path;
}
// `user` is the TSources given to SetFsCallbacks. A failed read is reported by the return value
// and, when err is not null, by a line added to it.
bool ReadWholeFile(std::vector<unsigned char> *out, std::string *err, const std::string &path,
                   void *user) {
    const TSources &sources = *static_cast<TSources *>(user);
    std::vector<uint8_t> bytes;
    if (!(*sources.files)(path, bytes)) {
        if (err)
            *err += "cannot read " + path + "\n";
        return false;
    }
    out->assign(bytes.begin(), bytes.end());
    return true;
}
// Loading a file writes nothing, so this callback just reports failure.
bool WriteWholeFile(std::string *, const std::string &, const std::vector<unsigned char> &,
                    void *) {
    return false;
}

// Images are kept as stored, never decoded: the mesh only names them.
// tinygltf hands over an image of a buffer view without checking that the
// view lies inside its buffer, so that is checked here, against the model
// being loaded (`user`), whose buffers and views are read by then.
bool KeepImage(tinygltf::Image *image, const int index, std::string *err, std::string *, int, int,
               const unsigned char *bytes, int size, void *user) {
    // Below 0 the image comes from a file or a data URI and belongs to no view.
    if (image->bufferView >= 0) {
        const tinygltf::Model &model = *static_cast<const tinygltf::Model *>(user);
        const tinygltf::BufferView &view =
            model.bufferViews[static_cast<size_t>(image->bufferView)];
        const std::vector<unsigned char> &buffer =
            model.buffers[static_cast<size_t>(view.buffer)].data;
        // The offset is compared first so that the subtraction cannot wrap: an offset of 8 in a
        // buffer of 36 bytes leaves 28, and a longer view is refused.
        if (view.byteOffset > buffer.size() || view.byteLength > buffer.size() - view.byteOffset) {
            *err += "image " + std::to_string(index) + ": its buffer view lies beyond its buffer\n";
            return false;
        }
    }
    // Without bytes the image stays empty, which Hint takes as nothing to hand back.
    if (size > 0)
        image->image.assign(bytes, bytes + size);
    return true;
}

// Puts one glTF material into the renderer's terms and may append to images. imageNames has an
// entry for each image of the model: -1 until the image is handed over, then its position in
// images. The materials of one file must share both vectors.
TMaterialHint Hint(const tinygltf::Model &model, const tinygltf::Material &m,
                   const std::string &stem, std::vector<TEmbeddedImage> &images,
                   std::vector<int> &imageNames) {
    TMaterialHint hint;
    const tinygltf::PbrMetallicRoughness &pbr = m.pbrMetallicRoughness;
    const std::vector<double> &base = pbr.baseColorFactor;
    const bool hasBase = base.size() == 4;
    hint.color = hasBase ? TVector{base[0], base[1], base[2]} : TVector{1.0, 1.0, 1.0};
    // An alpha of 0.75 gives 0.25 in BLEND mode and 0 in the others. The transmission extension,
    // read further down, replaces this value.
    hint.transparence =
        m.alphaMode == "BLEND" && hasBase ? static_cast<float>(1.0 - base[3]) : 0.0f;
    const double roughness = std::clamp(pbr.roughnessFactor, 0.0, 1.0);
    const double metallic = std::clamp(pbr.metallicFactor, 0.0, 1.0);
    hint.specular = static_cast<float>(1.0 - roughness);
    // A Blinn-Phong exponent of the same highlight width.
    const double r4 = std::pow(std::max(roughness, 0.01), 4.0);
    // Roughness 0.5 gives 2 / 0.0625 - 2 = 30. Roughness 1 gives 0 and is raised to 1. For
    // roughness 0 the floor of 0.01 prevents a division by zero, and the resulting 2e8 is cut to
    // 1000 before the cast.
    hint.p = static_cast<int32_t>(std::clamp(2.0 / r4 - 2.0, 1.0, double{MaxExponent}));
    hint.reflection = static_cast<float>(metallic * (1.0 - roughness));
    const auto ior = m.extensions.find("KHR_materials_ior");
    if (ior != m.extensions.end()) {
        const tinygltf::Value &v = ior->second.Get("ior");
        // An extension without a number means glTF's default of 1.5; without the extension,
        // refraction stays unset.
        hint.refraction = v.IsNumber() ? static_cast<float>(v.GetNumberAsDouble()) : 1.5f;
    }
    const auto transmission = m.extensions.find("KHR_materials_transmission");
    if (transmission != m.extensions.end()) {
        const tinygltf::Value &v = transmission->second.Get("transmissionFactor");
        if (v.IsNumber())
            hint.transparence = static_cast<float>(std::clamp(v.GetNumberAsDouble(), 0.0, 1.0));
    }
    hint.texture = "";
    const int texture = pbr.baseColorTexture.index;
    // Two indices lead from the texture to its image. If either is absent or out of range, the
    // material goes without a texture and the file is still read.
    if (texture >= 0 && static_cast<size_t>(texture) < model.textures.size()) {
        const int source = model.textures[static_cast<size_t>(texture)].source;
        if (source >= 0 && static_cast<size_t>(source) < model.images.size()) {
            const tinygltf::Image &image = model.images[static_cast<size_t>(source)];
            // A data URI is no file name, so its image is handed back like one from a buffer view.
            if (!image.uri.empty() && image.uri.rfind("data:", 0) != 0) {
                hint.texture = image.uri;
            } else if (!image.image.empty()) {
                // Written beside the mesh once, however many materials use it.
                int &written = imageNames[static_cast<size_t>(source)];
                // `written` refers into imageNames, so the next material with this image finds the
                // position and reuses the name. The position is taken before push_back, while the
                // size still equals the index of the new entry.
                if (written < 0) {
                    const bool jpeg = image.mimeType == "image/jpeg";
                    written = static_cast<int>(images.size());
                    images.push_back(
                        {stem + "-image" + std::to_string(source) + (jpeg ? ".jpg" : ".png"),
                         image.image});
                }
                hint.texture = images[static_cast<size_t>(written)].name;
            }
        }
    }
    return hint;
}

// Walks nodes and meshes and adds their triangles to `imported`. One object serves the whole file,
// because its welder must see the corners of all primitives for neighbours to share positions. It
// holds references to the model, name and mesh, which must outlive it.
class TGltfMesh {
  public:
    TGltfMesh(const tinygltf::Model &model, const std::string &name, TImportedMesh &imported)
        : model(model), name(name), imported(imported), welder(imported.builder) {}

    // The primitives of node `index` and its children, moved by `parent`.
    void Node(int index, const TMatrix4 &parent, int depth) {
        if (index < 0 || static_cast<size_t>(index) >= model.nodes.size())
            Fail(name, "no node " + std::to_string(index));
        if (depth > MaxNodeDepth)
            Fail(name, "nodes nested more than 256 deep (a node among its own children?)");
        const tinygltf::Node &node = model.nodes[static_cast<size_t>(index)];
        // The parent stands on the left, so the node's own transform acts first: under a parent
        // scaled by 2, a child moved by 1 has its origin at 2.
        const TMatrix4 world = Multiply(parent, NodeMatrix(node));
        if (node.mesh >= 0)
            Mesh(node.mesh, world);
        for (int child : node.children)
            Node(child, world, depth + 1);
    }

    // Adds one placement of a mesh. Several nodes may name the same mesh, and each adds the
    // triangles anew under its own transform.
    void Mesh(int index, const TMatrix4 &world) {
        if (static_cast<size_t>(index) >= model.meshes.size())
            Fail(name, "no mesh " + std::to_string(index));
        const tinygltf::Mesh &mesh = model.meshes[static_cast<size_t>(index)];
        for (size_t p = 0; p < mesh.primitives.size(); ++p)
            Primitive(mesh.primitives[p], world,
                      "mesh " + std::to_string(index) + ", primitive " + std::to_string(p));
    }

    // Counts placements: a line primitive in a mesh that two nodes use counts twice.
    size_t leftOut = 0; // primitives of points and lines

  private:
    // Makes a corner for each vertex, then the order in which corners are used, then cuts
    // triangles from that order by mode. A failure midway can leave corners in the builder, but
    // the exception discards the whole mesh with it.
    void Primitive(const tinygltf::Primitive &primitive, const TMatrix4 &world,
                   const std::string &where) {
        if (primitive.mode != TINYGLTF_MODE_TRIANGLES &&
            primitive.mode != TINYGLTF_MODE_TRIANGLE_STRIP &&
            primitive.mode != TINYGLTF_MODE_TRIANGLE_FAN) {
            ++leftOut;
            return;
        }
        const auto position = primitive.attributes.find("POSITION");
        if (position == primitive.attributes.end())
            Fail(name, where + ": no POSITION");
        const TAccessorReader points(model, position->second, name, where + ", POSITION");
        if (points.Components() != 3)
            Fail(name, where + ": POSITION is not a VEC3");
        const auto texcoord = primitive.attributes.find("TEXCOORD_0");
        // A pointer, because a TAccessorReader cannot exist without an accessor; null means no
        // texture coordinates.
        std::unique_ptr<TAccessorReader> uvs;
        if (texcoord != primitive.attributes.end()) {
            uvs = std::make_unique<TAccessorReader>(model, texcoord->second, name,
                                                    where + ", TEXCOORD_0");
            if (uvs->Components() != 2 || uvs->Count() != points.Count())
                Fail(name, where + ": TEXCOORD_0 is not one VEC2 for each position");
        }
        if (points.Count() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
            Fail(name, where + ": more vertices than a mesh file holds");

        // The corners of this primitive: positions moved into place and welded.
        TMeshBuilder &builder = imported.builder;
        std::vector<TCorner> corners(points.Count());
        for (size_t i = 0; i < points.Count(); ++i) {
            const double x = points.Value(i, 0), y = points.Value(i, 1), z = points.Value(i, 2);
            double moved[3];
            // Row r of the matrix times (x, y, z, 1), which is why world[12 + r], the translation,
            // is added unscaled. The sum stays in double, so it is rounded to float once.
            for (int r = 0; r < 3; ++r)
                moved[r] = world[r] * x + world[4 + r] * y + world[8 + r] * z + world[12 + r];
            // Coordinates are stored in the mesh file as floats.
            corners[i].position =
                welder.Corner(static_cast<float>(moved[0]), static_cast<float>(moved[1]),
                              static_cast<float>(moved[2]));
            if (uvs) {
                // Taken before AddUv, while the count still equals the index of the new pair.
                corners[i].uv = static_cast<int32_t>(builder.UvCount());
                builder.AddUv(static_cast<float>(uvs->Value(i, 0)),
                              static_cast<float>(uvs->Value(i, 1)));
            }
        }

        // The primitive's corner order: its indices, or the positions in order.
        std::vector<uint32_t> order;
        if (primitive.indices >= 0) {
            const TAccessorReader indices(model, primitive.indices, name, where + ", indices");
            const int type = indices.ComponentType();
            if (indices.Components() != 1 || (type != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE &&
                                              type != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT &&
                                              type != TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT))
                Fail(name, where + ": indices are not unsigned integers");
            order.resize(indices.Count());
            for (size_t i = 0; i < order.size(); ++i) {
                order[i] = indices.Index(i);
                // The corners are looked up below without a bounds check, so a bad index has to
                // stop here. With 3 vertices, 2 is the highest accepted.
                if (order[i] >= points.Count())
                    Fail(name, where + ": index " + std::to_string(order[i]) +
                                   " is out of range (the primitive has " +
                                   std::to_string(points.Count()) + " vertices)");
            }
        } else {
            order.resize(points.Count());
            for (size_t i = 0; i < order.size(); ++i)
                order[i] = static_cast<uint32_t>(i);
        }

        const int32_t material = MaterialSlot(primitive.material);
        const auto add = [&](uint32_t a, uint32_t b, uint32_t c) {
            builder.AddTriangle(corners[a], corners[b], corners[c], material);
        };
        if (primitive.mode == TINYGLTF_MODE_TRIANGLES) {
            // Adding 2 to i, rather than taking 2 from the size, keeps an empty order from
            // wrapping around. One or two indices left over are dropped: 7 indices make 2
            // triangles.
            for (size_t i = 0; i + 2 < order.size(); i += 3)
                add(order[i], order[i + 1], order[i + 2]);
        } else if (primitive.mode == TINYGLTF_MODE_TRIANGLE_STRIP) {
            // Each index after the second forms a triangle with the two before it. Their winding
            // alternates, so the odd ones swap two corners to face the same way: 0 1 2 3 gives 0 1
            // 2 and 2 1 3.
            for (size_t i = 0; i + 2 < order.size(); ++i)
                if (i % 2 == 0)
                    add(order[i], order[i + 1], order[i + 2]);
                else
                    add(order[i + 1], order[i], order[i + 2]);
        } else {
            // The first corner belongs to each triangle: 0 1 2 3 gives 0 1 2 and 0 2 3.
            for (size_t i = 1; i + 1 < order.size(); ++i)
                add(order[0], order[i], order[i + 1]);
        }
    }

    // The slot of material `index`: the file's materials take the slots of
    // their index, the one for primitives without comes after them.
    int32_t MaterialSlot(int index) const {
        if (index >= 0 && static_cast<size_t>(index) < model.materials.size())
            return index;
        // With two materials in the file, a primitive without one has index -1 and gets slot 2. An
        // index beyond the list lands there too.
        return static_cast<int32_t>(model.materials.size());
    }

    const tinygltf::Model &model;
    const std::string &name;
    TImportedMesh &imported;
    TPositionWelder welder;
};

} // namespace

TImportedMesh ReadGltf(const std::vector<uint8_t> &bytes, bool binary, const std::string &name,
                       const TFileSource &files, const std::string &stem,
                       std::vector<TEmbeddedImage> &images, std::ostream &warnings) {
    // The length goes to tinygltf as an unsigned int; a larger size would be cut to its low bits
    // by the cast below.
    if (bytes.size() > std::numeric_limits<unsigned int>::max())
        Fail(name, "larger than tinygltf reads");
    tinygltf::TinyGLTF loader;
    TSources sources{&files};
    loader.SetFsCallbacks({FileExists, ExpandFilePath, ReadWholeFile, WriteWholeFile, &sources});
    tinygltf::Model model;
    // KeepImage looks into this model while it is being filled, so the load call must be given the
    // same object.
    loader.SetImageLoader(KeepImage, &model);
    std::string err, warn;
    const unsigned int length = static_cast<unsigned int>(bytes.size());
    const bool loaded =
        binary ? loader.LoadBinaryFromMemory(&model, &err, &warn, bytes.data(), length, "")
               : loader.LoadASCIIFromString(
                     &model, &err, &warn, reinterpret_cast<const char *>(bytes.data()), length, "");
    std::istringstream lines(warn);
    // Done before the failure check, so that the warnings of a refused file are shown too.
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            warnings << "Warning: " << name << ": " << line << "\n";
    if (!loaded) {
        // Fail ends the line itself, so trailing line feeds go and the first line alone is kept.
        // With no line feed left, find gives npos and substr takes the whole text.
        while (!err.empty() && err.back() == '\n')
            err.pop_back();
        const size_t lf = err.find('\n');
        Fail(name, err.empty() ? "not a glTF file" : err.substr(0, lf));
    }

    TImportedMesh imported;
    std::vector<int> imageNames(model.images.size(), -1);
    for (size_t i = 0; i < model.materials.size(); ++i) {
        const tinygltf::Material &m = model.materials[i];
        // An unnamed material is named by its position: with the stem "t", the first is
        // "t-material0".
        imported.materials.push_back(m.name.empty() ? stem + "-material" + std::to_string(i)
                                                    : m.name);
        imported.hints.push_back(Hint(model, m, stem, images, imageNames));
    }
    // The slot MaterialSlot gives to primitives without a material. It must directly follow the
    // file's own, and its empty hint keeps both lists the same length.
    imported.materials.push_back(stem);
    imported.hints.emplace_back();

    TGltfMesh mesh(model, name, imported);
    // Without a scene no node is visited: each mesh is added once, untransformed.
    if (model.scenes.empty()) {
        for (size_t m = 0; m < model.meshes.size(); ++m)
            mesh.Mesh(static_cast<int>(m), Identity());
    } else {
        // tinygltf has -1 here when the file names no default scene. That, or a number out of
        // range, falls back to scene 0, which exists because the list is not empty.
        const size_t scene =
            model.defaultScene >= 0 && static_cast<size_t>(model.defaultScene) < model.scenes.size()
                ? static_cast<size_t>(model.defaultScene)
                : 0;
        for (int node : model.scenes[scene].nodes)
            mesh.Node(node, Identity(), 0);
    }
    if (mesh.leftOut > 0)
        warnings << "Warning: " << name << ": " << mesh.leftOut
                 << " primitives of points or lines are not faces and are left out\n";
    return imported;
}
