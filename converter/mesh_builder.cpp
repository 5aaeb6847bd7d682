#include "converter/mesh_builder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <utility>

namespace {

// Faces compared with one another across one edge: an edge that more than
// this many faces share (a file with many copies of one face) joins each
// face with the first this many only, so that the time stays linear.
constexpr size_t MaxEdgeComparisons = 16;

constexpr double Pi = 3.14159265358979323846;

// Twice the signed area of the triangle a, b, c in the plane.
double Cross2(double ax, double ay, double bx, double by, double cx, double cy) {
    return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
}

// Union-find over faces, for the crease patches.
int32_t Root(std::vector<int32_t> &parent, int32_t i) {
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

} // namespace

std::string TMeshBuilder::NonFiniteProblem() const {
    for (size_t i = 0; i < positions.size(); ++i)
        if (!std::isfinite(positions[i].x) || !std::isfinite(positions[i].y) ||
            !std::isfinite(positions[i].z))
            return "vertex " + std::to_string(i) + " has a coordinate that is not a finite number";
    for (size_t i = 0; i < uvs.size(); ++i)
        if (!std::isfinite(uvs[i].u) || !std::isfinite(uvs[i].v))
            return "texture coordinate " + std::to_string(i) + " is not a finite number";
    return "";
}

void TMeshBuilder::AddTriangle(TCorner a, TCorner b, TCorner c, int32_t material,
                               const std::vector<int32_t> &groups) {
    triangles.push_back({{a, b, c}, material, groups});
}

void TMeshBuilder::AddPolygon(const TCorner *corners, size_t count, int32_t material,
                              const std::vector<int32_t> &groups) {
    if (count < 3)
        return;
    if (count == 3) {
        AddTriangle(corners[0], corners[1], corners[2], material, groups);
        return;
    }
    // The plane the polygon lies closest to: drop the axis along which its
    // (Newell) normal is largest, and keep the other two.
    TVector normal;
    for (size_t i = 0; i < count; ++i) {
        const TPoint &p = positions[corners[i].position];
        const TPoint &q = positions[corners[(i + 1) % count].position];
        normal.x += (double{p.y} - q.y) * (double{p.z} + q.z);
        normal.y += (double{p.z} - q.z) * (double{p.x} + q.x);
        normal.z += (double{p.x} - q.x) * (double{p.y} + q.y);
    }
    const double ax = std::fabs(normal.x), ay = std::fabs(normal.y), az = std::fabs(normal.z);
    std::vector<std::pair<double, double>> flat(count);
    for (size_t i = 0; i < count; ++i) {
        const TPoint &p = positions[corners[i].position];
        if (ax >= ay && ax >= az)
            flat[i] = {p.y, p.z};
        else if (ay >= az)
            flat[i] = {p.z, p.x};
        else
            flat[i] = {p.x, p.y};
    }
    double area = 0.0;
    for (size_t i = 0; i < count; ++i) {
        const auto &p = flat[i];
        const auto &q = flat[(i + 1) % count];
        area += p.first * q.second - q.first * p.second;
    }
    const double turn = area >= 0.0 ? 1.0 : -1.0; // the polygon's own sense of turning
    const auto convexAt = [&](size_t prev, size_t at, size_t next) {
        return turn * Cross2(flat[prev].first, flat[prev].second, flat[at].first, flat[at].second,
                             flat[next].first, flat[next].second) >=
               0.0;
    };
    const auto fan = [&](const std::vector<size_t> &order) {
        for (size_t i = 1; i + 1 < order.size(); ++i)
            AddTriangle(corners[order[0]], corners[order[i]], corners[order[i + 1]], material,
                        groups);
    };

    std::vector<size_t> order(count);
    std::iota(order.begin(), order.end(), size_t{0});
    bool convex = true;
    for (size_t i = 0; i < count && convex; ++i)
        convex = convexAt(i, (i + 1) % count, (i + 2) % count);
    if (convex || count > MaxClippedCorners) {
        fan(order);
        return;
    }

    // Ear clipping: cut off a corner that turns the polygon's way and whose
    // triangle holds no corner that turns the other way (on its edges
    // counts as in: such a corner would be cut off the polygon), until
    // three are left.
    const auto inside = [&](size_t p, size_t a, size_t b, size_t c) {
        const double x = flat[p].first, y = flat[p].second;
        return turn * Cross2(flat[a].first, flat[a].second, flat[b].first, flat[b].second, x, y) >=
                   0.0 &&
               turn * Cross2(flat[b].first, flat[b].second, flat[c].first, flat[c].second, x, y) >=
                   0.0 &&
               turn * Cross2(flat[c].first, flat[c].second, flat[a].first, flat[a].second, x, y) >=
                   0.0;
    };
    while (order.size() > 3) {
        const size_t n = order.size();
        bool cut = false;
        for (size_t i = 0; i < n && !cut; ++i) {
            const size_t a = order[(i + n - 1) % n], b = order[i], c = order[(i + 1) % n];
            if (!convexAt(a, b, c))
                continue;
            bool empty = true;
            for (size_t j = 0; j < n && empty; ++j) {
                const size_t p = order[j];
                const bool reflex = !convexAt(order[(j + n - 1) % n], p, order[(j + 1) % n]);
                empty = p == a || p == b || p == c || !reflex || !inside(p, a, b, c);
            }
            if (!empty)
                continue;
            AddTriangle(corners[a], corners[b], corners[c], material, groups);
            order.erase(order.begin() + static_cast<std::ptrdiff_t>(i));
            cut = true;
        }
        if (!cut) // no ear: the polygon crosses itself
            break;
    }
    fan(order);
}

std::vector<int32_t> TMeshBuilder::CreasePatches(double degrees) const {
    const size_t faceCount = triangles.size();
    // Unit normals in double precision from the file's float positions.
    std::vector<TVector> normals(faceCount);
    for (size_t f = 0; f < faceCount; ++f) {
        const TPoint &a = positions[triangles[f].corners[0].position];
        const TPoint &b = positions[triangles[f].corners[1].position];
        const TPoint &c = positions[triangles[f].corners[2].position];
        const TVector e1{double{b.x} - a.x, double{b.y} - a.y, double{b.z} - a.z};
        const TVector e2{double{c.x} - a.x, double{c.y} - a.y, double{c.z} - a.z};
        const TVector n = Cross(e1, e2);
        const double length = std::sqrt(Dot(n, n));
        if (length > 0.0)
            normals[f] = n / length;
    }

    // Every edge by its two positions, with the faces along it.
    std::vector<std::pair<uint64_t, int32_t>> edges;
    edges.reserve(faceCount * 3);
    for (size_t f = 0; f < faceCount; ++f)
        for (int k = 0; k < 3; ++k) {
            const uint32_t p = static_cast<uint32_t>(triangles[f].corners[k].position);
            const uint32_t q = static_cast<uint32_t>(triangles[f].corners[(k + 1) % 3].position);
            if (p == q)
                continue;
            const uint64_t key = (uint64_t{std::min(p, q)} << 32) | std::max(p, q);
            edges.push_back({key, static_cast<int32_t>(f)});
        }
    std::sort(edges.begin(), edges.end());

    // Faces whose normals are less than the crease angle apart join across
    // their edge, either way round: the renderer smooths a face facing the
    // other way by subtracting its normal.
    const double limit = std::cos(degrees * Pi / 180.0);
    std::vector<int32_t> parent(faceCount);
    std::iota(parent.begin(), parent.end(), 0);
    for (size_t start = 0; start < edges.size();) {
        size_t end = start + 1;
        while (end < edges.size() && edges[end].first == edges[start].first)
            ++end;
        for (size_t i = start + 1; i < end; ++i)
            for (size_t j = start; j < i && j < start + MaxEdgeComparisons; ++j) {
                const int32_t f = edges[i].second, g = edges[j].second;
                const TVector &nf = normals[f], &ng = normals[g];
                if (Dot(nf, nf) == 0.0 || Dot(ng, ng) == 0.0)
                    continue; // a face of no area joins nothing
                if (std::fabs(Dot(nf, ng)) >= limit)
                    parent[Root(parent, f)] = Root(parent, g);
            }
        start = end;
    }

    // Groups numbered from 1 in the order of each patch's first face.
    std::vector<int32_t> group(faceCount, 0), patchGroup(faceCount, 0);
    int32_t next = 0;
    for (size_t f = 0; f < faceCount; ++f) {
        const int32_t root = Root(parent, static_cast<int32_t>(f));
        if (patchGroup[root] == 0)
            patchGroup[root] = ++next;
        group[f] = patchGroup[root];
    }
    return group;
}

TConvertedMesh TMeshBuilder::Build(const std::vector<std::string> &materials,
                                   const TSmoothing &smoothing) const {
    TConvertedMesh mesh;
    mesh.vertices.resize(positions.size());
    for (size_t i = 0; i < positions.size(); ++i) {
        mesh.vertices[i].x = positions[i].x;
        mesh.vertices[i].y = positions[i].y;
        mesh.vertices[i].z = positions[i].z;
    }
    // A position's first corner gives its vertex the texture coordinate; a
    // corner with another coordinate takes (or makes) a further vertex of
    // the same position, chained from the first.
    std::vector<bool> placed(positions.size(), false);
    std::vector<int32_t> nextVariant(positions.size(), -1);
    const auto vertexFor = [&](const TCorner &corner) {
        const TUv uv = corner.uv < 0 ? TUv{0.0f, 0.0f} : uvs[corner.uv];
        int32_t v = corner.position;
        if (!placed[v]) {
            placed[v] = true;
            mesh.vertices[v].u = uv.u;
            mesh.vertices[v].v = uv.v;
            return v;
        }
        for (;;) {
            const MeshVertexRecord &vertex = mesh.vertices[v];
            if (vertex.u == uv.u && vertex.v == uv.v)
                return v;
            if (nextVariant[v] < 0)
                break;
            v = nextVariant[v];
        }
        MeshVertexRecord variant;
        variant.x = mesh.vertices[v].x;
        variant.y = mesh.vertices[v].y;
        variant.z = mesh.vertices[v].z;
        variant.u = uv.u;
        variant.v = uv.v;
        const int32_t added = static_cast<int32_t>(mesh.vertices.size());
        mesh.vertices.push_back(variant);
        nextVariant[v] = added;
        nextVariant.push_back(-1);
        return added;
    };

    std::vector<int32_t> patches;
    if (smoothing.mode == TSmoothingMode::Crease)
        patches = CreasePatches(smoothing.creaseDegrees);

    mesh.faces.resize(triangles.size());
    for (size_t f = 0; f < triangles.size(); ++f) {
        const TTriangle &t = triangles[f];
        TConvertedFace &face = mesh.faces[f];
        int32_t *const corners[3] = {&face.record.a, &face.record.b, &face.record.c};
        for (int k = 0; k < 3; ++k) {
            *corners[k] = vertexFor(t.corners[k]);
            mesh.vertices[*corners[k]].faces.push_back(static_cast<int32_t>(f));
        }
        face.material = materials[t.material];
        switch (smoothing.mode) {
        case TSmoothingMode::FromFile:
            face.record.groups = t.groups;
            break;
        case TSmoothingMode::All:
            face.record.groups = {1};
            break;
        case TSmoothingMode::None:
            break;
        case TSmoothingMode::Crease:
            face.record.groups = {patches[f]};
            break;
        }
    }
    return mesh;
}

size_t TPositionWelder::THash::operator()(const TKey &k) const {
    uint64_t h = k.x;
    h = h * 0x9E3779B97F4A7C15ull ^ k.y;
    h = h * 0x9E3779B97F4A7C15ull ^ k.z;
    return static_cast<size_t>(h ^ (h >> 29));
}

int32_t TPositionWelder::Corner(float x, float y, float z) {
    const float p[3] = {x == 0.0f ? 0.0f : x, y == 0.0f ? 0.0f : y, z == 0.0f ? 0.0f : z};
    uint32_t bits[3];
    std::memcpy(bits, p, sizeof bits);
    const TKey key{bits[0], bits[1], bits[2]};
    const auto found = index.find(key);
    if (found != index.end())
        return found->second;
    const int32_t added = static_cast<int32_t>(builder.PositionCount());
    builder.AddPosition(p[0], p[1], p[2]);
    index.emplace(key, added);
    return added;
}
