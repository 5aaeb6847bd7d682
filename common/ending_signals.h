#pragma once
// The signals that end a run from outside, shared by both programs.
//
// A batch scheduler limits the size of the files a job may write (ulimit -f)
// and sends SIGXFSZ to a process that writes past it, which by default ends
// the process in the middle of the write, its temporary left behind. Both
// programs ignore it: the write then fails with EFBIG ("File too large"),
// which the atomic writer (atomic_file.h) reports as any failed write, and
// the run goes on.
//
// SIGTERM (a scheduler cancelling the job), SIGINT (the keyboard) and SIGHUP
// (the session gone) end a run at once, with the status 128 + the signal's
// number that a shell reports, after removing the temporaries of the writes
// in progress (pending_file.h). zym3d handles them in
// renderer/platform/batch_signals.h; the converters through
// EndOnSignalsRemovingTemporaries.

#include <signal.h>

inline constexpr int EndingSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The ending signals as a set, for masks and waits.
sigset_t EndingSet();

// Ignores SIGXFSZ; call at the start, before any write.
void IgnoreFileSizeSignal();

// Installs a handler of the ending signals that removes the pending
// temporaries, writes "PROGRAM: interrupted" on standard error (after a
// line end when standard error is a terminal, where a question may stand
// unanswered) and ends the process with 128 + the signal's number.
// `program` must live for the whole run.
void EndOnSignalsRemovingTemporaries(const char *program);

// While one lives, the ending signals wait on the calling thread: for steps
// that must not be parted (the renames of files that replace their targets
// together). One that came meanwhile is handled at the end.
class TEndingSignalsBlocked {
  public:
    TEndingSignalsBlocked();
    ~TEndingSignalsBlocked();
    TEndingSignalsBlocked(const TEndingSignalsBlocked &) = delete;
    TEndingSignalsBlocked &operator=(const TEndingSignalsBlocked &) = delete;

  private:
    sigset_t previous;
};
