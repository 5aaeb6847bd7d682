// For the whole-program tests only: a library preloaded into a program
// (LD_PRELOAD) that stops it (SIGSTOP) in the middle of one of its writes, at
// a byte the test chose, so that a kill that must land inside a write is
// arranged instead of timed. The programs' code knows nothing of it.
//
// ZYM_TEST_CUT_WRITE=K:N names the write and the byte: the temporary of the
// process's write number K (from 0, in the order it writes its files; the
// atomic writer names it .zym3d-<host>-<pid>-K.tmp, common/atomic_file.h),
// into which N (at least 1) bytes go before the process stops itself. The
// call that would carry the N-th byte writes only up to it, as a short write
// the system may make, and the process then stops; continued (SIGCONT), it
// writes the rest as after any short write. Without the variable, or with
// one that is not well formed, every call goes straight through.
//
// The atomic writer fills its temporaries with write and pwrite (pwrite64
// is the same call under its large-file name); those are wrapped. A
// descriptor is told by the name it is open under (/proc/self/fd/N).

#include <dlfcn.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Where to stop, read once from the environment.
struct TCut {
    bool armed = false;
    unsigned long write = 0;   // the temporary's write number
    unsigned long long at = 0; // bytes into it before the stop
};

const TCut &Cut() {
    static const TCut cut = [] {
        TCut read;
        const char *text = std::getenv("ZYM_TEST_CUT_WRITE");
        if (!text)
            return read;
        char *end = nullptr;
        errno = 0;
        read.write = std::strtoul(text, &end, 10);
        if (errno != 0 || end == text || *end != ':')
            return read;
        const char *bytes = end + 1;
        read.at = std::strtoull(bytes, &end, 10);
        read.armed = errno == 0 && end != bytes && *end == '\0' && read.at > 0;
        return read;
    }();
    return cut;
}

// Bytes gone into the temporary to cut so far: one file per process.
std::atomic<unsigned long long> written{0};

// True when `descriptor` is open on this process's temporary of the cut's
// write number.
bool IsCutTemporary(int descriptor, unsigned long write) {
    const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
    char path[PATH_MAX];
    const ssize_t length = ::readlink(link.c_str(), path, sizeof path - 1);
    if (length <= 0)
        return false;
    const std::string name(path, static_cast<size_t>(length));
    const std::string prefix = "/.zym3d-";
    const std::string suffix =
        "-" + std::to_string(::getpid()) + "-" + std::to_string(write) + ".tmp";
    const size_t slash = name.rfind('/');
    return slash != std::string::npos && name.compare(slash, prefix.size(), prefix) == 0 &&
           name.size() >= slash + prefix.size() + suffix.size() &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Makes the call `write(count)` for a call of `size` bytes to `descriptor`:
// the whole call, or on the temporary to cut, only the bytes up to the cut,
// after which the process stops.
template <typename TCall> ssize_t Through(int descriptor, size_t size, TCall write) {
    const TCut &cut = Cut();
    if (!cut.armed || written >= cut.at || !IsCutTemporary(descriptor, cut.write))
        return write(size);
    const unsigned long long before = written;
    const size_t allowed = static_cast<size_t>(std::min<unsigned long long>(size, cut.at - before));
    const ssize_t done = write(allowed);
    if (done <= 0)
        return done;
    written += static_cast<unsigned long long>(done);
    if (before + static_cast<unsigned long long>(done) >= cut.at) {
        const int error = errno;
        ::raise(SIGSTOP);
        errno = error;
    }
    return done;
}

template <typename TFunction> TFunction Next(const char *name) {
    return reinterpret_cast<TFunction>(::dlsym(RTLD_NEXT, name));
}

using TWrite = ssize_t (*)(int, const void *, size_t);
using TPwrite = ssize_t (*)(int, const void *, size_t, off_t);
using TPwrite64 = ssize_t (*)(int, const void *, size_t, off64_t);

} // namespace

extern "C" {

ssize_t write(int descriptor, const void *data, size_t size) {
    static const TWrite next = Next<TWrite>("write");
    return Through(descriptor, size, [&](size_t count) { return next(descriptor, data, count); });
}

ssize_t pwrite(int descriptor, const void *data, size_t size, off_t offset) {
    static const TPwrite next = Next<TPwrite>("pwrite");
    return Through(descriptor, size,
                   [&](size_t count) { return next(descriptor, data, count, offset); });
}

ssize_t pwrite64(int descriptor, const void *data, size_t size, off64_t offset) {
    static const TPwrite64 next = Next<TPwrite64>("pwrite64");
    return Through(descriptor, size,
                   [&](size_t count) { return next(descriptor, data, count, offset); });
}

} // extern "C"
