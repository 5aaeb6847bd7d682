#pragma once
// Load-time work shared out among threads: a mesh's face set-up, its
// smoothing normals and its tree's face bounds. Up to 8 threads whatever
// --threads says for the frames (as the tree build's upper levels); what
// each part computes never depends on how the work is shared.

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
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

// Calls produce(block, w, n) for every block, for w = 0 .. n - 1 on n
// threads of its own (each doing its share of the block), and consume(block)
// for each block in order on this thread. The threads go on to the next
// block while this one consumes the last, but never further: a block is
// produced only once the block two before it is consumed, so two buffers
// (block % 2) hold all that is in flight. n is `workers`, or fewer when
// threads cannot be started; with none this thread produces each block
// itself. produce must not throw; when consume throws, the threads stop
// after their current block and the exception goes on.
template <class TProduce, class TConsume>
void PipelineBlocks(int64_t blocks, unsigned workers, const TProduce &produce,
                    const TConsume &consume) {
    std::mutex mutex; // guards the six below
    std::condition_variable changed;
    int64_t consumed = -1;         // blocks 0 .. consumed are consumed
    int64_t produced = -1;         // blocks 0 .. produced are produced
    unsigned finished[2] = {0, 0}; // threads done with the block in each buffer
    unsigned started = 0;          // the threads' n, fixed before they begin
    bool begun = false, stop = false;
    const auto thread = [&](unsigned w) {
        unsigned n;
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return begun; });
            n = started;
        }
        for (int64_t b = 0; b < blocks; ++b) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return stop || consumed >= b - 2; });
                if (stop)
                    return;
            }
            produce(b, w, n);
            const std::lock_guard<std::mutex> lock(mutex);
            if (++finished[b % 2] == n) {
                produced = b;
                changed.notify_all();
            }
        }
    };

    std::vector<std::thread> pool;
    for (unsigned w = 0; w < workers; ++w) {
        try {
            pool.emplace_back(thread, w);
        } catch (const std::system_error &) {
            break; // the started ones share each block
        }
    }
    {
        const std::lock_guard<std::mutex> lock(mutex);
        started = static_cast<unsigned>(pool.size());
        begun = true;
    }
    changed.notify_all();
    struct TJoin {
        std::vector<std::thread> &pool;
        std::mutex &mutex;
        std::condition_variable &changed;
        bool &stop;
        ~TJoin() {
            {
                const std::lock_guard<std::mutex> lock(mutex);
                stop = true; // only an unfinished run has a thread still waiting
            }
            changed.notify_all();
            for (std::thread &t : pool)
                t.join();
        }
    } join{pool, mutex, changed, stop};

    for (int64_t b = 0; b < blocks; ++b) {
        if (pool.empty()) {
            produce(b, 0u, 1u);
        } else {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return produced >= b; });
        }
        consume(b);
        {
            const std::lock_guard<std::mutex> lock(mutex);
            finished[b % 2] = 0;
            consumed = b;
        }
        changed.notify_all();
    }
}
