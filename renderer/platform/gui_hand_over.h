#pragma once
// Carries requests from a worker thread to the GUI thread: each request runs
// on the GUI thread, after every earlier one, and the worker waits until it
// has run. Once stopped, requests are dropped and refused, and a waiting
// worker is woken.

#include <functional>
#include <memory>
#include <thread>

class TGuiHandOver {
  public:
    // Made on the GUI thread, after InitializeToolkit().
    TGuiHandOver();
    // Stops the hand-over; requests still in flight find it stopped.
    ~TGuiHandOver();
    TGuiHandOver(const TGuiHandOver &) = delete;
    TGuiHandOver &operator=(const TGuiHandOver &) = delete;

    // Runs `request` on the GUI thread and returns true once it has run
    // there; returns false, without running it, when the hand-over is or
    // becomes stopped first. Called on the GUI thread itself, runs it at once.
    bool Run(std::function<void()> request);
    // GUI thread: drops queued requests, refuses new ones, wakes the worker.
    void Stop();
    bool Stopped() const;
    // Workers waiting in Run for their request to run (or to be dropped);
    // tests wait for one before they stop the hand-over.
    int Waiting() const;
    bool OnGuiThread() const { return std::this_thread::get_id() == guiThread; }

  private:
    struct TState;
    // Toolkit message handler: runs the next queued request.
    static void ApplyNext(void *data);
    // Shared with every message posted to the toolkit, so that a message
    // handled after this object is gone touches nothing freed.
    std::shared_ptr<TState> state;
    std::thread::id guiThread;
};
