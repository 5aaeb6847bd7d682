#pragma once
// Signals for a render in the terminal. A farm's scheduler cancels a job with
// SIGTERM (or SIGINT, or SIGHUP when the session goes): the render then ends
// at once, wherever it is, after removing the temporary file of any write in
// progress (common/pending_file.h), with the status 128 + the signal number
// that a shell would report. A log read through a pipe whose reader has gone
// (`zym3d --batch | head -1`) no longer ends the render: SIGPIPE is ignored,
// the log lines are dropped, and the frames go on.

// Installs both; call before the render starts.
void SetUpBatchSignals();
