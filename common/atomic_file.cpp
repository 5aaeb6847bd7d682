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

constexpr const char *TemporarySuffix = ".tmp";

std::string TemporaryNameFor(const std::string &target, unsigned long count) {
    return target + "." + TemporaryHost() + "." + std::to_string(::getpid()) + "." +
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

// The target and the writer's process id of `name`, a temporary of this
// host's writers (TARGET.HOST.PID.N.tmp); false for every other name.
bool ParseTemporaryName(const std::string &name, std::string &target, pid_t &pid) {
    const std::string suffix = TemporarySuffix;
    const std::string host = "." + TemporaryHost() + ".";
    if (name.size() <= suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    size_t end = name.size() - suffix.size();
    unsigned long count = 0, id = 0;
    if (!NumberBefore(name, end, std::numeric_limits<unsigned long>::max(), count) || end == 0 ||
        name[end - 1] != '.')
        return false;
    --end;
    if (!NumberBefore(name, end, std::numeric_limits<pid_t>::max(), id) || id == 0)
        return false;
    // The host's name with a dot on either side, and a target before it.
    if (end <= host.size() || name.compare(end - host.size(), host.size(), host) != 0)
        return false;
    target = name.substr(0, end - host.size());
    pid = static_cast<pid_t>(id);
    return true;
}

} // namespace

const std::string &TemporaryHost() {
    static const std::string host = [] {
        char buffer[HOST_NAME_MAX + 1] = {};
        std::string name;
        if (::gethostname(buffer, HOST_NAME_MAX) == 0)
            name = buffer;
        // The name stands in a file name: no folder separator, nothing a
        // listing would show garbled.
        for (char &c : name)
            if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                c = '_';
        return name.empty() ? std::string("localhost") : name;
    }();
    return host;
}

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

std::string TemporaryNameProblem(const std::string &target) {
    const std::string folder = FolderPart(target);
    const size_t longest = static_cast<size_t>(LongestName(folder));
    if (target.size() - folder.size() > longest)
        return ErrorText(ENAMETOOLONG); // the target's own name
    if (TemporaryNameFor(target, temporaryCount).size() - folder.size() > longest)
        return "the name of its temporary file would be longer than " + std::to_string(longest) +
               " bytes (it adds ." + TemporaryHost() + ".PID.N.tmp to the name)";
    return {};
}

std::vector<std::string>
RemoveDeadTemporaries(const std::string &folder,
                      const std::function<bool(const std::string &)> &ours) {
    std::vector<std::string> removed;
    const std::string shown = folder.empty() ? "." : folder;
    DIR *listing = ::opendir(shown.c_str());
    if (!listing)
        return removed;
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    while (const dirent *entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        std::string target;
        pid_t pid = 0;
        if (!ParseTemporaryName(name, target, pid) || pid == ::getpid() || !ours(target))
            continue;
        // Looked at last, just before the removal: a process of that id
        // that runs, whoever owns it (EPERM), keeps its file.
        struct stat info;
        const std::string path = prefix + name;
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        if (::kill(pid, 0) == 0 || errno != ESRCH)
            continue;
        if (::unlink(path.c_str()) == 0)
            removed.push_back(name);
    }
    ::closedir(listing);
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

TAtomicFile::TAtomicFile(const std::string &target) : target(target) {
    std::string problem = ReplaceProblem(target);
    if (problem.empty())
        problem = TemporaryNameProblem(target);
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
    Tell(TWriteEvent::Written);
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
    Tell(TWriteEvent::Renaming);
    if (std::rename(temporary.c_str(), target.c_str()) != 0)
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
