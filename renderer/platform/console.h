#pragma once
// What the terminal front end asks of its surroundings.

#include <cstdio>

// True when standard error is a terminal (the progress bar is drawn there).
bool StderrIsTerminal();
// The width in columns of the terminal that `stream` writes to, asked anew
// at each call so that a resized window is followed; 0 when `stream` is not
// a terminal or the terminal does not tell its size.
int TerminalColumns(std::FILE *stream);
// True when a window could be opened: DISPLAY or WAYLAND_DISPLAY is set and
// not empty.
bool DisplayAvailable();
