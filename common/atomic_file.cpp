#include "common/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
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

// Hidden (a listing of the folder shows the frames, not the writes under
// way), and the same for every target: at most 7 + 33 + 1 + 10 + 1 + 20 + 4
// bytes, whatever the target's name.
constexpr const char *TemporaryPrefix = ".zym3d-";
constexpr const char *TemporarySuffix = ".tmp";

// A host tag longer than this is cut and hashed (TemporaryHostTag).
constexpr size_t LongestWholeHost = 32;
constexpr size_t CutHost = 16;

std::string TemporaryNameFor(unsigned long count) {
    return TemporaryPrefix + TemporaryHost() + "-" + std::to_string(::getpid()) + "-" +
           std::to_string(count) + TemporarySuffix;
}

std::string ErrorText(int error) {
    return std::strerror(error);
}

// The folder part of `path` ("dir/" of "dir/name"), empty for a bare name.
std::string FolderPart(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The longest file name `folder` (its path with the final '/', or empty for
// the current folder) takes, in bytes.
long LongestName(const std::string &folder) {
    const long longest = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return longest > 0 ? longest : NAME_MAX;
}

// Reads the decimal number that ends at `end` in `text` (digits only, no
// leading zero, at most `max`) and moves `end` to its first digit. False when
// there is none.
bool NumberBefore(const std::string &text, size_t &end, unsigned long max, unsigned long &value) {
    size_t start = end;
    while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9')
        --start;
    if (start == end || end - start > 19 || (text[start] == '0' && end - start > 1))
        return false;
    value = std::stoul(text.substr(start, end - start));
    if (value > max)
        return false;
    end = start;
    return true;
}

// The writer's process id of `name`, a temporary of this host's writers
// (.zym3d-HOST-PID-N.tmp); false for every other name. Read from the end:
// the host's tag may hold anything but '/', '-' and '~' of its own.
bool ParseTemporaryName(const std::string &name, pid_t &pid) {
    const std::string prefix = TemporaryPrefix, suffix = TemporarySuffix;
    if (name.size() <= prefix.size() + suffix.size() ||
        name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    size_t end = name.size() - suffix.size();
    unsigned long count = 0, id = 0;
    if (!NumberBefore(name, end, std::numeric_limits<unsigned long>::max(), count) ||
        end <= prefix.size() || name[end - 1] != '-')
        return false;
    --end;
    if (!NumberBefore(name, end, std::numeric_limits<pid_t>::max(), id) || id == 0 ||
        end <= prefix.size() || name[end - 1] != '-')
        return false;
    --end;
    if (name.compare(prefix.size(), end - prefix.size(), TemporaryHost()) != 0 ||
        end - prefix.size() != TemporaryHost().size())
        return false;
    pid = static_cast<pid_t>(id);
    return true;
}

// Why the file `name` in the open folder `folder` may not be replaced by a
// rename (ReplaceProblem, relative to the folder).
std::string ReplaceProblemAt(int folder, const std::string &name) {
    struct stat info;
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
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

// Opens `folder` (a path with its final '/', or empty for the current
// folder) to create, rename and remove files relative to it; -1 with errno
// set when it cannot.
int OpenFolder(const std::string &folder) {
    return ::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

} // namespace

std::string TemporaryHostTag(const std::string &hostName) {
    // The tag stands in a file name between '-' separators: no folder
    // separator, no separator of its own, no '~' (which marks a cut name),
    // nothing a listing would show garbled.
    std::string tag = hostName;
    for (char &c : tag)
        if (c == '/' || c == '-' || c == '~' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '_';
    if (tag.empty())
        return "localhost";
    if (tag.size() <= LongestWholeHost)
        return tag;
    // FNV-1a over the whole name as given.
    uint64_t hash = 14695981039346656037ull;
    for (const char c : hostName) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
    return tag.substr(0, CutHost) + "~" + digits;
}

const std::string &TemporaryHost() {
    static const std::string host = [] {
        char buffer[HOST_NAME_MAX + 1] = {};
        std::string name;
        if (::gethostname(buffer, HOST_NAME_MAX) == 0)
            name = buffer;
        return TemporaryHostTag(name);
    }();
    return host;
}

std::string ReplaceProblem(const std::string &target) {
    return ReplaceProblemAt(AT_FDCWD, target);
}

std::string NameProblem(const std::string &target) {
    const std::string folder = FolderPart(target);
    const size_t longest = static_cast<size_t>(LongestName(folder));
    if (target.size() - folder.size() > longest)
        return ErrorText(ENAMETOOLONG);
    return {};
}

std::vector<std::string> RemoveDeadTemporaries(const std::string &folder) {
    std::vector<std::string> removed;
    const int listed =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0)
        return removed;
    // Its own descriptor for the listing, which closedir closes; the names
    // are looked at and removed relative to `listed`.
    DIR *listing = ::fdopendir(::dup(listed));
    if (!listing) {
        ::close(listed);
        return removed;
    }
    while (const dirent *entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        pid_t pid = 0;
        if (!ParseTemporaryName(name, pid) || pid == ::getpid())
            continue;
        // Looked at last, just before the removal: a process of that id
        // that runs, whoever owns it (EPERM), keeps its file.
        struct stat info;
        if (::fstatat(listed, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode))
            continue;
        if (::kill(pid, 0) == 0 || errno != ESRCH)
            continue;
        if (::unlinkat(listed, name.c_str(), 0) == 0)
            removed.push_back(name);
    }
    ::closedir(listing);
    ::close(listed);
    return removed;
}

namespace {
std::atomic<TTemporaryHook> temporaryHook{nullptr};
std::atomic<TWriteEventHook> writeEventHook{nullptr};

void Tell(TWriteEvent event) {
    if (const TWriteEventHook hook = writeEventHook)
        hook(event);
}
} // namespace

void SetTemporaryCreatedHook(TTemporaryHook hook) {
    temporaryHook = hook;
}

void SetWriteEventHook(TWriteEventHook hook) {
    writeEventHook = hook;
}

TAtomicFile::TAtomicFile(const std::string &target)
    : folderPart(FolderPart(target)), name(target.substr(folderPart.size())) {
    std::string problem = ReplaceProblem(target);
    if (problem.empty())
        problem = NameProblem(target);
    if (!problem.empty()) {
        reason = problem;
        return;
    }
    folder = OpenFolder(folderPart);
    if (folder < 0) {
        reason = ErrorText(errno);
        return;
    }
    int error = EEXIST;
    for (int attempt = 0; attempt < MaxNameTries; ++attempt) {
        const std::string candidate = TemporaryNameFor(temporaryCount++);
        // Recorded before the file exists, so that no moment has the file
        // without its record.
        record.reset();
        record = std::make_unique<TPendingFile>(folder, candidate);
        descriptor = ::openat(folder, candidate.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (descriptor >= 0) {
            temporary = candidate;
            if (const TTemporaryHook hook = temporaryHook)
                hook(TemporaryName());
            Tell(TWriteEvent::Created);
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
        ::unlinkat(folder, temporary.c_str(), 0);
    // The record names the folder's descriptor: forgotten before it closes.
    record.reset();
    if (folder >= 0)
        ::close(folder);
}

bool TAtomicFile::Fail(const std::string &why) {
    if (reason.empty())
        reason = why;
    if (descriptor >= 0)
        ::close(descriptor);
    descriptor = -1;
    finished = false;
    if (!temporary.empty())
        ::unlinkat(folder, temporary.c_str(), 0);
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
        // Past a file size limit (ulimit -f) the write fails with EFBIG,
        // as the programs ignore SIGXFSZ (common/ending_signals.h).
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
    Tell(TWriteEvent::Written);
    return true;
}

void TAtomicFile::StartWriteback() {
    if (descriptor >= 0)
        ::sync_file_range(descriptor, 0, 0, SYNC_FILE_RANGE_WRITE); // only a hint
}

bool TAtomicFile::Close() {
    // Some file systems report a failed write only here.
    const int closed = ::close(descriptor);
    descriptor = -1;
    return closed == 0 || Fail(ErrorText(errno));
}

bool TAtomicFile::Finish() {
    if (descriptor < 0)
        return Fail("the file is not open");
    if (::fsync(descriptor) != 0)
        return Fail(ErrorText(errno));
    if (!Close())
        return false;
    finished = true;
    return true;
}

bool TAtomicFile::Commit() {
    if (descriptor < 0 && !finished)
        return Fail("the file is not open");
    if (!finished && !Close())
        return false;
    finished = false;
    // The target may have changed since the start: checked again last.
    const std::string problem = ReplaceProblemAt(folder, name);
    if (!problem.empty())
        return Fail(problem);
    Tell(TWriteEvent::Renaming);
    if (::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0)
        return Fail(ErrorText(errno));
    temporary.clear();
    record.reset();
    Tell(TWriteEvent::Renamed);
    return true;
}

bool WriteFileAtomically(const std::string &target, const std::vector<uint8_t> &bytes,
                         std::string &reason) {
    TAtomicFile file(target);
    const bool written = file.IsOpen() && file.Write(bytes.data(), bytes.size()) && file.Commit();
    reason = file.Reason();
    return written;
}
