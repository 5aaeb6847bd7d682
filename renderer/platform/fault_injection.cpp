/*
 * Turns the variable's text into an event and a count, then installs a hook that counts the
 * matching write events and kills the process at the chosen one. An unset or malformed variable
 * installs no hook. Writes made before arming are not counted.
 */
#include "renderer/platform/fault_injection.h"

#include <signal.h>
#include <unistd.h>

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
std::atomic<int> seen{0};                      // moments of armedEvent so far

void KillAtArmedMoment(TWriteEvent event) {
    // The event is tested first, so other events leave the count alone: with "written:3" two
    // writes pass and the third kills.
    if (event == armedEvent && ++seen == armedCount)
        ::kill(::getpid(), SIGKILL);
}

} // namespace

bool ArmTestKill(std::string &error) {
    const char *value = std::getenv(Variable);
    if (!value)
        return true;
    const std::string text = value;
    const size_t colon = text.find(':');
    int count = 0;
    const TEventName *chosen = nullptr;
    for (const TEventName &event : EventNames)
        if (colon != std::string::npos && text.compare(0, colon, event.name) == 0 &&
            colon == std::char_traits<char>::length(event.name))
            chosen = &event;
    // Without a colon `chosen` stays null, which ends the test before colon + 1 wraps to 0.
    // "renamed:0" parses but fails the last check.
    if (!chosen || !ParseDecimalInteger(text.substr(colon + 1), count) || count < 1) {
        error = std::string(Variable) + " is '" + text +
                "'; expected EVENT:K with EVENT created, written, renaming or renamed and K a "
                "whole number of at least 1";
        return false;
    }
    armedEvent = chosen->event;
    armedCount = count;
    SetWriteEventHook(KillAtArmedMoment);
    return true;
}
