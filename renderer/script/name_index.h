#pragma once
// The index of the section store: from a group and a name to the newest
// record of that name in the group, in constant time on average. Names match
// with ASCII letters folded to upper case; nothing else is folded.
//
// The index keeps no names of its own: every record it refers to starts, in
// the store's text, with its name as one length byte and the characters.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Whether two script names are the same name: ASCII letters folded to upper
// case, nothing else.
bool SameName(std::string_view a, std::string_view b);

class TNameIndex {
  public:
    // Returned by Find when the group holds no record of that name.
    static constexpr size_t NoRecord = SIZE_MAX;

    // The record of `name` in `group` that was put last, or NoRecord;
    // `text` holds the records.
    size_t Find(const std::string &text, size_t group, std::string_view name) const;
    // Makes the record at `record` of `text` the one found for its name in
    // `group`, in place of any earlier record of the same name there.
    void Put(const std::string &text, size_t group, size_t record);

  private:
    struct TSlot {
        size_t record = NoRecord; // NoRecord: the slot is free
        size_t group = 0;
        uint32_t hash = 0; // of group and name, to pass over most slots unread
    };

    // The slot holding (group, name), or else the free slot where it goes.
    size_t SlotOf(const std::string &text, size_t group, std::string_view name,
                  uint64_t hash) const;
    void Grow(const std::string &text);

    std::vector<TSlot> slots; // open addressing with linear probing; a power of two long
    size_t used = 0;          // slots holding a record; kept at most half of them
};
