#include "renderer/script/key_track.h"

#include <iterator>

TKeyTrack::TKeyTrack(const TTrackState &start, int vectorCount, bool hasValue)
    : vectorCount(vectorCount), hasValue(hasValue), start(start) {
    pieces[1] = -1;
}

void TKeyTrack::AddNode(int frame, const TTrackState &value) {
    if (frame > prev) {
        segments.push_back({prev, frame, Written(prev), value});
        // Frames prev + 1 to frame now belong to the new segment alone.
        const int64_t first = static_cast<int64_t>(prev) + 1, end = static_cast<int64_t>(frame) + 1;
        Split(end);
        Split(first);
        pieces.erase(pieces.find(first), pieces.find(end));
        pieces[first] = static_cast<int>(segments.size() - 1);
    }
    prev = frame;
}

TTrackState TKeyTrack::At(int frame) const {
    // Frames after the last node keep the state at its frame.
    return Written(frame > prev ? prev : frame);
}

TTrackState TKeyTrack::Written(int64_t frame) const {
    if (frame < 1)
        return start;
    const int segment = std::prev(pieces.upper_bound(frame))->second;
    return segment < 0 ? start : Interpolate(segments[static_cast<size_t>(segment)], frame);
}

TTrackState TKeyTrack::Interpolate(const TSegment &segment, int64_t frame) const {
    // Frame from + k of n: ((n - k) · from + k · to) / n per component, in
    // double; the float channel the other way round, the node's value
    // first, and rounded to float.
    const int n = segment.to - segment.from;
    const int k = static_cast<int>(frame - segment.from);
    const double wa = n - k, wb = k, dn = n;
    TTrackState r = segment.fromState;
    for (int i = 0; i < vectorCount; ++i) {
        const TVector &p = segment.fromState.vectors[i], &q = segment.toState.vectors[i];
        r.vectors[i] = {(wa * p.x + wb * q.x) / dn, (wa * p.y + wb * q.y) / dn,
                        (wa * p.z + wb * q.z) / dn};
    }
    if (hasValue)
        r.value = static_cast<float>((wb * static_cast<double>(segment.toState.value) +
                                      wa * static_cast<double>(segment.fromState.value)) /
                                     dn);
    return r;
}

void TKeyTrack::Split(int64_t frame) {
    // The piece holding `frame` exists: the first piece starts at frame 1.
    const auto holder = std::prev(pieces.upper_bound(frame));
    if (holder->first != frame)
        pieces.emplace_hint(std::next(holder), frame, holder->second);
}
