#include "common/ending_signals.h"

#include <unistd.h>

#include "common/pending_file.h"

namespace {

const char *programName = "";
volatile sig_atomic_t errorIsTerminal = 0;

// Only async-signal-safe calls: the run may be anywhere.
extern "C" void EndRemovingTemporaries(int signalNumber) {
    RemovePendingFiles();
    // One write, so that nothing comes between the line end and the line.
    char line[128];
    size_t size = 0;
    const auto append = [&](const char *text) {
        for (; *text && size < sizeof line - 1; ++text)
            line[size++] = *text;
    };
    if (errorIsTerminal)
        append("\n");
    append(programName);
    append(": interrupted\n");
    const char *at = line;
    while (size > 0) {
        const ssize_t n = write(STDERR_FILENO, at, size);
        if (n <= 0)
            break; // nobody to tell
        at += n;
        size -= static_cast<size_t>(n);
    }
    _exit(128 + signalNumber);
}

} // namespace

void IgnoreFileSizeSignal() {
    struct sigaction ignored = {};
    ignored.sa_handler = SIG_IGN;
    sigemptyset(&ignored.sa_mask);
    sigaction(SIGXFSZ, &ignored, nullptr);
}

void EndOnSignalsRemovingTemporaries(const char *program) {
    programName = program;
    errorIsTerminal = isatty(STDERR_FILENO) ? 1 : 0;
    struct sigaction ending = {};
    ending.sa_handler = EndRemovingTemporaries;
    // A second signal waits: the first one's clean-up runs to its end.
    sigfillset(&ending.sa_mask);
    for (const int signalNumber : EndingSignals)
        sigaction(signalNumber, &ending, nullptr);
}

TEndingSignalsBlocked::TEndingSignalsBlocked() {
    const sigset_t set = EndingSet();
    pthread_sigmask(SIG_BLOCK, &set, &previous);
}

TEndingSignalsBlocked::~TEndingSignalsBlocked() {
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

sigset_t EndingSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signalNumber : EndingSignals)
        sigaddset(&set, signalNumber);
    return set;
}
