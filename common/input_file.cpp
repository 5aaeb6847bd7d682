#include "common/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>
#include <utility>

namespace {

std::mutex inputsLock;
// Device and inode of every input of the current run; guarded by
// inputsLock. A script may name many images, so lookups are logarithmic.
std::set<std::pair<dev_t, ino_t>> inputs;
bool running = false; // a TRunInputs exists; guarded by inputsLock

} // namespace

TInputFile::~TInputFile() {
    if (descriptor >= 0)
        ::close(descriptor);
}

TInputOpen TInputFile::Open(const std::string &path) {
    // Looked at before the open: a device is not even opened (opening one
    // can act on it), nor a FIFO.
    struct stat info;
    if (::stat(path.c_str(), &info) != 0)
        return TInputOpen::CannotOpen;
    if (!S_ISREG(info.st_mode))
        return TInputOpen::NotRegular;
    // Non-blocking, in case the name was changed into a FIFO since: the
    // open returns at once and the check below refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return TInputOpen::CannotOpen;
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return TInputOpen::CannotOpen;
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return TInputOpen::NotRegular;
    }
    // A regular file never blocks; the flag goes so that reads are plain.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (descriptor >= 0)
        ::close(descriptor);
    descriptor = fd;
    size = static_cast<uint64_t>(std::max<off_t>(info.st_size, 0));
    identity = {info.st_dev, info.st_ino};
    return TInputOpen::Opened;
}

int64_t TInputFile::ReadAt(uint64_t offset, void *data, size_t count) const {
    if (descriptor < 0)
        return -1;
    if (offset >= size)
        return 0;
    count = static_cast<size_t>(std::min<uint64_t>(count, size - offset));
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(descriptor, static_cast<char *>(data) + done, count - done,
                                  static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break; // shrunk since the open
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

TInputFileBuffer::int_type TInputFileBuffer::underflow() {
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    position += static_cast<uint64_t>(egptr() - eback());
    const int64_t got = file.ReadAt(position, buffer, sizeof buffer);
    setg(buffer, buffer, buffer + std::max<int64_t>(got, 0));
    if (got <= 0)
        return traits_type::eof();
    return traits_type::to_int_type(*gptr());
}

std::streamsize TInputFileBuffer::xsgetn(char_type *out, std::streamsize count) {
    // What the buffer holds first, then the rest straight from the file:
    // a large block (an image's pixels) does not pass through the buffer.
    std::streamsize done = std::min<std::streamsize>(count, egptr() - gptr());
    std::copy(gptr(), gptr() + done, out);
    gbump(static_cast<int>(done));
    if (done == count)
        return done;
    position += static_cast<uint64_t>(egptr() - eback());
    setg(buffer, buffer, buffer);
    const int64_t got = file.ReadAt(position, out + done, static_cast<size_t>(count - done));
    if (got > 0) {
        position += static_cast<uint64_t>(got);
        done += got;
    }
    return done;
}

TInputFileBuffer::pos_type TInputFileBuffer::seekoff(off_type offset, std::ios_base::seekdir way,
                                                     std::ios_base::openmode which) {
    if (!(which & std::ios_base::in))
        return pos_type(off_type(-1));
    const int64_t current = static_cast<int64_t>(position) + (gptr() - eback());
    int64_t base = 0;
    if (way == std::ios_base::cur)
        base = current;
    else if (way == std::ios_base::end)
        base = static_cast<int64_t>(file.Size());
    const int64_t target = base + offset;
    if (target < 0)
        return pos_type(off_type(-1));
    position = static_cast<uint64_t>(target);
    setg(buffer, buffer, buffer);
    return pos_type(off_type(target));
}

TInputFileBuffer::pos_type TInputFileBuffer::seekpos(pos_type target,
                                                     std::ios_base::openmode which) {
    return seekoff(off_type(target), std::ios_base::beg, which);
}

TRunInputs::TRunInputs() {
    const std::lock_guard<std::mutex> hold(inputsLock);
    inputs.clear();
    running = true;
}

TRunInputs::~TRunInputs() {
    const std::lock_guard<std::mutex> hold(inputsLock);
    inputs.clear();
    running = false;
}

void RecordRunInput(const TFileIdentity &file) {
    const std::lock_guard<std::mutex> hold(inputsLock);
    if (running)
        inputs.emplace(file.device, file.inode);
}

bool IsRunInput(const TFileIdentity &file) {
    const std::lock_guard<std::mutex> hold(inputsLock);
    return inputs.count({file.device, file.inode}) != 0;
}
