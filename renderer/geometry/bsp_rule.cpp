#include "renderer/geometry/bsp_rule.h"

#include "renderer/geometry/bsp_search_steps.h"

void SetBoxFromCell(TBspNode &node, const TFloat3 &corner, const TFloat3 &size) {
    // Boxes are single precision: the margins are added in double, then rounded.
    for (int a = 0; a < 3; ++a) {
        node.min[a] = static_cast<float>(static_cast<double>(corner[a]) - BspMargin);
        node.size[a] = static_cast<float>(static_cast<double>(size[a]) + 2.0 * BspMargin);
    }
}

int ChooseSplitAxis(const TFloat3 &size) {
    const float sx = size[0], sy = size[1], sz = size[2];
    if (sx > sy)
        return sx > sz ? 0 : 2;
    return sy > sz ? 1 : 2;
}

namespace {

// Whether p lies in the node's box widened by one more margin on every side.
bool InWidenedBox(const TWidenedBox &box, const TVector &p) {
    return InWidenedBox(box, p.x, p.y, p.z) != 0;
}

// A ray from `start` along the unit direction of `edge`; false for an edge of
// length 0, which has no direction.
bool EdgeRay(const TVector &start, const TVector &edge, TRay &ray, double &length) {
    length = Length(edge);
    if (!(length > 0.0))
        return false;
    ray = {start, edge / length};
    return true;
}

} // namespace

bool Overlaps(const TMeshFace &face, const TBspNode &node) {
    const TVector a = face.origin;
    const TVector b = a + face.edge1;
    const TVector c = a + face.edge2;

    // A corner of the face inside the box.
    const TWidenedBox widened = WidenedBox(node.min, node.size);
    if (InWidenedBox(widened, a) || InWidenedBox(widened, b) || InWidenedBox(widened, c))
        return true;

    // An edge of the face through the box.
    const TVector starts[3] = {a, a, b};
    const TVector edges[3] = {face.edge1, face.edge2, c - b};
    for (int i = 0; i < 3; ++i) {
        TRay ray;
        double length;
        float t;
        if (EdgeRay(starts[i], edges[i], ray, length) && HitBox(node, ray, t) &&
            length + BspMargin > t)
            return true;
    }

    // An edge of the box through the face.
    const double x0 = node.min[0], y0 = node.min[1], z0 = node.min[2];
    const double x1 = x0 + node.size[0], y1 = y0 + node.size[1], z1 = z0 + node.size[2];
    struct BoxEdge {
        TVector start;
        TVector direction;
        int axis;
    };
    const BoxEdge boxEdges[12] = {
        {{x0, y0, z0}, {0, 0, 1}, 2},  {{x0, y0, z0}, {0, 1, 0}, 1},  {{x0, y0, z0}, {1, 0, 0}, 0},
        {{x1, y1, z1}, {0, 0, -1}, 2}, {{x1, y1, z1}, {0, -1, 0}, 1}, {{x1, y1, z1}, {-1, 0, 0}, 0},
        {{x0, y1, z0}, {0, 0, 1}, 2},  {{x0, y1, z0}, {1, 0, 0}, 0},  {{x1, y0, z0}, {0, 0, 1}, 2},
        {{x1, y0, z0}, {0, 1, 0}, 1},  {{x0, y0, z1}, {0, 1, 0}, 1},  {{x0, y0, z1}, {1, 0, 0}, 0},
    };
    for (const BoxEdge &e : boxEdges) {
        float t;
        if (HitFace(face, {e.start, e.direction}, t) &&
            static_cast<double>(node.size[e.axis]) + BspMargin > t)
            return true;
    }
    return false;
}

bool HitBox(const TBspNode &node, const TRay &ray, float &distance) {
    const TRays<1> rays = MakeRays<1>(&ray);
    TCrossings<1> crossings;
    CrossAll(node, rays, crossings);
    const uint32_t valid = ValidCrossings(crossings);
    distance = valid ? NearestValid(crossings, valid) : -1.0f;
    return valid != 0;
}

bool HitFace(const TMeshFace &face, const TRay &ray, float &distance) {
    const double o[3] = {ray.origin.x, ray.origin.y, ray.origin.z};
    const double d[3] = {ray.direction.x, ray.direction.y, ray.direction.z};
    const auto found = FaceDistance(TOneFace{face}, o, d);
    if (!found.hits)
        return false;
    distance = found.distance;
    return true;
}
