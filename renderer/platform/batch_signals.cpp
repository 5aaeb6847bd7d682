#include "renderer/platform/batch_signals.h"

#include <signal.h>
#include <unistd.h>

#include "common/pending_file.h"

namespace {

// Only async-signal-safe calls: the worker may be anywhere, holding any lock.
extern "C" void EndOnSignal(int signalNumber) {
    RemovePendingFiles();
    _exit(128 + signalNumber);
}

} // namespace

void SetUpBatchSignals() {
    struct sigaction ending = {};
    ending.sa_handler = EndOnSignal;
    // A second signal waits: the first one's clean-up runs to its end.
    sigfillset(&ending.sa_mask);
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signalNumber, &ending, nullptr);

    struct sigaction ignored = {};
    ignored.sa_handler = SIG_IGN;
    sigemptyset(&ignored.sa_mask);
    sigaction(SIGPIPE, &ignored, nullptr);
}
