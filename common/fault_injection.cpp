#include "common/fault_injection.h"

#include <signal.h>

#include <atomic>
#include <cstdlib>

#include "common/atomic_file.h"
#include "common/decimal_integer.h"

namespace {

constexpr const char *Variable = "ZYM3D_TEST_KILL";

struct TEventName {
    const char *name;
    TWriteEvent event;
};
const TEventName EventNames[] = {
    {"created", TWriteEvent::Created},
    {"written", TWriteEvent::Written},
    {"renaming", TWriteEvent::Renaming},
    {"renamed", TWriteEvent::Renamed},
};

TWriteEvent armedEvent = TWriteEvent::Created; // set before the hook is
int armedCount = 0;                            // installed, read only after
int armedSignal = SIGKILL;                     // ... or SIGSTOP
std::atomic<int> seen{0};                      // moments of armedEvent so far

void KillAtArmedMoment(TWriteEvent event) {
    // Sent to the writing thread itself, which then takes it before it
    // returns from the call: sent to the process, another thread may take
    // it, and the writer would go on meanwhile, past the arranged moment.
    if (event == armedEvent && ++seen == armedCount)
        ::raise(armedSignal);
}

} // namespace

bool ArmTestKill(std::string &error) {
    const char *value = std::getenv(Variable);
    if (!value)
        return true;
    const std::string text = value;
    const size_t colon = text.find(':');
    const size_t second = colon == std::string::npos ? colon : text.find(':', colon + 1);
    const std::string countText =
        colon == std::string::npos ? "" : text.substr(colon + 1, second - colon - 1);
    const bool stop = second != std::string::npos && text.substr(second + 1) == "stop";
    int count = 0;
    const TEventName *chosen = nullptr;
    for (const TEventName &event : EventNames)
        if (colon != std::string::npos && text.compare(0, colon, event.name) == 0 &&
            colon == std::char_traits<char>::length(event.name))
            chosen = &event;
    if (!chosen || !ParseDecimalInteger(countText, count) || count < 1 ||
        (second != std::string::npos && !stop)) {
        error = std::string(Variable) + " is '" + text +
                "'; expected EVENT:K or EVENT:K:stop with EVENT created, written, renaming or "
                "renamed and K a whole number of at least 1";
        return false;
    }
    armedEvent = chosen->event;
    armedCount = count;
    armedSignal = stop ? SIGSTOP : SIGKILL;
    SetWriteEventHook(KillAtArmedMoment);
    return true;
}
