#include "converter/mesh_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace {

// Twice the signed area of face `f` of `mesh` seen from +z.
double AreaZ(const TConvertedMesh &mesh, const TConvertedFace &f) {
    const MeshVertexRecord &a = mesh.vertices[f.record.a], &b = mesh.vertices[f.record.b],
                           &c = mesh.vertices[f.record.c];
    return (double{b.x} - a.x) * (double{c.y} - a.y) - (double{b.y} - a.y) * (double{c.x} - a.x);
}

} // namespace

TEST(MeshBuilder, PolygonsBecomeTrianglesThatCoverThemOnce) {
    struct Case {
        const char *name;
        std::vector<std::pair<float, float>> corners; // counter-clockwise in z = 0
        double area;                                  // twice the polygon's area
    };
    const Case cases[] = {
        {"triangle", {{0, 0}, {1, 0}, {0, 1}}, 1.0},
        {"square", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 2.0},
        // An L: a fan from the first corner would cover the notch.
        {"concave L", {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}, 6.0},
        // A dart whose first corner is the reflex one.
        {"dart from its reflex corner", {{1, 1}, {0, 3}, {0, 0}, {3, 0}}, 6.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TMeshBuilder builder;
        std::vector<TCorner> corners;
        for (const auto &[x, y] : c.corners) {
            corners.push_back({static_cast<int32_t>(builder.PositionCount()), -1});
            builder.AddPosition(x, y, 0.0f);
        }
        builder.AddPolygon(corners.data(), corners.size(), 0);
        const TConvertedMesh mesh = builder.Build({"m"}, {TSmoothingMode::None, 0.0});
        ASSERT_EQ(mesh.faces.size(), c.corners.size() - 2);
        double total = 0.0;
        for (const TConvertedFace &f : mesh.faces) {
            EXPECT_GT(AreaZ(mesh, f), 0.0) << "every triangle keeps the polygon's winding";
            total += AreaZ(mesh, f);
        }
        EXPECT_DOUBLE_EQ(total, c.area);
    }
}

TEST(MeshBuilder, ATextureSeamSplitsAPositionAndFaceListsNameEachCorner) {
    TMeshBuilder builder;
    for (float x : {0.0f, 1.0f, 0.0f, 1.0f})
        builder.AddPosition(x, x == 0.0f ? 0.0f : 1.0f, 0.0f);
    builder.AddUv(0.0f, 0.0f);
    builder.AddUv(0.5f, 0.5f);
    // Both faces use positions 0 and 1; the second gives position 1 another coordinate.
    builder.AddTriangle({0, 0}, {1, 0}, {2, 0}, 0);
    builder.AddTriangle({0, 0}, {1, 1}, {3, -1}, 1);
    const TConvertedMesh mesh = builder.Build({"a", "b"}, {TSmoothingMode::All, 0.0});
    ASSERT_EQ(mesh.vertices.size(), 5u); // four positions and one split
    EXPECT_EQ(mesh.faces[1].record.a, 0);
    EXPECT_EQ(mesh.faces[1].record.b, 4);
    EXPECT_EQ(mesh.vertices[4].u, 0.5f);
    EXPECT_EQ(mesh.vertices[4].x, mesh.vertices[1].x);
    EXPECT_EQ(mesh.vertices[0].faces, (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(mesh.vertices[1].faces, (std::vector<int32_t>{0}));
    EXPECT_EQ(mesh.vertices[4].faces, (std::vector<int32_t>{1}));
    EXPECT_EQ(mesh.faces[0].material, "a");
    EXPECT_EQ(mesh.faces[1].material, "b");
    EXPECT_EQ(mesh.faces[1].record.groups, (std::vector<int32_t>{1}));
}

TEST(MeshBuilder, SmoothingModesGiveTheGroups) {
    // A cube's six sides of two triangles each, with the file's own groups.
    TMeshBuilder builder;
    for (int i = 0; i < 8; ++i)
        builder.AddPosition(i & 1 ? 1.0f : -1.0f, i & 2 ? 1.0f : -1.0f, i & 4 ? 1.0f : -1.0f);
    const int sides[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 4, 6, 2},
                             {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 6, 7, 3}};
    for (const auto &s : sides) {
        const TCorner quad[4] = {{s[0]}, {s[1]}, {s[2]}, {s[3]}};
        builder.AddPolygon(quad, 4, 0, {7});
    }
    struct Case {
        const char *name;
        TSmoothing smoothing;
        size_t groups; // distinct groups over the faces
        std::vector<int32_t> first;
    };
    const Case cases[] = {
        {"from the file", {TSmoothingMode::FromFile, 0.0}, 1, {7}},
        {"all", {TSmoothingMode::All, 0.0}, 1, {1}},
        {"none", {TSmoothingMode::None, 0.0}, 0, {}},
        // Sides meet at 90 degrees: a crease of 30 keeps each side apart,
        // one of 100 joins them all; a side's two triangles always join.
        {"crease 30", {TSmoothingMode::Crease, 30.0}, 6, {1}},
        {"crease 100", {TSmoothingMode::Crease, 100.0}, 1, {1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TConvertedMesh mesh = builder.Build({"m"}, c.smoothing);
        ASSERT_EQ(mesh.faces.size(), 12u);
        std::set<int32_t> groups;
        for (const TConvertedFace &f : mesh.faces)
            groups.insert(f.record.groups.begin(), f.record.groups.end());
        EXPECT_EQ(groups.size(), c.groups);
        EXPECT_EQ(mesh.faces[0].record.groups, c.first);
        if (c.smoothing.mode == TSmoothingMode::Crease) {
            EXPECT_EQ(mesh.faces[1].record.groups, mesh.faces[0].record.groups);
        }
    }
}

TEST(MeshBuilder, NonFiniteCoordinatesAreNamed) {
    TMeshBuilder builder;
    builder.AddPosition(0.0f, 0.0f, 0.0f);
    EXPECT_EQ(builder.NonFiniteProblem(), "");
    builder.AddPosition(0.0f, std::nanf(""), 0.0f);
    EXPECT_EQ(builder.NonFiniteProblem(), "vertex 1 has a coordinate that is not a finite number");
}
