#pragma once
// The job's thread budget, and the one pool of threads that runs every loop
// the renderer shares out: a mesh's face set-up and smoothing normals, its
// tree build and the rows of the frames. The pool is made once, at the
// first loop that can use it, with one thread fewer than the budget: the
// thread that runs a loop takes part in it, so a budget of 1 runs every
// loop on the calling thread and starts no thread at all. Where threads
// cannot be started, the pool has fewer (or none) and the calling threads
// do the rest. Loops may be run from any thread, from inside another
// loop's body too.
//
// What a loop computes must never depend on which thread runs an index, or
// on how many take part: each index's work is its own, and results are
// joined in index order.

#include <atomic>
#include <cstdint>
#include <exception>
#include <optional>

// Sets the budget: the threads that run loops at once, each loop's calling
// thread included; 0 or less: one per core. The job sets it once, before it
// loads anything. Only while no loop runs: the threads of an earlier budget
// are ended first.
void SetThreadBudget(int threads);
// The budget in force, at least 1: one per core until SetThreadBudget.
int ThreadBudget();
// The parts to share `count` items out in when each should have at least
// `perPart` of them: 1 to the budget.
int64_t PartsFor(int64_t count, int64_t perPart);

// A loop over the indices 0 .. count - 1, offered to the pool's threads as
// soon as it is made; the thread that made it takes part through RunOne
// and Finish. Each index runs once, on whichever thread takes it. Once an
// index has thrown, the indices not yet taken are dropped, and the first
// exception thrown goes to the maker from Finish. The body must outlive
// the loop.
class TParallelLoop {
  public:
    template <class TBody>
    TParallelLoop(int64_t count, const TBody &body) : TParallelLoop(count, &Call<TBody>, &body) {}
    // A temporary body would be gone before the indices run.
    template <class TBody> TParallelLoop(int64_t count, const TBody &&body) = delete;
    // Drops the indices not yet taken and waits for those other threads are
    // running (a loop left by an exception).
    ~TParallelLoop();
    TParallelLoop(const TParallelLoop &) = delete;
    TParallelLoop &operator=(const TParallelLoop &) = delete;

    // Runs the next index not yet taken on this thread; false when none is
    // left or an index has failed.
    bool RunOne();
    // Runs every index not yet taken on this thread, waits for the ones
    // other threads are running (taking on other loops' indices meanwhile),
    // then rethrows the first exception any index threw.
    void Finish();

  private:
    using TCall = void (*)(const void *body, int64_t index);
    template <class TBody> static void Call(const void *body, int64_t index) {
        (*static_cast<const TBody *>(body))(index);
    }
    TParallelLoop(int64_t count, TCall call, const void *body);

    // Takes indices and runs them on this thread until none is left.
    void RunAll();
    // Takes the next index and runs it (or drops it once the loop has
    // stopped); false when none was left to take.
    bool RunNext();

    friend struct TParallelPool;
    const TCall call;
    const void *const body;
    const int64_t count;
    std::atomic<int64_t> next{0};     // the next index to take; count or more when none is left
    std::atomic<bool> stopped{false}; // an index failed, or the loop is left: drop the rest
    // Guarded by the pool's lock:
    int visitors = 0;           // pool threads and helpers taking this loop's indices
    std::exception_ptr failure; // the first exception an index threw
    bool offered = false;       // in the pool's list of loops with indices left
    TParallelLoop *newer = nullptr, *older = nullptr; // that list's neighbours
};

// Calls body(i) once for every i in 0 .. count - 1, on the budget's threads,
// this one included, and returns when all have returned; rethrows the first
// exception one of them threw. With a budget of 1, in ascending order on
// this thread.
template <class TBody> void ParallelFor(int64_t count, const TBody &body) {
    TParallelLoop loop(count, body);
    loop.Finish();
}

// Calls body(begin, end) on consecutive ranges that cover [0, count),
// PartsFor(count, perPart) of them.
template <class TBody> void ParallelRanges(int64_t count, int64_t perPart, const TBody &body) {
    const int64_t parts = PartsFor(count, perPart);
    ParallelFor(parts, [&](int64_t p) { body(count * p / parts, count * (p + 1) / parts); });
}

// Calls produce(block, share, shares) for share = 0 .. shares - 1 of every
// block, and consume(block) for each block in order on this thread. The
// pool's threads produce the next block while this thread consumes the one
// before, but never further: block b is begun only once block b - 2 is
// consumed, so two buffers (block % 2) hold all that is in flight. This
// thread produces the shares no other thread has taken. When produce or
// consume throws, no further block is begun and the first exception goes on.
template <class TProduce, class TConsume>
void PipelineBlocks(int64_t blocks, int64_t shares, const TProduce &produce,
                    const TConsume &consume) {
    if (blocks <= 0)
        return;
    ParallelFor(shares, [&](int64_t s) { produce(int64_t{0}, s, shares); });
    for (int64_t b = 0; b < blocks; ++b) {
        const int64_t following = b + 1;
        const auto produceFollowing = [&](int64_t s) { produce(following, s, shares); };
        std::optional<TParallelLoop> ahead;
        if (following < blocks)
            ahead.emplace(shares, produceFollowing);
        consume(b);
        if (ahead)
            ahead->Finish();
    }
}

// For tests, which count the threads that take part and arrange orders:
// `hook` is called on the thread about to run each index of every loop
// (null: none); the threads the pool has started since the process began;
// and a wait until no loop has an index left to take and every pool thread
// waits for work.
using TParallelHook = void (*)();
void SetParallelHook(TParallelHook hook);
int64_t PoolThreadsStarted();
void WaitForIdlePool();
