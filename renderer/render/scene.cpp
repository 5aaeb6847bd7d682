#include "renderer/render/scene.h"

#include <cmath>

#include "renderer/base/error.h"
#include "renderer/base/newest_first.h"
#include "renderer/base/sinks.h"
#include "renderer/render/jitter.h"
#include "renderer/render/light.h"

const char *const BadCameraPoseText = "Camera direction is zero or parallel to its up vector";

std::string BadCameraPoseInFrame(int frame) {
    return Format("%s in frame %d", BadCameraPoseText, frame);
}

namespace {
constexpr double JitterScale = 1.0 / TJitter::MaxDraw; // jitter value r · (1/32767), 0..1

// Extended precision for the image-plane offsets. On g++ for x86-64 (the
// compiler this is built with) long double is the x87 80-bit format with a
// 64-bit mantissa; on MSVC it would be plain double. The result is rounded to
// float, so the wider mantissa only decides the last bit of that float.
using TExtended = long double;
float PlaneOffset(double jitter, int sample, float sampleSize, int pixel, int count,
                  float pixelSize) {
    const TExtended offset =
        (static_cast<TExtended>(jitter) + sample) * static_cast<TExtended>(sampleSize) +
        (static_cast<TExtended>(pixel) - count * static_cast<TExtended>(0.5)) *
            static_cast<TExtended>(pixelSize);
    return static_cast<float>(offset);
}

// 2·tan(angle/2) / count: rounded to float after doubling and again after
// dividing. A count of 0 or less gives 0 instead of a division by zero.
float Extent(float angle, int count) {
    const float doubled = static_cast<float>(2.0 * std::tan(angle * 0.5));
    return count > 0 ? static_cast<float>(doubled / count) : 0.0f;
}
} // namespace

bool TCamera::ValidPose(const TVector &direction, const TVector &up) {
    const double length = Length(Cross(direction, up));
    return Finite(direction) && Finite(up) && length > 0.0 && std::isfinite(length);
}

void TCamera::SetCamera(const TVector &eye, const TVector &direction, const TVector &up,
                        float angleH, float angleV) {
    // A zero direction or one parallel to up has no basis; the frame would
    // otherwise fill with NaN.
    if (!ValidPose(direction, up))
        throw TError(BadCameraPoseText);
    this->eye = eye;
    this->direction = direction;
    right = -Normalized(Cross(direction, up));
    forward = Normalized(direction);
    down = Normalized(Cross(right, direction));
    this->angleH = angleH;
    this->angleV = angleV;
}

void TCamera::BeginFrame(int width, int height, int samplesX, int samplesY) {
    this->width = width;
    this->height = height;
    this->samplesX = samplesX;
    this->samplesY = samplesY;
    pixelX = pixelY = sampleX = sampleY = 0;
    pixelWidth = Extent(angleH, width);
    pixelHeight = Extent(angleV, height);
    sampleWidth =
        samplesX > 0 ? static_cast<float>(static_cast<double>(pixelWidth) / samplesX) : 0.0f;
    sampleHeight =
        samplesY > 0 ? static_cast<float>(static_cast<double>(pixelHeight) / samplesY) : 0.0f;
}

bool TCamera::NextSample() {
    if (sampleY < samplesY)
        return true;
    // Pixel finished: on to the next one, row by row from the top.
    ++pixelX;
    sampleX = sampleY = 0;
    if (pixelX >= width) {
        ++pixelY;
        pixelX = 0;
    }
    return false;
}

TRay TCamera::SampleRay(int pixelX, int pixelY, int sampleX, int sampleY, TJitter &jitter) const {
    // x draw before y draw.
    const double jx = jitter.Draw() * JitterScale;
    const float u = PlaneOffset(jx, sampleX, sampleWidth, pixelX, width, pixelWidth);
    const double jy = jitter.Draw() * JitterScale;
    const float v = PlaneOffset(jy, sampleY, sampleHeight, pixelY, height, pixelHeight);
    return {eye,
            Normalized(forward + static_cast<double>(u) * right + static_cast<double>(v) * down)};
}

TRay TCamera::PrimaryRay(TJitter &jitter) {
    const TRay ray = SampleRay(pixelX, pixelY, sampleX, sampleY, jitter);
    // Samples row by row inside the pixel.
    if (++sampleX >= samplesX) {
        ++sampleY;
        sampleX = 0;
    }
    return ray;
}

TScene::TScene() {
    SetCamera({0.0, 0.0, 0.0}, {0.0, 0.0, 1.0}, {0.0, 1.0, 0.0}, 1.0f, 1.0f);
}

void TScene::Clear() {
    together.clear();
    hierarchy.Clear();
    objects.clear();
    lights.clear();
}

void TScene::BuildHierarchy() {
    hierarchy.Build();
    together.clear();
    for (const auto &object : objects)
        if (object->SearchesSamplesTogether())
            together.push_back(object.get());
}

void TScene::DropHierarchy() {
    hierarchy.Unbox();
    together.clear();
}

void TScene::PrepareSamples(const TRay *rays, int count, TPrimedHits &primed) const {
    TRay inObject[MostSamplesTogether];
    const int n = count < MostSamplesTogether ? count : MostSamplesTogether;
    for (const TObject *object : together) {
        for (int i = 0; i < n; ++i)
            inObject[i] = ToObjectSpace(*object, rays[i]);
        object->PrepareSamples(inObject, n, primed);
    }
}
