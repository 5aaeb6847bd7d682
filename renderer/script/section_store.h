#pragma once
// The section store: the scene script read into named sections of named
// variables, each with one or more text values, before anything looks at it.
// The store grows with the script and no faster: every word is kept once, as
// long as it is, in one text, and the lookups go through an index, so each
// costs the same in a script of a million statements as in one of ten.
// The statement reader (script_reader.h) fills it; the lookups
// (FindSection, FindParam, Value) do all the validation the assembly needs.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "renderer/script/name_index.h"
#include "renderer/script/script_text.h"

class TSectionStore;

// One variable statement, `name = value, value, ...`, as the store keeps it.
// A view: it refers to the store's text and is valid while the store lives
// and reads nothing more.
class TSectionParam {
  public:
    std::string name;         // at most MaxWordLength characters
    int count = 0;            // number of values stored, 0 to MaxValues
    TScriptLocation location; // where the statement (its name) starts

    // The value at `index` (0 is the first after `=`), as written; raises
    // "Wrong parameter index!" when the variable has no such value, with a
    // detail line saying how many values it has and which one was asked for.
    std::string Value(int index) const;
    // Value(index) read as a decimal number; text that does not begin with a
    // number gives 0.
    double NumberValue(int index) const;
    // NumberValue(index) truncated toward zero.
    int IntValue(int index) const;

    // "'name' in section [Section]", for detail lines.
    std::string Described() const;
    // `text` as a detail line at the statement: "scene.scn:LINE:COLUMN: text".
    std::string DetailLine(const std::string &text) const;

  private:
    friend class TSection;
    friend class TSectionStore;
    TSectionParam(const TSectionStore &store, size_t section, size_t record);
    std::string_view ValueText(int index) const;

    const TSectionStore *store;
    size_t section;     // where the statement's section starts in the store's text
    size_t record;      // where the statement starts in the store's text
    const char *values; // the first value's length byte in the store's text
};

// One section: `[name]` and the variables that follow it. A view, valid
// while its store lives and reads nothing more.
class TSection {
  public:
    std::string name;         // header text, at most MaxWordLength characters
    TScriptLocation location; // where the header (its '[') starts

    // The variable of that name (ASCII case ignored) standing last in the
    // section; raises "Fatal error: variable %s not found in section %s",
    // with a detail line at the section's header.
    TSectionParam FindParam(std::string_view name) const;
    // The same for a variable that `askedBy` calls for (`Nodes` for its
    // node%d): the detail line stands at `askedBy`.
    TSectionParam FindParam(std::string_view name, const TSectionParam &askedBy) const;
    // Every variable of the section, the one standing last first.
    std::vector<TSectionParam> Params() const;

  private:
    friend class TSectionStore;
    TSection(const TSectionStore &store, size_t record);

    const TSectionStore *store;
    size_t record; // where the section starts in the store's text
};

// A section or variable that no lookup found, for a check of the script.
struct TUnread {
    std::string section;  // the section's name
    std::string variable; // the variable's name; empty for a whole section
    TScriptLocation at;   // where it stands
    // Where the later section or variable of the same name stands, which
    // the lookups find in its place; none when it is the last of its name.
    std::optional<TScriptLocation> hiddenBy;
};

// The store: every section and variable of one script, in the order read.
class TSectionStore {
  public:
    TSectionStore() = default;
    TSectionStore(const TSectionStore &) = delete;
    TSectionStore &operator=(const TSectionStore &) = delete;

    // Filling the store, for the statement reader, in file order: the
    // script's name for detail lines, then each section header, each
    // variable (of the newest section; there must be one) and each value
    // (of the newest variable; past MaxValues it is dropped).
    void SetScriptName(const std::string &name);
    bool HasSections() const;
    void AddSection(const std::string &name, TScriptLocation at);
    void AddParam(const std::string &name, TScriptLocation at);
    void AddValue(const std::string &value);

    // The section of that name (ASCII case ignored) standing last in the
    // file; raises "Fatal error: section %s not found", with a detail line
    // at the start of the script.
    TSection FindSection(std::string_view name) const;
    // The same for a section that `askedBy` calls for (`Objects` for its
    // Object%d): the detail line stands at `askedBy`.
    TSection FindSection(std::string_view name, const TSectionParam &askedBy) const;
    // Every section, the one standing last first.
    std::vector<TSection> Sections() const;

    // `text` as a detail line at `at`: "NAME:LINE:COLUMN: text", NAME being
    // the script's name as it was opened.
    std::string DetailLine(TScriptLocation at, const std::string &text) const;

    // For a check of the script: from now on every section and variable
    // that a lookup finds is marked as read.
    void TrackReads();
    // Marks every variable of `section` as read: a section the assembly
    // passes over on purpose (an unknown object type) has nothing more to
    // report.
    void MarkRead(const TSection &section) const;
    // Since TrackReads, in file order: every section that no lookup found,
    // and in the sections found every variable that no lookup found (the
    // variables of a section not found are not listed one by one).
    std::vector<TUnread> Unread() const;

  private:
    friend class TSection;
    friend class TSectionParam;

    // Appends `word` to `text` as a length byte and its characters.
    void AppendWord(const std::string &word);
    // Appends `at` to `text` as two numbers, its line and its column.
    void AppendLocation(TScriptLocation at);
    // Marks the record at `record` of `text` as read, when reads are tracked.
    void MarkRecord(size_t record) const;

    // Every section and variable in the order read, each laid out as:
    //   section:  name, line, column
    //   variable: name, line, column, the number of values (one byte), each value
    // where a name or value is one length byte and its characters (the
    // limits keep both below 256), and a line or column is a number in
    // base 128, seven bits a byte, lowest first, the top bit set on every
    // byte but the last. A section's variables follow it up to the next
    // section.
    std::string text;
    std::vector<size_t> sectionStarts; // where each section starts in `text`, in file order
    size_t countAt = 0;                // the value count byte of the variable being read
    TNameIndex sectionIndex;           // group 0: the sections by name
    TNameIndex paramIndex;             // group: the section's start; its variables by name
    // The script's name in detail lines.
    std::string scriptName = DefaultScriptName;
    // For a check: one flag per byte of `text`, set where a record starts
    // that a lookup found. Reads are not tracked in a render.
    bool trackingReads = false;
    mutable std::vector<bool> readAt;
};
