#include "renderer/script/section_store.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <memory>

#include "renderer/base/error.h"
#include "renderer/base/sinks.h"

const char *const WrongParameterIndexText = "Wrong parameter index!";

namespace {

const char *const CannotOpenMessage = "Cannot open configuration file!";
const char *const SyntaxErrorMessage = "Script syntax error!";
const char *const SectionNotFoundFormat = "Fatal error: section %s not found";
const char *const VariableNotFoundFormat = "Fatal error: variable %s not found in section %s";

[[noreturn]] void RaiseSyntaxError() {
    throw TError(SyntaxErrorMessage);
}

// Keeps the first MaxWordLength characters of a word; the rest is dropped.
void AppendLimited(std::string &text, int c) {
    if (static_cast<int>(text.size()) < MaxWordLength)
        text.push_back(static_cast<char>(c));
}

// A word stored in the text: a length byte, then the characters.
std::string_view WordAt(const std::string &text, size_t at) {
    return std::string_view(text).substr(at + 1, static_cast<unsigned char>(text[at]));
}

size_t After(const std::string &text, size_t at) {
    return at + 1 + static_cast<unsigned char>(text[at]);
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The white space the C library's conversion skips before a number.
bool IsCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The decimal conversion of the C library, without its locale and without
// its hexadecimal, infinity and NaN forms: leading white space, an optional
// sign, digits with an optional '.', an optional exponent. Text that does not
// begin with such a number gives 0; what follows the number is ignored.
double DecimalPrefixValue(std::string_view text) {
    const char *p = text.data();
    const char *const end = p + text.size();
    while (p < end && IsCSpace(*p))
        ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    // Mantissa, and the decimal order of its first significant digit, which
    // tells an overflow from an underflow below.
    const char *const start = p;
    long order = 0;
    bool significant = false;
    int digits = 0;
    while (p < end && IsDigit(*p)) {
        significant = significant || *p != '0';
        if (significant)
            ++order;
        ++p;
        ++digits;
    }
    if (p < end && *p == '.') {
        ++p;
        while (p < end && IsDigit(*p)) {
            if (!significant && *p == '0')
                --order;
            significant = significant || *p != '0';
            ++p;
            ++digits;
        }
    }
    if (digits == 0)
        return 0.0;
    // Exponent: only when at least one digit follows the 'e' and its sign.
    const char *q = p;
    long exponent = 0;
    if (q < end && (*q == 'e' || *q == 'E')) {
        ++q;
        bool negativeExponent = false;
        if (q < end && (*q == '+' || *q == '-')) {
            negativeExponent = *q == '-';
            ++q;
        }
        if (q < end && IsDigit(*q)) {
            while (q < end && IsDigit(*q)) {
                if (exponent < 1000000)
                    exponent = exponent * 10 + (*q - '0');
                ++q;
            }
            if (negativeExponent)
                exponent = -exponent;
            p = q;
        }
    }
    double value = 0.0;
    const std::from_chars_result result =
        std::from_chars(start, p, value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range)
        value = (significant && order + exponent > 0) ? HUGE_VAL : 0.0;
    return negative ? -value : value;
}

} // namespace

// ---- TSectionParam --------------------------------------------------------

TSectionParam::TSectionParam(const std::string &text, size_t record) : name(WordAt(text, record)) {
    const size_t countByte = After(text, record);
    count = static_cast<unsigned char>(text[countByte]);
    values = text.data() + countByte + 1;
}

std::string_view TSectionParam::ValueText(int index) const {
    if (index < 0 || count <= index)
        throw TError(WrongParameterIndexText);
    const char *v = values;
    for (int i = 0; i < index; ++i)
        v += 1 + static_cast<unsigned char>(*v);
    return std::string_view(v + 1, static_cast<unsigned char>(*v));
}

std::string TSectionParam::Value(int index) const {
    return std::string(ValueText(index));
}

double TSectionParam::NumberValue(int index) const {
    return DecimalPrefixValue(ValueText(index));
}

int TSectionParam::IntValue(int index) const {
    const double value = NumberValue(index);
    // Truncation toward zero; values beyond the int range are held at its
    // ends, since converting them would have no defined result.
    if (value >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (value <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(value);
}

// ---- TSection -------------------------------------------------------------

TSection::TSection(const TSectionStore &store, size_t record)
    : name(WordAt(store.text, record)), store(&store), record(record) {}

TSectionParam TSection::FindParam(std::string_view paramName) const {
    const size_t found = store->paramIndex.Find(store->text, record, paramName);
    if (found == TNameIndex::NoRecord)
        throw TError(Format(VariableNotFoundFormat, std::string(paramName).c_str(), name.c_str()));
    return TSectionParam(store->text, found);
}

std::vector<TSectionParam> TSection::Params() const {
    const std::string &text = store->text;
    const std::vector<size_t> &starts = store->sectionStarts;
    // The variables run from the header to the next section.
    const auto next = std::upper_bound(starts.begin(), starts.end(), record);
    const size_t end = next == starts.end() ? text.size() : *next;
    std::vector<TSectionParam> params;
    for (size_t at = After(text, record); at < end;) {
        params.push_back(TSectionParam(text, at));
        at = After(text, at);
        for (int v = static_cast<unsigned char>(text[at++]); v > 0; --v)
            at = After(text, at);
    }
    std::reverse(params.begin(), params.end());
    return params;
}

// ---- TSectionStore --------------------------------------------------------

TSection TSectionStore::FindSection(std::string_view name) const {
    const size_t found = sectionIndex.Find(text, 0, name);
    if (found == TNameIndex::NoRecord)
        throw TError(Format(SectionNotFoundFormat, std::string(name).c_str()));
    return TSection(*this, found);
}

std::vector<TSection> TSectionStore::Sections() const {
    std::vector<TSection> sections;
    for (auto start = sectionStarts.rbegin(); start != sectionStarts.rend(); ++start)
        sections.push_back(TSection(*this, *start));
    return sections;
}

// A word's length and a variable's value count each fit in one byte.
static_assert(MaxWordLength < 256 && MaxValues < 256);

void TSectionStore::AppendWord(const std::string &word) {
    text.push_back(static_cast<char>(word.size()));
    text += word;
}

void TSectionStore::AddSection(const std::string &name) {
    sectionStarts.push_back(text.size());
    AppendWord(name);
    sectionIndex.Put(text, 0, sectionStarts.back());
}

void TSectionStore::AddParam(const std::string &name) {
    const size_t record = text.size();
    AppendWord(name);
    countAt = text.size();
    text.push_back(0);
    paramIndex.Put(text, sectionStarts.back(), record);
}

void TSectionStore::AddValue(const std::string &value) {
    if (static_cast<unsigned char>(text[countAt]) >= MaxValues)
        return;
    ++text[countAt];
    AppendWord(value);
}

int TSectionStore::ReadChar(std::FILE *file) {
    if (putBack.empty())
        return std::getc(file);
    const int c = static_cast<unsigned char>(putBack.back());
    putBack.pop_back();
    return c;
}

void TSectionStore::SkipByteOrderMark(std::FILE *file) {
    // Editors write the mark EF BB BF in front of UTF-8 text. What begins
    // like it but is not it stays part of the script.
    static const char Mark[] = "\xEF\xBB\xBF";
    std::string read;
    for (int i = 0; i < 3; ++i) {
        const int c = ReadChar(file);
        if (c == EOF)
            break;
        read.push_back(static_cast<char>(c));
        if (read.back() != Mark[i])
            break;
    }
    if (read == Mark)
        return;
    putBack.assign(read.rbegin(), read.rend());
}

bool TSectionStore::NextToken(std::FILE *file) {
    // Only the space separates tokens; a tab starts or continues a word.
    int c = lookahead;
    lookahead = ' ';
    while (c == ' ')
        c = ReadChar(file);

    tokenText.clear();
    switch (c) {
    case EOF:
        token = TToken::EndOfFile;
        return false;
    case '[':
        // Section header: everything up to ']', line ends included.
        for (c = ReadChar(file); c != ']'; c = ReadChar(file)) {
            if (c == EOF)
                RaiseSyntaxError();
            AppendLimited(tokenText, c);
        }
        token = TToken::Section;
        break;
    case '#':
        // A comment counts as the end of its line; the line end goes with it.
        do
            c = ReadChar(file);
        while (c != '\n' && c != '\r' && c != EOF);
        token = TToken::EndOfLine;
        break;
    case ',':
        token = TToken::Comma;
        break;
    case '=':
        token = TToken::Equals;
        break;
    case '\n':
    case '\r':
        token = TToken::EndOfLine;
        break;
    case '"':
        // Quoted word: no escapes, so it cannot hold a double quote.
        for (c = ReadChar(file); c != '"'; c = ReadChar(file)) {
            if (c == EOF)
                RaiseSyntaxError();
            AppendLimited(tokenText, c);
        }
        token = TToken::Word;
        break;
    default:
        // Plain word; its terminator is read again as the next token's start.
        while (c != ' ' && c != ',' && c != '=' && c != '\n' && c != '\r' && c != EOF) {
            AppendLimited(tokenText, c);
            c = ReadChar(file);
        }
        lookahead = c;
        token = TToken::Word;
        break;
    }
    return true;
}

void TSectionStore::ReadSections(const std::string &path) {
    const std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::fopen(path.c_str(), "r"),
                                                                &std::fclose);
    if (!file)
        throw TError(CannotOpenMessage);
    ReadSections(file.get());
}

void TSectionStore::ReadSections(std::FILE *file) {
    enum class TState { Statement, AfterName, Value, AfterValue };
    TState state = TState::Statement;
    SkipByteOrderMark(file);

    for (;;) {
        NextToken(file);
        switch (state) {
        case TState::Statement:
            switch (token) {
            case TToken::EndOfFile:
                return;
            case TToken::EndOfLine:
                break;
            case TToken::Section:
                AddSection(tokenText);
                break;
            case TToken::Word:
                // A variable before the first header has no section to go to.
                if (sectionStarts.empty())
                    RaiseSyntaxError();
                AddParam(tokenText);
                state = TState::AfterName;
                break;
            case TToken::Equals:
            case TToken::Comma:
                RaiseSyntaxError();
            }
            break;
        case TState::AfterName:
            if (token != TToken::Equals)
                RaiseSyntaxError();
            state = TState::Value;
            break;
        case TState::Value:
            if (token == TToken::Word) {
                AddValue(tokenText);
                state = TState::AfterValue;
            } else if (token == TToken::EndOfFile) {
                // The file may end right after '=' or ',': the statement ends
                // with the values read so far, and the file with it.
                return;
            } else {
                RaiseSyntaxError();
            }
            break;
        case TState::AfterValue:
            if (token == TToken::EndOfLine) {
                state = TState::Statement;
            } else if (token == TToken::EndOfFile) {
                return;
            } else if (token == TToken::Comma) {
                state = TState::Value;
            } else {
                RaiseSyntaxError();
            }
            break;
        }
    }
}
