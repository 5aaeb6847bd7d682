#include "renderer/platform/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "renderer/platform/parallel_test_support.h"

namespace {

// A count that threads raise and others wait for: the arranged orders of
// these tests, in place of pauses.
class TCount {
  public:
    void Raise() {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            ++count;
        }
        raised.notify_all();
    }
    void WaitFor(int n) {
        std::unique_lock<std::mutex> lock(mutex);
        raised.wait(lock, [&] { return count >= n; });
    }

  private:
    std::mutex mutex;
    std::condition_variable raised;
    int count = 0;
};

// How often each index ran.
struct TRuns {
    explicit TRuns(int64_t count) : runs(static_cast<size_t>(count)) {}
    void Ran(int64_t i) { ++runs[static_cast<size_t>(i)]; }
    bool EachOnce() const {
        for (const std::atomic<int> &r : runs)
            if (r.load() != 1)
                return false;
        return true;
    }
    std::vector<std::atomic<int>> runs;
};

} // namespace

TEST(Parallel, ABudgetOfOneRunsEveryLoopInOrderOnTheCallerAndStartsNoThread) {
    const TThreadBudgetScope budget(1);
    const int64_t started = PoolThreadsStarted();
    const TThreadsSeen seen;
    std::vector<int64_t> order;
    ParallelFor(50, [&](int64_t i) { order.push_back(i); });
    ParallelRanges(1000, 1, [&](int64_t begin, int64_t end) { order.push_back(end - begin); });
    PipelineBlocks(
        3, 2, [&](int64_t b, int64_t s, int64_t) { order.push_back(100 + 10 * b + s); },
        [&](int64_t b) { order.push_back(-b); });
    std::vector<int64_t> expected;
    for (int64_t i = 0; i < 50; ++i)
        expected.push_back(i);
    expected.push_back(1000); // one part: the budget's
    // Each block's shares once the one before is consumed.
    for (const int64_t step : {100, 101, 0, 110, 111, -1, 120, 121, -2})
        expected.push_back(step);
    EXPECT_EQ(order, expected);
    EXPECT_EQ(seen.Seen(), std::set<std::thread::id>{std::this_thread::get_id()});
    EXPECT_EQ(PoolThreadsStarted(), started);
}

TEST(Parallel, EveryIndexRunsExactlyOnceWithinTheBudget) {
    struct TCase {
        int budget; // 0: one per core
        int64_t count;
    } cases[] = {{1, 0}, {1, 7}, {2, 1}, {2, 2}, {3, 1000}, {8, 5}, {8, 100000}, {0, 10000}};
    for (const TCase &c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " indices, budget " + std::to_string(c.budget));
        const TThreadBudgetScope budget(c.budget);
        const TThreadsSeen seen;
        TRuns runs(c.count);
        ParallelFor(c.count, [&](int64_t i) { runs.Ran(i); });
        EXPECT_TRUE(runs.EachOnce());
        EXPECT_LE(seen.Count(), static_cast<size_t>(ThreadBudget()));

        // Ranges: consecutive, covering every index once.
        TRuns covered(c.count);
        ParallelRanges(c.count, 3, [&](int64_t begin, int64_t end) {
            for (int64_t i = begin; i < end; ++i)
                covered.Ran(i);
        });
        EXPECT_TRUE(covered.EachOnce());
    }
}

TEST(Parallel, TheBudgetIsOneThreadPerCoreUntilSetAndPartsStayWithinIt) {
    const TThreadBudgetScope budget(0);
    const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    EXPECT_EQ(ThreadBudget(), cores);
    SetThreadBudget(-3);
    EXPECT_EQ(ThreadBudget(), cores);
    SetThreadBudget(5);
    EXPECT_EQ(ThreadBudget(), 5);
    struct TCase {
        int64_t count, perPart, parts;
    } cases[] = {{0, 10, 1}, {9, 10, 1}, {20, 10, 2}, {1000, 10, 5}, {1000, 0, 5}};
    for (const TCase &c : cases)
        EXPECT_EQ(PartsFor(c.count, c.perPart), c.parts) << c.count << " by " << c.perPart;
}

TEST(Parallel, ThePoolIsMadeOnceAndTheCallerTakesPart) {
    const TThreadBudgetScope budget(3);
    const int64_t started = PoolThreadsStarted();
    for (int round = 0; round < 20; ++round)
        ParallelFor(100, [](int64_t) {});
    // One pool for every loop: two threads, with the caller the budget's three.
    EXPECT_EQ(PoolThreadsStarted() - started, 2);

    // Both pool threads held inside one loop (this thread takes none of its
    // indices until they are let go): every index of a second loop runs here.
    TCount arrived, released;
    const auto hold = [&](int64_t) {
        arrived.Raise();
        released.WaitFor(1);
    };
    TParallelLoop held(2, hold);
    arrived.WaitFor(2);
    const TThreadsSeen seen;
    TRuns runs(30);
    ParallelFor(30, [&](int64_t i) { runs.Ran(i); });
    EXPECT_TRUE(runs.EachOnce());
    EXPECT_EQ(seen.Seen(), std::set<std::thread::id>{std::this_thread::get_id()});
    released.Raise();
    held.Finish();
    EXPECT_EQ(PoolThreadsStarted() - started, 2);
}

TEST(Parallel, LoopsNestAndRunFromManyThreadsAtOnce) {
    const TThreadBudgetScope budget(4);
    const auto nested = [](TRuns &runs) {
        ParallelFor(6, [&](int64_t i) {
            ParallelFor(20, [&](int64_t j) {
                ParallelFor(3, [&](int64_t k) { runs.Ran((i * 20 + j) * 3 + k); });
            });
        });
    };
    for (int round = 0; round < 10; ++round) {
        TRuns runs(6 * 20 * 3);
        nested(runs);
        ASSERT_TRUE(runs.EachOnce()) << "round " << round;
    }
    // Threads of their own make loops too (a caller is any thread).
    std::vector<TRuns> runs;
    runs.reserve(3);
    for (int t = 0; t < 3; ++t)
        runs.emplace_back(6 * 20 * 3);
    std::vector<std::thread> callers;
    for (TRuns &r : runs)
        callers.emplace_back([&] { nested(r); });
    for (std::thread &t : callers)
        t.join();
    for (const TRuns &r : runs)
        EXPECT_TRUE(r.EachOnce());
}

TEST(Parallel, TheFirstExceptionIsRethrownInTheCallerOnceTheOthersHaveEnded) {
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> running{0};
    struct TRunning {
        explicit TRunning(std::atomic<int> &n) : n(n) { ++n; }
        ~TRunning() { --n; }
        std::atomic<int> &n;
    };
    const auto thrown = [&](int budget, int64_t count, const auto &body) -> std::string {
        const TThreadBudgetScope scope(budget);
        try {
            ParallelFor(count, [&](int64_t i) {
                const TRunning counted(running);
                body(i);
            });
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(running.load(), 0) << "an index still runs after the loop";
            return e.what();
        }
        return "nothing";
    };

    // Inline: the first index to throw ends the loop there.
    std::vector<int64_t> ran;
    EXPECT_EQ(thrown(1, 10,
                     [&](int64_t i) {
                         ran.push_back(i);
                         if (i == 3 || i == 5)
                             throw std::runtime_error("index " + std::to_string(i));
                     }),
              "index 3");
    EXPECT_EQ(ran, (std::vector<int64_t>{0, 1, 2, 3}));

    // Thrown on a pool thread: the caller's index waits until it has been.
    TCount poolThrew;
    EXPECT_EQ(thrown(2, 2,
                     [&](int64_t) {
                         if (std::this_thread::get_id() == caller) {
                             poolThrew.WaitFor(1);
                             return;
                         }
                         poolThrew.Raise();
                         throw std::runtime_error("on a pool thread");
                     }),
              "on a pool thread");

    // Thrown on the caller: the pool thread's index waits until it has been.
    TCount callerThrew;
    EXPECT_EQ(thrown(2, 100,
                     [&](int64_t) {
                         if (std::this_thread::get_id() != caller) {
                             callerThrew.WaitFor(1);
                             return;
                         }
                         callerThrew.Raise();
                         throw std::runtime_error("on the caller");
                     }),
              "on the caller");

    // Two failures: the pool thread's is recorded (its thread idle again)
    // before the caller's index throws; the one index left is dropped. The
    // pool thread throws only once the caller holds an index of its own, so
    // that its failure cannot end the loop before the caller takes part.
    std::atomic<int> started{0};
    TCount callerIn;
    EXPECT_EQ(thrown(2, 3,
                     [&](int64_t) {
                         ++started;
                         if (std::this_thread::get_id() == caller) {
                             callerIn.Raise();
                             WaitForIdlePool();
                             throw std::runtime_error("second");
                         }
                         callerIn.WaitFor(1);
                         throw std::runtime_error("first");
                     }),
              "first");
    EXPECT_EQ(started.load(), 2);

    // From a nested loop, through the outer one.
    EXPECT_EQ(thrown(4, 4,
                     [&](int64_t i) {
                         ParallelFor(4, [&](int64_t j) {
                             if (i == 2 && j == 3)
                                 throw std::runtime_error("nested");
                         });
                     }),
              "nested");
}

namespace {

// What the pool's threads and this thread did, in the order this thread saw it.
struct TPipelineRun {
    std::vector<int64_t> consumedInOrder;
    std::vector<std::vector<int>> producedBy; // per block: how often each share was produced
    int64_t consumedTooEarly = 0;             // a block consumed before all its shares
    int64_t producedTooEarly = 0;             // a block begun before the one two back was consumed
    int64_t producedAhead = 0; // blocks whole before the one ahead of them was consumed
};

// With consume waiting until the pool is idle, the pool's threads have done
// all they may while a block is consumed: the next block, and no more.
// `throwAt` fails consume there, `produceThrowAt` a share of that block.
void RunPipeline(TPipelineRun &run, int64_t blocks, int64_t shares, int64_t throwAt = -1,
                 int64_t produceThrowAt = -1) {
    run.producedBy.assign(static_cast<size_t>(blocks), std::vector<int>(shares, 0));
    std::vector<std::atomic<int64_t>> done(static_cast<size_t>(blocks));
    std::atomic<int64_t> consumedSoFar{-1};
    std::atomic<int64_t> early{0};
    const auto produce = [&](int64_t b, int64_t s, int64_t n) {
        EXPECT_EQ(n, shares);
        if (consumedSoFar.load() < b - 2)
            ++early;
        ++run.producedBy[static_cast<size_t>(b)][static_cast<size_t>(s)];
        ++done[static_cast<size_t>(b)];
        if (b == produceThrowAt && s == shares - 1)
            throw std::runtime_error("produce failed");
    };
    const auto consume = [&](int64_t b) {
        WaitForIdlePool();
        run.consumedInOrder.push_back(b);
        if (done[static_cast<size_t>(b)].load() != shares)
            ++run.consumedTooEarly;
        if (b + 1 < blocks && done[static_cast<size_t>(b + 1)].load() == shares)
            ++run.producedAhead;
        if (b == throwAt)
            throw std::runtime_error("consume failed");
        consumedSoFar = b;
    };
    try {
        PipelineBlocks(blocks, shares, produce, consume);
    } catch (...) {
        run.producedTooEarly = early.load();
        throw;
    }
    run.producedTooEarly = early.load();
}

// The blocks of which at least one share was produced.
int64_t BlocksBegun(const TPipelineRun &run) {
    int64_t begun = 0;
    for (const std::vector<int> &shares : run.producedBy)
        for (const int times : shares)
            if (times > 0) {
                ++begun;
                break;
            }
    return begun;
}

} // namespace

TEST(PipelineBlocks, EveryShareOfEveryBlockIsProducedOnceAndConsumedInOrder) {
    struct TCase {
        int64_t blocks, shares;
        int budget;
    } cases[] = {{1, 1, 2}, {2, 3, 4}, {17, 8, 4}, {40, 2, 3}, {6, 3, 1}, {5, 4, 8}};
    for (const TCase &c : cases) {
        SCOPED_TRACE(std::to_string(c.blocks) + " blocks of " + std::to_string(c.shares) +
                     " shares, budget " + std::to_string(c.budget));
        const TThreadBudgetScope budget(c.budget);
        TPipelineRun run;
        RunPipeline(run, c.blocks, c.shares);
        ASSERT_EQ(run.consumedInOrder.size(), static_cast<size_t>(c.blocks));
        for (int64_t b = 0; b < c.blocks; ++b) {
            EXPECT_EQ(run.consumedInOrder[static_cast<size_t>(b)], b);
            for (int64_t s = 0; s < c.shares; ++s)
                EXPECT_EQ(run.producedBy[static_cast<size_t>(b)][static_cast<size_t>(s)], 1)
                    << "block " << b;
        }
        EXPECT_EQ(run.consumedTooEarly, 0);
        EXPECT_EQ(run.producedTooEarly, 0);
        // With threads beside this one, every next block was made while
        // this thread consumed; on this thread alone, none was.
        EXPECT_EQ(run.producedAhead, c.budget > 1 ? c.blocks - 1 : 0);
    }
}

TEST(PipelineBlocks, AFailureStopsTheBlocksAndIsPassedOn) {
    for (const int budget : {1, 4}) {
        SCOPED_TRACE(budget);
        const TThreadBudgetScope scope(budget);
        // A failed consume of block 5 leaves block 6 made beside it (with
        // threads to make it) and no later one; a failed share of block 3
        // ends the run before that block is consumed.
        struct TCase {
            const char *name;
            int64_t consumeThrowAt, produceThrowAt;
            size_t consumed; // blocks whose consume began
            int64_t begun;   // blocks of which a share was produced
        } cases[] = {{"consume", 5, -1, 6, budget > 1 ? 7 : 6}, {"produce", -1, 3, 3, 4}};
        for (const TCase &c : cases) {
            SCOPED_TRACE(c.name);
            TPipelineRun run;
            try {
                RunPipeline(run, 30, 4, c.consumeThrowAt, c.produceThrowAt);
                ADD_FAILURE() << "nothing was thrown";
            } catch (const std::runtime_error &e) {
                EXPECT_EQ(std::string(e.what()), std::string(c.name) + " failed");
            }
            EXPECT_EQ(run.consumedInOrder.size(), c.consumed);
            EXPECT_EQ(BlocksBegun(run), c.begun);
            EXPECT_EQ(run.producedTooEarly, 0);
        }
    }
}
