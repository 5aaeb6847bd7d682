#include "converter/scene_folder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/vector.h"

namespace {

// The camera's view angles in radians (horizontal, vertical), for a 4:3 frame.
constexpr double ViewWidth = 0.8;
constexpr double ViewHeight = 0.6;

// A number as the script takes it: up to 6 significant digits.
std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value == 0.0 ? 0.0 : value);
    return text;
}

std::string Values(std::initializer_list<double> values) {
    std::string text;
    for (double v : values)
        text += (text.empty() ? "" : ", ") + Number(v);
    return text;
}

// `value` to two significant digits, as a k that reads well.
double TwoDigits(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2g", value);
    return std::strtod(text, nullptr);
}

} // namespace

std::string SceneScript(const TConvertedMesh &mesh, TUpAxis up, const std::string &meshFile,
                        const std::string &cacheFile, const std::string &frameFile) {
    // The box of the vertices, turned so that y is up.
    TVector low{}, high{};
    for (size_t i = 0; i < mesh.vertices.size(); ++i) {
        const MeshVertexRecord &v = mesh.vertices[i];
        const TVector p =
            up == TUpAxis::Y ? TVector{v.x, v.y, v.z} : TVector{v.x, v.z, -double{v.y}};
        if (i == 0) {
            low = high = p;
            continue;
        }
        low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
        high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
    }
    const TVector size = high - low;
    const double across = std::max({size.x, size.y, size.z});
    const double k = across > 0.0 ? TwoDigits(SceneMeshSize / across) : 1.0;

    // Scaled, standing on y = 0 over the origin.
    const TVector place{-k * (low.x + high.x) / 2, -k * low.y, -k * (low.z + high.z) / 2};
    const double height = k * size.y;
    const double radius = std::max(0.5 * k * std::sqrt(Dot(size, size)), 0.5);
    const TVector target{0.0, height / 2, 0.0};
    // Back along the view far enough for the sphere to fit the narrower angle.
    const double distance = radius / std::sin(std::min(ViewWidth, ViewHeight) / 2);
    const TVector back{0.0, 0.3, 1.0};
    const TVector eye = target + back * (distance / std::sqrt(Dot(back, back)));
    const TVector look = target - eye;
    const TVector side{-0.7, 1.2, 0.8};
    const TVector light = target + side * (1.5 * distance / std::sqrt(Dot(side, side)));
    const TVector toLight = light - target;
    // A positive intensity is the distance at which the light is 1.
    const double intensity = std::sqrt(Dot(toLight, toLight));

    std::string s;
    s += "# A first picture of " + meshFile + ", written by mesh2zym: the mesh scaled by k to\n";
    s += "# about 10 units across, standing on a floor, one key light.\n";
    s += "[Render]\n";
    s += "Resolution = 640, 480\n";
    s += "Distribution = 2\n";
    s += "filename = \"" + frameFile + "\"\n";
    s += "Objects = 2\nLights = 1\nframes = 1\nsurfaces = 1\ntextures = 0\n\n";
    s += "# The floor.\n[Surface0]\n";
    s += "ambient = 0.15\ndiffuse = 0.7\nspecular = 0.1\nreflection = 0\ntransparence = 0\n";
    s += "color = 0.7, 0.72, 0.75\np = 10\nattenuation = 0\nrefraction = 1\n\n";
    s += "[Camera]\n";
    s += "Angle = " + Values({ViewWidth, ViewHeight}) + "\n";
    s += "Start = " + Values({eye.x, eye.y, eye.z, look.x, look.y, look.z, 0.0, 1.0, 0.0}) + "\n";
    s += "Nodes = 0\n\n";
    s += "[Light0]\n";
    s += "Start = " + Values({light.x, light.y, light.z, 1.0, 1.0, 1.0, intensity}) + "\n";
    s += "Nodes = 0\n\n";
    s += "[Object0]\ntype = triangulation\n";
    s += "cache = \"" + cacheFile + "\"\n";
    s += "smoothing = 1\n";
    s += "k = " + Number(k) + ", 1\n";
    s += "file = \"" + meshFile + "\"\n";
    s +=
        "Start = " + Values({place.x, place.y, place.z, up == TUpAxis::Z ? -90.0 : 0.0, 0.0, 0.0}) +
        "\n";
    s += "Nodes = 0\n\n";
    s += "[Object1]\ntype = plane\nMapped = 0\ncoord = 0, 1, 0, 0\nsurface = 0\n";
    s += "Start = 0, 0, 0, 0, 0, 0\nNodes = 0\n";
    return s;
}
