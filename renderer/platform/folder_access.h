#pragma once
// Whether a folder takes new files, asked before a job spends its time on
// output that could not be written there; and whether a file would be
// written inside the scene's folder (the current one).

#include <string>

// Why no new file can be created in `folder` (empty: the current folder):
// the system's reason ("No such file or directory", "Not a directory",
// "Permission denied", "Read-only file system"); empty when one can. The
// folder is not touched: no file is made to find out. The rights are those
// of the process as it runs (its effective user and groups).
std::string FolderRefusal(const std::string &folder);

// The current folder resolved through every symbolic link (its real path);
// empty when it cannot be (removed meanwhile).
std::string RealCurrentFolder();

// Whether a file named `name` (relative to the current folder, or
// absolute) would be written in the current folder or a folder below it.
// The folder part of the name is resolved through every symbolic link as
// far as it exists, what does not exist yet taken as written, "." and ".."
// applied: a name that climbs out with "..", an absolute name elsewhere and
// a link that leads out all lie outside. The name's last part plays no
// part: the writers replace a link there, they never follow it. False too
// when the current folder cannot be resolved.
bool LiesInsideCurrentFolder(const std::string &name);
