#pragma once
// The converter's outputs checked before the dialogue: a run whose mesh file
// or material library cannot be written would otherwise ask every question
// and then lose the answers.

#include <string>

// Empty when `path` can take one of the converter's files; otherwise what
// stands in the way, as a phrase for "Couldn't write PATH: ...". A file is
// written beside its target and renamed over it, so its folder must exist
// and take new files; a file already there must be a regular file that may
// be written (a read-only one is not replaced behind the user's back).
std::string OutputProblem(const std::string &path);
