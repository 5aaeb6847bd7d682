/*
 * Both answers come from the process itself, its standard error descriptor and its environment; no
 * display connection is tried.
 */
#include "renderer/platform/console.h"

#include <cstdlib>
#include <unistd.h>

bool StderrIsTerminal() {
    return isatty(STDERR_FILENO) == 1;
}

namespace {
bool Set(const char *name) {
    const char *value = std::getenv(name);
    return value && *value;
}
} // namespace

bool DisplayAvailable() {
    return Set("DISPLAY") || Set("WAYLAND_DISPLAY");
}
