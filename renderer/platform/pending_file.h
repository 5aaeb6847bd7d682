#pragma once
// Temporary files being written right now, recorded so that a process ending
// abruptly (the window halting the worker mid-write, then _exit) can remove
// them instead of leaving a partly written file behind.
//
// Writers create a TPendingFile before they create the temporary file and
// destroy it after it has been renamed or removed. RemovePendingFiles() may
// run on another thread while the writer is halted anywhere, even inside the
// constructor or destructor: the record is a fixed buffer published through
// an atomic flag, and removing only calls unlink.

#include <string>

class TPendingFile {
  public:
    // Records `path` (a name relative to the working directory is removed
    // relative to it too). A path that does not fit the record, or a
    // moment with every record in use, goes unrecorded: the write still
    // goes ahead, only the clean-up after a halt would miss it.
    explicit TPendingFile(const std::string &path);
    // Forgets the path; the file is no longer this writer's temporary.
    ~TPendingFile();
    TPendingFile(const TPendingFile &) = delete;
    TPendingFile &operator=(const TPendingFile &) = delete;

    bool Recorded() const { return slot >= 0; }

  private:
    int slot = -1; // index of the record in use, -1 when none
};

// Removes every recorded temporary file. Only async-signal-safe calls: for
// the moment after the writer has been halted, just before the process ends.
void RemovePendingFiles();
