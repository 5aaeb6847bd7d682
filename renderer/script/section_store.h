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
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "renderer/script/name_index.h"
#include "renderer/script/script_text.h"

class TSectionStore;

// One variable statement, `name = value, value, ...`, as the store keeps it.
// A view: it refers to the store's text and is valid while the store lives
// and reads nothing more.
//
// In a check of the script, a variable the script lacks is answered by a
// stand-in (Missing): it has no values, yet every value of it reads as
// empty text, or 0, without raising, so that the check goes on.
class TSectionParam {
  public:
    std::string name;         // at most MaxWordLength characters
    int count = 0;            // number of values stored, 0 to MaxValues
    TScriptLocation location; // where the statement (its name) starts; for a
                              // stand-in, where it was expected

    // The value at `index` (0 is the first after `=`), as written; raises
    // "Wrong parameter index!" when the variable has no such value, with a
    // detail line saying how many values it has and which one was asked for.
    std::string Value(int index) const;
    // Value(index) read as a decimal number; text that does not begin with a
    // number gives 0.
    double NumberValue(int index) const;
    // NumberValue(index) truncated toward zero.
    int IntValue(int index) const;

    // Whether this is a check's stand-in for a variable the script lacks.
    bool Missing() const;
    // Where the value at `index` starts, in a store filled for a check;
    // otherwise, and for an index it does not have, where the statement starts.
    TScriptLocation ValueLocation(int index) const;

    // "'name' in section [Section]", for detail lines.
    std::string Described() const;
    // `text` as a detail line at the statement: "scene.scn:LINE:COLUMN: text".
    std::string DetailLine(const std::string &text) const;

  private:
    friend class TSection;
    friend class TSectionStore;
    TSectionParam(const TSectionStore &store, size_t section, size_t record);
    // A stand-in for `name`, expected at `at` in the section at `section`
    // (NoRecord: a stand-in section named `standInSection`).
    TSectionParam(const TSectionStore &store, size_t section, std::string_view standInSection,
                  std::string_view name, TScriptLocation at);
    std::string_view ValueText(int index) const;

    const TSectionStore *store;
    size_t section;          // where the statement's section starts in the store's text
    size_t record;           // where the statement starts in the store's text; NoRecord: a stand-in
    const char *values;      // the first value's length byte in the store's text
    std::string sectionName; // a stand-in's section, when that is a stand-in too
};

// One section: `[name]` and the variables that follow it. A view, valid
// while its store lives and reads nothing more. In a check, a section the
// script lacks is answered by a stand-in (Missing) without variables, whose
// lookups give stand-ins without a word.
class TSection {
  public:
    std::string name;         // header text, at most MaxWordLength characters
    TScriptLocation location; // where the header (its '[') starts; for a
                              // stand-in, where it was expected

    // The variable of that name (ASCII case ignored) standing last in the
    // section; raises "Fatal error: variable %s not found in section %s",
    // with a detail line at the section's header.
    TSectionParam FindParam(std::string_view name) const;
    // The same for a variable that `askedBy` calls for (`Nodes` for its
    // node%d): the detail line stands at `askedBy`.
    TSectionParam FindParam(std::string_view name, const TSectionParam &askedBy) const;
    // Every variable of the section, the one standing last first.
    std::vector<TSectionParam> Params() const;

    // Whether this is a check's stand-in for a section the script lacks.
    bool Missing() const;
    // Whether the section has a variable of that name, marking none as read.
    bool HasParam(std::string_view name) const;
    // How many of prefix0, prefix1, ... the section has in a row from 0
    // (ASCII case ignored), marking none as read: what a check goes on
    // with when the count that names them is missing.
    int ParamsInARow(std::string_view prefix) const;

  private:
    friend class TSectionStore;
    TSection(const TSectionStore &store, size_t record);
    TSectionParam Found(std::string_view name, size_t found, const TSectionParam *askedBy) const;

    const TSectionStore *store;
    size_t record; // where the section starts in the store's text; NoRecord: a stand-in
};

// A section or variable that no lookup found, for a check of the script.
struct TUnread {
    std::string section;       // the section's name
    std::string variable;      // the variable's name; empty for a whole section
    TScriptLocation at;        // where it stands
    TScriptLocation sectionAt; // where its section's header stands
    // Where the later section or variable of the same name stands, which
    // the lookups find in its place; none when it is the last of its name.
    std::optional<TScriptLocation> hiddenBy;
    // A variable of a section the assembly passed over on purpose (MarkRead):
    // nothing to report of its own, but maybe the slip of a name a lookup missed.
    bool passedOver = false;
};

// A section or variable that a lookup of a check asked for and the script
// lacks: what a render would raise there.
struct TMissing {
    std::string section;             // the section's name, as asked for or found
    std::string variable;            // the variable's name; empty for a whole section
    TScriptLocation sectionAt;       // for a variable: where its section's header stands
    TScriptLocation at;              // where the detail line of the error stands
    std::string message, detailText; // the error's message, its detail line's text
};

// How the values of a variable were read, for a check: the strongest
// reading wins (a value read as text and as an integer was read as an integer).
enum class TValueRead : uint8_t { None, Text, Number, Whole };

// A variable a lookup of a check found, and how each of its values was read.
struct TReadParam {
    TSectionParam param;
    std::vector<TValueRead> reads; // one per value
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
    void AddValue(const std::string &value, TScriptLocation at);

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

    // Whether a section of that name stands in the script, marking none as
    // read.
    bool HasSection(std::string_view name) const;
    // How many of prefix0, prefix1, ... stand in the script in a row from 0,
    // as sections, and as variables of section `section`; marking none as
    // read: what a check goes on with when the count that names them is missing.
    int SectionsInARow(std::string_view prefix) const;
    int ParamsInARow(std::string_view section, std::string_view prefix) const;

    // For a check of the script, before the store is filled: every value's
    // place is kept; every section and variable that a lookup finds is
    // marked as read, with how each of its values is read; and a section or
    // variable a lookup does not find is noted (Missing) and answered with a
    // stand-in instead of an error, so that the check goes on to find
    // everything else. A render reads without any of it.
    void StartCheck();
    // Marks every variable of `section` as passed over, and every value of
    // it or of `param` as read: what the assembly passes over on purpose (a
    // section of an unknown object type, a mapping of an unknown kind) has
    // nothing more to report.
    void MarkRead(const TSection &section) const;
    void MarkRead(const TSectionParam &param) const;
    // Since StartCheck, in file order: every section that no lookup found,
    // and in the sections found every variable that no lookup found, passed
    // over or not (the variables of a section not found are not listed one
    // by one).
    std::vector<TUnread> Unread() const;
    // Since StartCheck, in the order asked for, each once: every section
    // and variable that a lookup asked for and the script lacks (none
    // asked for in a stand-in section: the section is what is missing).
    std::vector<TMissing> Missing() const;
    // Since StartCheck, in file order: every variable a lookup found, with
    // how each of its values was read.
    std::vector<TReadParam> ReadParams() const;

  private:
    friend class TSection;
    friend class TSectionParam;

    // Appends `word` to `text` as a length byte and its characters.
    void AppendWord(const std::string &word);
    // Appends `at` to `text` as two numbers, its line and its column.
    void AppendLocation(TScriptLocation at);
    // The section found at `found` of `text`, marked as read; for NoRecord,
    // a stand-in named `name`, expected at `expectedAt`.
    TSection FoundSection(std::string_view name, size_t found, TScriptLocation expectedAt) const;
    // How far a lookup came to a record, for a check: the furthest counts.
    enum class TRecordRead : uint8_t { Unread, PassedOver, Found };
    // Marks the record at `record` of `text` `how`, when a check runs.
    void MarkRecord(size_t record, TRecordRead how = TRecordRead::Found) const;
    // Marks value `index` of the variable at `record` as read `how`, when a
    // check runs.
    void MarkValue(size_t record, int index, TValueRead how) const;
    // Raises the error `missing` describes; in a check, notes it instead
    // (once for each section and variable).
    void RaiseOrNote(TMissing missing) const;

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
    // For a check (StartCheck); nothing of it is kept in a render.
    bool checking = false;
    // For each byte of `text` where a record starts, how far a lookup came to it.
    mutable std::vector<TRecordRead> readAt;
    // Where each value starts in the script, by where it starts in `text`,
    // in file order.
    std::vector<std::pair<size_t, TScriptLocation>> valueAt;
    // How each value of a variable that a lookup found was read, by the
    // variable's place in `text`.
    mutable std::map<size_t, std::vector<TValueRead>> valueReads;
    // What lookups asked for and did not find, in the order asked, and
    // each one's section, variable and place, to note it once.
    mutable std::vector<TMissing> missing;
    mutable std::set<std::string> missingKeys;
};
