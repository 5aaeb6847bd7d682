#pragma once
// A worker thread that the GUI thread can halt where it is, and the
// immediate end of the process that follows a halt.

#include <atomic>
#include <cstdint>
#include <memory>

// The worker routine: gets the parameter given at start, returns its result.
using TThreadProc = int (*)(void *parameter);

class THaltableThread {
  public:
    // Starts proc(parameter) at once on a new thread with the default stack
    // size. Throws std::system_error when no thread can be created.
    THaltableThread(TThreadProc proc, void *parameter);
    // Joins a finished thread; a thread still running or halted is left
    // behind (it ends with the process).
    ~THaltableThread();
    THaltableThread(const THaltableThread &) = delete;
    THaltableThread &operator=(const THaltableThread &) = delete;

    // The operating system's id of the thread.
    std::uint32_t Id() const { return id; }
    // True once proc has returned.
    bool Finished() const;
    // Stops the thread for good wherever it is, without its cooperation, and
    // returns once it has stopped (or has finished), or after a short wait.
    // The halted thread may hold any lock: after this call the process should
    // only end through EndProcessNow.
    void Halt();

    struct TShared; // what the thread and this object share

  private:
    std::shared_ptr<TShared> shared;
    unsigned long handle; // pthread_t
    std::uint32_t id = 0;
};

// Blocks the calling thread forever (a worker the program has given up on).
[[noreturn]] void ParkCurrentThread();

// Ends the process at once with `code`: no exit handlers, no static
// destructors, no flushing, nothing that could wait for a lock a halted
// thread holds.
[[noreturn]] void EndProcessNow(int code);
