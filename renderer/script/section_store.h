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
#include <cstdio>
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

class TSectionStore;

// One variable statement, `name = value, value, ...`, as the store keeps it.
// A view: it refers to the store's text and is valid while the store lives
// and reads nothing more.
class TSectionParam {
  public:
    std::string name; // at most MaxWordLength characters
    int count = 0;    // number of values stored, 0 to MaxValues

    // The value at `index` (0 is the first after `=`), as written; raises
    // "Wrong parameter index!" when the variable has no such value.
    std::string Value(int index) const;
    // Value(index) read as a decimal number; text that does not begin with a
    // number gives 0.
    double NumberValue(int index) const;
    // NumberValue(index) truncated toward zero.
    int IntValue(int index) const;

  private:
    friend class TSection;
    TSectionParam(const std::string &text, size_t record);
    std::string_view ValueText(int index) const;

    const char *values; // the first value's length byte in the store's text
};

// One section: `[name]` and the variables that follow it. A view, valid
// while its store lives and reads nothing more.
class TSection {
  public:
    std::string name; // header text, at most MaxWordLength characters

    // The variable of that name (ASCII case ignored) standing last in the
    // section; raises "Fatal error: variable %s not found in section %s".
    TSectionParam FindParam(std::string_view name) const;
    // Every variable of the section, the one standing last first.
    std::vector<TSectionParam> Params() const;

  private:
    friend class TSectionStore;
    TSection(const TSectionStore &store, size_t record);

    const TSectionStore *store;
    size_t record; // where the section starts in the store's text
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
    // configuration file!" or "Script syntax error!"; the file is closed on
    // every exit. A UTF-8 byte-order mark at the very start of the file is
    // skipped.
    void ReadSections(const std::string &path);
    // Reads the store from an open file (not closed here), as above.
    void ReadSections(std::FILE *file);
    // Reads the next token into `token` and `tokenText`; false at the end of
    // the file. Raises "Script syntax error!" when the end of the file cuts
    // off a section header or a quoted word.
    bool NextToken(std::FILE *file);

    // The section of that name (ASCII case ignored) standing last in the
    // file; raises "Fatal error: section %s not found".
    TSection FindSection(std::string_view name) const;
    // Every section, the one standing last first.
    std::vector<TSection> Sections() const;

    // Scanner state.
    int lookahead = ' ';              // next character, or EOF; a space to start
    TToken token = TToken::EndOfLine; // kind of the last token read
    std::string tokenText;            // text of the last word or section header

  private:
    friend class TSection;

    // The next character of the script: what the byte-order mark check put
    // back first, then the file's.
    int ReadChar(std::FILE *file);
    // Skips a UTF-8 byte-order mark at the start of the file; anything else
    // is put back to be read as usual.
    void SkipByteOrderMark(std::FILE *file);
    void AddSection(const std::string &name);
    void AddParam(const std::string &name);
    void AddValue(const std::string &value);
    // Appends `word` to `text` as a length byte and its characters.
    void AppendWord(const std::string &word);

    // Every section and variable in the order read, each laid out as:
    //   section:  name
    //   variable: name, the number of values (one byte), each value
    // where a name or value is one length byte and its characters (the
    // limits keep both below 256). A section's variables follow it up to
    // the next section.
    std::string text;
    std::vector<size_t> sectionStarts; // where each section starts in `text`, in file order
    size_t countAt = 0;                // the value count byte of the variable being read
    TNameIndex sectionIndex;           // group 0: the sections by name
    TNameIndex paramIndex;             // group: the section's start; its variables by name
    std::string putBack;               // characters to read again before the file's
};
