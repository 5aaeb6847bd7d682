#include "renderer/geometry/triangulation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "common/test_bmp.h"
#include "renderer/base/error.h"
#include "renderer/base/recording_sinks.h"
#include "renderer/geometry/bsp_rule.h"
#include "renderer/geometry/mesh_fixtures.h"
#include "renderer/platform/parallel_test_support.h"

namespace {

// Returns the path so that the call can be passed straight to Load. With the default name,
// repeated calls in one folder yield the same path, so a test that needs two files side by side
// must name them.
std::string WriteMesh(const std::vector<uint8_t> &bytes, const std::string &folder,
                      const std::string &name = "mesh.zym") {
    const std::string path = folder + "/" + name;
    WriteBytes(path, bytes);
    return path;
}

// Passes no cache file, so the tree is not taken from an earlier run, and no image cache, so the
// mesh uses one of its own. Errors from the constructor pass through to the caller, which the
// damaged-file test relies on.
std::unique_ptr<TTriangulation> Load(const std::string &path, int32_t smoothing = 1,
                                     float scale = 1.0f, float repeat = 1.0f) {
    return std::make_unique<TTriangulation>(path, scale, repeat, smoothing, std::nullopt);
}

// Two triangles sharing the edge (1,0,0)-(0,1,0), folded along it.
TMeshFixture Fold(std::vector<int32_t> groupsF, std::vector<int32_t> groupsG) {
    // With f = (0, 1, 2) and g = (1, 3, 2), f's normal is (0, 0, 1) and g's is (-0.5, -0.5, 1)
    // before scaling to unit length. Both point up, so their dot product is positive and smoothing
    // adds them; several tests below depend on that sign and on the lean toward -x and -y.
    TMeshFixture m;
    m.AddVertex(0, 0, 0);
    m.AddVertex(1, 0, 0);
    m.AddVertex(0, 1, 0);
    m.AddVertex(1, 1, 0.5f);
    m.AddFace(0, 1, 2, std::move(groupsF));
    m.AddFace(1, 3, 2, std::move(groupsG));
    m.AddMaterial({1, 0, 0});
    return m;
}

// The direction has unit length, so the hit distance is simply the drop in z: 5 for a face in the
// plane z = 0 with the default start.
TRay Down(double x, double y, double z = 5.0) {
    return {{x, y, z}, {0, 0, -1}};
}

} // namespace

// Loads at scale 2, so positions double while texture coordinates stay as written. The records
// differ in length, with two, none and one smoothing groups, so a loader that steps by a wrong
// length misreads what follows.
TEST(Triangulation, LoadsRecordsWithGroupsAndEmptyLists) {
    TRecordingSinks sinks;
    const std::string folder = FreshFolder("zym3d_mesh_records");
    TMeshFixture m;
    m.AddVertex(1, 2, 3, 0.25f, 0.5f);
    m.AddVertex(4, 5, 6, 0.75f, 1.0f);
    m.AddVertex(7, 8, 9.5f, 0.0f, 0.125f);
    m.AddVertex(-1, -2, -3); // used by no face: an empty list
    m.AddFace(0, 1, 2, {7, -2}, 1);
    m.AddFace(2, 1, 0, {}, 0); // no groups: 20 bytes, the next record follows
    m.AddFace(0, 2, 1, {3}, 1);
    m.AddMaterial({1, 0, 0});
    m.AddMaterial({0, 1, 0}, "wood.bmp");
    const auto mesh = Load(WriteMesh(m.Bytes(), folder), 1, 2.0f);

    ASSERT_EQ(mesh->vertexCount, 4);
    ASSERT_EQ(mesh->faceCount, 3);
    ASSERT_EQ(mesh->materialCount, 2);
    EXPECT_EQ(mesh->Kind(), 3);
    // Vertex 2 is (7, 8, 9.5) in the file, hence (14, 16, 19) after scaling.
    EXPECT_EQ(mesh->faces[1].origin, (TVector{14, 16, 19})); // face (2, 1, 0)
    // The vertex after the empty list, used by no face, is the root cell's corner.
    TFloat3 corner, size;
    mesh->RootCell(corner, size);
    EXPECT_EQ(corner, (TFloat3{-2, -4, -6}));
    // The highest scaled corner is (14, 16, 19) and the lowest (-2, -4, -6), which gives the
    // extent 16, 20, 25.
    EXPECT_EQ(size, (TFloat3{16, 20, 25}));
    // Face 2 follows the record without groups, so its material is right only if that record was
    // taken as exactly 20 bytes.
    EXPECT_EQ(mesh->faces[2].material, 1);
    EXPECT_EQ(mesh->faces[0].edge1, (TVector{6, 6, 6}));
    ASSERT_EQ(mesh->faceTextures.size(), 3u); // a material has a texture
    EXPECT_EQ(mesh->faceTextures[0].texOrigin[0], 0.25f);
    EXPECT_EQ(mesh->faceTextures[0].texEdge1[1], 0.5f);
    // C's v minus A's v: 0.125 - 0.5. The differences are stored, not the coordinates of B and C.
    EXPECT_EQ(mesh->faceTextures[0].texEdge2[1], -0.375f);
    EXPECT_EQ(mesh->materials[0].surface.color, (TVector{1, 0, 0}));
    EXPECT_STREQ(mesh->materials[1].texture, "wood.bmp");
    // This test writes no wood.bmp itself; what counts is that a named texture gets an image
    // object and an empty name leaves the pointer null.
    EXPECT_NE(mesh->materials[1].image, nullptr);
    EXPECT_EQ(mesh->materials[0].image, nullptr);
}

TEST(Triangulation, MagicIsNotExamined) {
    TRecordingSinks sinks;
    const std::string folder = FreshFolder("zym3d_mesh_magic");
    TMeshFixture m = Fold({1}, {1});
    const auto a = Load(WriteMesh(m.Bytes(), folder, "a.zym"));
    // Four bytes are copied, the three letters and the terminator, which replaces the whole tag
    // before the counts at offset 4.
    std::memcpy(m.magic, "ABC", 4);
    const auto b = Load(WriteMesh(m.Bytes(), folder, "b.zym"));
    ASSERT_EQ(a->faceCount, b->faceCount);
    for (int i = 0; i < a->faceCount; ++i) {
        EXPECT_EQ(a->faces[i].sDual, b->faces[i].sDual);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(a->CornerNormal(a->faces[i], k), b->CornerNormal(b->faces[i], k));
    }
    // The two logs differ only in the file name.
    ASSERT_EQ(sinks.lines.size(), 12u);
    for (size_t i = 1; i < 6; ++i)
        EXPECT_EQ(sinks.lines[i], sinks.lines[i + 6]);
}

TEST(Triangulation, DamagedFilesRaiseOneErrorNamingFileAndProblem) {
    TMeshFixture good;
    good.AddVertex(0, 0, 0);
    good.AddVertex(1, 0, 0);
    good.AddVertex(0, 1, 0);
    good.AddFace(0, 1, 2, {1});
    good.AddFace(0, 2, 1);
    good.AddMaterial({1, 1, 1});
    const std::vector<uint8_t> bytes = good.Bytes();
    // Offsets: header 16; vertices at 16, 48 and 80 (two list entries each:
    // 32 bytes); face 0 at 112 (one group: 24 bytes), face 1 at 136 (20
    // bytes); material at 156; end 336.
    ASSERT_EQ(bytes.size(), 336u);
    // Returns a copy of the good file with one 32-bit field replaced. Offsets within a record: a
    // vertex has its list length at 20 and its entries from 24; a face has its corners at 0, 4 and
    // 8, its material at 12 and its group count at 16.
    const auto with = [&](size_t offset, int32_t value) {
        std::vector<uint8_t> b = bytes;
        std::vector<uint8_t> v;
        PutInt32(v, value);
        std::copy(v.begin(), v.end(), b.begin() + static_cast<long>(offset));
        return b;
    };
    const auto cut = [&](size_t n) {
        return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(n));
    };
    // Spoils the y coordinate of vertex 2: the record starts at 80 and y lies 4 bytes in. It is
    // built separately because the helper above stores integers.
    std::vector<uint8_t> nanVertex = bytes;
    {
        std::vector<uint8_t> v;
        PutFloat(v, std::nanf(""));
        std::copy(v.begin(), v.end(), nanVertex.begin() + 80 + 4);
    }

    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        const char *problem;
        int indent = 4; // in force where the problem is found, and kept
    };
    // Even with empty lists, 3 vertices, 2 faces and 1 material need 16 + 72 + 40 + 180 = 308
    // bytes. A file cut to 134 bytes therefore fails on its counts, while one cut to 335 passes
    // that check and fails only inside the material, where the indent is already 8.
    const Case cases[] = {
        {"empty file", {}, "the file is cut short"},
        {"header cut short", cut(15), "the file is cut short"},
        {"negative vertex count", with(4, -1), "negative count in the header"},
        {"negative face count", with(8, -2), "negative count in the header"},
        {"negative material count", with(12, -1), "negative count in the header"},
        {"no vertices", with(4, 0), "the mesh has no vertices"},
        {"face count beyond the file", with(8, 1000000000),
         "the counts need more bytes than the file holds"},
        {"material count beyond the file", with(12, 2),
         "the counts need more bytes than the file holds"},
        {"cut inside a material", cut(335), "the file is cut short", 8},
        {"cut inside the faces", cut(134), "the counts need more bytes than the file holds"},
        {"vertex list longer than the file", with(16 + 20, 100000), "the file is cut short"},
        {"negative vertex list", with(48 + 20, -1), "vertex 1 has a negative face count"},
        {"negative group list", with(112 + 16, -3), "face 0 has a negative group count"},
        {"vertex names a face past the end", with(16 + 24 + 4, 2),
         "vertex 0 names face 2, outside the mesh"},
        {"vertex names a negative face", with(80 + 24, -1),
         "vertex 2 names face -1, outside the mesh"},
        {"face names a vertex past the end", with(136 + 4, 3),
         "face 1 names vertex 3, outside the mesh"},
        {"face names a negative vertex", with(112, -7), "face 0 names vertex -7, outside the mesh"},
        {"face names a material past the end", with(136 + 12, 1),
         "face 1 names material 1, outside the mesh"},
        {"face names a negative material", with(112 + 12, -1),
         "face 0 names material -1, outside the mesh"},
        {"coordinate not a number", nanVertex, "vertex 2 is not a finite point"},
    };
    const std::string folder = FreshFolder("zym3d_mesh_damaged");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, because a failed load leaves the indent raised and the next
        // case expects to count from zero.
        TRecordingSinks sinks;
        const std::string path = WriteMesh(c.bytes, folder);
        try {
            // The result is dropped: the line after it is reached only when no error was raised,
            // and it then fails the case.
            Load(path);
            ADD_FAILURE() << "no error raised";
        } catch (const TError &e) {
            // Compares the whole message, so a case that fails for another reason than the
            // intended one does not pass.
            EXPECT_EQ(std::string(e.what()), "Mesh file " + path + ": " + c.problem);
        }
        EXPECT_EQ(LogIndent(), c.indent);
    }
    {
        SCOPED_TRACE("missing file");
        TRecordingSinks sinks;
        const std::string path = folder + "/none.zym";
        try {
            Load(path);
            ADD_FAILURE() << "no error raised";
        } catch (const TError &e) {
            EXPECT_EQ(std::string(e.what()), "Mesh file " + path + ": cannot open the file");
        }
        // The opening line is logged before the file is opened, and nothing after it, so the log
        // still shows which mesh was being loaded.
        EXPECT_EQ(sinks.lines, (std::vector<std::string>{"Loading object from " + path + ":"}));
    }
    {
        SCOPED_TRACE("bytes after the last material are not read");
        TRecordingSinks sinks;
        std::vector<uint8_t> longer = bytes;
        longer.resize(longer.size() + 7, 0xEE);
        EXPECT_EQ(Load(WriteMesh(longer, folder))->faceCount, 2);
    }
}

// The comparisons with EXPECT_EQ are exact, so this pins where values are rounded to float and
// where they stay double. Reordering the arithmetic in the loader, or widening an intermediate,
// can fail here even if the result is more precise.
TEST(Triangulation, FaceDataRoundsWhereTheFormatSays) {
    TRecordingSinks sinks;
    const std::string folder = FreshFolder("zym3d_mesh_facedata");
    TMeshFixture m;
    m.AddVertex(0.1f, 0.2f, 0.3f);
    m.AddVertex(1.7f, 0.1f, -0.4f);
    m.AddVertex(0.3f, 2.9f, 0.6f);
    m.AddFace(0, 1, 2);
    m.AddMaterial({1, 1, 1});
    const float scale = 3.3f;
    const auto mesh = Load(WriteMesh(m.Bytes(), folder), 1, scale);
    const TMeshFace &f = mesh->faces[0];
    // The float coordinate and the float scale are multiplied in double, and the product is not
    // rounded back to float.
    const TVector a = {0.1f * static_cast<double>(scale), 0.2f * static_cast<double>(scale),
                       0.3f * static_cast<double>(scale)};
    EXPECT_EQ(f.origin, a);
    const float d11 = static_cast<float>(Dot(f.edge1, f.edge1));
    const float d12 = static_cast<float>(Dot(f.edge1, f.edge2));
    const float d22 = static_cast<float>(Dot(f.edge2, f.edge2));
    // The determinant is formed in double from dot products already rounded to float, then rounded
    // once more.
    const float det =
        static_cast<float>(static_cast<double>(d11) * d22 - static_cast<double>(d12) * d12);
    // Before rounding, sDual·edge1 = (d22·d11 - d12·d12) / det = 1 and sDual·edge2 = 0, which is
    // why it reads off the coordinate along edge1 alone.
    EXPECT_EQ(f.sDual, (static_cast<double>(d22) * f.edge1 - static_cast<double>(d12) * f.edge2) /
                           static_cast<double>(det));
    EXPECT_EQ(f.tOffset, static_cast<float>(-Dot(a, f.tDual)));
    // The dual vectors give the face coordinates of its corners.
    const TVector b = a + f.edge1, c = a + f.edge2;
    // The tolerance allows for the dot products, determinant and offsets held in float; the
    // normal, checked below, is in double throughout and is held to 1e-15.
    EXPECT_NEAR(Dot(b, f.sDual) + f.sOffset, 1.0, 1e-6);
    EXPECT_NEAR(Dot(b, f.tDual) + f.tOffset, 0.0, 1e-6);
    EXPECT_NEAR(Dot(c, f.tDual) + f.tOffset, 1.0, 1e-6);
    EXPECT_NEAR(Length(f.normal), 1.0, 1e-15);
}

// Covers the outcomes at a corner: the face's own normal, a sum over the vertex's faces with a
// group in common, a neighbour taken with reversed sign, and the fallback when the sum is zero.
TEST(Triangulation, SmoothingNormals) {
    TRecordingSinks sinks;
    const std::string folder = FreshFolder("zym3d_mesh_smoothing");
    {
        SCOPED_TRACE("no groups: the face normal at every corner");
        const auto mesh = Load(WriteMesh(Fold({}, {}).Bytes(), folder));
        for (const TMeshFace &f : mesh->faces)
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(mesh->CornerNormal(f, k), f.normal);
    }
    {
        SCOPED_TRACE("groups that match no other face: the own normal");
        const auto mesh = Load(WriteMesh(Fold({1}, {2}).Bytes(), folder));
        for (const TMeshFace &f : mesh->faces)
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(mesh->CornerNormal(f, k), Normalized(f.normal));
    }
    {
        SCOPED_TRACE("a shared group: the normalised sum at the shared corners");
        // One common group is enough: f has 4 and 1, g has 1. Vertices 1 and 2 lie on the fold and
        // are shared; vertices 0 and 3 each belong to one face.
        const auto mesh = Load(WriteMesh(Fold({4, 1}, {1}).Bytes(), folder));
        const TMeshFace &f = mesh->faces[0], &g = mesh->faces[1];
        const TVector shared = Normalized(f.normal + g.normal);
        EXPECT_EQ(mesh->CornerNormal(f, 0), Normalized(f.normal)); // vertex 0 is f's alone
        EXPECT_EQ(mesh->CornerNormal(f, 1), shared);
        EXPECT_EQ(mesh->CornerNormal(f, 2), shared);
        EXPECT_EQ(mesh->CornerNormal(g, 1), Normalized(g.normal)); // vertex 3 is g's alone
        EXPECT_FALSE(mesh->CornerNormal(f, 1) == f.normal);
        // Each vertex's normal is kept once: the faces read the same entry at
        // the corners they share (g is 1, 3, 2), one entry for each of those
        // two vertices; the corners alone keep the face's own normal.
        EXPECT_EQ(f.corners[1], g.corners[0]);
        EXPECT_EQ(f.corners[2], g.corners[2]);
        // Only vertices 1 and 2 need an entry. The corners at 0 and 3 refer to the face's own
        // normal through a negative index and add nothing to the list.
        EXPECT_EQ(mesh->cornerNormals.size(), 2u);
    }
    {
        SCOPED_TRACE("a neighbour facing away is subtracted");
        TMeshFixture m = Fold({1}, {1});
        // Swapping two corners reverses g's normal to about (0.41, 0.41, -0.82), so its dot
        // product with f's is negative. Subtracting it gives f's corner the same direction as
        // adding the unswapped normal did.
        std::swap(m.faces[1].b, m.faces[1].c); // g wound the other way
        const auto mesh = Load(WriteMesh(m.Bytes(), folder));
        const TMeshFace &f = mesh->faces[0], &g = mesh->faces[1];
        ASSERT_LT(Dot(f.normal, g.normal), 0.0);
        EXPECT_EQ(mesh->CornerNormal(f, 1), Normalized(f.normal - g.normal));
        EXPECT_EQ(mesh->CornerNormal(g, 1), Normalized(g.normal - f.normal));
        EXPECT_GT(Dot(mesh->CornerNormal(f, 1), f.normal), 0.0);
        EXPECT_GT(Dot(mesh->CornerNormal(g, 1), g.normal), 0.0);
    }
    {
        SCOPED_TRACE("a sum that cancels: the face normal");
        // Vertex 0's list names two faces perpendicular to face 0 and facing
        // each other, but not face 0 itself: both are subtracted and cancel.
        TMeshFixture m;
        m.AddVertex(0, 0, 0);
        m.AddVertex(1, 0, 0);
        m.AddVertex(0, 1, 0);
        m.AddVertex(0, 0, 1);
        m.AddFace(0, 1, 2, {1});
        m.AddFace(0, 2, 3, {1});
        m.AddFace(0, 3, 2, {1});
        // Replaces the list the fixture made. With face 0 in it, that face's own normal would be
        // added and the sum could not vanish. Faces 1 and 2 have normals (1, 0, 0) and (-1, 0, 0);
        // their dot products with (0, 0, 1) are 0, which counts as facing away, so both are
        // subtracted.
        m.vertices[0].faces = {1, 2};
        m.AddMaterial({1, 1, 1});
        const auto mesh = Load(WriteMesh(m.Bytes(), folder));
        EXPECT_EQ(mesh->CornerNormal(mesh->faces[0], 0), mesh->faces[0].normal);
    }
}

TEST(Triangulation, SurfaceAtFlatAndSmooth) {
    TRecordingSinks sinks;
    const std::string folder = FreshFolder("zym3d_mesh_surface");
    const std::string path = WriteMesh(Fold({1}, {1}).Bytes(), folder);
    // The same file is loaded twice, so the two meshes differ only in whether corner normals are
    // interpolated.
    const auto flat = Load(path, 0);
    const auto smooth = Load(path, 1);
    THit hit;
    ASSERT_TRUE(flat->Intersect(Down(0.2, 0.3), hit));
    EXPECT_EQ(hit.distance, 5.0f);
    EXPECT_EQ(hit.face, 0);
    const TSurface s = flat->SurfaceAt(hit, {0.2, 0.3, 0});
    EXPECT_EQ(s.normal, Normalized(flat->faces[0].normal));
    EXPECT_EQ(s.color, (TVector{1, 0, 0}));
    EXPECT_EQ(s.diffuse, 0.8f);
    EXPECT_TRUE(flat->faceTextures.empty()); // no material has a texture

    // The point has x + y = 0.9, just inside face 0 and close to the fold, where the shared
    // normals at B and C dominate the blend.
    ASSERT_TRUE(smooth->Intersect(Down(0.45, 0.45), hit));
    const TVector n = smooth->SurfaceAt(hit, {0.45, 0.45, 0}).normal;
    EXPECT_LT(n.x, 0.0); // leans toward the folded neighbour
    // The fold is symmetric in x and y and the point lies on the diagonal, so both components must
    // agree up to rounding.
    EXPECT_NEAR(n.x, n.y, 1e-12);

    // At vertex A both blend distances vanish: the corner normal, no NaN.
    const TSurface atA = smooth->SurfaceAt(hit, {0, 0, 0});
    EXPECT_EQ(atA.normal, smooth->CornerNormal(smooth->faces[0], 0));
}

TEST(Triangulation, EachHitIsDescribedFromItsOwnRecord) {
    TRecordingSinks sinks;
    const std::string folder = FreshFolder("zym3d_mesh_hits");
    TMeshFixture m = Fold({}, {});
    // Index 1 names a material that is added only on the next line; the indices are checked when
    // the file is loaded, not in the fixture.
    m.faces[1].material = 1;
    m.AddMaterial({0, 0, 1});
    const auto mesh = Load(WriteMesh(m.Bytes(), folder));
    // Two hits in a row, described in the opposite order: the mesh keeps
    // nothing of either, so the first is still its own face.
    THit first, second;
    ASSERT_TRUE(mesh->Intersect(Down(0.2, 0.2), first));
    // x + y is over 1, so this ray meets face 1, at height 0.5·(0.8 + 0.8 - 1) = 0.3, the z passed
    // to SurfaceAt below.
    ASSERT_TRUE(mesh->Intersect(Down(0.8, 0.8), second));
    EXPECT_EQ(first.face, 0);
    EXPECT_EQ(second.face, 1);
    EXPECT_EQ(mesh->SurfaceAt(second, {0.8, 0.8, 0.3}).color, (TVector{0, 0, 1}));
    EXPECT_EQ(mesh->SurfaceAt(first, {0.2, 0.2, 0}).color, (TVector{1, 0, 0}));
    // A record naming no face of the mesh describes nothing.
    EXPECT_EQ(mesh->SurfaceAt(THit{1.0f, 2}, {0.2, 0.2, 0}).color, (TVector{}));
}

// For face 0 the edges are (1, 0, 0) and (2, 0, 0), for face 1 the first edge is zero. Both
// determinants are 0, so the normal and dual vectors must stay zero instead of becoming NaN
// through a division.
TEST(Triangulation, DegenerateFacesAreNeverHit) {
    TRecordingSinks sinks;
    const std::string folder = FreshFolder("zym3d_mesh_degenerate");
    TMeshFixture m;
    m.AddVertex(0, 0, 0);
    m.AddVertex(1, 0, 0);
    m.AddVertex(2, 0, 0); // collinear with the first two
    m.AddVertex(0, 1, 0);
    m.AddFace(0, 1, 2, {1}); // zero area
    m.AddFace(0, 0, 3, {1}); // two corners alike
    m.AddFace(0, 1, 3, {1});
    m.AddMaterial({1, 1, 1});
    const auto mesh = Load(WriteMesh(m.Bytes(), folder));
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(mesh->faces[i].normal, (TVector{}));
        EXPECT_EQ(mesh->faces[i].sDual, (TVector{}));
        for (int k = 0; k < 3; ++k) {
            const TVector n = mesh->CornerNormal(mesh->faces[i], k);
            EXPECT_FALSE(std::isnan(n.x) || std::isnan(n.y) || std::isnan(n.z));
        }
        // Calls the face test directly, so a miss is the face's own answer and not the result of
        // the tree passing it over. The rays cross the degenerate segments or, in the last one,
        // run along them.
        float t;
        for (const TRay &ray :
             {Down(0.5, 0.0), Down(1.5, 0.0), Down(0.0, 0.5), TRay{{-1, 0, 0}, {1, 0, 0}}})
            EXPECT_FALSE(HitFace(mesh->faces[i], ray, t));
    }
    THit hit;
    ASSERT_TRUE(mesh->Intersect(Down(0.2, 0.2), hit));
    EXPECT_EQ(hit.face, 2);
    // The good face's shared corner is not spoilt by its degenerate neighbours.
    EXPECT_EQ(mesh->CornerNormal(mesh->faces[2], 0), (TVector{0, 0, 1}));
}

TEST(Triangulation, RepeatTruncatesTowardZero) {
    TRecordingSinks sinks;
    const std::string folder = FreshFolder("zym3d_mesh_repeat");
    const std::string path = WriteMesh(Fold({}, {}).Bytes(), folder);
    const struct {
        float repeat;
        // Truncation, not rounding down or to nearest: -2.7 gives -2 rather than -3, and 0.9 gives
        // 0.
        int32_t expected;
    } cases[] = {{2.7f, 2}, {-2.7f, -2}, {0.9f, 0}, {1.0f, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.repeat);
        EXPECT_EQ(Load(path, 1, 1.0f, c.repeat)->textureRepeat, c.expected);
    }
}

TEST(Triangulation, EmptyTextureNameKeepsTheMaterialColour) {
    TRecordingSinks sinks;
    const std::string folder = FreshFolder("zym3d_mesh_notexture");
    TMeshFixture m = Fold({}, {});
    // Bytes after the terminator carry no meaning.
    std::memcpy(m.materials[0].texture, "\0junk.bmp", 10);
    const auto mesh = Load(WriteMesh(m.Bytes(), folder));
    EXPECT_EQ(mesh->materials[0].image, nullptr);
    THit hit;
    ASSERT_TRUE(mesh->Intersect(Down(0.2, 0.2), hit));
    EXPECT_EQ(mesh->SurfaceAt(hit, {0.2, 0.2, 0}).color, (TVector{1, 0, 0}));
    // A loaded texture would log a seventh line.
    EXPECT_EQ(sinks.lines.size(), 6u); // no texture line
}

TEST(Triangulation, MeshWithoutFacesIsNeverHit) {
    TRecordingSinks sinks;
    const std::string folder = FreshFolder("zym3d_mesh_nofaces");
    TMeshFixture m;
    m.AddVertex(1, 2, 3);
    const auto mesh = Load(WriteMesh(m.Bytes(), folder));
    ASSERT_EQ(mesh->flatTree.nodes.size(), 1u);
    EXPECT_EQ(mesh->flatTree.nodes[0].inner, 0);
    EXPECT_EQ(mesh->flatTree.nodes[0].faceCount, 0);
    THit hit;
    EXPECT_FALSE(mesh->Intersect({{1, 2, 10}, {0, 0, -1}}, hit));
    EXPECT_FALSE(mesh->Intersect({{1, 2, 3}, {1, 0, 0}}, hit));
    TVector low, high;
    EXPECT_FALSE(mesh->CornerBox(low, high));
    EXPECT_FALSE(mesh->Bounds()); // tested on every ray, and never hit
}

namespace {

// The box of every face's stored corners, one corner after another in face
// order; of equal values the first is kept.
void CornerBoxFaceByFace(const TTriangulation &mesh, TVector &low, TVector &high) {
    // Starts from a real corner, not from infinities or zero, so the mesh must have at least one
    // face.
    low = high = mesh.faces[0].origin;
    for (const TMeshFace &f : mesh.faces)
        for (const TVector &c : {f.origin, f.origin + f.edge1, f.origin + f.edge2}) {
            // The argument order matters: std::min and std::max return their first argument when
            // the two compare equal, so the value already held survives and a later -0 does not
            // replace an earlier +0.
            low = {std::min(low.x, c.x), std::min(low.y, c.y), std::min(low.z, c.z)};
            high = {std::max(high.x, c.x), std::max(high.y, c.y), std::max(high.z, c.z)};
        }
}

} // namespace

TEST(Triangulation, CornerBoxHoldsEveryStoredCorner) {
    // Scaled by 0.1, so the corners are the rounded sums origin + edge that
    // the hit test meets, not the file's coordinates; a vertex no face uses
    // lies outside.
    TRecordingSinks sinks;
    const std::string folder = FreshFolder("zym3d_mesh_cornerbox");
    TMeshFixture m = Fold({}, {});
    m.AddVertex(40, -7, 3); // in no face
    const auto mesh = Load(WriteMesh(m.Bytes(), folder), 1, 0.1f);
    TVector low, high;
    ASSERT_TRUE(mesh->CornerBox(low, high));
    TVector wantLow, wantHigh;
    CornerBoxFaceByFace(*mesh, wantLow, wantHigh);
    EXPECT_EQ(low, wantLow);
    EXPECT_EQ(high, wantHigh);
    EXPECT_LT(high.x, 1.0); // the unused vertex at x = 4 is left out
    // The mesh's bounds are that box.
    const std::optional<TBox> bounds = mesh->Bounds();
    ASSERT_TRUE(bounds);
    EXPECT_EQ(bounds->low, wantLow);
    EXPECT_EQ(bounds->high, wantHigh);
}

TEST(Triangulation, CornerBoxOfALargeMeshKeepsTheFirstOfEqualValues) {
    // A large mesh's box is found in ranges on several threads. A strip of
    // 40,000 faces in the plane x = 0: face 0 starts at x = +0, every later
    // face at x = -0. Of equal values the first is kept, so both x bounds
    // are +0; a range's own -0 taken over by the join would show here.
    TMeshFixture m;
    for (int i = 0; i <= 20000; ++i) {
        // Only vertex 0 has x = +0. There are 20,001 pairs of vertices, one pair per step in y,
        // and each step between pairs is filled by two faces.
        m.AddVertex(i == 0 ? 0.0f : -0.0f, static_cast<float>(i), 0.0f);
        m.AddVertex(-0.0f, static_cast<float>(i), 1.0f);
    }
    for (int32_t i = 0; i < 20000; ++i) {
        m.AddFace(2 * i, 2 * i + 2, 2 * i + 3);
        m.AddFace(2 * i, 2 * i + 3, 2 * i + 1);
    }
    m.AddMaterial({1, 1, 1});
    TRecordingSinks sinks;
    const std::string folder = FreshFolder("zym3d_mesh_cornerbox_zeros");
    const auto mesh = Load(WriteMesh(m.Bytes(), folder));
    TVector low, high;
    ASSERT_TRUE(mesh->CornerBox(low, high));
    TVector wantLow, wantHigh;
    CornerBoxFaceByFace(*mesh, wantLow, wantHigh);
    // Ordinary comparison cannot tell -0 from +0, hence signbit here and a comparison of the bytes
    // below.
    EXPECT_FALSE(std::signbit(low.x));
    EXPECT_FALSE(std::signbit(high.x));
    EXPECT_EQ(std::memcmp(&low, &wantLow, sizeof low), 0);
    EXPECT_EQ(std::memcmp(&high, &wantHigh, sizeof high), 0);
}

TEST(Triangulation, LogAndProgressInOrder) {
    TRecordingSinks sinks;
    // A starting indent other than zero shows that the loader indents relative to its caller and,
    // after a successful load, returns to the caller's level.
    Indent(+4); // the job's own indentation
    const std::string folder = FreshFolder("zym3d_mesh_log");
    const std::string path = WriteMesh(Fold({}, {}).Bytes(), folder);
    Load(path);
    // The first maximum, 6, is 4 vertices plus 2 faces. The last, 2097152, is 2 to the power 21,
    // matching the depth limit in the log line, and the final position equals it, so the bar ends
    // full.
    const std::vector<std::string> expected = {
        "log:    Loading object from " + path + ":",
        "log:        Loading faces...",
        "max:6",
        "pos:0",
        "log:        4 vertices, 2 faces loaded",
        "log:        Computating smoothing normals...",
        "max:2",
        "pos:0",
        "pos:0",
        "pos:1",
        "pos:0",
        "log:        Loading materials...",
        "pos:0",
        "max:2097152",
        "log:        building BSP-tree (DEPTH_MAX=21, TRIANG_MIN=15)...",
        "pos:2097152",
    };
    // Compares the log and progress calls in one sequence, so their order relative to each other
    // is checked, not just the text of the lines.
    EXPECT_EQ(sinks.calls, expected);
    EXPECT_EQ(LogIndent(), 4);
}

TEST(Triangulation, LoadProgressEveryTenRecords) {
    TRecordingSinks sinks;
    const std::string folder = FreshFolder("zym3d_mesh_progress");
    TMeshFixture m;
    // y alternates between 0 and 1, so no three successive vertices are collinear and the faces
    // made from them below have area.
    for (int i = 0; i < 12; ++i)
        m.AddVertex(static_cast<float>(i), static_cast<float>(i % 2), 0);
    for (int i = 0; i < 10; ++i)
        m.AddFace(i, i + 1, i + 2);
    m.AddMaterial({1, 1, 1});
    Load(WriteMesh(m.Bytes(), folder));
    // Positions up to the smoothing maximum: 0, then 10 and 20 of 22 records.
    const std::vector<int> loading(sinks.progressPositions.begin(),
                                   sinks.progressPositions.begin() + 3);
    // The count runs on from the vertices into the faces: 20 records are the 12 vertices and 8 of
    // the faces, so a counter restarted for the faces would not reach 20.
    EXPECT_EQ(loading, (std::vector<int>{0, 10, 20}));
}

namespace {

// A 2 × 2 24-bit BMP: bottom row red, green; top row blue, white.
std::vector<uint8_t> TwoByTwoBitmap() {
    // The values are red, green, blue from the high byte down, listed with the top row first.
    return EncodeBmp(Bmp24(2, 2, {0x0000FF, 0xFFFFFF, 0xFF0000, 0x00FF00}));
}

} // namespace

TEST(Triangulation, TexturedMeshLogsInOrderAndLooksUpTexels) {
    const std::string folder = FreshFolder("zym3d_mesh_textured");
    const std::string image = folder + "/checker.bmp";
    WriteBytes(image, TwoByTwoBitmap());
    TMeshFixture m;
    m.AddVertex(0, 0, 0, 0.0f, 0.0f);
    m.AddVertex(1, 0, 0, 1.0f, 0.0f);
    m.AddVertex(0, 1, 0, 0.0f, 1.0f);
    m.AddFace(0, 1, 2, {}, 0);
    // The grey matches no texel, so a colour expected below can only have come from the image.
    m.AddMaterial({0.5, 0.5, 0.5}, image);
    const std::string path = WriteMesh(m.Bytes(), folder);
    const std::string cache = folder + "/mesh.bsp";

    TRecordingSinks sinks;
    // The cache file does not exist yet in this folder, so the tree is built and then written,
    // which adds the last log line. Smoothing is 0, yet the smoothing step is still logged.
    auto mesh = std::make_unique<TTriangulation>(path, 1.0f, 1.0f, 0, cache);
    const std::vector<std::string> expected = {
        "Loading object from " + path + ":",
        "    Loading faces...",
        "    3 vertices, 1 faces loaded",
        "    Computating smoothing normals...",
        "    Loading materials...",
        "        Loaded texture " + image + ", 2x2, 24-bit",
        "    building BSP-tree (DEPTH_MAX=21, TRIANG_MIN=15)...",
        "    BSP-tree has been written to cache",
    };
    EXPECT_EQ(sinks.lines, expected);
    EXPECT_EQ(LogIndent(), 0);

    // Texture coordinates follow the face coordinates; repeat 1 spans the image once.
    THit hit;
    // Here u = 0.7 and v = 0.1. Times the image size of 2 that is column 1, row 0 from the bottom:
    // green. The next point swaps them and reads column 0, row 1: blue.
    ASSERT_TRUE(mesh->Intersect(Down(0.7, 0.1), hit));
    EXPECT_EQ(mesh->SurfaceAt(hit, {0.7, 0.1, 0}).color, (TVector{0, 1, 0}));
    ASSERT_TRUE(mesh->Intersect(Down(0.1, 0.7), hit));
    EXPECT_EQ(mesh->SurfaceAt(hit, {0.1, 0.7, 0}).color, (TVector{0, 0, 1}));
    // Repeat 2 covers it twice: (0.3, 0.1) reads column 1 of the bottom row.
    mesh = std::make_unique<TTriangulation>(path, 1.0f, 2.7f, 0, std::nullopt);
    // The repeat of 2.7 is cut to 2, so u = 0.3 becomes 0.6, which is column 1. With a repeat of 1
    // it would fall in column 0 and give red.
    ASSERT_TRUE(mesh->Intersect(Down(0.3, 0.1), hit));
    EXPECT_EQ(mesh->SurfaceAt(hit, {0.3, 0.1, 0}).color, (TVector{0, 1, 0}));
}

namespace {

// Whether faces f and g of `m` list a smoothing group in common.
bool ShareAGroup(const TMeshFixture &m, size_t f, size_t g) {
    for (int32_t x : m.faces[f].groups)
        for (int32_t y : m.faces[g].groups)
            if (x == y)
                return true;
    return false;
}

// The smoothing normals at the corners of face f, the mesh's rule written
// out plainly: each corner's sum over its vertex's whole list, in list
// order, of the normals of the faces that share a group with f — added when
// they face f's way, else subtracted (counted in `subtracted`) — then
// turned to agree with the first corner. Reads the faces' own normals from
// `mesh`.
void CornersSummedOneByOne(const TMeshFixture &m, const TTriangulation &mesh, size_t f,
                           TVector corner[3], int &subtracted) {
    const TVector &own = mesh.faces[f].normal;
    const int32_t abc[3] = {m.faces[f].a, m.faces[f].b, m.faces[f].c};
    for (int k = 0; k < 3; ++k) {
        TVector sum;
        bool shared = false;
        for (int32_t g : m.vertices[static_cast<size_t>(abc[k])].faces) {
            if (!ShareAGroup(m, f, static_cast<size_t>(g)))
                continue;
            shared = true;
            const TVector &n = mesh.faces[static_cast<size_t>(g)].normal;
            if (Dot(own, n) > 0.0) {
                sum += n;
            } else {
                sum -= n;
                ++subtracted;
            }
        }
        const double length = Length(sum);
        corner[k] = shared && length > 0.0 ? sum / length : own;
    }
    for (int k = 1; k < 3; ++k)
        if (Dot(corner[0], corner[k]) < 0.0)
            corner[k] = -corner[k];
}

} // namespace

TEST(Triangulation, SmoothingNormalsOfManyFacesAreEachCornersOwnSum) {
    // A wavy sheet of some 34,000 faces, more than are smoothed at once:
    // groups 1 and 2 in bands (a few faces in both), every seventh face
    // wound the other way. Each corner must be what the sum over its
    // vertex's faces gives, computed here face by face in file order.
    constexpr int N = 131; // vertices per side
    TMeshFixture m;
    for (int j = 0; j < N; ++j)
        for (int i = 0; i < N; ++i)
            m.AddVertex(static_cast<float>(i), static_cast<float>(j),
                        static_cast<float>(std::sin(0.21 * i) * std::cos(0.17 * j) * 3.0));
    int count = 0;
    for (int j = 0; j + 1 < N; ++j)
        for (int i = 0; i + 1 < N; ++i) {
            const int32_t a = j * N + i, b = a + 1, c = a + N, d = c + 1;
            for (const auto &[p, q, r] : {std::array<int32_t, 3>{a, b, d}, {a, d, c}}) {
                const int band = (i / 9 + j / 11) % 3;
                std::vector<int32_t> groups = band == 0   ? std::vector<int32_t>{1}
                                              : band == 1 ? std::vector<int32_t>{2}
                                                          : std::vector<int32_t>{2, 1};
                if (count++ % 7 == 0)
                    m.AddFace(p, r, q, std::move(groups));
                else
                    m.AddFace(p, q, r, std::move(groups));
            }
        }
    m.AddMaterial({1, 1, 1});
    TRecordingSinks sinks;
    const std::string folder = FreshFolder("zym3d_mesh_smoothing_many");
    const auto mesh = Load(WriteMesh(m.Bytes(), folder));
    ASSERT_EQ(mesh->faces.size(), m.faces.size());
    ASSERT_GT(mesh->faces.size(), 32768u);

    int subtracted = 0;
    for (size_t f = 0; f < m.faces.size(); ++f) {
        const TMeshFace &face = mesh->faces[f];
        const int32_t abc[3] = {m.faces[f].a, m.faces[f].b, m.faces[f].c};
        // Every face set up from its own corners (a large mesh's faces are
        // shared out among threads).
        TVector corner[3];
        for (int k = 0; k < 3; ++k) {
            const MeshVertexRecord &v = m.vertices[static_cast<size_t>(abc[k])];
            corner[k] = {v.x, v.y, v.z};
        }
        const TVector edge1 = corner[1] - corner[0], edge2 = corner[2] - corner[0];
        const TVector normal = Normalized(Cross(edge1, edge2));
        ASSERT_EQ(std::memcmp(&face.origin, &corner[0], sizeof corner[0]), 0) << "face " << f;
        ASSERT_EQ(std::memcmp(&face.edge1, &edge1, sizeof edge1), 0) << "face " << f;
        ASSERT_EQ(std::memcmp(&face.edge2, &edge2, sizeof edge2), 0) << "face " << f;
        ASSERT_EQ(std::memcmp(&face.normal, &normal, sizeof normal), 0) << "face " << f;
        TVector want[3];
        CornersSummedOneByOne(m, *mesh, f, want, subtracted);
        for (int k = 0; k < 3; ++k) {
            const TVector got = mesh->CornerNormal(face, k);
            ASSERT_EQ(std::memcmp(&got, &want[k], sizeof got), 0)
                << "face " << f << " corner " << k;
        }
    }
    EXPECT_GT(subtracted, 0);
}

namespace {

// The kept smoothing normals: the table and each face's three indices.
struct TKeptNormals {
    std::vector<TVector> table;
    std::vector<std::array<int32_t, 3>> corners;
};

// The smoothing normals summed corner by corner, each corner over its
// vertex's whole list in list order, then each vertex's distinct normals
// kept in face order: the mesh's rule written out plainly, with no sum
// found once for a vertex. Reads the faces' own normals from `mesh`.
TKeptNormals KeptNormalsSummedByCorner(const TMeshFixture &m, const TTriangulation &mesh) {
    TKeptNormals kept;
    std::vector<int32_t> newest(m.vertices.size(), -1), before;
    for (size_t f = 0; f < m.faces.size(); ++f) {
        const TVector &own = mesh.faces[f].normal;
        const int32_t abc[3] = {m.faces[f].a, m.faces[f].b, m.faces[f].c};
        TVector corner[3];
        int subtracted = 0;
        CornersSummedOneByOne(m, mesh, f, corner, subtracted);
        std::array<int32_t, 3> index{};
        const TVector reversed = -own;
        for (int k = 0; k < 3; ++k) {
            const TVector &n = corner[k];
            if (std::memcmp(&n, &own, sizeof n) == 0) {
                index[static_cast<size_t>(k)] = OwnNormal;
                continue;
            }
            if (std::memcmp(&n, &reversed, sizeof n) == 0) {
                index[static_cast<size_t>(k)] = OwnNormalReversed;
                continue;
            }
            const size_t w = static_cast<size_t>(abc[k]);
            int32_t e = newest[w];
            while (e != -1 && std::memcmp(&n, &kept.table[static_cast<size_t>(e)], sizeof n) != 0)
                e = before[static_cast<size_t>(e)];
            if (e == -1) {
                e = static_cast<int32_t>(kept.table.size());
                kept.table.push_back(n);
                before.push_back(newest[w]);
                newest[w] = e;
            }
            index[static_cast<size_t>(k)] = e;
        }
        kept.corners.push_back(index);
    }
    return kept;
}

// A wavy sheet of (n - 1)² · 2 faces, the groups of each face from
// `groupsOf(face)`, every `flipEvery`-th face (0: none) wound the other way.
template <class TGroupsOf>
TMeshFixture WavySheet(int n, double height, const TGroupsOf &groupsOf, int flipEvery = 0) {
    TMeshFixture m;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            m.AddVertex(static_cast<float>(i), static_cast<float>(j),
                        static_cast<float>(std::sin(0.21 * i) * std::cos(0.17 * j) * height));
    int count = 0;
    for (int j = 0; j + 1 < n; ++j)
        for (int i = 0; i + 1 < n; ++i) {
            const int32_t a = j * n + i, b = a + 1, c = a + n, d = c + 1;
            for (const auto &[p, q, r] : {std::array<int32_t, 3>{a, b, d}, {a, d, c}}) {
                std::vector<int32_t> groups = groupsOf(count);
                if (flipEvery > 0 && count % flipEvery == 0)
                    m.AddFace(p, r, q, std::move(groups));
                else
                    m.AddFace(p, q, r, std::move(groups));
                ++count;
            }
        }
    m.AddMaterial({1, 1, 1});
    return m;
}

// A fan of `count` faces round vertex 0 at height `apex` over a unit
// circle: a nearly flat fan keeps its normals in one narrow cone, a tall
// one spreads them round the whole circle.
template <class TGroupsOf> TMeshFixture Fan(int count, float apex, const TGroupsOf &groupsOf) {
    TMeshFixture m;
    m.AddVertex(0, 0, apex);
    for (int i = 0; i < count; ++i) {
        const double angle = 2.0 * 3.14159265358979 * i / count;
        m.AddVertex(static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle)), 0);
    }
    for (int i = 0; i < count; ++i)
        m.AddFace(0, 1 + i, 1 + (i + 1) % count, groupsOf(i));
    m.AddMaterial({1, 1, 1});
    return m;
}

std::vector<int32_t> GroupOne(int) {
    return {1};
}

} // namespace

TEST(Triangulation, SmoothingNormalsKeepTheirBitsAndIndicesAtEveryThreadCount) {
    // Each mesh's table of normals and corner indices must be what summing
    // corner by corner keeps, whether the corners take their vertex's sum
    // found once (faces round the vertex in one group and one cone) or sum
    // their vertex's list (anything else), on one thread or several.
    struct TCase {
        const char *name;
        TMeshFixture mesh;
    };
    std::vector<TCase> cases;
    cases.push_back({"a smooth sheet in one group: every vertex's sum found once",
                     WavySheet(80, 1.0, GroupOne)});
    cases.push_back({"groups in bands, some faces in two, some wound the other way",
                     WavySheet(
                         80, 3.0,
                         [](int f) {
                             const int band = (f / 40) % 3;
                             return band == 0   ? std::vector<int32_t>{1}
                                    : band == 1 ? std::vector<int32_t>{2}
                                                : std::vector<int32_t>{2, 1};
                         },
                         7)});
    cases.push_back(
        {"group 0, no groups, and 0 beside another group", WavySheet(40, 1.0, [](int f) {
             return f % 5 == 0   ? std::vector<int32_t>{}
                    : f % 5 == 1 ? std::vector<int32_t>{5, 0}
                                 : std::vector<int32_t>{0};
         })});
    cases.push_back(
        {"a steep sheet, a few vertices folded past the cone", WavySheet(40, 40.0, GroupOne)});
    cases.push_back({"a vertex shared by 3000 faces of a flat fan", Fan(3000, 0.05f, GroupOne)});
    cases.push_back({"a vertex shared by 1500 faces of a tall fan (normals all round)",
                     Fan(1500, 20.0f, GroupOne)});
    cases.push_back(
        {"mixed groups round one vertex: no group common to all", Fan(300, 0.05f, [](int f) {
             return f % 3 == 0   ? std::vector<int32_t>{1}
                    : f % 3 == 1 ? std::vector<int32_t>{2}
                                 : std::vector<int32_t>{1, 2};
         })});
    cases.push_back({"mixed groups round one vertex: all share the first face's second group",
                     Fan(300, 0.05f, [](int f) {
                         return f == 0       ? std::vector<int32_t>{7, 3}
                                : f % 4 == 1 ? std::vector<int32_t>{3, 9}
                                             : std::vector<int32_t>{3};
                     })});
    {
        // Faces of zero area among smooth ones, at sheet vertices: two
        // corners on one vertex (a zero normal; the vertex lists the face
        // twice), three corners on one line through vertex 0 at the origin
        // (a zero normal too), and a sliver of almost no area whose unit
        // normal faces away from its neighbours.
        TMeshFixture m = WavySheet(30, 1.0, GroupOne);
        m.AddFace(31, 31, 32, {1});
        const int32_t r = static_cast<int32_t>(m.vertices.size());
        m.AddVertex(-1.0f, 0.0f, 0.0f);
        m.AddVertex(-2.0f, 0.0f, 0.0f);
        m.AddVertex(0.5f, 1e-20f, 0.0f);
        m.AddVertex(1e-20f, 0.0f, 0.0f);
        m.AddFace(0, r, r + 1, {1});
        m.AddFace(0, r + 2, r + 3, {1});
        cases.push_back({"faces of zero area", std::move(m)});
    }
    {
        // Vertex lists the faces do not agree with: a face missing from one
        // of its vertices' lists, one of another group missing too, one
        // listed twice, one listed at a vertex it does not touch.
        TMeshFixture m = WavySheet(30, 1.0, GroupOne);
        auto &list = m.vertices[100].faces;
        list.erase(list.begin());
        m.AddFace(130, 101, 131, {2});
        m.vertices[101].faces.pop_back();
        m.vertices[200].faces.push_back(m.vertices[200].faces.front());
        m.vertices[300].faces.push_back(5);
        cases.push_back({"vertex lists that disagree with the faces", std::move(m)});
    }
    {
        // A cube in one group: the faces at each corner are square to one
        // another, their dot products round to 0 or about it.
        TMeshFixture m;
        for (int i = 0; i < 8; ++i)
            m.AddVertex(static_cast<float>(i & 1), static_cast<float>((i >> 1) & 1),
                        static_cast<float>((i >> 2) & 1));
        const int32_t quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                     {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
        for (const auto &q : quads) {
            m.AddFace(q[0], q[1], q[2], {1});
            m.AddFace(q[0], q[2], q[3], {1});
        }
        m.AddMaterial({1, 1, 1});
        cases.push_back({"a cube in one group", std::move(m)});
    }

    TRecordingSinks sinks;
    const std::string folder = FreshFolder("zym3d_mesh_smoothing_kept");
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = WriteMesh(c.mesh.Bytes(), folder);
        for (int threads : {1, 4}) {
            SCOPED_TRACE(threads);
            const TThreadBudgetScope budget(threads);
            // The smoothing alone: a fan's thin faces are no tree's business.
            const auto mesh = std::make_unique<TTriangulation>(path, 1.0f, 1.0f, 1, std::nullopt,
                                                               nullptr, TMeshTree::None);
            const TKeptNormals want = KeptNormalsSummedByCorner(c.mesh, *mesh);
            ASSERT_EQ(mesh->cornerNormals.size(), want.table.size());
            for (size_t e = 0; e < want.table.size(); ++e)
                ASSERT_EQ(
                    std::memcmp(&mesh->cornerNormals[e], &want.table[e], sizeof want.table[e]), 0)
                    << "entry " << e;
            for (size_t f = 0; f < want.corners.size(); ++f)
                for (int k = 0; k < 3; ++k)
                    ASSERT_EQ(mesh->faces[f].corners[k], want.corners[f][static_cast<size_t>(k)])
                        << "face " << f << " corner " << k;
        }
    }
}
