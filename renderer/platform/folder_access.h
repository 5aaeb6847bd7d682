#pragma once
// Whether a folder takes new files, asked before a job spends its time on
// output that could not be written there.

#include <string>

// Why no new file can be created in `folder` (empty: the current folder):
// the system's reason ("No such file or directory", "Not a directory",
// "Permission denied", "Read-only file system"); empty when one can. The
// folder is not touched: no file is made to find out. The rights are those
// of the process as it runs (its effective user and groups).
std::string FolderRefusal(const std::string &folder);
