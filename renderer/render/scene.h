#pragma once
// The camera with its pixel and sample walk, and the scene: the camera plus
// the lists of objects and lights.

#include <memory>
#include <string>
#include <vector>

#include "common/vector.h"
#include "renderer/geometry/object.h"
#include "renderer/geometry/ray.h"
#include "renderer/render/bvh.h"
#include "renderer/render/light.h"

class TJitter;

// The medium a ray travels in: the refraction and attenuation of the material
// it is inside (taken from that surface's TSurface), or OuterMedium.
struct TMedium {
    float refraction;  // refractive index
    float attenuation; // absorption per unit of distance
};

// The text raised for a camera pose that has no basis.
extern const char *const BadCameraPoseText;
// That text naming the frame, for the camera track to raise.
std::string BadCameraPoseInFrame(int frame);

class TCamera {
  public:
    // True when `direction` and `up` span a basis: direction not zero and
    // not parallel to up (and nothing infinite or NaN).
    static bool ValidPose(const TVector &direction, const TVector &up);

    // Sets the pose and the opening angles (radians). Raises
    // TError(BadCameraPoseText) and keeps the old pose when !ValidPose.
    void SetCamera(const TVector &eye, const TVector &direction, const TVector &up, float angleH,
                   float angleV);
    // Starts the walk over one frame.
    void BeginFrame(int width, int height, int samplesX, int samplesY);
    // True while rows remain.
    bool PixelsLeft() const { return pixelY < height; }
    // True when the current pixel has another sample; when false, the walk
    // has moved to the next pixel.
    bool NextSample();
    // The primary ray of the current sample (world space, unit direction);
    // draws x then y jitter from `jitter`; moves to the next sample.
    TRay PrimaryRay(TJitter &jitter);
    // The primary ray of sample (sampleX, sampleY) of pixel (pixelX, pixelY)
    // of the frame begun last, drawing x then y jitter from `jitter`.
    // Leaves the walk alone, so threads can share the camera.
    TRay SampleRay(int pixelX, int pixelY, int sampleX, int sampleY, TJitter &jitter) const;

    int pixelX = 0;            // column of the current pixel, 0 = leftmost
    int pixelY = 0;            // row of the current pixel, 0 = top
    TVector eye;               // origin of every primary ray, world
    TVector direction;         // view direction as given (not normalised)
    TVector right;             // unit vector along increasing pixelX
    TVector forward;           // unit view direction
    TVector down;              // unit vector along increasing pixelY
    float angleH = 0.0f;       // horizontal opening angle, radians
    float angleV = 0.0f;       // vertical opening angle, radians
    int width = 0;             // pixels per row
    int height = 0;            // number of rows
    int samplesX = 0;          // samples per pixel across
    int samplesY = 0;          // samples per pixel down
    int sampleX = 0;           // column of the current sample in the pixel
    int sampleY = 0;           // row of the current sample in the pixel
    float pixelWidth = 0.0f;   // pixel width on the image plane at distance 1
    float pixelHeight = 0.0f;  // pixel height on that plane
    float sampleWidth = 0.0f;  // pixelWidth / samplesX
    float sampleHeight = 0.0f; // pixelHeight / samplesY
};

class TScene : public TCamera {
  public:
    // Default camera: eye 0, direction (0, 0, 1), up (0, 1, 0), angles 1.
    TScene();
    TScene(const TScene &) = delete;
    TScene &operator=(const TScene &) = delete;
    ~TScene() { Clear(); }

    // The medium around all objects: refraction 1, attenuation 0.
    static TMedium OuterMedium() { return {1.0f, 0.0f}; }
    // Adds `object` as the newest of the list; the scene owns it. Returns it.
    template <class TKind> TKind *AddObject(std::unique_ptr<TKind> object) {
        TKind *added = object.get();
        objects.push_back(std::move(object));
        hierarchy.Add(added);
        return added;
    }
    // Adds `light` as the newest of the list; the scene owns it. Returns it.
    template <class TKind> TKind *AddLight(std::unique_ptr<TKind> light) {
        TKind *added = light.get();
        lights.push_back(std::move(light));
        return added;
    }
    // Destroys every object, then every light; both lists end empty.
    void Clear();
    // The nearest object hit by `ray` (world space) farther than
    // MinHitDistance, or null; `hit` gets that object's hit record (distance
    // −1 when nothing is hit). Of equal distances the object nearer the head
    // of the list wins. An object's answer kept in `primed` (null: none) is
    // taken instead of asking the object. Inline: it runs for every traced ray.
    const TObject *NearestHit(const TRay &ray, THit &hit,
                              const TPrimedHits *primed = nullptr) const {
        return hierarchy.NearestHit(ray, MinHitDistance, hit, primed);
    }
    // Gives the hierarchy a tree over the objects where they are now (a
    // frame does, after the tracks); the objects must not move until
    // DropHierarchy. NearestHit and the shadow tests give the list walk's
    // results with or without it.
    void BuildHierarchy();
    void DropHierarchy();

    // Whether a pixel's samples are worth announcing (PrepareSamples), and
    // how many rays one announcement passes on at most.
    bool SearchesSamplesTogether() const { return !together.empty(); }
    static constexpr int MostSamplesTogether = 16;
    // Announces rays of one pixel, or of a few neighbouring one-sample
    // pixels (world space: their samples' primary rays, then their shadow
    // rays toward a light), to the objects that search them together, which
    // keep what they find in `primed` (the band's tracer's): searches handed
    // `primed` give what they would have given.
    void PrepareSamples(const TRay *rays, int count, TPrimedHits &primed) const;

    // Both lists in the order added, walked newest first (NewestFirst).
    std::vector<std::unique_ptr<TObject>> objects; // owned
    std::vector<std::unique_ptr<TLight>> lights;   // owned
    TBvh hierarchy; // `objects` as the rays search them; see BuildHierarchy

  private:
    std::vector<const TObject *> together; // objects that search samples together (this frame)
};
