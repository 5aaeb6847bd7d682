#include "renderer/app/main_window.h"

#include <system_error>

#include "common/pending_file.h"

namespace {
constexpr int ClientWidth = 558;
constexpr int ClientHeight = 298;
} // namespace

TMainWindow::TMainWindow(TThreadProc job, void *parameter, int &firstFrame)
    : TForm("Zym3d", ClientWidth, ClientHeight),
      Info(*this, {8, 24, 305, 201}, ColorBlack, ColorLime, "Press Start to begin rendering"),
      Label1(*this, {344, 8, 41, 13}, "Preview:"), Preview(*this, {344, 24, 200, 200}),
      ProgressBar(*this, {8, 240, 537, 16}), Start(*this, {8, 264, 75, 25}, "Start"),
      Label2(*this, {88, 270, 96, 13}, "First frame to render:"),
      FrameNumber(*this, {192, 266, 121, 21}, "0"), Exit(*this, {472, 264, 75, 25}, "Exit"),
      job(job), parameter(parameter), firstFrame(firstFrame),
      sinks(handOver, Info, ProgressBar, Preview), previousSinks(ActiveSinks()) {
    Start.SetOnClick([this] { StartClick(); });
    Exit.SetOnClick([this] { ExitClick(); });
    SetOnClose([this] { FormClose(); });
    SetSinks(&sinks);
}

TMainWindow::~TMainWindow() {
    handOver.Stop();
    SetSinks(previousSinks);
}

void TMainWindow::StartClick() {
    if (!Start.Enabled())
        return;
    // 1. Convert the text; the error box names it and nothing starts.
    const std::string text = FrameNumber.Text();
    int number;
    if (!StrToInt(text, number)) {
        ShowErrorBox(NotAnIntegerMessage(text));
        return;
    }
    // 2. The first frame is written before the worker exists.
    firstFrame = number;
    // 3. The one worker thread. A failure to create it is not reported.
    try {
        ThreadHandle = std::make_unique<THaltableThread>(job, parameter);
        ThreadId = ThreadHandle->Id();
    } catch (const std::system_error &) {
        ThreadHandle.reset();
    }
    // 4. One render per program run.
    Start.SetEnabled(false);
}

void TMainWindow::ExitClick() {
    Close();
}

void TMainWindow::FormClose() {
    if (!ThreadHandle)
        return;
    // From here on the worker logs nothing and touches no control: its
    // requests are dropped, and its next one parks it.
    handOver.Stop();
    if (ThreadHandle->Finished())
        return;
    // Halted mid-frame, it writes no further file; it may hold any lock
    // (allocator, stdio), so nothing of the normal shutdown may run after.
    // Hidden before the halt: hiding frees memory, which could wait for an
    // allocator lock the halted worker holds.
    Hide();
    ThreadHandle->Halt();
    // A frame halted while being written stays a temporary file: removed
    // (a bare unlink, no lock), so that closing never leaves a partly
    // written file.
    RemovePendingFiles();
    EndProcessNow(0);
}
