#pragma once
// The tree build's names for the job's parallel loops (platform/parallel.h):
// its work shares the job's thread budget and pool with every other loop.

#include <cstdint>

#include "renderer/platform/parallel.h"

// The workers for `count` items when each should get at least `perThread`
// of them: 1 to the job's thread budget.
inline unsigned WorkersFor(int64_t count, int64_t perThread) {
    return static_cast<unsigned>(PartsFor(count, perThread));
}

// Calls part(w) for w = 0 .. workers - 1 on the budget's threads (this one
// included) and returns when all have returned.
template <class TPart> void OnWorkers(unsigned workers, const TPart &part) {
    ParallelFor(workers, [&](int64_t w) { part(static_cast<unsigned>(w)); });
}

// Calls body(begin, end) on consecutive ranges that cover [0, count), one
// range to each worker (WorkersFor).
template <class TBody> void ForRanges(int64_t count, int64_t perThread, const TBody &body) {
    ParallelRanges(count, perThread, body);
}
