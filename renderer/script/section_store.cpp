#include "renderer/script/section_store.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <memory>
#include <vector>

#include "common/file_bytes.h"
#include "renderer/base/error.h"
#include "renderer/base/sinks.h"

const char *const WrongParameterIndexText = "Wrong parameter index!";
const char *const DefaultScriptName = "scene.scn";

namespace {

const char *const CannotOpenMessage = "Cannot open configuration file!";
const char *const SyntaxErrorMessage = "Script syntax error!";
const char *const SectionNotFoundFormat = "Fatal error: section %s not found";
const char *const VariableNotFoundFormat = "Fatal error: variable %s not found in section %s";

// A name or word of the script as a detail line shows it: every byte that
// is not printable ASCII written as an escape (\n, \r, \t, else \xNN), so
// that the detail stays one line and shows what an editor hides: a
// byte-order mark in the middle of the text, a no-break space, a tab
// where a space was meant. The script's own name keeps its UTF-8
// (`onlyControls`): it is what the user typed, and only a control character
// in it could break the line.
std::string Shown(std::string_view word, bool onlyControls = false) {
    std::string shown;
    for (const char c : word) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '\n')
            shown += "\\n";
        else if (c == '\r')
            shown += "\\r";
        else if (c == '\t')
            shown += "\\t";
        else if (byte < 0x20 || byte == 0x7f || (byte > 0x7f && !onlyControls))
            shown += Format("\\x%02X", byte);
        else
            shown.push_back(c);
    }
    return shown;
}

std::string SectionShown(std::string_view name) {
    return "[" + Shown(name) + "]";
}

std::string VariableShown(std::string_view name) {
    return "'" + Shown(name) + "'";
}

// "1st", "2nd", "3rd", "4th", ... "11th", "12th", "13th", "21st", ...
std::string Ordinal(long long n) {
    const long long lastTwo = n % 100, last = n % 10;
    const char *suffix = "th";
    if (lastTwo < 11 || lastTwo > 13)
        suffix = last == 1 ? "st" : last == 2 ? "nd" : last == 3 ? "rd" : "th";
    return std::to_string(n) + suffix;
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

// A line or column stored in the text (see the layout in the header); `at`
// moves past it.
uint64_t NumberAt(const std::string &text, size_t &at) {
    uint64_t number = 0;
    for (int shift = 0;; shift += 7) {
        const unsigned char byte = static_cast<unsigned char>(text[at++]);
        number |= static_cast<uint64_t>(byte & 0x7f) << shift;
        if (!(byte & 0x80))
            return number;
    }
}

TScriptLocation LocationAt(const std::string &text, size_t &at) {
    TScriptLocation location;
    location.line = NumberAt(text, at);
    location.column = NumberAt(text, at);
    return location;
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

TSectionParam::TSectionParam(const TSectionStore &store, size_t section, size_t record)
    : name(WordAt(store.text, record)), store(&store), section(section), record(record) {
    const std::string &text = store.text;
    size_t at = After(text, record);
    location = LocationAt(text, at);
    count = static_cast<unsigned char>(text[at]);
    values = text.data() + at + 1;
}

std::string TSectionParam::Described() const {
    return VariableShown(name) + " in section " + SectionShown(WordAt(store->text, section));
}

std::string TSectionParam::DetailLine(const std::string &text) const {
    return store->DetailLine(location, text);
}

std::string_view TSectionParam::ValueText(int index) const {
    if (index < 0 || count <= index) {
        const std::string has = count == 0   ? "has no values"
                                : count == 1 ? "has 1 value"
                                             : Format("has %d values", count);
        // Counted from 1 here, as a reader counts the values on the line.
        const std::string asked =
            index < 0 ? Format("a value at index %d was asked for", index)
                      : "the " + Ordinal(static_cast<long long>(index) + 1) + " is needed";
        throw TError(WrongParameterIndexText,
                     DetailLine(Described() + " " + has + ", but " + asked));
    }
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
    : name(WordAt(store.text, record)), store(&store), record(record) {
    size_t at = After(store.text, record);
    location = LocationAt(store.text, at);
}

TSectionParam TSection::FindParam(std::string_view paramName) const {
    const size_t found = store->paramIndex.Find(store->text, record, paramName);
    if (found == TNameIndex::NoRecord)
        throw TError(Format(VariableNotFoundFormat, std::string(paramName).c_str(), name.c_str()),
                     store->DetailLine(location, "section " + SectionShown(name) +
                                                     " has no variable " +
                                                     VariableShown(paramName)));
    store->MarkRecord(found);
    return TSectionParam(*store, record, found);
}

TSectionParam TSection::FindParam(std::string_view paramName, const TSectionParam &askedBy) const {
    const size_t found = store->paramIndex.Find(store->text, record, paramName);
    if (found == TNameIndex::NoRecord)
        throw TError(Format(VariableNotFoundFormat, std::string(paramName).c_str(), name.c_str()),
                     askedBy.DetailLine(askedBy.Described() + " asks for " +
                                        VariableShown(paramName) + " in section " +
                                        SectionShown(name) + ", which has no such variable"));
    store->MarkRecord(found);
    return TSectionParam(*store, record, found);
}

std::vector<TSectionParam> TSection::Params() const {
    const std::string &text = store->text;
    const std::vector<size_t> &starts = store->sectionStarts;
    // The variables run from the header to the next section.
    const auto next = std::upper_bound(starts.begin(), starts.end(), record);
    const size_t end = next == starts.end() ? text.size() : *next;
    std::vector<TSectionParam> params;
    size_t at = After(text, record);
    LocationAt(text, at);
    while (at < end) {
        params.push_back(TSectionParam(*store, record, at));
        at = After(text, at);
        LocationAt(text, at);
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
        throw TError(
            Format(SectionNotFoundFormat, std::string(name).c_str()),
            DetailLine(TScriptLocation(), "the script has no section " + SectionShown(name)));
    MarkRecord(found);
    return TSection(*this, found);
}

TSection TSectionStore::FindSection(std::string_view name, const TSectionParam &askedBy) const {
    const size_t found = sectionIndex.Find(text, 0, name);
    if (found == TNameIndex::NoRecord)
        throw TError(Format(SectionNotFoundFormat, std::string(name).c_str()),
                     askedBy.DetailLine(askedBy.Described() + " asks for section " +
                                        SectionShown(name) + ", which the script does not have"));
    MarkRecord(found);
    return TSection(*this, found);
}

std::string TSectionStore::DetailLine(TScriptLocation at, const std::string &detail) const {
    return Shown(scriptName, true) + ":" + std::to_string(at.line) + ":" +
           std::to_string(at.column) + ": " + detail;
}

void TSectionStore::TrackReads() {
    trackingReads = true;
}

void TSectionStore::MarkRecord(size_t record) const {
    if (!trackingReads)
        return;
    if (readAt.size() < text.size())
        readAt.resize(text.size());
    readAt[record] = true;
}

void TSectionStore::MarkRead(const TSection &section) const {
    MarkRecord(section.record);
    for (const TSectionParam &param : section.Params())
        MarkRecord(param.record);
}

std::vector<TUnread> TSectionStore::Unread() const {
    const auto read = [&](size_t record) { return record < readAt.size() && readAt[record]; };
    std::vector<TUnread> unread;
    for (const size_t start : sectionStarts) {
        const TSection section(*this, start);
        if (!read(start)) {
            TUnread entry{section.name, "", section.location, std::nullopt};
            const size_t newest = sectionIndex.Find(text, 0, section.name);
            if (newest != start)
                entry.hiddenBy = TSection(*this, newest).location;
            unread.push_back(entry);
            continue;
        }
        std::vector<TSectionParam> params = section.Params();
        std::reverse(params.begin(), params.end()); // into file order
        for (const TSectionParam &param : params) {
            if (read(param.record))
                continue;
            TUnread entry{section.name, param.name, param.location, std::nullopt};
            const size_t newest = paramIndex.Find(text, start, param.name);
            if (newest != param.record)
                entry.hiddenBy = TSectionParam(*this, start, newest).location;
            unread.push_back(entry);
        }
    }
    return unread;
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

void TSectionStore::AppendLocation(TScriptLocation at) {
    for (uint64_t number : {at.line, at.column}) {
        for (; number >= 0x80; number >>= 7)
            text.push_back(static_cast<char>((number & 0x7f) | 0x80));
        text.push_back(static_cast<char>(number));
    }
}

void TSectionStore::AddSection(const std::string &name, TScriptLocation at) {
    sectionStarts.push_back(text.size());
    AppendWord(name);
    AppendLocation(at);
    sectionIndex.Put(text, 0, sectionStarts.back());
}

void TSectionStore::AddParam(const std::string &name, TScriptLocation at) {
    paramAt = text.size();
    AppendWord(name);
    AppendLocation(at);
    countAt = text.size();
    text.push_back(0);
    paramIndex.Put(text, sectionStarts.back(), paramAt);
}

void TSectionStore::AddValue(const std::string &value) {
    if (static_cast<unsigned char>(text[countAt]) >= MaxValues)
        return;
    ++text[countAt];
    AppendWord(value);
}

int TSectionStore::ReadChar(std::FILE *file) {
    int c;
    if (putBack.empty()) {
        c = std::getc(file);
    } else {
        c = static_cast<unsigned char>(putBack.back());
        putBack.pop_back();
    }
    // A carriage return ends its line; a line feed right after it belongs
    // to the same line end, so it stands on that line, after the return.
    charAt = nextAt;
    if (c == '\r') {
        returnAt = charAt;
        nextAt = {charAt.line + 1, 1};
    } else if (c == '\n' && afterReturn) {
        charAt = {returnAt.line, returnAt.column + 1};
    } else if (c == '\n') {
        nextAt = {charAt.line + 1, 1};
    } else if (c != EOF) {
        ++nextAt.column;
    }
    afterReturn = c == '\r';
    return c;
}

void TSectionStore::SkipByteOrderMark(std::FILE *file) {
    // Editors write the mark EF BB BF in front of UTF-8 text. What begins
    // like it but is not it stays part of the script. The mark is read
    // straight from the file, so it takes no place: the script's first
    // character stands at line 1, column 1, as the editor shows it.
    static const char Mark[] = "\xEF\xBB\xBF";
    std::string read;
    for (int i = 0; i < 3; ++i) {
        const int c = std::getc(file);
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
    tokenAt = lookaheadAt;
    lookahead = ' ';
    while (c == ' ') {
        c = ReadChar(file);
        tokenAt = charAt;
    }

    tokenText.clear();
    tokenStart = c;
    switch (c) {
    case EOF:
        token = TToken::EndOfFile;
        return false;
    case '[':
        // Section header: everything up to ']', line ends included.
        for (c = ReadChar(file); c != ']'; c = ReadChar(file)) {
            if (c == EOF)
                throw TError(SyntaxErrorMessage,
                             DetailLine(tokenAt,
                                        "the section header that begins here is not "
                                        "closed: expected ']' before the end of the file"));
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
                throw TError(SyntaxErrorMessage,
                             DetailLine(tokenAt,
                                        "the quoted word that begins here is not "
                                        "closed: expected '\"' before the end of the file"));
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
        lookaheadAt = charAt;
        token = TToken::Word;
        break;
    }
    return true;
}

void TSectionStore::ReadSections(const std::string &path) {
    // Only a regular file, read at the size it has now (common/file_bytes.h):
    // a FIFO or a device named as the script is refused at once. The script
    // is one of the run's inputs, which no frame or cache may replace.
    std::vector<uint8_t> bytes;
    if (ReadFileBytes(path, bytes, TFileRole::RunInput) != TFileRead::Read)
        throw TError(CannotOpenMessage);
    // An empty script is one without sections; the stream needs a byte.
    if (bytes.empty())
        return;
    const std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(
        fmemopen(bytes.data(), bytes.size(), "r"), &std::fclose);
    if (!file)
        throw TError(CannotOpenMessage);
    ReadSections(file.get(), path);
}

std::string TSectionStore::TokenDescribed() const {
    switch (token) {
    case TToken::EndOfFile:
        return "the end of the file";
    case TToken::EndOfLine:
        return tokenStart == '#' ? "a comment" : "the end of the line";
    case TToken::Word:
        return tokenStart == '"' ? "the quoted word \"" + Shown(tokenText) + "\""
                                 : "the word '" + Shown(tokenText) + "'";
    case TToken::Equals:
        return "'='";
    case TToken::Comma:
        return "','";
    case TToken::Section:
        return "the section header " + SectionShown(tokenText);
    }
    return "";
}

void TSectionStore::RaiseUnexpected(const std::string &expected) const {
    throw TError(SyntaxErrorMessage,
                 DetailLine(tokenAt, "expected " + expected + ", found " + TokenDescribed()));
}

void TSectionStore::ReadSections(std::FILE *file, const std::string &name) {
    enum class TState { Statement, AfterName, Value, AfterValue };
    TState state = TState::Statement;
    bool afterComma = false;  // in state Value: the value follows ',' rather than '='
    long long valuesRead = 0; // values of the variable being read, the dropped ones too
    scriptName = name;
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
                AddSection(tokenText, tokenAt);
                break;
            case TToken::Word:
                // A variable before the first header has no section to go to.
                if (sectionStarts.empty())
                    RaiseUnexpected("a section header such as [Render] before the first variable");
                AddParam(tokenText, tokenAt);
                valuesRead = 0;
                state = TState::AfterName;
                break;
            case TToken::Equals:
            case TToken::Comma:
                RaiseUnexpected("a variable name or a section header at the start of a statement");
            }
            break;
        case TState::AfterName:
            if (token != TToken::Equals)
                RaiseUnexpected("'=' after the variable name " +
                                VariableShown(WordAt(text, paramAt)));
            state = TState::Value;
            afterComma = false;
            break;
        case TState::Value:
            if (token == TToken::Word) {
                AddValue(tokenText);
                ++valuesRead;
                state = TState::AfterValue;
            } else if (token == TToken::EndOfFile) {
                // The file may end right after '=' or ',': the statement ends
                // with the values read so far, and the file with it.
                return;
            } else {
                // What the user most likely meant, for the tokens that end
                // up here by surprise.
                const std::string hint =
                    token == TToken::Section
                        ? " (a value that begins with '[' is written in quotes)"
                    : token != TToken::EndOfLine ? ""
                    : tokenStart == '#' ? " (a value that begins with '#' is written in quotes)"
                                        : " (the values of a variable stand on its line)";
                const std::string after = afterComma ? "','" : "'='";
                throw TError(SyntaxErrorMessage,
                             DetailLine(tokenAt, "expected a value after " + after + ", found " +
                                                     TokenDescribed() + hint));
            }
            break;
        case TState::AfterValue:
            if (token == TToken::EndOfLine) {
                state = TState::Statement;
            } else if (token == TToken::EndOfFile) {
                return;
            } else if (token == TToken::Comma) {
                state = TState::Value;
                afterComma = true;
            } else {
                RaiseUnexpected("',' or the end of the line after the " + Ordinal(valuesRead) +
                                " value of " + VariableShown(WordAt(text, paramAt)));
            }
            break;
        }
    }
}

bool SplitDetailLine(const std::string &line, const std::string &scriptName, TScriptLocation &at,
                     std::string &text) {
    // "NAME:LINE:COLUMN: text", NAME as DetailLine shows it.
    const std::string name = Shown(scriptName, true) + ":";
    if (line.compare(0, name.size(), name) != 0)
        return false;
    size_t i = name.size();
    uint64_t numbers[2] = {0, 0};
    for (uint64_t &number : numbers) {
        const size_t first = i;
        while (i < line.size() && IsDigit(line[i]))
            number = number * 10 + static_cast<uint64_t>(line[i++] - '0');
        if (i == first || i >= line.size() || line[i] != ':')
            return false;
        ++i;
    }
    if (line.compare(i, 1, " ") != 0)
        return false;
    at = {numbers[0], numbers[1]};
    text = line.substr(i + 1);
    return true;
}

std::string FindingLine(const std::string &scriptName, const std::optional<TScriptLocation> &at,
                        const std::string &kind, const std::string &text) {
    std::string line = Shown(scriptName, true) + ":";
    if (at)
        line += std::to_string(at->line) + ":" + std::to_string(at->column) + ":";
    return line + " " + (kind.empty() ? "" : kind + ": ") + text;
}

std::string ShownInDetail(std::string_view word) {
    return Shown(word);
}
