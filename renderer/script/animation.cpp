#include "renderer/script/animation.h"

#include <climits>
#include <cmath>
#include <string>

#include "renderer/base/error.h"
#include "renderer/base/sinks.h"
#include "renderer/geometry/matrix.h"
#include "renderer/geometry/object.h"
#include "renderer/render/light.h"
#include "renderer/render/scene.h"
#include "renderer/script/section_store.h"

namespace {

// The values of a track at every frame, for a number of vector channels and
// float channels. Nodes may lie beyond the last frame: the motion is then
// computed as if the arrays were long enough and cut at the last frame, so
// shortening `frames` for a preview plays the same motion, only shorter.
// Entries beyond the end are never stored; they are recomputed from the
// segments that wrote them when a later node interpolates from one.
class TKeyTable {
  public:
    struct TState {
        std::vector<TVector> vectors;
        std::vector<float> floats;
    };

    TKeyTable(int frames, const TState &start) : frames(frames < 0 ? 0 : frames) {
        stored.assign(static_cast<size_t>(this->frames), start);
        startState = start;
    }

    // One node at frame `f` with `value`: the frames after the previous node
    // up to f move linearly from the previous node's entry to `value`.
    void AddNode(int f, const TState &value) {
        if (f > prev) {
            const TState from = EntryAt(prev);
            const int n = f - prev;
            const int last = f < frames - 1 ? f : frames - 1;
            for (int j = prev + 1; j <= last; ++j)
                stored[static_cast<size_t>(j)] = Interpolate(from, value, n, j - prev);
            segments.push_back({prev, f, from, value});
        }
        prev = f;
    }

    // Frames after the last node keep its values.
    void Finish() {
        // A node at or past the last frame leaves nothing to fill (and one
        // at INT_MAX has no frame after it to count to).
        if (prev >= frames - 1)
            return;
        const TState last = EntryAt(prev);
        for (int j = prev + 1; j < frames; ++j)
            stored[static_cast<size_t>(j)] = last;
    }

    const TState &Entry(int j) const { return stored[static_cast<size_t>(j)]; }

  private:
    struct TSegment {
        int from, to;
        TState fromValue, toValue;
    };

    static TState Interpolate(const TState &a, const TState &b, int n, int k) {
        TState r = a;
        const double wa = n - k, wb = k, dn = n;
        for (size_t i = 0; i < a.vectors.size(); ++i) {
            const TVector &p = a.vectors[i], &q = b.vectors[i];
            r.vectors[i] = {(wa * p.x + wb * q.x) / dn, (wa * p.y + wb * q.y) / dn,
                            (wa * p.z + wb * q.z) / dn};
        }
        // Float channels: the node's value first, as the intensity law writes it.
        for (size_t i = 0; i < a.floats.size(); ++i)
            r.floats[i] = static_cast<float>(
                (wb * static_cast<double>(b.floats[i]) + wa * static_cast<double>(a.floats[i])) /
                dn);
        return r;
    }

    // The entry at index j, stored or (beyond the last frame) recomputed:
    // the latest segment covering j wrote it; entry 0 is the start.
    TState EntryAt(int j) const {
        if (j < frames)
            return stored[static_cast<size_t>(j)];
        for (auto s = segments.rbegin(); s != segments.rend(); ++s)
            if (s->from < j && j <= s->to)
                return Interpolate(s->fromValue, s->toValue, s->to - s->from, j - s->from);
        return startState;
    }

    int frames;
    int prev = 0;
    TState startState;
    std::vector<TState> stored;
    std::vector<TSegment> segments;
};

// Reads `Start`, `Nodes` and every `node%d` of a section into a key table:
// `vectorCount` vectors and `floatCount` floats per state, each node
// preceded by its frame number.
TKeyTable ReadTrack(const TSection &section, int frames, int vectorCount, int floatCount) {
    auto readState = [&](const TSectionParam &param, int first) {
        TKeyTable::TState s;
        int i = first;
        for (int v = 0; v < vectorCount; ++v, i += 3)
            s.vectors.push_back(
                {param.NumberValue(i), param.NumberValue(i + 1), param.NumberValue(i + 2)});
        for (int f = 0; f < floatCount; ++f, ++i)
            s.floats.push_back(static_cast<float>(param.NumberValue(i)));
        return s;
    };
    TKeyTable table(frames, readState(section.FindParam("Start"), 0));
    const int nodes = section.FindParam("Nodes").IntValue(0);
    for (int i = 0; i < nodes; ++i) {
        const TSectionParam &node = section.FindParam(Format("node%d", i));
        const int f = node.IntValue(0);
        if (f < 0)
            throw TError(Format("Negative frame number %d in node%d of section %s", f, i,
                                section.name.c_str()));
        table.AddNode(f, readState(node, 1));
    }
    table.Finish();
    return table;
}

} // namespace

TCameraAnimation::TCameraAnimation(TScene *scene, const TSection &section, int frames)
    : scene(scene) {
    const TKeyTable table = ReadTrack(section, frames, 3, 0);
    for (int j = 0; j < frames; ++j) {
        positions.push_back(table.Entry(j).vectors[0]);
        directions.push_back(table.Entry(j).vectors[1]);
        ups.push_back(table.Entry(j).vectors[2]);
    }
}

void TCameraAnimation::Step() {
    const size_t i = static_cast<size_t>(frame);
    const TVector &d = directions[i];
    if (!TCamera::ValidPose(d, ups[i]))
        throw TError(BadCameraPoseInFrame(frame));
    scene->SetCamera(positions[i], Normalized(d), ups[i], scene->angleH, scene->angleV);
    ++frame;
}

TLightAnimation::TLightAnimation(TLight *light, const TSection &section, int frames)
    : light(light) {
    const TKeyTable table = ReadTrack(section, frames, 2, 1);
    for (int j = 0; j < frames; ++j) {
        positions.push_back(table.Entry(j).vectors[0]);
        colors.push_back(table.Entry(j).vectors[1]);
        intensities.push_back(table.Entry(j).floats[0]);
    }
}

namespace {
// Truncation toward zero. An intensity beyond the int range is held at its
// ends, keeping its sign, and NaN (a track from one infinity to the other)
// turns the light off: converting those would have no defined result.
int TruncatedIntensity(float intensity) {
    const double value = intensity;
    if (std::isnan(value))
        return 0;
    if (value >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (value <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(value);
}
} // namespace

void TLightAnimation::Step() {
    const size_t i = static_cast<size_t>(frame);
    light->position = positions[i];
    light->color = colors[i];
    light->intensity = TruncatedIntensity(intensities[i]);
    ++frame;
}

TObjectAnimation::TObjectAnimation(TObject *object, const TSection &section, int frames)
    : object(object) {
    const TKeyTable table = ReadTrack(section, frames, 2, 0);
    for (int j = 0; j < frames; ++j) {
        positions.push_back(table.Entry(j).vectors[0]);
        angles.push_back(table.Entry(j).vectors[1]);
    }
}

namespace {
// Degrees to radians: times 1/180, times π, rounded to float.
float Radians(double degrees) {
    return static_cast<float>(degrees * (1.0 / 180.0) * M_PI);
}
} // namespace

void TObjectAnimation::Step() {
    const size_t i = static_cast<size_t>(frame);
    const TVector &a = angles[i];
    // A point of the object is rotated about z, then y, then x, then moved.
    TMatrix m = TMatrix::Translation(positions[i]);
    m *= TMatrix::RotationX(Radians(a.x));
    m *= TMatrix::RotationY(Radians(a.y));
    m *= TMatrix::RotationZ(Radians(a.z));
    object->transform = m;
    TMatrix inverse = m;
    inverse.Invert();
    object->inverseTransform = inverse;
    ++frame;
}
