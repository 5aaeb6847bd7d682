#pragma once
// The section store: the scene script read into named sections of named
// variables, each with one or more text values, before anything looks at it.
// Three layers: the lexer (NextToken) knows only characters, the statement
// reader (ReadSections) follows the grammar's state table, and the lookups
// (FindSection, FindParam, Value) do all the validation the assembly needs.

#include <array>
#include <cstdio>
#include <string>

// Words and section names keep their first 99 characters; the rest is read
// and dropped without a message.
constexpr int MaxWordLength = 99;
// A variable keeps its first 100 values; further values are dropped.
constexpr int MaxValues = 100;

// Raised for a value index a variable does not have, and for any index
// from the script that selects no entry of its table.
extern const char *const WrongParameterIndexText;

// One variable statement: `name = value, value, ...`.
class TSectionParam {
  public:
    TSectionParam *next = nullptr;             // the variable read before this one; not owned
    std::string name;                          // at most MaxWordLength characters
    std::array<std::string, MaxValues> values; // the first `count` hold the values as written
    int count = 0;                             // number of values stored, 0 to MaxValues

    explicit TSectionParam(const std::string &name) : name(name) {}
    TSectionParam(const TSectionParam &) = delete;
    TSectionParam &operator=(const TSectionParam &) = delete;

    // The value at `index` (0 is the first after `=`); raises "Wrong
    // parameter index!" when the variable has no such value.
    const std::string &Value(int index) const;
    // Value(index) read as a decimal number; text that does not begin with a
    // number gives 0.
    double NumberValue(int index) const;
    // NumberValue(index) truncated toward zero.
    int IntValue(int index) const;
};

// One section: `[name]` and the variables that follow it.
class TSection {
  public:
    TSection *next = nullptr;        // the section read before this one; not owned
    std::string name;                // header text, at most MaxWordLength characters
    TSectionParam *params = nullptr; // owned, newest first

    explicit TSection(const std::string &name) : name(name) {}
    TSection(const TSection &) = delete;
    TSection &operator=(const TSection &) = delete;
    ~TSection(); // releases the variables, newest first

    // The variable of that name (ASCII case ignored) standing last in the
    // section; raises "Fatal error: variable %s not found in section %s".
    const TSectionParam &FindParam(const std::string &name) const;
};

// The kinds of token the lexer produces.
enum class TToken { EndOfFile, EndOfLine, Word, Equals, Section, Comma };

// The store with its scanner. The script object is built on it.
class TSectionStore {
  public:
    TSectionStore() = default;
    TSectionStore(const TSectionStore &) = delete;
    TSectionStore &operator=(const TSectionStore &) = delete;
    ~TSectionStore(); // releases the sections, newest first

    // Reads the script file at `path` into the store. Raises "Cannot open
    // configuration file!" or "Script syntax error!"; the file is closed on
    // every exit.
    void ReadSections(const std::string &path);
    // Reads the store from an open file (not closed here).
    void ReadSections(std::FILE *file);
    // Reads the next token into `token` and `tokenText`; false at the end of
    // the file. Raises "Script syntax error!" when the end of the file cuts
    // off a section header or a quoted word.
    bool NextToken(std::FILE *file);

    // The section of that name (ASCII case ignored) standing last in the
    // file; raises "Fatal error: section %s not found".
    const TSection &FindSection(const std::string &name) const;

    TSection *sections = nullptr; // owned, newest first

    // Scanner state.
    int lookahead = ' ';              // next character, or EOF; a space to start
    TToken token = TToken::EndOfLine; // kind of the last token read
    std::string tokenText;            // text of the last word or section header
};
