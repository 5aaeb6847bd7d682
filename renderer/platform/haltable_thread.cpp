/*
 * Runs a routine on a POSIX thread and can freeze that thread with a real-time signal whose
 * handler never returns. The creator and the thread each hold a reference to one shared record, so
 * either may go first. The constructor installs the handler before the thread exists and returns
 * only once the thread has published its id. Halt() sends the signal, then polls a process-wide
 * counter that the handler raises.
 */
#include "renderer/platform/haltable_thread.h"

#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

struct THaltableThread::TShared {
    // proc and parameter are set before pthread_create, so the thread reads them without the
    // mutex.
    TThreadProc proc;
    void *parameter;
    std::mutex mutex;
    std::condition_variable started;
    std::uint32_t id = 0;
    bool idKnown = false;
    std::atomic<bool> finished{false};
};

namespace {

// How long Halt() waits for the thread to acknowledge the halt.
constexpr auto HaltWait = std::chrono::milliseconds(50);

// Halted threads so far; changed from the signal handler, hence lock-free.
std::atomic<int> haltsTaken{0};
static_assert(std::atomic<int>::is_always_lock_free, "used from a signal handler");

int HaltSignal() {
    return SIGRTMIN + 2;
}

// Runs on the halted thread, interrupting it wherever it is: only
// async-signal-safe calls here.
extern "C" void OnHaltSignal(int) {
    haltsTaken.fetch_add(1);
    // pause() can return after a signal, so the loop keeps the interrupted code from ever
    // resuming.
    for (;;)
        pause();
}

void InstallHaltHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action = {};
        action.sa_handler = OnHaltSignal;
        // Blocks other signals during the handler, so a halted thread runs no further handlers.
        sigfillset(&action.sa_mask);
        sigaction(HaltSignal(), &action, nullptr);
    });
}

extern "C" void *ThreadStart(void *data) {
    // The thread owns one reference to the shared record for its lifetime.
    std::unique_ptr<std::shared_ptr<THaltableThread::TShared>> token(
        static_cast<std::shared_ptr<THaltableThread::TShared> *>(data));
    THaltableThread::TShared &shared = **token;
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.id = static_cast<std::uint32_t>(syscall(SYS_gettid));
        shared.idKnown = true;
    }
    shared.started.notify_all();
    shared.proc(shared.parameter);
    shared.finished = true;
    return nullptr;
}

} // namespace

THaltableThread::THaltableThread(TThreadProc proc, void *parameter)
    : shared(std::make_shared<TShared>()) {
    InstallHaltHandler();
    shared->proc = proc;
    shared->parameter = parameter;
    // A heap copy of the reference: freed here if pthread_create fails, taken over by ThreadStart
    // otherwise.
    auto token = std::make_unique<std::shared_ptr<TShared>>(shared);
    pthread_t thread;
    const int error = pthread_create(&thread, nullptr, ThreadStart, token.get());
    if (error != 0)
        throw std::system_error(error, std::generic_category(), "cannot create the worker thread");
    token.release(); // the thread owns it now
    handle = thread;
    std::unique_lock<std::mutex> lock(shared->mutex);
    shared->started.wait(lock, [&] { return shared->idKnown; });
    id = shared->id;
}

THaltableThread::~THaltableThread() {
    // finished is set just before ThreadStart returns, so this join is brief; joining a halted
    // thread would block forever.
    if (Finished())
        pthread_join(static_cast<pthread_t>(handle), nullptr);
    else
        pthread_detach(static_cast<pthread_t>(handle));
}

bool THaltableThread::Finished() const {
    return shared->finished;
}

void THaltableThread::Halt() {
    if (Finished())
        return;
    // Read before the signal goes out: read later, it could already count this halt, and the loop
    // would wait until the deadline.
    const int before = haltsTaken.load();
    if (pthread_kill(static_cast<pthread_t>(handle), HaltSignal()) != 0)
        return;
    const auto deadline = std::chrono::steady_clock::now() + HaltWait;
    while (haltsTaken.load() == before && !Finished() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

void ParkCurrentThread() {
    for (;;)
        pause();
}

void EndProcessNow(int code) {
    _exit(code);
}
