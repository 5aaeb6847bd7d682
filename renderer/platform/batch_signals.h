#pragma once
// Signals for a render in the terminal. A farm's scheduler cancels a job with
// SIGTERM (or SIGINT from the keyboard, or SIGHUP when the session goes): the
// render then ends at once, wherever it is, after removing the temporary file
// of any write in progress (common/pending_file.h), with the status 128 + the
// signal number that a shell would report. Its last line on standard error
// says where it was: "zym3d: interrupted at frame N" (or "before the first
// frame"), after a line end when standard error is a terminal, so that the
// progress line there is ended rather than run into. A log read through a
// pipe whose reader has gone (`zym3d --batch | head -1`) no longer ends the
// render: SIGPIPE is ignored, the log lines are dropped, and the frames go on.

// Installs both; call before the render starts. `errorIsTerminal`: standard
// error is a terminal, where a progress line may stand unended.
void SetUpBatchSignals(bool errorIsTerminal);

// While one lives, the ending signals wait on the calling thread, and every
// thread started meanwhile (and every thread those start) keeps them blocked
// for good. Start the render's threads under one: the signal is then handled
// on the thread that started them, never in the middle of a write of the
// progress line.
class TEndingSignalsHeld {
  public:
    TEndingSignalsHeld();
    ~TEndingSignalsHeld(); // the calling thread takes the signals again
    TEndingSignalsHeld(const TEndingSignalsHeld &) = delete;
    TEndingSignalsHeld &operator=(const TEndingSignalsHeld &) = delete;
};

// The frame being rendered now, for the interrupt's last line; -1 (the
// start) when none has begun.
void NoteFrameInProgress(int frame);

// The terminal's output (the log, the progress line, detail lines) and the
// interrupt's last line, which must come last. Every write of the sinks
// during a render stands between BeginOutput and EndOutput (a second
// writer waits for the first); BeginOutput returns false, and nothing is to
// be written, once an interrupt has taken the output.
bool BeginOutput();
void EndOutput();
