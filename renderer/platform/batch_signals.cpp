#include "renderer/platform/batch_signals.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "common/ending_signals.h"
#include "common/pending_file.h"

namespace {

// Lock-free, so that the handler may read and change them wherever the
// other threads stand.
std::atomic<int> frameInProgress{-1};
// Bit WriterBit: the sinks are writing; bit EndingBit: an interrupt has
// taken the output.
constexpr int WriterBit = 1, EndingBit = 2;
std::atomic<int> output{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free atomics");

volatile sig_atomic_t errorIsTerminal = 0;

// Longest wait of the handler for a write of the sinks under way, 0.2 s:
// one blocked by a full pipe or a stopped terminal must not keep the
// process from ending. A write to a terminal takes microseconds.
constexpr long long WriteWaitNanoseconds = 200000000;
constexpr long WriteWaitStepNanoseconds = 20000; // 20 µs

const char InterruptedAt[] = "zym3d: interrupted at frame ";
const char InterruptedBefore[] = "zym3d: interrupted before the first frame\n";
// A line end, the longer text and the digits of any int.
constexpr size_t LineSize = 1 + sizeof InterruptedBefore + 16;
static_assert(sizeof InterruptedAt + 12 < LineSize, "the frame's line fits");

// Appends `text` (without its NUL) at `end`; returns the new end.
template <size_t N> char *Append(char *end, const char (&text)[N]) {
    for (size_t i = 0; i + 1 < N; ++i)
        *end++ = text[i];
    return end;
}

// Appends the decimal digits of `number` (0 or more) at `end`.
char *AppendNumber(char *end, int number) {
    char digits[16];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number > 0);
    while (count > 0)
        *end++ = digits[--count];
    return end;
}

void WriteAll(const char *text, size_t size) {
    while (size > 0) {
        const ssize_t n = write(STDERR_FILENO, text, size);
        if (n <= 0)
            return; // the terminal is gone, or the stream refuses: nothing more to say
        text += n;
        size -= static_cast<size_t>(n);
    }
}

// The monotonic clock in nanoseconds.
long long Nanoseconds() {
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Only async-signal-safe calls: the worker may be anywhere, holding any lock.
extern "C" void EndOnSignal(int signalNumber) {
    // Take the output, and let a write under way finish first.
    int state = output.fetch_or(EndingBit);
    const long long start = Nanoseconds();
    while ((state & WriterBit) != 0 && Nanoseconds() - start < WriteWaitNanoseconds) {
        const timespec pause = {0, WriteWaitStepNanoseconds};
        nanosleep(&pause, nullptr);
        state = output.load();
    }

    // Right before the end: a temporary made while the handler waited goes too.
    RemovePendingFiles();

    // One write, so that nothing comes between the line end and the line.
    char line[LineSize];
    char *end = line;
    if (errorIsTerminal)
        *end++ = '\n';
    const int frame = frameInProgress.load();
    if (frame >= 0) {
        end = Append(end, InterruptedAt);
        end = AppendNumber(end, frame);
        *end++ = '\n';
    } else {
        end = Append(end, InterruptedBefore);
    }
    WriteAll(line, static_cast<size_t>(end - line));
    _exit(128 + signalNumber);
}

} // namespace

void SetUpBatchSignals(bool errorIsTerminalNow) {
    errorIsTerminal = errorIsTerminalNow ? 1 : 0;
    struct sigaction ending = {};
    ending.sa_handler = EndOnSignal;
    // A second signal waits: the first one's clean-up runs to its end.
    sigfillset(&ending.sa_mask);
    for (const int signalNumber : EndingSignals)
        sigaction(signalNumber, &ending, nullptr);

    struct sigaction ignored = {};
    ignored.sa_handler = SIG_IGN;
    sigemptyset(&ignored.sa_mask);
    sigaction(SIGPIPE, &ignored, nullptr);
}

TEndingSignalsHeld::TEndingSignalsHeld() {
    const sigset_t set = EndingSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

TEndingSignalsHeld::~TEndingSignalsHeld() {
    const sigset_t set = EndingSet();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void NoteFrameInProgress(int frame) {
    frameInProgress.store(frame);
}

bool BeginOutput() {
    // A second writer waits for the first.
    for (;;) {
        int expected = output.load() & ~WriterBit;
        if ((expected & EndingBit) != 0)
            return false;
        if (output.compare_exchange_weak(expected, expected | WriterBit))
            return true;
        std::this_thread::yield();
    }
}

void EndOutput() {
    output.fetch_and(~WriterBit);
}
