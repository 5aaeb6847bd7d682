/*
 * Turns each sink call into a closure over a control and passes it through one gate, Deliver. The
 * closures hold their own copies of the text or number, so they do not depend on the caller's
 * argument.
 */
#include "renderer/app/window_sinks.h"

#include "renderer/platform/gui_hand_over.h"
#include "renderer/platform/haltable_thread.h"

TWindowSinks::TWindowSinks(TGuiHandOver &handOver, TMemo &log, TProgressBar &progress,
                           TImage &preview)
    : handOver(handOver), log(log), progress(progress), preview(preview) {}

void TWindowSinks::LogLine(const std::string &line) {
    Deliver([this, line] { log.AddLine(line); });
}

void TWindowSinks::DetailLine(const std::string &line) {
    Deliver([this, line] { log.AddLine(line); });
}

void TWindowSinks::SetProgressMax(int n) {
    Deliver([this, n] { progress.SetMax(n); });
}

void TWindowSinks::SetProgressPosition(int n) {
    Deliver([this, n] { progress.SetPosition(n); });
}

void TWindowSinks::ShowPreview(const std::string &fileName) {
    // A file that cannot be loaded leaves the preview as it was.
    Deliver([this, fileName] { preview.LoadFromFile(fileName); });
}

// Run returning false parks a worker here, so the sink call never returns to its job. The GUI
// thread is let through instead: parked, it could no longer run the window.
void TWindowSinks::Deliver(std::function<void()> request) {
    if (!handOver.Run(std::move(request)) && !handOver.OnGuiThread())
        ParkCurrentThread();
}
