#include "renderer/platform/gui_hand_over.h"

#include <FL/Fl.H>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

struct TGuiHandOver::TState {
    std::mutex mutex;
    std::condition_variable applied; // signalled after each request ran and on stop
    std::deque<std::pair<std::uint64_t, std::function<void()>>> queue; // ticket, request
    std::uint64_t lastTicket = 0;                                      // the latest request queued
    std::uint64_t lastApplied = 0; // the latest request that has run
    int waiting = 0;               // workers waiting for their request to run
    bool stopped = false;
};

namespace {
// Waiting time before posting again when the toolkit's message ring is full.
constexpr auto RingFullRetry = std::chrono::milliseconds(1);

} // namespace

// Runs on the GUI thread, from the toolkit's message handling (including the
// nested loops of modal boxes).
void TGuiHandOver::ApplyNext(void *data) {
    using TStateToken = std::shared_ptr<TState>;
    const std::unique_ptr<TStateToken> token(static_cast<TStateToken *>(data));
    TState &state = **token;
    std::uint64_t ticket;
    std::function<void()> request;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.stopped || state.queue.empty())
            return;
        ticket = state.queue.front().first;
        request = std::move(state.queue.front().second);
        state.queue.pop_front();
    }
    // Outside the lock: the request may run a nested loop that applies the
    // next one.
    request();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.lastApplied = std::max(state.lastApplied, ticket);
    }
    state.applied.notify_all();
}

TGuiHandOver::TGuiHandOver()
    : state(std::make_shared<TState>()), guiThread(std::this_thread::get_id()) {}

TGuiHandOver::~TGuiHandOver() {
    Stop();
}

bool TGuiHandOver::Run(std::function<void()> request) {
    if (OnGuiThread()) {
        if (Stopped())
            return false;
        request();
        return true;
    }
    std::uint64_t ticket;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (state->stopped)
            return false;
        ticket = ++state->lastTicket;
        state->queue.emplace_back(ticket, std::move(request));
    }
    auto token = std::make_unique<std::shared_ptr<TState>>(state);
    while (Fl::awake(ApplyNext, token.get()) != 0) {
        // The ring is full: the GUI thread is behind; the token was not taken.
        if (Stopped())
            return false;
        std::this_thread::sleep_for(RingFullRetry);
    }
    token.release(); // ApplyNext owns it now
    std::unique_lock<std::mutex> lock(state->mutex);
    ++state->waiting;
    state->applied.wait(lock, [&] { return state->stopped || state->lastApplied >= ticket; });
    --state->waiting;
    return state->lastApplied >= ticket;
}

void TGuiHandOver::Stop() {
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->stopped = true;
        state->queue.clear();
    }
    state->applied.notify_all();
}

int TGuiHandOver::Waiting() const {
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->waiting;
}

bool TGuiHandOver::Stopped() const {
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->stopped;
}
