#pragma once
// TWorkerThread: the one worker thread of a render job.

#include <thread>

class TWorkerThread {
  public:
    TWorkerThread() = default;
    TWorkerThread(const TWorkerThread &) = delete;
    TWorkerThread &operator=(const TWorkerThread &) = delete;
    ~TWorkerThread(); // waits for a started thread that was not joined

    // Starts `routine(parameter)` on a new thread; its result is kept for Join.
    void Start(int (*routine)(void *), void *parameter);
    // Waits until the thread has ended and returns the routine's result.
    int Join();

  private:
    std::thread thread;
    int result = 0; // written by the thread, read after it has been joined
};
