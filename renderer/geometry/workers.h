#pragma once
// Load-time work shared out among threads: a mesh's face set-up, its
// smoothing normals and its tree's face bounds. Up to 8 threads whatever
// --threads says for the frames (as the tree build's upper levels); what
// each part computes never depends on how the work is shared.

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

// Calls part(w) for w = 0 .. workers - 1, on as many threads as can be
// started (this one included) and returns when all have returned.
template <class TPart> void OnWorkers(unsigned workers, const TPart &part) {
    std::vector<std::thread> pool;
    unsigned w = 1;
    for (; w < workers; ++w) {
        try {
            pool.emplace_back(part, w);
        } catch (const std::system_error &) {
            break; // the rest on this thread
        }
    }
    for (unsigned rest = w; rest < workers; ++rest)
        part(rest);
    part(0u);
    for (std::thread &t : pool)
        t.join();
}

// The threads for `count` items when each should get at least `perThread`
// of them: 1 to 8, no more than the cores.
inline unsigned WorkersFor(int64_t count, int64_t perThread) {
    const unsigned cores = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    const int64_t wanted = std::max<int64_t>(1, count / std::max<int64_t>(1, perThread));
    return static_cast<unsigned>(std::min<int64_t>(cores, wanted));
}

// Calls body(begin, end) on consecutive ranges that cover [0, count), one
// range to each worker (WorkersFor).
template <class TBody> void ForRanges(int64_t count, int64_t perThread, const TBody &body) {
    const unsigned workers = WorkersFor(count, perThread);
    OnWorkers(workers, [&](unsigned w) { body(count * w / workers, count * (w + 1) / workers); });
}
