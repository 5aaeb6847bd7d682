#include "renderer/geometry/workers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// What the threads and this thread did, in the order this thread saw it.
struct TPipelineRun {
    std::vector<int64_t> consumedInOrder;
    std::vector<std::vector<int>> producedBy; // per block: how often each share was produced
    int64_t consumedTooEarly = 0;             // a block consumed before all its shares
    int64_t producedTooEarly = 0;             // a block begun before the one two back was consumed
};

// With no threads asked for, this thread produces each block itself, as
// when none can be started: one share per block.
TPipelineRun RunPipeline(int64_t blocks, unsigned workers, int64_t throwAt = -1) {
    TPipelineRun run;
    const unsigned shares = workers > 0 ? workers : 1;
    run.producedBy.assign(static_cast<size_t>(blocks), std::vector<int>(shares, 0));
    std::vector<std::atomic<unsigned>> done(static_cast<size_t>(blocks));
    std::atomic<int64_t> consumedSoFar{-1};
    std::atomic<int64_t> early{0};
    const auto produce = [&](int64_t b, unsigned w, unsigned n) {
        EXPECT_EQ(n, shares); // every thread could be started
        if (consumedSoFar.load() < b - 2)
            ++early;
        ++run.producedBy[static_cast<size_t>(b)][w];
        ++done[static_cast<size_t>(b)];
    };
    const auto consume = [&](int64_t b) {
        // A slow consumer now and then, so that threads that would run too
        // far ahead have the time to (with the rule kept, no pause lets them).
        if (b % 5 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        run.consumedInOrder.push_back(b);
        if (b == throwAt)
            throw std::runtime_error("consume failed");
        if (done[static_cast<size_t>(b)].load() != shares)
            ++run.consumedTooEarly;
        consumedSoFar = b;
    };
    PipelineBlocks(blocks, workers, produce, consume);
    run.producedTooEarly = early.load();
    return run;
}

} // namespace

TEST(PipelineBlocks, EveryShareOfEveryBlockIsProducedOnceAndConsumedInOrder) {
    struct TCase {
        int64_t blocks;
        unsigned workers;
    } cases[] = {{1, 1}, {2, 3}, {17, 8}, {40, 2}, {6, 0}};
    for (const TCase &c : cases) {
        SCOPED_TRACE(std::to_string(c.blocks) + " blocks on " + std::to_string(c.workers));
        const TPipelineRun run = RunPipeline(c.blocks, c.workers);
        ASSERT_EQ(run.consumedInOrder.size(), static_cast<size_t>(c.blocks));
        for (int64_t b = 0; b < c.blocks; ++b) {
            EXPECT_EQ(run.consumedInOrder[static_cast<size_t>(b)], b);
            for (unsigned w = 0; w < std::max(c.workers, 1u); ++w)
                EXPECT_EQ(run.producedBy[static_cast<size_t>(b)][w], 1) << "block " << b;
        }
        EXPECT_EQ(run.consumedTooEarly, 0);
        EXPECT_EQ(run.producedTooEarly, 0);
    }
}

TEST(PipelineBlocks, AFailedConsumeStopsTheThreadsAndIsPassedOn) {
    EXPECT_THROW(RunPipeline(30, 4, 5), std::runtime_error);
}
