#pragma once
// TAnimation: an animation track. Each track moves one thing of the scene
// (the camera, a light or an object) through the frames of the animation.

class TAnimation {
  public:
    TAnimation *next = nullptr; // next older track in the script's list; not owned
    int frame = 0;              // number of the frame the next Step applies

    TAnimation() = default;
    TAnimation(const TAnimation &) = delete;
    TAnimation &operator=(const TAnimation &) = delete;
    virtual ~TAnimation() = default;

    // Applies the values of `frame` to what the track moves, then advances
    // `frame` by one.
    virtual void Step() = 0;
};
