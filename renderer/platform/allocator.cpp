#include "renderer/platform/allocator.h"

#include <cstdlib> // defines __GLIBC__ on glibc
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {
constexpr int LargeBlockBytes = 64 * 1024;
constexpr int Arenas = 1;
} // namespace

void GiveLargeBlocksBack() {
#if defined(__GLIBC__)
    // glibc maps a large block on its own, but each time such a block is
    // freed it raises that threshold to the block's size (up to 32 MB) and
    // serves later blocks below it from its heaps, where freed memory stays
    // resident. A mesh's file bytes raise it to the file's size; the tree
    // build's temporaries and its threads' arrays then stay in memory for
    // the rest of the run, about 90 bytes a face at the build's peak. A
    // threshold set here is fixed: every large block goes back when freed.
    mallopt(M_MMAP_THRESHOLD, LargeBlockBytes);
#else
    (void)LargeBlockBytes;
#endif
}

void ShareOneArena() {
#if defined(__GLIBC__)
    mallopt(M_ARENA_MAX, Arenas);
#else
    (void)Arenas;
#endif
}
