#include "renderer/script/script.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <tuple>

#include "renderer/base/error.h"
#include "renderer/base/sinks.h"
#include "renderer/geometry/mesh_instance.h"
#include "renderer/geometry/primitives.h"
#include "renderer/geometry/triangulation.h"
#include "renderer/platform/folder_access.h"
#include "renderer/render/light.h"
#include "renderer/render/output.h"
#include "renderer/render/render.h"
#include "renderer/script/script_reader.h"
#include "renderer/textures/texture_file.h"

namespace {

// Resolutions below 1 have no pixels to walk and no rows to store.
std::string BadResolutionText(int width, int height) {
    return Format("Wrong resolution %d*%d: width and height must be at least 1", width, height);
}

// A frame the writer cannot store is refused before a pixel is traced: it
// would take all that time to end with no file.
std::string UnstorableResolutionText(int width, int height) {
    return Format("Wrong resolution %d*%d: a frame of this size does not fit a BMP file", width,
                  height);
}

// A frame of more samples than a render may trace is refused before the
// meshes are loaded, let alone a pixel traced: it would never finish.
std::string TooManySamplesText(int width, int height, int distribution) {
    return Format("Wrong distribution %d: %d*%d samples in each of %d*%d pixels make more than "
                  "2^40 samples, a frame that would never finish",
                  distribution, distribution, distribution, width, height);
}

// Which of the command line's settings took part in a refused frame.
std::string OverridesNamed(const TSettingOverrides &overrides) {
    if (overrides.distribution && overrides.resolution)
        return " (--distribution and --resolution on the command line)";
    return overrides.distribution ? " (--distribution on the command line)"
                                  : " (--resolution on the command line)";
}

// Refuses `name`, a file name the script gives as value 0 of `param` (`what`
// says which), when it holds a NUL byte: the system's calls would read it
// only up to that byte, and so read or replace a file the script does not
// name.
void RefuseNulByte(const TSectionParam &param, const std::string &name, const char *what) {
    if (name.find('\0') == std::string::npos)
        return;
    throw TError(NulByteText(what, name),
                 param.DetailLine(param.Described() + " is '" + ShownInDetail(name) +
                                  "', which holds a NUL byte"));
}

// A cache is written where the scene's user keeps it, in the scene folder:
// a name leading elsewhere would let a scene read any file its user may
// write as a cache, judge it stale and replace it.
std::string CacheOutsideText(const std::string &cache) {
    return "Cannot write cache " + ShownInDetail(cache) + ": it lies outside the scene folder " +
           ShownInDetail(RealCurrentFolder()) + " (--allow-writes-outside allows it)";
}

// Values i, i+1, i+2 of a variable as a vector of doubles.
TVector VectorValue(const TSectionParam &param, int i) {
    return {param.NumberValue(i), param.NumberValue(i + 1), param.NumberValue(i + 2)};
}

// A value stored in a single-precision field.
float SingleValue(const TSectionParam &param, int i) {
    return static_cast<float>(param.NumberValue(i));
}

// Checks that `param` has at least `n` values by asking for the last one.
// The values of one constructor call are read in no fixed order; asking for
// the last first makes a short statement fail the same way with every
// compiler, and its detail line name how many values it needs.
void NeedValues(const TSectionParam &param, int n) {
    param.Value(n - 1);
}

// An index read from the script that must select an entry of a table of
// `count` entries (`table` names it in the detail line); anything else has
// no meaning and is refused with the message the system uses for values
// out of range.
int TableIndex(const TSectionParam &param, int i, size_t count, const char *table) {
    const int index = param.IntValue(i);
    if (index < 0 || static_cast<size_t>(index) >= count) {
        const std::string size = count == 0 ? "which is empty"
                                 : count == 1
                                     ? "which has 1 entry (0)"
                                     : Format("which has %zu entries (0 to %zu)", count, count - 1);
        throw TError(WrongParameterIndexText,
                     param.DetailLine(param.Described() +
                                      Format(" selects entry %d of the %s, ", index, table) +
                                      size));
    }
    return index;
}

// The path `name` resolves to, so that two spellings of one file meet; the
// name as written when it resolves to none.
std::string ResolvedPath(const std::string &name) {
    // Made absolute first: the resolved form of a relative name that does
    // not exist yet (a cache before its first write) would stay relative.
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(name, error);
    if (error)
        return name;
    const std::filesystem::path path = std::filesystem::weakly_canonical(absolute, error);
    return error ? name : path.string();
}

uint32_t FloatBits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

} // namespace

bool TMeshKey::operator<(const TMeshKey &other) const {
    return std::tie(file, cache, scale, repeat, smoothing) <
           std::tie(other.file, other.cache, other.scale, other.repeat, other.smoothing);
}

TScript::TScript(const std::string &path, const TSettingOverrides &overrides,
                 TScriptFindings *findings)
    : findings(findings) {
    // A step that raises leaves what was built to the members' destructors.
    if (!findings) {
        Build(path, overrides);
        return;
    }
    // A check reports what it found up to an error too.
    store.StartCheck();
    try {
        Build(path, overrides);
    } catch (const TError &) {
        ReportReading(false);
        throw;
    }
    ReportReading(true);
}

void TScript::Build(const std::string &path, const TSettingOverrides &overrides) {
    writesOutside = overrides.writesOutside;
    // 1. The scene.
    scene = std::make_unique<TScene>();

    // 2. The store, read once; everything after works on it.
    ReadSections(path, store);

    // 3. Render settings.
    const TSection &settings = store.FindSection("Render");
    const TSectionParam &resolution = settings.FindParam("Resolution");
    width = resolution.IntValue(0);
    height = resolution.IntValue(1);
    distribution = settings.FindParam("Distribution").IntValue(0);
    const TSectionParam &pattern = settings.FindParam("filename");
    RefuseNulByte(pattern, pattern.Value(0), "Wrong filename pattern:");
    filename = pattern.Value(0).substr(0, MaxFilenameLength);
    // A check that finds no count goes on with the sections or keys that
    // stand in a row from number 0: what the script has is still checked.
    const TSectionParam &objectsCount = settings.FindParam("Objects");
    objectCount =
        objectsCount.Missing() ? store.SectionsInARow("Object") : objectsCount.IntValue(0);
    const TSectionParam &lightsCount = settings.FindParam("Lights");
    lightCount = lightsCount.Missing() ? store.SectionsInARow("Light") : lightsCount.IntValue(0);
    frames = settings.FindParam("frames").IntValue(0);
    const TSectionParam &surfacesCount = settings.FindParam("surfaces");
    surfaceCount =
        surfacesCount.Missing() ? store.SectionsInARow("Surface") : surfacesCount.IntValue(0);
    const TSectionParam &texturesCount = settings.FindParam("textures");
    textureCount = texturesCount.Missing() ? store.ParamsInARow("Textures", "texture")
                                           : texturesCount.IntValue(0);
    if (overrides.resolution) {
        width = overrides.resolution->width;
        height = overrides.resolution->height;
    }
    if (overrides.distribution)
        distribution = *overrides.distribution;
    if (overrides.filename)
        filename = *overrides.filename;
    // A check without a Resolution has no size to judge.
    const bool sized = !resolution.Missing() || overrides.resolution;
    if (sized && (width < 1 || height < 1))
        throw TError(BadResolutionText(width, height),
                     resolution.DetailLine(resolution.Described() +
                                           Format(" gives %d*%d; expected a width and a height "
                                                  "of 1 or more",
                                                  width, height)));
    if (sized && !TOutput::Fits(width, height))
        throw TError(UnstorableResolutionText(width, height),
                     resolution.DetailLine(resolution.Described() +
                                           Format(" gives %d*%d; expected a frame that fits a "
                                                  "BMP file",
                                                  width, height)));
    // A check without a Resolution judges the samples of one pixel.
    const int sampledWidth = sized ? width : 1;
    const int sampledHeight = sized ? height : 1;
    if (!TRender::SamplesFit(sampledWidth, sampledHeight, distribution)) {
        const std::string text = TooManySamplesText(sampledWidth, sampledHeight, distribution);
        if (overrides.distribution || overrides.resolution)
            throw TOptionError(text + OverridesNamed(overrides));
        const TSectionParam &samples = settings.FindParam("Distribution");
        throw TError(text, samples.DetailLine(
                               samples.Described() +
                               Format(" gives %d*%d samples in each of %d*%d pixels; expected at "
                                      "most 2^40 samples a frame",
                                      distribution, distribution, sampledWidth, sampledHeight)));
    }
    // Negative counts read no sections, like 0.
    surfaceCount = std::max(surfaceCount, 0);
    textureCount = std::max(textureCount, 0);
    lightCount = std::max(lightCount, 0);
    objectCount = std::max(objectCount, 0);
    if (findings)
        CheckRenderSettings(settings);

    // 4. The surface table, grown one found section at a time: a count far
    // beyond the sections present must fail on the first missing one, not
    // first ask for a table of that size.
    surfaces.clear();
    for (int d = 0; d < surfaceCount; ++d) {
        const TSection &section = store.FindSection(Format("Surface%d", d), surfacesCount);
        if (EndsTheRun(section, "Surface", d))
            break;
        TSurface &s = surfaces.emplace_back();
        s.ambient = SingleValue(section.FindParam("ambient"), 0);
        s.diffuse = SingleValue(section.FindParam("diffuse"), 0);
        s.specular = SingleValue(section.FindParam("specular"), 0);
        s.reflection = SingleValue(section.FindParam("reflection"), 0);
        s.transparence = SingleValue(section.FindParam("transparence"), 0);
        s.color = VectorValue(section.FindParam("color"), 0); // all three before any is stored
        s.p = section.FindParam("p").IntValue(0);
        s.attenuation = SingleValue(section.FindParam("attenuation"), 0);
        s.refraction = SingleValue(section.FindParam("refraction"), 0);
        if (findings)
            CheckSurface(section, s);
    }

    // 5. Texture images; a failed image keeps its entry and yields black.
    if (textureCount > 0) {
        const TSection &section = store.FindSection("Textures", texturesCount);
        for (int i = 0; i < textureCount && !section.Missing(); ++i) {
            const TSectionParam &param = section.FindParam(Format("texture%d", i), texturesCount);
            if (param.Missing() && !section.HasParam(Format("texture%d", i + 1)))
                break; // a check reads no more of them, as with sections (EndsTheRun)
            const std::string &name = param.Value(0);
            RefuseNulByte(param, name, "Texture file name");
            textures.push_back(images.Load(name));
            if (findings)
                CheckImage(param, name, *textures.back());
        }
    }

    // 6. Camera angles, kept by the camera for the whole render.
    const TSection &camera = store.FindSection("Camera");
    const TSectionParam &angle = camera.FindParam("Angle");
    angleH = SingleValue(angle, 0);
    angleV = SingleValue(angle, 1);
    scene->angleH = angleH;
    scene->angleV = angleV;

    // 7. The camera's track.
    tracks.push_back(std::make_unique<TCameraAnimation>(scene.get(), camera));
    if (findings)
        CheckTrack(camera, static_cast<const TCameraAnimation *>(tracks.back().get()));

    // 8. Lights, all zero until their tracks step them.
    for (int l = 0; l < lightCount; ++l) {
        const TSection &section = store.FindSection(Format("Light%d", l), lightsCount);
        if (EndsTheRun(section, "Light", l))
            break;
        TPointLight *light = scene->AddLight(std::make_unique<TPointLight>());
        tracks.push_back(std::make_unique<TLightAnimation>(light, section));
        if (findings)
            CheckTrack(section);
    }

    // 9. Objects.
    for (int o = 0; o < objectCount; ++o) {
        const TSection &section = store.FindSection(Format("Object%d", o), objectsCount);
        if (EndsTheRun(section, "Object", o))
            break;
        BuildObject(section);
    }
}

bool TScript::EndsTheRun(const TSection &section, const char *prefix, int number) const {
    return section.Missing() && !store.HasSection(Format("%s%d", prefix, number + 1));
}

bool TScript::InCutTable(const TSectionParam &param, size_t size, int count) const {
    if (!findings)
        return false;
    if (param.Missing())
        return true;
    const int index = param.IntValue(0);
    return index >= 0 && static_cast<size_t>(index) >= size && index < count;
}

void TScript::BuildObject(const TSection &section) {
    const TSectionParam &typeParam = section.FindParam("type");
    if (typeParam.Missing()) {
        // A check without the type cannot tell which keys the object has.
        store.MarkRead(section);
        return;
    }
    const std::string &type = typeParam.Value(0);
    TObject *object = nullptr;
    if (type == "triangulation") {
        // The order of these reads decides which missing key a faulty section names.
        const TSectionParam &cacheParam = section.FindParam("cache");
        const std::string &cache = cacheParam.Value(0);
        const int smoothing = section.FindParam("smoothing").IntValue(0);
        const TSectionParam &k = section.FindParam("k");
        const float repeat = SingleValue(k, 1);
        const float scale = SingleValue(k, 0);
        const TSectionParam &fileParam = section.FindParam("file");
        const std::string &file = fileParam.Value(0);
        RefuseNulByte(fileParam, file, "Mesh file name");
        RefuseNulByte(cacheParam, cache, "Cache file name");
        if (!writesOutside && !LiesInsideCurrentFolder(cache)) {
            const std::string text = CacheOutsideText(cache);
            if (!findings)
                throw TError(text, cacheParam.DetailLine(cacheParam.Described() + " is '" +
                                                         ShownInDetail(cache) +
                                                         "', which lies outside the scene folder"));
            ReportError(cacheParam.location, text);
        }
        const TMeshKey key{ResolvedPath(file), ResolvedPath(cache), FloatBits(scale),
                           FloatBits(repeat), smoothing};
        std::shared_ptr<const TTriangulation> mesh;
        if (!findings) {
            cacheFiles.push_back(cache);
            mesh = ObtainMesh(key, file, scale, repeat, smoothing, cache);
        } else {
            // A check loads the mesh and its images, but builds no tree; a
            // mesh that cannot be loaded is reported, and the check goes on
            // with the keys of its track and the rest of the scene.
            if (!fileParam.Missing() && !cacheParam.Missing())
                CheckSharedCache(cacheParam, key);
            try {
                if (!fileParam.Missing())
                    mesh = ObtainMesh(key, file, scale, repeat, smoothing, cache);
            } catch (const TError &error) {
                ReportError(fileParam.location, error.what());
            }
            if (!mesh) {
                const TObjectAnimation unused(nullptr, section);
                CheckTrack(section);
                return;
            }
            CheckMeshImages(fileParam, *mesh);
        }
        Log("Triangulation object created");
        object = scene->AddObject(std::make_unique<TMeshInstance>(std::move(mesh)));
    } else if (type == "rectangle" || type == "sphere" || type == "plane") {
        // The order of these lookups decides which message a faulty section gives.
        Texture *texture = ReadMapping(section);
        const TSectionParam &coord = section.FindParam("coord");
        const TSectionParam &surfaceParam = section.FindParam("surface");
        const TSurface blank;
        const TSurface &surface = InCutTable(surfaceParam, surfaces.size(), surfaceCount)
                                      ? blank
                                      : surfaces[static_cast<size_t>(TableIndex(
                                            surfaceParam, 0, surfaces.size(), "surface table"))];
        NeedValues(coord, type == "rectangle" ? 9 : 4);
        if (type == "rectangle") {
            object = scene->AddObject(
                std::make_unique<TRect>(VectorValue(coord, 0), VectorValue(coord, 3),
                                        VectorValue(coord, 6), surface, texture));
            Log("Rect object created");
        } else if (type == "sphere") {
            object = scene->AddObject(std::make_unique<TSphere>(
                VectorValue(coord, 0), SingleValue(coord, 3), surface, texture));
            Log("Sphere object created");
        } else {
            object = scene->AddObject(std::make_unique<TPlane>(
                VectorValue(coord, 0), SingleValue(coord, 3), surface, texture));
            Log("Plane object created");
        }
    } else {
        Log(Format("unknown object type: %s", type.c_str()));
        if (findings) {
            Warn(typeParam.location,
                 typeParam.Described() + " is '" + ShownInDetail(type) +
                     "', an unknown object type (the types are sphere, plane, rectangle and "
                     "triangulation, in lower case): the section is skipped");
            store.MarkRead(section); // nothing else of it is read, as it should be
        }
        return;
    }
    tracks.push_back(std::make_unique<TObjectAnimation>(object, section));
    if (findings)
        CheckTrack(section);
}

std::shared_ptr<const TTriangulation> TScript::ObtainMesh(const TMeshKey &key,
                                                          const std::string &file, float scale,
                                                          float repeat, int smoothing,
                                                          const std::string &cache) {
    const auto found = meshes.find(key);
    if (found != meshes.end()) {
        Log(Format(LoadingObjectFormat, file.c_str()));
        const TIndentGuard nested;
        Log(Format(SharedMeshFormat, file.c_str()));
        return found->second;
    }
    std::shared_ptr<const TTriangulation> mesh =
        std::make_shared<TTriangulation>(file, scale, repeat, smoothing, cache, &images,
                                         findings ? TMeshTree::None : TMeshTree::Obtain);
    meshes.emplace(key, mesh);
    return mesh;
}

Texture *TScript::ReadMapping(const TSection &section) {
    if (section.FindParam("Mapped").NumberValue(0) == 0.0)
        return nullptr;
    const TSectionParam &param = section.FindParam("Texture");
    const std::string &kind = param.Value(1); // read before the image number (value 0)
    std::unique_ptr<Texture> mapping;
    if ((kind == "spheric" || kind == "parallel") &&
        InCutTable(param, textures.size(), textureCount)) {
        store.MarkRead(param);
        return nullptr;
    }
    if (kind == "spheric") {
        const TextureFile *file =
            textures[static_cast<size_t>(TableIndex(param, 0, textures.size(), "texture table"))]
                .get();
        NeedValues(param, 7);
        mapping = std::make_unique<TSphericTexture>(VectorValue(param, 2), param.IntValue(5),
                                                    param.IntValue(6), file);
    } else if (kind == "parallel") {
        const TextureFile *file =
            textures[static_cast<size_t>(TableIndex(param, 0, textures.size(), "texture table"))]
                .get();
        NeedValues(param, 8);
        mapping =
            std::make_unique<TParallelTexture>(VectorValue(param, 2), VectorValue(param, 5), file);
    } else {
        Log(Format("Unknown texture type: %s", kind.c_str()));
        if (findings && !param.Missing()) {
            Warn(param.location, param.Described() + " has '" + ShownInDetail(kind) +
                                     "', an unknown texture type (the types are spheric and "
                                     "parallel, in lower case): the object is built without a "
                                     "texture");
            store.MarkRead(param); // its other values are passed over, as they should be
        }
        return nullptr;
    }
    mappings.push_back(std::move(mapping));
    return mappings.back().get();
}
