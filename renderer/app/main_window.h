#pragma once
// The main window: the user types the first frame, starts the render job
// once, watches its log, progress and preview, and leaves the program.

#include <cstdint>
#include <memory>
#include <string>

#include "renderer/app/window_sinks.h"
#include "renderer/platform/gui_hand_over.h"
#include "renderer/platform/haltable_thread.h"
#include "renderer/platform/window_toolkit.h"

class TMainWindow : public TForm {
  public:
    // `job` is the worker routine Start runs with `parameter` (not owned);
    // Start writes the first frame typed into `firstFrame` (not owned), the
    // job's option, before the worker exists. Makes this window's sinks the
    // active back end for its lifetime.
    TMainWindow(TThreadProc job, void *parameter, int &firstFrame);
    ~TMainWindow() override;

    // Click of Start: reads FrameNumber, stores it in the first frame, starts
    // the one worker thread and disables Start for good. A text that is not
    // an integer is shown in the error box and starts nothing.
    void StartClick();
    // Click of Exit: closes the form as its close box does.
    void ExitClick();
    // Close event: halts the worker where it is and ends the program without
    // waiting for it.
    void FormClose();

    TMemo Info;
    TLabel Label1;
    TImage Preview;
    TProgressBar ProgressBar;
    TButton Start;
    TLabel Label2;
    TEdit FrameNumber;
    TButton Exit;

    std::unique_ptr<THaltableThread> ThreadHandle; // the worker; null until Start has been pressed
    std::uint32_t ThreadId = 0;                    // the worker's id, filled when it is created

  private:
    TThreadProc job;
    void *parameter; // not owned: what the job is given
    int &firstFrame; // not owned: the job's first frame
    TGuiHandOver handOver;
    TWindowSinks sinks;
    TSinks *previousSinks; // the back end active before this window, restored after it
};
