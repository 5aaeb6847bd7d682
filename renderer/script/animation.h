#pragma once
// Animation tracks: one for the camera, one per light, one per object. Each
// reads its start state and key nodes at construction and moves linearly
// between them (key_track.h); Step writes one frame's values into the thing
// it moves.

#include "renderer/script/key_track.h"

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

    int frame = 0; // frame whose values the next Step applies
};

class TCameraAnimation : public TAnimation {
  public:
    // Reads Start (9 values), Nodes and node%d (10 values) from `section`.
    TCameraAnimation(TScene *scene, const TSection &section);
    void Step() override;

    TScene *scene; // not owned
    // Per frame: the eye, the view direction (not normalised) and the up
    // vector, as vectors 0, 1 and 2.
    TKeyTrack keys;
};

class TLightAnimation : public TAnimation {
  public:
    // Reads Start (7 values), Nodes and node%d (8 values) from `section`.
    TLightAnimation(TLight *light, const TSection &section);
    void Step() override;

    TLight *light; // not owned
    // Per frame: the world position and the colour as vectors 0 and 1, the
    // intensity (before truncation) as the float value.
    TKeyTrack keys;
};

class TObjectAnimation : public TAnimation {
  public:
    // Reads Start (6 values), Nodes and node%d (7 values) from `section`.
    TObjectAnimation(TObject *object, const TSection &section);
    void Step() override;

    TObject *object; // not owned
    // Per frame: the translation and the rotation about x, y and z in
    // degrees, as vectors 0 and 1.
    TKeyTrack keys;
};
