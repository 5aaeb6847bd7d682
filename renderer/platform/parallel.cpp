#include "renderer/platform/parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

std::atomic<int> budgetSet{0}; // the budget SetThreadBudget set; 0: none yet
std::atomic<TParallelHook> parallelHook{nullptr};
std::atomic<int64_t> threadsStarted{0};

int Cores() {
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

} // namespace

// The pool: its threads, and the loops with indices left, newest first (a
// loop made inside another's body is the finer work, and the one its maker
// waits for).
struct TParallelPool {
    std::mutex mutex;
    // A loop offered, a loop's last index ended, or the threads to end.
    std::condition_variable changed;
    std::condition_variable idled; // every thread waits for work, and none is left
    std::vector<std::thread> threads;
    bool made = false;   // the threads of the budget started (as many as could be)
    bool ending = false; // the threads are to end
    size_t idle = 0;     // threads waiting for work
    TParallelLoop *newest = nullptr;

    ~TParallelPool() { End(); }

    // With the lock held: the threads for the budget, started once.
    void Make() {
        if (made)
            return;
        made = true;
        const size_t wanted = static_cast<size_t>(ThreadBudget() - 1);
        threads.reserve(wanted);
        while (threads.size() < wanted) {
            try {
                threads.emplace_back([this] { Work(); });
            } catch (const std::system_error &) {
                break; // the loops' own threads do the rest
            }
            ++threadsStarted;
        }
    }

    // Ends and joins the threads; no loop may be running.
    void End() {
        std::vector<std::thread> ended;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            ending = true;
            ended.swap(threads);
        }
        changed.notify_all();
        for (std::thread &t : ended)
            t.join();
        const std::lock_guard<std::mutex> lock(mutex);
        ending = false;
        made = false;
        idle = 0;
    }

    void Offer(TParallelLoop &loop) {
        loop.offered = true;
        loop.older = newest;
        if (newest)
            newest->newer = &loop;
        newest = &loop;
    }

    void Withdraw(TParallelLoop &loop) {
        if (!loop.offered)
            return;
        (loop.newer ? loop.newer->older : newest) = loop.older;
        if (loop.older)
            loop.older->newer = loop.newer;
        loop.newer = loop.older = nullptr;
        loop.offered = false;
    }

    // With the lock held: takes `loop`'s indices on this thread until none
    // is left, with the lock released meanwhile.
    void Visit(TParallelLoop &loop, std::unique_lock<std::mutex> &lock) {
        ++loop.visitors;
        lock.unlock();
        loop.RunAll();
        lock.lock();
        Withdraw(loop); // none is left to take
        if (--loop.visitors == 0)
            changed.notify_all(); // its maker may be waiting
    }

    // A pool thread: takes on the newest loop that has indices left.
    void Work() {
        std::unique_lock<std::mutex> lock(mutex);
        while (!ending) {
            if (newest) {
                Visit(*newest, lock);
                continue;
            }
            if (++idle == threads.size())
                idled.notify_all();
            changed.wait(lock);
            --idle;
        }
    }
};

namespace {
TParallelPool &Pool() {
    static TParallelPool pool;
    return pool;
}
} // namespace

void SetThreadBudget(int threads) {
    const int budget = threads > 0 ? threads : Cores();
    if (budget == ThreadBudget()) {
        budgetSet = budget;
        return;
    }
    TParallelPool &pool = Pool();
    pool.End();
    budgetSet = budget;
}

int ThreadBudget() {
    const int budget = budgetSet.load();
    return budget > 0 ? budget : Cores();
}

int64_t PartsFor(int64_t count, int64_t perPart) {
    const int64_t wanted = std::max<int64_t>(1, count / std::max<int64_t>(1, perPart));
    return std::min<int64_t>(ThreadBudget(), wanted);
}

TParallelLoop::TParallelLoop(int64_t count, TCall call, const void *body)
    : call(call), body(body), count(std::max<int64_t>(0, count)) {
    if (this->count == 0)
        return;
    TParallelPool &pool = Pool();
    {
        const std::lock_guard<std::mutex> lock(pool.mutex);
        pool.Make();
        if (pool.threads.empty())
            return; // this thread runs every index
        pool.Offer(*this);
    }
    if (this->count > 1)
        pool.changed.notify_all();
    else
        pool.changed.notify_one();
}

TParallelLoop::~TParallelLoop() {
    stopped = true;
    TParallelPool &pool = Pool();
    std::unique_lock<std::mutex> lock(pool.mutex);
    pool.Withdraw(*this);
    pool.changed.wait(lock, [&] { return visitors == 0; });
}

bool TParallelLoop::RunNext() {
    const int64_t index = next.fetch_add(1, std::memory_order_relaxed);
    if (index >= count)
        return false;
    if (stopped.load(std::memory_order_relaxed))
        return true; // dropped
    try {
        if (const TParallelHook hook = parallelHook.load())
            hook();
        call(body, index);
    } catch (...) {
        stopped = true;
        TParallelPool &pool = Pool();
        const std::lock_guard<std::mutex> lock(pool.mutex);
        if (!failure)
            failure = std::current_exception();
    }
    return true;
}

void TParallelLoop::RunAll() {
    while (!stopped.load(std::memory_order_relaxed) && RunNext()) {
    }
}

bool TParallelLoop::RunOne() {
    return !stopped.load(std::memory_order_relaxed) && RunNext();
}

void TParallelLoop::Finish() {
    RunAll();
    TParallelPool &pool = Pool();
    std::unique_lock<std::mutex> lock(pool.mutex);
    pool.Withdraw(*this);
    while (visitors > 0) {
        if (pool.newest)
            pool.Visit(*pool.newest, lock);
        else
            pool.changed.wait(lock);
    }
    if (failure)
        std::rethrow_exception(failure);
}

void SetParallelHook(TParallelHook hook) {
    parallelHook = hook;
}

int64_t PoolThreadsStarted() {
    return threadsStarted.load();
}

void WaitForIdlePool() {
    TParallelPool &pool = Pool();
    std::unique_lock<std::mutex> lock(pool.mutex);
    pool.idled.wait(lock, [&] { return !pool.newest && pool.idle == pool.threads.size(); });
}
