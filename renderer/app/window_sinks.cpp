/*
 * Wraps the sink calls in closures that act on the window's controls and sends them all through
 * Deliver, which passes them to the hand-over. The closures hold their own copies of the
 * arguments.
 */
#include "renderer/app/window_sinks.h"

#include "renderer/app/main_window.h"
#include "renderer/platform/gui_hand_over.h"
#include "renderer/platform/haltable_thread.h"

TWindowSinks::TWindowSinks(TGuiHandOver &handOver, TMainWindow &window)
    : handOver(handOver), window(window) {}

void TWindowSinks::LogLine(const std::string &line) {
    Deliver([this, line] { window.Info.AddLine(line); });
}

void TWindowSinks::DetailLine(const std::string &line) {
    Deliver([this, line] { window.Info.AddLine(line); });
}

void TWindowSinks::SetProgressMax(int n) {
    Deliver([this, n] { window.ProgressBar.SetMax(n); });
}

void TWindowSinks::SetProgressPosition(int n) {
    Deliver([this, n] { window.ProgressBar.SetPosition(n); });
}

void TWindowSinks::ShowPreview(const std::string &fileName) {
    Deliver([this, fileName] { window.ShowPreview(fileName); });
}

void TWindowSinks::Deliver(std::function<void()> request) {
    // A refused request parks the caller only off the GUI thread, since parking that thread would
    // stop the message loop.
    if (!handOver.Run(std::move(request)) && !handOver.OnGuiThread())
        ParkCurrentThread();
}
