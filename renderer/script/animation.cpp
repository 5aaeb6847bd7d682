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

// Reads `Start`, `Nodes` and every `node%d` of a section into a track of
// `vectorCount` vectors and, when `hasValue`, one float per state, each
// node preceded by its frame number.
TKeyTrack ReadTrack(const TSection &section, int vectorCount, bool hasValue) {
    auto readState = [&](const TSectionParam &param, int first) {
        TTrackState s;
        int i = first;
        for (int v = 0; v < vectorCount; ++v, i += 3)
            s.vectors[v] = {param.NumberValue(i), param.NumberValue(i + 1),
                            param.NumberValue(i + 2)};
        if (hasValue)
            s.value = static_cast<float>(param.NumberValue(i));
        return s;
    };
    TKeyTrack track(readState(section.FindParam("Start"), 0), vectorCount, hasValue);
    const TSectionParam &count = section.FindParam("Nodes");
    // A check that finds no count goes on with the nodes that stand in a row.
    const int nodes = count.Missing() ? section.ParamsInARow("node") : count.IntValue(0);
    for (int i = 0; i < nodes; ++i) {
        const TSectionParam &node = section.FindParam(Format("node%d", i), count);
        // A check goes on past a missing node when the next is there, and
        // stops at the first of two missing.
        if (node.Missing() && !section.HasParam(Format("node%d", i + 1)))
            break;
        if (node.Missing())
            continue;
        const int f = node.IntValue(0);
        if (f < 0) {
            const std::string detail =
                node.Described() +
                Format(" starts with frame %d; expected a frame number of 0 or more", f);
            throw TError(Format("Negative frame number %d in node%d of section %s", f, i,
                                section.name.c_str()),
                         node.DetailLine(detail));
        }
        track.AddNode(f, readState(node, 1));
    }
    return track;
}

} // namespace

TCameraAnimation::TCameraAnimation(TScene *scene, const TSection &section)
    : scene(scene), keys(ReadTrack(section, 3, false)) {}

void TCameraAnimation::Step() {
    const TTrackState s = keys.At(frame);
    const TVector &eye = s.vectors[0], &d = s.vectors[1], &up = s.vectors[2];
    if (!TCamera::ValidPose(d, up))
        throw TError(BadCameraPoseInFrame(frame));
    scene->SetCamera(eye, Normalized(d), up, scene->angleH, scene->angleV);
    ++frame;
}

TLightAnimation::TLightAnimation(TLight *light, const TSection &section)
    : light(light), keys(ReadTrack(section, 2, true)) {}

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
    const TTrackState s = keys.At(frame);
    light->position = s.vectors[0];
    light->color = s.vectors[1];
    light->intensity = TruncatedIntensity(s.value);
    ++frame;
}

TObjectAnimation::TObjectAnimation(TObject *object, const TSection &section)
    : object(object), keys(ReadTrack(section, 2, false)) {}

namespace {
// Degrees to radians: times 1/180, times π, rounded to float.
float Radians(double degrees) {
    return static_cast<float>(degrees * (1.0 / 180.0) * M_PI);
}
} // namespace

void TObjectAnimation::Step() {
    const TTrackState s = keys.At(frame);
    const TVector &a = s.vectors[1];
    // A point of the object is rotated about z, then y, then x, then moved.
    TMatrix m = TMatrix::Translation(s.vectors[0]);
    m *= TMatrix::RotationX(Radians(a.x));
    m *= TMatrix::RotationY(Radians(a.y));
    m *= TMatrix::RotationZ(Radians(a.z));
    TMatrix inverse = m;
    inverse.Invert();
    object->SetTransform(m, inverse);
    ++frame;
}
