#include "renderer/script/name_index.h"

namespace {

char FoldUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The name a record starts with: a length byte, then the characters.
std::string_view NameAt(const std::string &text, size_t record) {
    return std::string_view(text).substr(record + 1, static_cast<unsigned char>(text[record]));
}

// FNV-1a over the group and the folded name, then a final mix so that the
// low bits, which pick the slot, depend on every byte.
uint64_t HashOf(size_t group, std::string_view name) {
    uint64_t h = 14695981039346656037ull;
    const auto add = [&h](unsigned char byte) { h = (h ^ byte) * 1099511628211ull; };
    for (int shift = 0; shift < 64; shift += 8)
        add(static_cast<unsigned char>(static_cast<uint64_t>(group) >> shift));
    for (char c : name)
        add(static_cast<unsigned char>(FoldUpper(c)));
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
}

uint32_t Tag(uint64_t hash) {
    return static_cast<uint32_t>(hash >> 32);
}

} // namespace

size_t TNameIndex::SlotOf(const std::string &text, size_t group, std::string_view name,
                          uint64_t hash) const {
    // The low bits pick the first slot; a slot keeps the high half.
    const size_t mask = slots.size() - 1;
    for (size_t i = static_cast<size_t>(hash) & mask;; i = (i + 1) & mask) {
        const TSlot &slot = slots[i];
        if (slot.record == NoRecord || (slot.hash == Tag(hash) && slot.group == group &&
                                        SameName(NameAt(text, slot.record), name)))
            return i;
    }
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldUpper(a[i]) != FoldUpper(b[i]))
            return false;
    return true;
}

size_t TNameIndex::Find(const std::string &text, size_t group, std::string_view name) const {
    if (slots.empty())
        return NoRecord;
    return slots[SlotOf(text, group, name, HashOf(group, name))].record;
}

void TNameIndex::Put(const std::string &text, size_t group, size_t record) {
    if (2 * (used + 1) > slots.size())
        Grow(text);
    const std::string_view name = NameAt(text, record);
    const uint64_t hash = HashOf(group, name);
    TSlot &slot = slots[SlotOf(text, group, name, hash)];
    if (slot.record == NoRecord) {
        slot = {record, group, Tag(hash)};
        ++used;
    } else {
        slot.record = record; // the later record hides the earlier one
    }
}

void TNameIndex::Grow(const std::string &text) {
    std::vector<TSlot> old(slots.size() < 16 ? 16 : 2 * slots.size());
    old.swap(slots);
    const size_t mask = slots.size() - 1;
    for (const TSlot &slot : old) {
        if (slot.record == NoRecord)
            continue;
        // Names are distinct within a group here: the first free slot is its place.
        size_t i = static_cast<size_t>(HashOf(slot.group, NameAt(text, slot.record))) & mask;
        while (slots[i].record != NoRecord)
            i = (i + 1) & mask;
        slots[i] = slot;
    }
}
