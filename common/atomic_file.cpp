#include "common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "common/input_file.h"
#include "common/pending_file.h"

namespace {

// A name of the process's own that is taken (left by a dead process with the
// same id, or planted) is skipped; this many tries are plenty for the first,
// and make planting every candidate pointless.
constexpr int MaxNameTries = 100;

// Counts the temporaries of this process, so that two writes of one target at
// once (two threads, or a retry) never share a name either.
std::atomic<unsigned long> temporaryCount{0};

std::string TemporaryNameFor(const std::string &target, unsigned long count) {
    return target + "." + std::to_string(::getpid()) + "." + std::to_string(count) + ".tmp";
}

std::string ErrorText(int error) {
    return std::strerror(error);
}

} // namespace

std::string ReplaceProblem(const std::string &target) {
    struct stat info;
    if (::lstat(target.c_str(), &info) != 0)
        return errno == ENOENT ? std::string() : ErrorText(errno);
    if (S_ISLNK(info.st_mode))
        return "it is a symbolic link";
    if (S_ISDIR(info.st_mode))
        return ErrorText(EISDIR); // what the rename itself would say
    if (!S_ISREG(info.st_mode))
        return "it is not a regular file";
    if (IsRunInput({info.st_dev, info.st_ino}))
        return "it is one of this run's input files";
    return {};
}

namespace {
std::atomic<TTemporaryHook> temporaryHook{nullptr};
} // namespace

void SetTemporaryCreatedHook(TTemporaryHook hook) {
    temporaryHook = hook;
}

TAtomicFile::TAtomicFile(const std::string &target) : target(target) {
    const std::string problem = ReplaceProblem(target);
    if (!problem.empty()) {
        reason = problem;
        return;
    }
    int error = EEXIST;
    for (int attempt = 0; attempt < MaxNameTries; ++attempt) {
        const std::string name = TemporaryNameFor(target, temporaryCount++);
        // Recorded before the file exists, so that no moment has the file
        // without its record.
        record.reset();
        record = std::make_unique<TPendingFile>(name);
        descriptor =
            ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (descriptor >= 0) {
            temporary = name;
            if (const TTemporaryHook hook = temporaryHook)
                hook(name);
            return;
        }
        error = errno;
        if (error != EEXIST)
            break;
    }
    reason = ErrorText(error);
    record.reset();
}

TAtomicFile::~TAtomicFile() {
    if (descriptor >= 0)
        ::close(descriptor);
    if (!temporary.empty())
        ::unlink(temporary.c_str());
}

bool TAtomicFile::Fail(const std::string &why) {
    if (reason.empty())
        reason = why;
    if (descriptor >= 0)
        ::close(descriptor);
    descriptor = -1;
    if (!temporary.empty())
        ::unlink(temporary.c_str());
    temporary.clear();
    record.reset();
    return false;
}

bool TAtomicFile::Write(const void *data, size_t size) {
    return WriteAll(data, size, false, 0);
}

bool TAtomicFile::WriteAt(uint64_t offset, const void *data, size_t size) {
    return WriteAll(data, size, true, offset);
}

bool TAtomicFile::WriteAll(const void *data, size_t size, bool at, uint64_t offset) {
    if (descriptor < 0)
        return Fail("the file is not open");
    if (at && offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max()) - size)
        return Fail(ErrorText(EFBIG));
    const char *bytes = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = at ? ::pwrite(descriptor, bytes, size, static_cast<off_t>(offset))
                             : ::write(descriptor, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Fail(ErrorText(errno));
        if (n == 0)
            return Fail(ErrorText(EIO));
        bytes += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

void TAtomicFile::StartWriteback() {
    if (descriptor >= 0)
        ::sync_file_range(descriptor, 0, 0, SYNC_FILE_RANGE_WRITE); // only a hint
}

bool TAtomicFile::Commit() {
    if (descriptor < 0)
        return Fail("the file is not open");
    // Some file systems report a failed write only here.
    const int closed = ::close(descriptor);
    descriptor = -1;
    if (closed != 0)
        return Fail(ErrorText(errno));
    // The target may have changed since the start: checked again last.
    const std::string problem = ReplaceProblem(target);
    if (!problem.empty())
        return Fail(problem);
    if (std::rename(temporary.c_str(), target.c_str()) != 0)
        return Fail(ErrorText(errno));
    temporary.clear();
    record.reset();
    return true;
}

bool WriteFileAtomically(const std::string &target, const std::vector<uint8_t> &bytes,
                         std::string &reason) {
    TAtomicFile file(target);
    const bool written = file.IsOpen() && file.Write(bytes.data(), bytes.size()) && file.Commit();
    reason = file.Reason();
    return written;
}
