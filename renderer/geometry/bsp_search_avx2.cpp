#include "renderer/geometry/bsp_search_avx2.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

// The search core built for AVX2: everything from here to the end of the
// section, the core's templates included (they are defined here, after
// every other header). clang takes that as an attribute on each function,
// GCC as a target section. AVX2 alone brings no fused multiply-add, and
// the sources are built without contraction: every rounding is the
// portable build's.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
#define ZYM_AVX2_LANES 1
#include "renderer/geometry/bsp_search_core.h"

int32_t TraverseAvx2(const TBspFlat &tree, const TMeshFace *faces, const TRay &ray,
                     float &distance) {
    int32_t found;
    SearchTree<1>(tree, faces, &ray, &found, &distance);
    return found;
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

bool TraverseAvx2Available() {
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
}
#else
int32_t TraverseAvx2(const TBspFlat &, const TMeshFace *, const TRay &, float &) {
    return -1;
}

bool TraverseAvx2Available() {
    return false;
}
#endif
