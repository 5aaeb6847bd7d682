#pragma once
// TScript: the scene script object. Its constructor reads the script into the
// section store and then builds, in one fixed sequence of lookups, the render
// settings, the scene and the animation tracks; it owns all of it. The
// render job moves the tracks through the frames and renders them.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/surface.h"

#include "renderer/render/scene.h"
#include "renderer/script/animation.h"
#include "renderer/script/script_findings.h"
#include "renderer/script/section_store.h"
#include "renderer/textures/texture.h"
#include "renderer/textures/texture_cache.h"

class TTriangulation;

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
    // 1, images that cannot be loaded, node frames past the end), and as
    // errors the mesh files that cannot be loaded and the camera poses that
    // would end a render, after which the build goes on. Meshes are loaded
    // without their trees: no tree is built and no cache read or written.
    // A script built for a check is not for rendering.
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
    std::unique_ptr<TScene> scene;                            // owned: camera, objects, lights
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

  private:
    void BuildObject(const TSection &section);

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
    // The images of a mesh's materials that could not be loaded.
    void CheckMeshImages(const TSectionParam &file, const TTriangulation &mesh);
    // Nodes past the last frame; for the camera (`camera` given), the view
    // direction at the start and at every node.
    void CheckTrack(const TSection &section, const TCameraAnimation *camera = nullptr);
    // Every section and key the build did not read.
    void ReportUnread();

    TScriptFindings *findings = nullptr; // not owned; null in a render
};
