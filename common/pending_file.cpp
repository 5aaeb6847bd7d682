#include "common/pending_file.h"

#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>

namespace {

// Enough for a few writers at once (the frame writer, the tree cache).
constexpr int SlotCount = 8;

enum TSlotState : int {
    Free = 0,      // nobody's
    Claimed = 1,   // a writer is filling in the path; not to be read
    Published = 2, // the path is complete and may be removed
};

struct TSlot {
    std::atomic<int> state{Free};
    // PATH_MAX bounds every path the system call accepts, so any file the
    // writer can create fits.
    char path[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free, "read after its writer has been halted");

TSlot slots[SlotCount];

} // namespace

TPendingFile::TPendingFile(const std::string &path) {
    if (path.empty() || path.size() >= sizeof slots[0].path)
        return;
    for (int i = 0; i < SlotCount; ++i) {
        int expected = Free;
        if (!slots[i].state.compare_exchange_strong(expected, Claimed, std::memory_order_acquire))
            continue;
        std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
        // Published only once complete: a writer halted while copying leaves
        // a claimed slot, which is never read, and had not created its file yet.
        slots[i].state.store(Published, std::memory_order_release);
        slot = i;
        return;
    }
}

TPendingFile::~TPendingFile() {
    if (slot >= 0)
        slots[slot].state.store(Free, std::memory_order_release);
}

void RemovePendingFiles() {
    for (TSlot &s : slots)
        if (s.state.load(std::memory_order_acquire) == Published)
            unlink(s.path); // already renamed away: ENOENT, nothing lost
}
