#pragma once
// What every layer of script reading shares: the limits of words and values,
// where something stands in the script, and how the script's names and words
// appear in detail lines ("scene.scn:LINE:COLUMN: text").

#include <cstdint>
#include <string>
#include <string_view>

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

// A name or word of the script as detail lines show it: every byte that is
// not printable ASCII written as an escape (\n, \r, \t, else \xNN).
std::string ShownInDetail(std::string_view word);
// A script's own name as detail lines show it: it keeps its UTF-8 (it is
// what the user typed); only a control character is escaped.
std::string ShownScriptName(std::string_view name);
// "[name]" and "'name'", shown as above.
std::string ShownSection(std::string_view name);
std::string ShownVariable(std::string_view name);

// The message that refuses a file name holding a NUL byte, which every
// call of the system would read only up to that byte: "WHAT NAME holds a
// NUL byte", the name shown as in detail lines.
std::string NulByteText(std::string_view what, std::string_view name);

// `text` as a detail line at `at` of the script named `scriptName`:
// "NAME:LINE:COLUMN: text".
std::string DetailLine(std::string_view scriptName, TScriptLocation at, const std::string &text);

// "1st", "2nd", "3rd", "4th", ... "11th", "12th", "13th", "21st", ...
std::string Ordinal(long long n);
