#pragma once
// For the project's whole-program tests only (zym3d and the converters): a
// way to kill the program (SIGKILL, as a lost node or `kill -9` would) at an
// exact moment of its writes, so that a test can show what a resumed render
// makes of every such moment instead of hoping that a timed kill lands
// there; or to stop it there (SIGSTOP), so that the test can act at that
// moment (move a folder, send a signal) and then let it go on (SIGCONT).
//
// The environment variable ZYM3D_TEST_KILL=EVENT:K makes the process kill
// itself at the K-th (from 1) moment EVENT of the run, counted over every
// file it writes (frames and tree caches, or the converter's library and
// outputs, in the order written); EVENT:K:stop makes it stop itself there
// instead. EVENT is one of the moments of common/atomic_file.h:
//   created   a temporary file has been created, nothing written into it yet
//   written   bytes have gone into a temporary file (the headers, a block
//             of rows, a whole encoded file: each write counts once)
//   renaming  a temporary file is complete and about to be renamed
//   renamed   a temporary file has just been renamed over its target

#include <string>

// Reads ZYM3D_TEST_KILL and, when it is set, arms the kill. True when it is
// unset or well formed; false with what is wrong in `error` otherwise.
bool ArmTestKill(std::string &error);
