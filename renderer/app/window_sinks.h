#pragma once
// The window's back end of the sinks: every call made on the worker thread is
// handed to the GUI thread, applied there to the window's controls (the log,
// the progress bar, the preview) in the order of the calls, and the worker
// waits until it has been applied.
// Once the hand-over is stopped (the window closes), a worker that calls a
// sink is parked for good: it logs nothing, touches no control and goes no
// further in its job.

#include <functional>
#include <string>

#include "renderer/base/sinks.h"
#include "renderer/platform/window_toolkit.h"

class TGuiHandOver;

class TWindowSinks : public TSinks {
  public:
    // The calls go through `handOver` to `log`, `progress` and `preview`
    // (none owned; all outlive the sinks).
    TWindowSinks(TGuiHandOver &handOver, TMemo &log, TProgressBar &progress, TImage &preview);
    void LogLine(const std::string &line) override;
    // The window shows an error's detail line in its log, after the error.
    void DetailLine(const std::string &line) override;
    void SetProgressMax(int n) override;
    void SetProgressPosition(int n) override;
    void ShowPreview(const std::string &fileName) override;

  private:
    void Deliver(std::function<void()> request);
    TGuiHandOver &handOver; // not owned
    TMemo &log;             // not owned
    TProgressBar &progress; // not owned
    TImage &preview;        // not owned
};
