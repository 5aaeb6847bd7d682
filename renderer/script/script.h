#pragma once
// TScript: the scene script object. Its constructor reads the script into the
// section store and then builds, in one fixed sequence of lookups, the render
// settings, the scene and the animation tracks; it owns all of it. The
// render job moves the tracks through the frames and renders them.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/surface.h"

#include "renderer/render/scene.h"
#include "renderer/script/animation.h"
#include "renderer/script/script_findings.h"
#include "renderer/script/section_store.h"
#include "renderer/textures/texture.h"
#include "renderer/textures/texture_cache.h"

class TTriangulation;

// What a mesh object loads: its file and cache (each as the path it
// resolves to, or as written when it resolves to none), its k values (as
// their bits) and its smoothing. Objects of one key share one loaded mesh.
struct TMeshKey {
    std::string file;
    std::string cache;
    uint32_t scale = 0;
    uint32_t repeat = 0;
    int smoothing = 0;
    bool operator<(const TMeshKey &other) const;
};

// The output file name pattern keeps at most this many characters.
constexpr int MaxFilenameLength = 199;

// An image size in pixels.
struct TResolution {
    int width = 0;
    int height = 0;
};

// Render settings a run gives in place of the script's, for a quick draft
// without editing the script; empty: the script's value. The script's keys
// are still required and read as always.
struct TSettingOverrides {
    std::optional<TResolution> resolution; // in place of Resolution
    std::optional<int> distribution;       // in place of Distribution
    // In place of filename: a pattern of the same rules (frame_name.h),
    // checked by whoever gives it; it is not cut to MaxFilenameLength.
    std::optional<std::string> filename;
    // True: the script's caches may be written outside the scene folder
    // (the current one); false: a cache named there is refused.
    bool writesOutside = false;
};

class TScript {
  public:
    // Builds the script from the file at `path`, or raises a TError and
    // builds nothing usable. `overrides` replace the script's values before
    // they are checked.
    //
    // For a check of the scene, `findings` receives what the build finds:
    // warnings about what a render accepts silently (keys and sections
    // nothing reads, unknown kinds, colours and coefficients outside 0 to
    // 1, images that cannot be loaded, node frames past the end, numbers
    // whose text is not wholly a number or has a fraction where a whole
    // number is read, values past those read), and as errors the sections
    // and keys the script lacks, the mesh files that cannot be loaded and
    // the camera poses that would end a render, after which the build goes
    // on; any other error ends it and is raised, what was found before it
    // reported. Meshes are loaded without their trees: no tree is built
    // and no cache read or written. A script built for a check is not for
    // rendering.
    explicit TScript(const std::string &path, const TSettingOverrides &overrides = {},
                     TScriptFindings *findings = nullptr);

    // The texture mapping of one sphere, plane or rectangle section, or null
    // (`Mapped` 0, or a kind word other than spheric and parallel).
    Texture *ReadMapping(const TSection &section);

    // What the script owns. Members are released in the reverse of this
    // order: the tracks and the scene's objects, which refer to the
    // mappings, images and surfaces, go before them.
    TSectionStore store;            // the script as read; every setting is looked up here
    std::vector<TSurface> surfaces; // the Surface%d sections; objects take copies
    TTextureCache images;           // every image of the scene, one per file name
    std::vector<std::shared_ptr<const TextureFile>> textures; // the images of section Textures
    std::vector<std::unique_ptr<Texture>> mappings;           // owned; objects refer to them
    // Every mesh loaded, once per key, shared with the objects showing it.
    std::map<TMeshKey, std::shared_ptr<const TTriangulation>> meshes;
    std::unique_ptr<TScene> scene; // owned: camera, objects, lights
    // Owned, in the order created: the camera's, the lights', the objects'.
    // Stepped newest first (NewestFirst): objects, then lights, then camera.
    std::vector<std::unique_ptr<TAnimation>> tracks;

    float angleH = 0.0f; // horizontal view angle, radians
    float angleV = 0.0f; // vertical view angle, radians

    int width = 0;        // image width in pixels
    int height = 0;       // image height in pixels
    int distribution = 0; // samples per pixel side
    std::string filename; // output file name pattern, at most MaxFilenameLength characters
    int frames = 0;       // number of frames of the animation, numbered from 0
    int lightCount = 0;   // number of Light%d sections
    int objectCount = 0;  // number of Object%d sections
    int surfaceCount = 0; // number of Surface%d sections
    int textureCount = 0; // number of texture images in section Textures
    // The tree cache file of every mesh, as the script names them, in the
    // order built (a render's only; empty for a check).
    std::vector<std::string> cacheFiles;

  private:
    // The construction sequence, from reading the script to the last object.
    void Build(const std::string &path, const TSettingOverrides &overrides);
    void BuildObject(const TSection &section);
    // The mesh of `key`, loaded by the first object naming it (which logs
    // the loading lines) and shared by the later ones, each of which logs
    // that it shares it. A check loads it without its tree.
    std::shared_ptr<const TTriangulation> ObtainMesh(const TMeshKey &key, const std::string &file,
                                                     float scale, float repeat, int smoothing,
                                                     const std::string &cache);

    // For a check, which goes on past a missing section or key: a missing
    // one of a numbered kind (Surface%d, Light%d, Object%d; texture%d and
    // node%d alike) is taken for a slip in its name when the next one is
    // there, and read as a stand-in; otherwise the count reaches past the
    // sections there are, and the check reads no more of that kind. True
    // when the run of `prefix` sections ends at `section`, number `number`.
    bool EndsTheRun(const TSection &section, const char *prefix, int number) const;
    // True in a check when the index `param` gives (value 0) selects an
    // entry that a table of `count` entries would have but that is not
    // read (the table has `size`), or when `param` itself is missing: what
    // it selects is passed over, without an error of its own.
    bool InCutTable(const TSectionParam &param, size_t size, int count) const;

    // The checks a check of the scene adds (script_check.cpp); each is
    // called only when `findings` is given.
    void Warn(TScriptLocation at, const std::string &text);
    void ReportError(TScriptLocation at, const std::string &text);
    // Frames and samples per pixel that give nothing to see.
    void CheckRenderSettings(const TSection &settings);
    // Coefficients and colour components outside 0 to 1.
    void CheckSurface(const TSection &section, const TSurface &surface);
    // An image named by `param` that could not be loaded.
    void CheckImage(const TSectionParam &param, const std::string &fileName,
                    const TextureFile &image);
    // A cache that another mesh (another file, or another k value 0) names
    // too: the trees differ, so each render rebuilds the one the other wrote.
    void CheckSharedCache(const TSectionParam &cache, const TMeshKey &key);
    // The images of a mesh's materials that could not be loaded.
    void CheckMeshImages(const TSectionParam &file, const TTriangulation &mesh);
    // Nodes past the last frame; for the camera (`camera` given), the view
    // direction at the start and at every node.
    void CheckTrack(const TSection &section, const TCameraAnimation *camera = nullptr);
    // What the store noted while the build read it (script_check.cpp); the
    // build is `complete` when no error ended it. Every missing section and
    // key, at the misspelt name that nothing read and that resembles it if
    // there is one; every number read from a text that is not wholly one, or
    // with a fraction where a whole number is read; and, of a complete build,
    // the values past those read and every section and key nothing read.
    void ReportReading(bool complete);
    void ReportMissing(const std::vector<TUnread> &unread, std::vector<bool> &paired);
    void ReportValues(bool complete);
    void ReportUnread(const std::vector<TUnread> &unread, const std::vector<bool> &paired);
    // Whether `unread` is a numbered section or key below its count that the
    // check did not reach, having stopped at a missing one before it, or a
    // key of a section that lacks one (`lacking`: where such sections' headers
    // stand): the check reads such a section on with a stand-in, and what a
    // stand-in leaves unread (a texture under a missing Mapped) a mended
    // script may well read.
    bool NotReached(const TUnread &unread,
                    const std::set<std::pair<uint64_t, uint64_t>> &lacking) const;

    TScriptFindings *findings = nullptr; // not owned; null in a render
    bool writesOutside = false;          // TSettingOverrides::writesOutside
    // For a check: the first mesh each cache (as it resolves) is named by,
    // as its key, and the description of that naming.
    std::map<std::string, std::pair<TMeshKey, std::string>> cacheUsers;
};
