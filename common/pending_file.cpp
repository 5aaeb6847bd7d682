#include "common/pending_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>

namespace {

// Enough for every file of a run written at once: the frame writer and a
// tree cache, or a converter's library, mesh file, images and scene, all
// finished before the first of them is renamed.
constexpr int SlotCount = 64;

enum TSlotState : int {
    Free = 0,      // nobody's
    Claimed = 1,   // a writer is filling in the path; not to be read
    Published = 2, // the path is complete and may be removed
};

struct TSlot {
    std::atomic<int> state{Free};
    int folder = -1;
    // NAME_MAX bounds every name in a folder, so any temporary the writer
    // can create fits.
    char name[NAME_MAX + 1];
};
static_assert(std::atomic<int>::is_always_lock_free, "read after its writer has been halted");

TSlot slots[SlotCount];

} // namespace

TPendingFile::TPendingFile(int folder, const std::string &name) {
    if (folder < 0 || name.empty() || name.size() >= sizeof slots[0].name)
        return;
    for (int i = 0; i < SlotCount; ++i) {
        int expected = Free;
        if (!slots[i].state.compare_exchange_strong(expected, Claimed, std::memory_order_acquire))
            continue;
        slots[i].folder = folder;
        std::memcpy(slots[i].name, name.c_str(), name.size() + 1);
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
            unlinkat(s.folder, s.name, 0); // already renamed away: ENOENT, nothing lost
}
