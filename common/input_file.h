#pragma once
// Input files: scripts, images, meshes, tree caches, exports and libraries.
// Only regular files are read. A FIFO would block the open (or the first
// read) until someone writes to it, a device such as a zero device never
// ends; either would hold the render for ever or fill the memory. So a name
// that is not a regular file is refused before it is opened, the open itself
// never blocks, and a read never goes past the size the file had when it was
// opened: a file that grows meanwhile is read as it was.
//
// The inputs of a run are also remembered (device and inode), so that no
// writer of the same run renames its output over one of them (TRunInputs).

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <streambuf>
#include <string>

// Identity of a file on this machine, whatever name reaches it.
struct TFileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
};

// Why an input file is not there to read.
enum class TInputOpen {
    Opened,     // a regular file, open for reading
    CannotOpen, // no such file, or it may not be opened
    NotRegular, // a directory, FIFO, socket or device
};

class TInputFile {
  public:
    TInputFile() = default;
    ~TInputFile();
    TInputFile(const TInputFile &) = delete;
    TInputFile &operator=(const TInputFile &) = delete;

    // Opens `path` for reading when it names a regular file (links are
    // followed), without blocking; the size is taken at this moment.
    TInputOpen Open(const std::string &path);
    bool IsOpen() const { return descriptor >= 0; }
    // Bytes the file held when it was opened.
    uint64_t Size() const { return size; }
    TFileIdentity Identity() const { return identity; }

    // Reads up to `count` bytes from `offset`, never past Size(); returns
    // how many arrived (fewer at the end, or when the file has shrunk), or
    // -1 when reading failed.
    int64_t ReadAt(uint64_t offset, void *data, size_t count) const;

  private:
    int descriptor = -1;
    uint64_t size = 0;
    TFileIdentity identity;
};

// A std::streambuf over an open TInputFile, for readers written against a
// stream: reads and seeks stay within the size taken at the open.
class TInputFileBuffer : public std::streambuf {
  public:
    explicit TInputFileBuffer(const TInputFile &file) : file(file) {}

  protected:
    int_type underflow() override;
    std::streamsize xsgetn(char_type *out, std::streamsize count) override;
    pos_type seekoff(off_type offset, std::ios_base::seekdir way,
                     std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

  private:
    const TInputFile &file; // not owned
    uint64_t position = 0;  // of the next byte after the buffer's contents
    char buffer[4096];
};

// A run (a render job, a conversion): while one exists, the inputs opened
// are recorded, and no write replaces one of them. Outside a run nothing is
// recorded, so that a file deleted after an earlier run, whose inode number
// a new file then takes, is never mistaken for an input. One run at a time.
class TRunInputs {
  public:
    TRunInputs();  // starts with no inputs
    ~TRunInputs(); // forgets them
    TRunInputs(const TRunInputs &) = delete;
    TRunInputs &operator=(const TRunInputs &) = delete;
};

// Remembers `file` as one of the current run's inputs. Safe from any thread.
void RecordRunInput(const TFileIdentity &file);
// True when `file` is one of the inputs of the current run recorded so far.
bool IsRunInput(const TFileIdentity &file);
