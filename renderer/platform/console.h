#pragma once
// What the terminal front end asks of its surroundings.

// True when standard error is a terminal (the progress bar is drawn there).
bool StderrIsTerminal();
// True when a window could be opened: DISPLAY or WAYLAND_DISPLAY is set and
// not empty.
bool DisplayAvailable();
