/*
 * Asks the system or the environment anew at each call and keeps no state.
 */
#include "renderer/platform/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>

bool StderrIsTerminal() {
    return isatty(STDERR_FILENO) == 1;
}

int TerminalColumns(std::FILE *stream) {
    const int descriptor = fileno(stream);
    winsize size = {};
    // A stream with no file behind it has descriptor -1 and gives 0 too.
    if (descriptor < 0 || ioctl(descriptor, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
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
