#pragma once
// Temporary files being written right now, recorded so that a process ending
// abruptly (the window halting the worker mid-write, a terminating signal in
// the terminal) can remove them instead of leaving a partly written file
// behind.
//
// The atomic writer (atomic_file.h) creates a TPendingFile before it creates
// its temporary file and destroys it after the file has been renamed or
// removed. RemovePendingFiles() may run on another thread, or in a signal
// handler, while the writer is halted anywhere, even inside the constructor
// or destructor: the record is a fixed buffer published through an atomic
// flag, and removing only calls unlinkat, relative to the folder's
// descriptor that the writer holds open while the record lives (so that a
// folder moved meanwhile loses its temporary all the same).

#include <string>

class TPendingFile {
  public:
    // Records the file `name` in the folder open as `folder`, a descriptor
    // that must stay open for as long as the record lives. A name that does
    // not fit the record (longer than any file name), or a moment with every
    // record in use, goes unrecorded: the write still goes ahead, only the
    // clean-up after a halt would miss it.
    TPendingFile(int folder, const std::string &name);
    // Forgets the path; the file is no longer this writer's temporary.
    ~TPendingFile();
    TPendingFile(const TPendingFile &) = delete;
    TPendingFile &operator=(const TPendingFile &) = delete;

    bool Recorded() const { return slot >= 0; }

  private:
    int slot = -1; // index of the record in use, -1 when none
};

// Removes every recorded temporary file. Only async-signal-safe calls: for
// the moment after the writer has been halted, or from a signal handler,
// just before the process ends. A name recorded for a creation that then
// failed because the name was taken may be removed too: the writer's names
// carry this process's id, so what stood there was left by a dead process or
// planted, and unlink removes only that name, never what a link points to.
void RemovePendingFiles();
