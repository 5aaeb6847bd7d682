#pragma once
// The one way both programs write a file (frames, tree caches, the
// converter's mesh file and material library): the bytes go to a new
// temporary file beside the target, which is renamed over the target only
// when complete. A write stopped midway never leaves a torn file nor destroys
// the previous file of that name.
//
// The writer trusts nothing it finds in the folder:
// - the temporary is created new and exclusively, under a short name of its
//   own (.zym3d-<host>-<process id>-<count>.tmp, whatever the target's
//   name: a target of the longest legal name has room for it too), never
//   through an existing name or link, so that two runs writing the same
//   target never share a temporary, not even two hosts writing into one
//   shared folder;
// - the folder is opened once, at the start, and the temporary is created,
//   renamed and removed relative to it: a folder moved (renamed) while its
//   file is written takes the file along, complete, and keeps no stray
//   temporary;
// - the rename happens only when the target is absent or a regular file that
//   is not one of the run's inputs (input_file.h): a device, a link, a
//   directory, the script, a mesh or an image in the target's place stays as
//   it is, and the write is refused with a reason.
// The temporary is recorded as pending (pending_file.h) for as long as it
// exists, so that a process ended abruptly can remove it. A process killed
// outright (SIGKILL, a node lost) cannot: its temporary stays until a later
// run of the same host finds that no process of that id runs any more
// (RemoveDeadTemporaries).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TPendingFile;

// Called on the writing thread each time a temporary file has been created,
// before a byte goes into it; null (the default) calls nothing. For tests
// that must act while a temporary exists (a window closed mid-write): they
// hold the writer there instead of hoping to catch it.
using TTemporaryHook = void (*)(const std::string &temporary);
void SetTemporaryCreatedHook(TTemporaryHook hook);

// The moments of a write, for a test that ends the process at one of them
// (common/fault_injection.h): a temporary created (before a byte
// goes into it), bytes written into it (after each Write or WriteAt), the
// temporary complete and about to be renamed, and renamed over its target.
enum class TWriteEvent { Created, Written, Renaming, Renamed };
// Called on the writing thread at each of those moments; null (the default)
// calls nothing.
using TWriteEventHook = void (*)(TWriteEvent event);
void SetWriteEventHook(TWriteEventHook hook);

// This host's name as the temporaries carry it (TemporaryHostTag of the
// system's host name). Processes that share a host name share one set of
// process ids.
const std::string &TemporaryHost();
// `hostName` as a temporary's name carries it: '/', '-', '~' and control
// characters turned into '_' ("localhost" for an empty name); a name of more
// than 32 bytes cut to its first 16, followed by '~' and the 16 hex digits of
// a 64-bit hash of it all. A cut name is 33 bytes long and so never equals a
// whole one, and two long names sharing their first 16 bytes differ in their
// hash: the sweep of dead temporaries tells this host's own from another's
// by the tag alone.
std::string TemporaryHostTag(const std::string &hostName);

class TAtomicFile {
  public:
    // Creates the temporary file beside `target` at once; IsOpen() tells
    // whether that worked and Reason() why not (the target is checked here
    // too, so that a refused write is known before its bytes are made).
    explicit TAtomicFile(const std::string &target);
    // Removes the temporary file unless it has been renamed.
    ~TAtomicFile();
    TAtomicFile(const TAtomicFile &) = delete;
    TAtomicFile &operator=(const TAtomicFile &) = delete;

    bool IsOpen() const { return descriptor >= 0 || finished; }
    // Appends `size` bytes; false, with the reason, when they cannot be
    // written (the temporary is then removed and every later call fails).
    bool Write(const void *data, size_t size);
    // Writes `size` bytes at `offset` from the file's start, in any order
    // (the file grows to hold them); false, with the reason, as Write. It
    // leaves the place where Write appends as it was: use one or the other.
    bool WriteAt(uint64_t offset, const void *data, size_t size);
    // Starts writing what has been written so far out to the disk, without
    // waiting for it. A file system that writes a replacing file out at the
    // rename (ext4 does, so that a crash never leaves it empty) then has
    // little left to do there.
    void StartWriteback();
    // Writes the temporary out to the disk (fsync) and closes it, so that
    // the rename is all that is left to do: for files that must replace
    // their targets together (Commit them one after the other once each has
    // been finished). False, with the reason, when the file system refuses
    // (the temporary is then removed).
    bool Finish();
    // Closes the temporary (unless finished) and renames it over the target
    // after checking the target once more; false, with the reason, when the
    // file is not in place (the temporary is then removed and the target
    // left as it was).
    bool Commit();

    // Why the write failed, in words for a log line; empty while it has not.
    const std::string &Reason() const { return reason; }
    // The temporary file's path (the target's folder part and its own
    // name) as it was made; empty when none was created.
    std::string TemporaryName() const { return temporary.empty() ? "" : folderPart + temporary; }

  private:
    // Records `why`, closes and removes the temporary; returns false.
    bool Fail(const std::string &why);
    // Write (`at` false) or WriteAt.
    bool WriteAll(const void *data, size_t size, bool at, uint64_t offset);
    // Closes the temporary's descriptor; false, with the reason, on failure.
    bool Close();

    std::string folderPart;               // of the target, with its final '/'
    std::string name;                     // the target's name in its folder
    std::string temporary;                // name in the folder; empty when none exists
    std::string reason;                   // of a failure
    int folder = -1;                      // the target's folder, open for the whole write
    int descriptor = -1;                  // of the temporary while open
    bool finished = false;                // written out and closed, not yet renamed
    std::unique_ptr<TPendingFile> record; // the temporary's pending record
};

// Writes `bytes` to `target` through a TAtomicFile. False with `reason` set
// when the target does not hold them afterwards (it then holds what it held).
bool WriteFileAtomically(const std::string &target, const std::vector<uint8_t> &bytes,
                         std::string &reason);

// Why `target` may not be replaced by a rename: empty when it is absent or a
// regular file that is not one of the run's inputs. Links are not followed.
std::string ReplaceProblem(const std::string &target);

// Why `target`'s own name (its last part) is no file name its folder takes:
// empty when it fits the folder's longest file name (255 bytes on most file
// systems), else the reason in words for a log line. The temporary's name
// is short and always fits beside it.
std::string NameProblem(const std::string &target);

// Removes, from `folder` (empty: the current one), the temporaries that
// writers of this host left when they were killed: regular files named
// .zym3d-HOST-PID-N.tmp with HOST this host's (TemporaryHost), PID a process
// that does not run here (kill(PID, 0) fails with ESRCH: never one that
// runs, whoever owns it). Another host's temporaries, and any other file,
// stay. Returns the names removed, in the order found.
std::vector<std::string> RemoveDeadTemporaries(const std::string &folder);
