#pragma once
// Test support for the job's parallel loops: a thread budget for one scope,
// and the threads that run loop indices while a recorder lives. Tests only.

#include <cstddef>
#include <mutex>
#include <set>
#include <thread>

#include "renderer/platform/parallel.h"

// Sets the budget while it lives, then puts the one before back.
class TThreadBudgetScope {
  public:
    explicit TThreadBudgetScope(int threads) : before(ThreadBudget()) { SetThreadBudget(threads); }
    ~TThreadBudgetScope() { SetThreadBudget(before); }
    TThreadBudgetScope(const TThreadBudgetScope &) = delete;
    TThreadBudgetScope &operator=(const TThreadBudgetScope &) = delete;

  private:
    int before;
};

// The threads that run an index of any loop while it lives (one recorder at
// a time: the hook is the process's).
class TThreadsSeen {
  public:
    TThreadsSeen() {
        const std::lock_guard<std::mutex> lock(Mutex());
        Ids().clear();
        SetParallelHook(&Record);
    }
    ~TThreadsSeen() { SetParallelHook(nullptr); }
    TThreadsSeen(const TThreadsSeen &) = delete;
    TThreadsSeen &operator=(const TThreadsSeen &) = delete;

    std::set<std::thread::id> Seen() const {
        const std::lock_guard<std::mutex> lock(Mutex());
        return Ids();
    }
    size_t Count() const { return Seen().size(); }

  private:
    static void Record() {
        const std::lock_guard<std::mutex> lock(Mutex());
        Ids().insert(std::this_thread::get_id());
    }
    static std::mutex &Mutex() {
        static std::mutex mutex;
        return mutex;
    }
    static std::set<std::thread::id> &Ids() {
        static std::set<std::thread::id> ids;
        return ids;
    }
};
