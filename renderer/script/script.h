#pragma once
// TScript: the scene script object. Its constructor reads the script into the
// section store and then builds, in one fixed sequence of lookups, the render
// settings and everything the frames need; it owns all of it. The render job
// moves it through the frames with JumpToFrame and RenderNextFrame.

#include <memory>
#include <string>
#include <vector>

#include "common/surface.h"

#include "renderer/render/frame_renderer.h"
#include "renderer/script/animation.h"
#include "renderer/script/section_store.h"

class TJitter;
class TScene;
class TObject;
class Texture;
class TextureFile;

// The output file name pattern keeps at most this many characters.
constexpr int MaxFilenameLength = 199;

class TScript : public TSectionStore {
  public:
    // Builds the script from the file at `path`, or raises a TError and
    // builds nothing usable. `jitter` is the job's sample generator; it is
    // not owned and must outlive the script.
    TScript(const std::string &path, TJitter &jitter);
    ~TScript(); // releases everything it built, then the store

    // Makes `frame` the next frame to render and sets every track's frame to
    // it, without stepping any track.
    void JumpToFrame(int frame);
    // Renders frame `currentFrame` into the file its name pattern gives,
    // logs the time it took, and advances `currentFrame` by one. Returns
    // true when the frame's file was written (the reason it was not is
    // logged).
    bool RenderNextFrame();

    // The texture mapping of one sphere, plane or rectangle section, or null
    // (`Mapped` 0, or a kind word other than spheric and parallel).
    Texture *ReadMapping(const TSection &section);

    std::unique_ptr<TScene> scene;          // owned: camera, objects, lights
    std::unique_ptr<TFrameRenderer> render; // owned; renders one frame of the scene
    std::vector<TSurface> surfaces;         // the Surface%d sections; objects take copies
    std::vector<std::unique_ptr<TextureFile>> textures; // the images of section Textures
    Texture *mappings = nullptr;                        // owned, newest first
    float angleH = 0.0f;                                // horizontal view angle, radians
    float angleV = 0.0f;                                // vertical view angle, radians

    int width = 0;        // image width in pixels
    int height = 0;       // image height in pixels
    int distribution = 0; // samples per pixel side
    std::string filename; // output file name pattern, at most MaxFilenameLength characters
    int frames = 0;       // number of frames of the animation, numbered from 0
    int lightCount = 0;   // number of Light%d sections
    int objectCount = 0;  // number of Object%d sections
    int surfaceCount = 0; // number of Surface%d sections
    int textureCount = 0; // number of texture images in section Textures

    TAnimation *tracks = nullptr; // owned, newest first
    int currentFrame = 0;         // number of the next frame to render

  private:
    void Build(const std::string &path);
    void BuildObject(const TSection &section);
    // Releases everything built, in the order the script owns it.
    void Release();
    void PushTrack(TAnimation *track);

    TJitter &jitter; // the job's sample generator; not owned
};
