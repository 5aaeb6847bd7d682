#include "renderer/geometry/mesh_instance.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "renderer/base/recording_sinks.h"
#include "renderer/geometry/bsp_oracles.h"
#include "renderer/geometry/mesh_fixtures.h"
#include "renderer/geometry/primed_hits.h"

namespace {

// Eight rays at the grid from above, close together as a pixel's samples.
std::vector<TRay> RaysAtTheGrid() {
    std::mt19937 random(77);
    std::vector<TRay> rays;
    for (int i = 0; i < 8; ++i)
        rays.push_back(
            {TVector{2.0, 2.0, 6.0}, Normalized(TVector{0.3 * (Uniform(random) - 0.5),
                                                        0.3 * (Uniform(random) - 0.5), -1.0})});
    return rays;
}

} // namespace

TEST(MeshInstance, EachInstanceFindsTheAnswersPrimedForItAndNoOthers) {
    TRecordingSinks sinks;
    const std::shared_ptr<const TTriangulation> mesh =
        MeshOf(GridTriangles(), FreshFolder("zym3d_instance_primed"));
    const TMeshInstance a(mesh), b(mesh);
    ASSERT_TRUE(a.SearchesSamplesTogether());
    const std::vector<TRay> rays = RaysAtTheGrid();
    // The first four rays primed for a, the last four for b.
    TPrimedHits primed;
    a.PrepareSamples(rays.data(), 4, primed);
    b.PrepareSamples(rays.data() + 4, 4, primed);
    for (size_t i = 0; i < rays.size(); ++i) {
        SCOPED_TRACE(i);
        const TMeshInstance &owner = i < 4 ? a : b;
        const TMeshInstance &other = i < 4 ? b : a;
        THit want;
        ASSERT_TRUE(mesh->Intersect(rays[i], want));
        bool hits = false;
        THit hit;
        ASSERT_TRUE(primed.Find(owner, rays[i], hits, hit));
        EXPECT_TRUE(hits);
        EXPECT_EQ(hit.face, want.face);
        EXPECT_EQ(FloatBits(hit.distance), FloatBits(want.distance));
        // Nothing under the other instance, nor under the shared mesh.
        EXPECT_FALSE(primed.Find(other, rays[i], hits, hit));
        EXPECT_FALSE(primed.Find(*mesh, rays[i], hits, hit));
    }
}
