/*
 * Compares the surface record's fields with literal offsets and the mesh records' sizes with
 * literal numbers. The mesh bytes are then read back in the order written, through one TByteReader
 * that must end with nothing left. The last test gives ReadInt32List lengths the bytes cannot
 * satisfy, then one that fits exactly.
 */
#include "common/mesh_file.h"

#include <gtest/gtest.h>

TEST(SurfaceRecord, FieldsAtTheirOffsets) {
    TSurface s;
    s.ambient = 0.25f;
    s.transparence = 0.5f;
    s.color = {1.0, 0.5, 0.125};
    s.refraction = 1.5f;
    s.attenuation = 2.0f;
    s.p = 20;
    std::vector<uint8_t> out;
    WriteSurface(out, s);
    ASSERT_EQ(out.size(), SurfaceRecordSize);
    EXPECT_EQ(GetFloat(out.data() + 0), 0.25f);
    EXPECT_EQ(GetFloat(out.data() + 16), 0.5f);
    // Five floats take bytes 0 to 19, so the first double starts at 20, with no padding up to a
    // multiple of 8.
    EXPECT_EQ(GetDouble(out.data() + 20), 1.0);
    EXPECT_EQ(GetDouble(out.data() + 28), 0.5);
    EXPECT_EQ(GetDouble(out.data() + 36), 0.125);
    EXPECT_EQ(GetFloat(out.data() + 44), 1.5f);
    EXPECT_EQ(GetFloat(out.data() + 48), 2.0f);
    EXPECT_EQ(GetInt32(out.data() + 52), 20);
    // 1.0 as a little-endian double: the top byte 0x3F is the last one.
    EXPECT_EQ(out[27], 0x3F);
    const TSurface back = ReadSurface(out.data());
    EXPECT_EQ(back.color, s.color);
    EXPECT_EQ(back.p, 20);
}

TEST(MeshFile, RecordsRoundTripWithTheirSizes) {
    std::vector<uint8_t> out;
    MeshFileHeader h;
    h.vertexCount = 1;
    h.faceCount = 2;
    h.materialCount = 1;
    WriteMeshHeader(out, h);
    EXPECT_EQ(out.size(), 16u);
    MeshVertexRecord v;
    v.x = 1.5f;
    v.faces = {0, 1, 1};
    WriteMeshVertex(out, v);
    // Header 16, the vertex's fixed part 24, and three face indices of 4 bytes each, 12.
    EXPECT_EQ(out.size(), 16u + 24 + 12);
    MeshFaceRecord f;
    f.a = 3;
    f.groups = {7, -2};
    WriteMeshFace(out, f);
    MeshFaceRecord g; // no groups: 20 bytes
    WriteMeshFace(out, g);
    // The face with two groups takes 20 + 2 * 4 = 28 bytes.
    EXPECT_EQ(out.size(), 16u + 36 + 28 + 20);
    MeshMaterialRecord m;
    m.texture[0] = 'a';
    WriteMeshMaterial(out, m);
    EXPECT_EQ(out.size(), 16u + 36 + 28 + 20 + 180);

    TByteReader in(out);
    MeshFileHeader h2;
    ASSERT_TRUE(ReadMeshHeader(in, h2));
    EXPECT_EQ(h2.faceCount, 2);
    MeshVertexRecord v2;
    int32_t n = 0;
    ASSERT_TRUE(ReadMeshVertexFixed(in, v2, n));
    ASSERT_TRUE(ReadInt32List(in, n, v2.faces));
    EXPECT_EQ(v2.x, 1.5f);
    EXPECT_EQ(v2.faces, (std::vector<int32_t>{0, 1, 1}));
    MeshFaceRecord f2;
    ASSERT_TRUE(ReadMeshFaceFixed(in, f2, n));
    ASSERT_TRUE(ReadInt32List(in, n, f2.groups));
    EXPECT_EQ(f2.a, 3);
    EXPECT_EQ(f2.groups, (std::vector<int32_t>{7, -2}));
    // f2 still holds two groups from the face before; the reader clears them, and n becomes 0.
    ASSERT_TRUE(ReadMeshFaceFixed(in, f2, n));
    EXPECT_EQ(n, 0);
    MeshMaterialRecord m2;
    ASSERT_TRUE(ReadMeshMaterial(in, m2));
    EXPECT_STREQ(m2.texture, "a");
    EXPECT_EQ(in.Remaining(), 0u);
    EXPECT_FALSE(ReadMeshMaterial(in, m2));
}

TEST(MeshFile, ListLengthsAreCheckedBeforeReading) {
    std::vector<uint8_t> bytes(8, 0);
    TByteReader in(bytes);
    std::vector<int32_t> values;
    EXPECT_FALSE(ReadInt32List(in, -1, values));
    EXPECT_FALSE(ReadInt32List(in, 3, values));
    // Both refusals left the reader where it was, so the two values can still be read.
    EXPECT_EQ(in.Remaining(), 8u);
    EXPECT_TRUE(ReadInt32List(in, 2, values));
}
