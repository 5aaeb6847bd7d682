// The main window with a busy stand-in job, closed by a timer, for the tests
// that watch the whole process end:
//   zym3d_window_probe before-start
//   zym3d_window_probe during-render <folder>
//   zym3d_window_probe real-job <folder> <milliseconds | writing>
// Prints "closing <steady clock ns>" just before it closes the window. The
// real-job mode runs the render job on the scene.scn of <folder> and closes
// the window the given time after Start, or as soon as a temporary file
// appears in the folder (a frame being written, its writer held there until
// the close); its line ends in " tmp" when one existed at the close. In during-render mode the
// stand-in renders a frame in 300 ms of computing, writes <folder>/frameNNN.bmp and shows it; the
// window is closed 150 ms into the third frame, so a worker that went on would write frame002.bmp
// 150 ms later. The margin leaves room for a late timer on a loaded machine.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "common/atomic_file.h"
#include "common/test_bmp.h"
#include "renderer/app/main_window.h"
#include "renderer/app/render_job.h"
#include "renderer/base/sinks.h"

namespace {

int firstFrame = 0;
std::string folder;
constexpr auto FrameTime = std::chrono::milliseconds(300);
constexpr double CloseIntoThirdFrame = 0.15; // seconds

int BusyJob(void *) {
    Log("Using configuration from scene.scn.");
    volatile double sink = 0;
    for (int frame = 0;; ++frame) {
        const auto end = std::chrono::steady_clock::now() + FrameTime;
        while (std::chrono::steady_clock::now() < end)
            for (int i = 1; i < 1000; ++i)
                sink = sink + std::sqrt(static_cast<double>(i));
        const std::string name = folder + "/" + Format("frame%03d.bmp", frame);
        WriteTestBitmap(name, 2, 2, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF});
        ShowPreview(name);
        Log(Format("frame %d written", frame));
    }
}

// Set when the close is announced: a writer held at its temporary file
// (HoldWriter) goes on from there.
std::atomic<bool> closeAnnounced{false};

void AnnounceClose(const char *note = "") {
    closeAnnounced = true;
    const long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count();
    const std::string line = "closing " + std::to_string(ns) + note + "\n";
    // Unbuffered: the process may end without flushing anything.
    if (write(1, line.data(), line.size()) < 0)
        return;
}

// Polls until the log shows two written frames, then closes mid-frame.
void WatchForSecondFrame(TMainWindow &window) {
    if (window.Info.LineCount() >= 4) { // first line, configuration, frames 0 and 1
        AddTimer(CloseIntoThirdFrame, [&window] {
            AnnounceClose();
            window.ExitClick();
        });
        return;
    }
    AddTimer(0.002, [&window] { WatchForSecondFrame(window); });
}

// In "writing" mode every temporary file the job creates is held open, its
// writer waiting here, until the close is announced (or for 20 s, so that a
// probe gone wrong still ends): the poll below then always finds one, on
// however loaded a machine.
void HoldWriter(const std::string &) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!closeAnnounced && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool TemporaryFilePresent() {
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(".", error))
        if (entry.path().extension() == ".tmp")
            return true;
    return false;
}

// Polls the folder and closes the moment a frame is being written. A poll
// that never catches a write (the job over first) closes after `limit`, so
// that the probe ends and the test sees the miss instead of waiting.
void CloseWhileWriting(TMainWindow &window, std::chrono::steady_clock::time_point limit) {
    const bool writing = TemporaryFilePresent();
    if (writing || std::chrono::steady_clock::now() > limit) {
        AnnounceClose(writing ? " tmp" : "");
        window.ExitClick();
        return;
    }
    AddTimer(0.0005, [&window, limit] { CloseWhileWriting(window, limit); });
}

void CloseAfter(TMainWindow &window, double seconds) {
    AddTimer(seconds, [&window] {
        AnnounceClose(TemporaryFilePresent() ? " tmp" : "");
        window.ExitClick();
    });
}

int RunRealJob(const std::string &when) {
    std::error_code error;
    std::filesystem::current_path(folder, error);
    if (error) {
        std::fprintf(stderr, "cannot change to %s\n", folder.c_str());
        return 2;
    }
    TWorkerJob job;
    TMainWindow window(RenderThreadProc, &job, job.options.firstFrame);
    window.Show();
    // Before the job starts: its first temporary may come at once (a tree cache).
    if (when == "writing")
        SetTemporaryCreatedHook(HoldWriter);
    window.StartClick();
    if (when == "writing")
        CloseWhileWriting(window, std::chrono::steady_clock::now() + std::chrono::seconds(30));
    else
        CloseAfter(window, std::atof(when.c_str()) / 1000);
    RunMessageLoop();
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode != "before-start" && !(mode == "during-render" && argc > 2) &&
        !(mode == "real-job" && argc > 3)) {
        std::fprintf(stderr, "usage: zym3d_window_probe before-start | during-render <folder> | "
                             "real-job <folder> <milliseconds | writing>\n");
        return 2;
    }
    if (argc > 2)
        folder = argv[2];
    InitializeToolkit();
    if (mode == "real-job")
        return RunRealJob(argv[3]);
    TMainWindow window(BusyJob, nullptr, firstFrame);
    window.Show();
    if (mode == "before-start") {
        AddTimer(0.1, [&window] {
            AnnounceClose();
            window.ExitClick();
        });
    } else {
        window.StartClick();
        WatchForSecondFrame(window);
    }
    RunMessageLoop();
    return 0;
}
