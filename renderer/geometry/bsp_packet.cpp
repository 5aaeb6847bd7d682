#include "renderer/geometry/bsp_packet.h"

#include <cstdint>
#include <cstring>
#include <limits>

#include "renderer/geometry/bsp_search.h"
#include "renderer/geometry/bsp_tree.h"
#include "renderer/geometry/mesh_face.h"
#include "renderer/geometry/ray.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define ZYM_PACKETS 1

// The search core built for AVX2, four doubles to a register: everything
// from here to the end of the section, the core's templates included (they
// are defined here, after every other header). clang takes that as an
// attribute on each function, GCC as a target section.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
#define ZYM_AVX2_LANES 1
#include "renderer/geometry/bsp_search_core.h"

namespace {
void SearchFour(const TBspFlat &tree, const TMeshFace *faces, const TRay *rays, int32_t *found,
                float *distances) {
    SearchTree<PacketRays>(tree, faces, rays, found, distances);
}
} // namespace

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace {
bool PacketsAvailable() {
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
}
} // namespace
#endif

void TraversePacket(const TBspFlat &tree, const TMeshFace *faces, const TRay *rays, int32_t *found,
                    float *distances) {
#if defined(ZYM_PACKETS)
    if (PacketsAvailable() && !tree.nodes.empty()) {
        SearchFour(tree, faces, rays, found, distances);
        return;
    }
#endif
    for (int l = 0; l < PacketRays; ++l)
        found[l] = Traverse(tree, faces, rays[l], distances[l]);
}

bool SearchesRaysTogether() {
#if defined(ZYM_PACKETS)
    return PacketsAvailable();
#else
    return false;
#endif
}
