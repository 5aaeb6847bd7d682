#pragma once
// The motion of one animation track: a start state and key nodes, each bound
// to a frame, with the frames between moving linearly from one to the next.
// The motion is kept as the pieces its nodes make, not as one entry per
// frame, so a track costs the same for ten frames or a hundred million; the
// state of any frame is computed from the piece that holds it, with the same
// arithmetic in the same order as a table filled node by node would have.
// The motion does not depend on the number of frames: a node beyond the
// last frame moves things as if the animation were longer, so shortening
// `frames` for a preview plays the same motion, only shorter.

#include <cstdint>
#include <map>
#include <vector>

#include "common/vector.h"

// The most vector channels a track kind has (the camera: eye, direction, up).
constexpr int MaxTrackVectors = 3;

// One state of a track: the vector channels its kind uses, in order, and a
// float channel for the kinds that have one (a light's intensity).
struct TTrackState {
    TVector vectors[MaxTrackVectors];
    float value = 0.0f;
};

class TKeyTrack {
  public:
    // A track of `vectorCount` vector channels (1 to MaxTrackVectors) and,
    // when `hasValue`, the float channel; every frame has `start` until a
    // node is added.
    TKeyTrack(const TTrackState &start, int vectorCount, bool hasValue);

    // One node at frame `frame` (not negative) with `value`: the frames
    // after the previous node's frame up to `frame` move linearly from the
    // state at the previous node's frame to `value`. A node at or before
    // the previous node's frame writes nothing, yet becomes the point the
    // next node moves from. Frames after the last node keep its state.
    void AddNode(int frame, const TTrackState &value);

    // The state at frame `frame` (0 or more; any frame, also past the
    // animation's last one).
    TTrackState At(int frame) const;

  private:
    // A stretch of motion: frames `from` + 1 to `to` move from `fromState`
    // (the state at `from` when the node came) to `toState`.
    struct TSegment {
        int from, to;
        TTrackState fromState, toState;
    };

    // The state the latest node that wrote frame `frame` gave it: what a
    // table filled node by node holds there before the frames after the
    // last node are filled.
    TTrackState Written(int64_t frame) const;
    TTrackState Interpolate(const TSegment &segment, int64_t frame) const;
    // Makes the piece map start a piece at `frame`.
    void Split(int64_t frame);

    int vectorCount;
    bool hasValue;
    TTrackState start;
    int prev = 0;                   // frame of the last node, 0 before the first
    std::vector<TSegment> segments; // one per node that moved the track
    // The pieces of frames 1 onwards: each key is the first frame of a piece
    // that runs up to the next key; the value is the segment that wrote it
    // last, or -1 for frames no node wrote (they hold `start`).
    std::map<int64_t, int> pieces;
};
