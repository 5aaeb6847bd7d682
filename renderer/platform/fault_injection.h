#pragma once
// For the project's whole-program tests only: a way to kill the program
// (SIGKILL, as a lost node or `kill -9` would) at an exact moment of its
// writes, so that a test can show what a resumed render makes of every such
// moment instead of hoping that a timed kill lands there.
//
// The environment variable ZYM3D_TEST_KILL=EVENT:K makes the process kill
// itself at the K-th (from 1) moment EVENT of the run, counted over every
// file it writes (frames and tree caches, in the order written). EVENT is
// one of the moments of common/atomic_file.h:
//   created   a temporary file has been created, nothing written into it yet
//   written   bytes have gone into a temporary file (the headers, a block
//             of rows, a whole encoded file: each write counts once)
//   renaming  a temporary file is complete and about to be renamed
//   renamed   a temporary file has just been renamed over its target

#include <string>

// Reads ZYM3D_TEST_KILL and, when it is set, arms the kill. True when it is
// unset or well formed; false with what is wrong in `error` otherwise.
bool ArmTestKill(std::string &error);
