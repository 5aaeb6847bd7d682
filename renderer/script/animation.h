#pragma once
// Animation tracks: one for the camera, one per light, one per object. Each
// computes the values of every frame once, at construction, by linear
// interpolation between key nodes; Step writes one frame's values into the
// thing it moves.

#include <vector>

#include "common/vector.h"

class TSection;
class TScene;
class TLight;
class TObject;

class TAnimation {
  public:
    TAnimation() = default;
    TAnimation(const TAnimation &) = delete;
    TAnimation &operator=(const TAnimation &) = delete;
    virtual ~TAnimation() = default;
    // Applies the values of `frame`, then advances `frame` by one.
    virtual void Step() = 0;

    TAnimation *next = nullptr; // next in the script's track list; the list owns its tracks
    int frame = 0;              // frame whose values the next Step applies
};

class TCameraAnimation : public TAnimation {
  public:
    // Reads Start (9 values), Nodes and node%d (10 values) from `section`.
    TCameraAnimation(TScene *scene, const TSection &section, int frames);
    void Step() override;

    TScene *scene;                   // not owned
    std::vector<TVector> positions;  // eye per frame
    std::vector<TVector> directions; // view direction per frame, not normalised
    std::vector<TVector> ups;        // up vector per frame
};

class TLightAnimation : public TAnimation {
  public:
    // Reads Start (7 values), Nodes and node%d (8 values) from `section`.
    TLightAnimation(TLight *light, const TSection &section, int frames);
    void Step() override;

    TLight *light;                  // not owned
    std::vector<TVector> positions; // world position per frame
    std::vector<TVector> colors;    // colour per frame
    std::vector<float> intensities; // intensity per frame, before truncation
};

class TObjectAnimation : public TAnimation {
  public:
    // Reads Start (6 values), Nodes and node%d (7 values) from `section`.
    TObjectAnimation(TObject *object, const TSection &section, int frames);
    void Step() override;

    TObject *object;                // not owned
    std::vector<TVector> positions; // translation per frame
    std::vector<TVector> angles;    // rotation about x, y, z per frame, degrees
};
