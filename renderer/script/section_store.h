#pragma once
// The section store: the scene script read into named sections of named
// variables, each with one or more text values, before anything looks at it.
// The store grows with the script and no faster: every word is kept once, as
// long as it is, in one text, and the lookups go through an index, so each
// costs the same in a script of a million statements as in one of ten.
// Three layers: the lexer (NextToken) knows only characters, the statement
// reader (ReadSections) follows the grammar's state table, and the lookups
// (FindSection, FindParam, Value) do all the validation the assembly needs.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "renderer/script/name_index.h"

// Words and section names keep their first 99 characters; the rest is read
// and dropped without a message.
constexpr int MaxWordLength = 99;
// A variable keeps its first 100 values; further values are dropped.
constexpr int MaxValues = 100;

// Raised for a value index a variable does not have, and for any index
// from the script that selects no entry of its table.
extern const char *const WrongParameterIndexText;

// The name a script read from an open file goes by in detail lines, unless
// the reader is given another: the script the render job reads.
extern const char *const DefaultScriptName;

// Where something stands in the script: lines count from 1, and a carriage
// return, a line feed, or the two together end a line; columns count bytes
// from 1. A UTF-8 byte-order mark at the very start is not part of the text
// and takes no column.
struct TScriptLocation {
    uint64_t line = 1;
    uint64_t column = 1;
};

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

// The kinds of token the lexer produces.
enum class TToken { EndOfFile, EndOfLine, Word, Equals, Section, Comma };

// The store with its scanner. The script object is built on it.
class TSectionStore {
  public:
    TSectionStore() = default;
    TSectionStore(const TSectionStore &) = delete;
    TSectionStore &operator=(const TSectionStore &) = delete;

    // Reads the script file at `path` into the store. Raises "Cannot open
    // configuration file!" or "Script syntax error!", the latter with a
    // detail line naming `path`, the place, the token found there and what
    // the grammar expected; the file is closed on every exit. A UTF-8
    // byte-order mark at the very start of the file is skipped.
    void ReadSections(const std::string &path);
    // Reads the store from an open file (not closed here), as above; detail
    // lines call the script `name`.
    void ReadSections(std::FILE *file, const std::string &name = DefaultScriptName);
    // Reads the next token into `token`, `tokenText`, `tokenStart` and
    // `tokenAt`; false at the end of the file. Raises "Script syntax error!"
    // when the end of the file cuts off a section header or a quoted word.
    bool NextToken(std::FILE *file);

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

    // Scanner state.
    int lookahead = ' ';              // next character, or EOF; a space to start
    TToken token = TToken::EndOfLine; // kind of the last token read
    std::string tokenText;            // text of the last word or section header
    // First character of the last token, or EOF: tells a comment from a
    // line end and a quoted word from a plain one.
    int tokenStart = EOF;
    TScriptLocation tokenAt; // where the last token starts

  private:
    friend class TSection;
    friend class TSectionParam;

    // The next character of the script: what the byte-order mark check put
    // back first, then the file's. Sets `charAt` to where it stands (for the
    // end of the file: where the file ends).
    int ReadChar(std::FILE *file);
    // Raises "Script syntax error!" at the last token: `expected`, then
    // what was found instead.
    [[noreturn]] void RaiseUnexpected(const std::string &expected) const;
    // The last token as a detail line names it: "the word 'x'", "','".
    std::string TokenDescribed() const;
    // Skips a UTF-8 byte-order mark at the start of the file; anything else
    // is put back to be read as usual.
    void SkipByteOrderMark(std::FILE *file);
    void AddSection(const std::string &name, TScriptLocation at);
    void AddParam(const std::string &name, TScriptLocation at);
    void AddValue(const std::string &value);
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
    size_t paramAt = 0;                // where the variable being read starts in `text`
    size_t countAt = 0;                // the value count byte of the variable being read
    TNameIndex sectionIndex;           // group 0: the sections by name
    TNameIndex paramIndex;             // group: the section's start; its variables by name
    std::string putBack;               // characters to read again before the file's
    // The script's name in detail lines.
    std::string scriptName = DefaultScriptName;
    // For a check: one flag per byte of `text`, set where a record starts
    // that a lookup found. Reads are not tracked in a render.
    bool trackingReads = false;
    mutable std::vector<bool> readAt;

    // Where the characters of the script stand.
    TScriptLocation nextAt;      // the next character ReadChar takes
    TScriptLocation charAt;      // the character ReadChar returned last
    TScriptLocation lookaheadAt; // `lookahead`
    TScriptLocation returnAt;    // the last carriage return, for a line feed right after it
    bool afterReturn = false;    // the last character was a carriage return
};

// A name or word of the script as detail lines show it: every byte that is
// not printable ASCII written as an escape (\n, \r, \t, else \xNN).
std::string ShownInDetail(std::string_view word);

// For a check of the script, whose findings take the compiler form: the
// detail line `line` of the script named `scriptName` split into its place
// and its text. False when the line does not begin with such a place.
bool SplitDetailLine(const std::string &line, const std::string &scriptName, TScriptLocation &at,
                     std::string &text);

// A finding of a check in the compiler form: "NAME:LINE:COLUMN: KIND: text",
// or "NAME: KIND: text" for one about the script as a whole (no `at`), NAME
// shown as in detail lines; without a KIND, "NAME: text".
std::string FindingLine(const std::string &scriptName, const std::optional<TScriptLocation> &at,
                        const std::string &kind, const std::string &text);
