/*
 * Asks questions on one stream and reads the answers from another, holding both by reference, so
 * they must outlive the object. Single answers come through Word, byte by byte, and Number then
 * decides whether they count; whole lines come through Line. A refused number goes to Refuse,
 * which drops the rest of that input line before the question is put again. Input that ends too
 * early or runs too long leaves as a TConvertError.
 */
#include "converter/console.h"

#include <cctype>
#include <cstdlib>

#include "converter/convert_error.h"

void TConsole::Print(const std::string &text) {
    out << text << std::flush;
}

// The messages name the limits.
static_assert(MaxAnswerBytes == 4096, "AnswerTooLongMessage says 4096 bytes");
static_assert(MaxRefusedAnswers == 100, "TooManyRefusalsMessage says 100 answers");

namespace {

// The blank space of the C locale, which ends a word.
bool IsBlank(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

// Blanks and word share one counter: after 10 blanks the word may hold 4086 bytes, and one more
// throws. A word cut off by the end of input still counts; only an empty one is an error.
std::string TConsole::Word() {
    std::string word;
    size_t read = 0;
    int c = in.get();
    for (; c != EOF && IsBlank(c); c = in.get())
        if (++read > MaxAnswerBytes)
            throw TConvertError(AnswerTooLongMessage);
    for (; c != EOF && !IsBlank(c); c = in.get()) {
        if (++read > MaxAnswerBytes)
            throw TConvertError(AnswerTooLongMessage);
        word.push_back(static_cast<char>(c));
    }
    // The blank that ended the word stays for the next read, as with >>.
    if (c != EOF)
        in.unget();
    else
        in.clear(in.rdstate() & ~std::ios::failbit);
    if (word.empty())
        throw TConvertError(InputEndedMessage);
    return word;
}

// An empty line returns true with `line` empty, which sets it apart from ended input. A carriage
// return is kept here; AskLine removes it.
bool TConsole::Line(std::string &line) {
    line.clear();
    int c = in.get();
    if (c == EOF)
        return false;
    for (; c != EOF && c != '\n'; c = in.get()) {
        if (line.size() >= MaxAnswerBytes)
            throw TConvertError(AnswerTooLongMessage);
        line.push_back(static_cast<char>(c));
    }
    return true;
}

std::string TConsole::AskWord(const std::string &prompt) {
    Print(prompt);
    return Word();
}

// The scan settles the form before strtod runs: ".5", "5." and "1.5e3" pass, while "." lacks a
// mantissa digit and "1e" an exponent digit. `value` is written even when the range test then
// fails.
bool TConsole::Number(const std::string &word, double low, double high, double &value) {
    // Digits with an optional sign, point and exponent, and nothing else:
    // no "nan", "inf" or hexadecimal forms, no trailing letters.
    size_t i = 0;
    const auto digits = [&] {
        const size_t from = i;
        while (i < word.size() && std::isdigit(static_cast<unsigned char>(word[i])))
            ++i;
        return i - from;
    };
    if (i < word.size() && (word[i] == '+' || word[i] == '-'))
        ++i;
    size_t mantissa = digits();
    if (i < word.size() && word[i] == '.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0)
        return false;
    if (i < word.size() && (word[i] == 'e' || word[i] == 'E')) {
        ++i;
        if (i < word.size() && (word[i] == '+' || word[i] == '-'))
            ++i;
        if (digits() == 0)
            return false;
    }
    if (i != word.size())
        return false;
    value = std::strtod(word.c_str(), nullptr);
    return value >= low && value <= high;
}

// The hundredth refusal is still printed, then throws before the line is skipped.
void TConsole::Refuse(const std::string &word, int &refusals) {
    Print("\"" + word + "\" is not a number here; please answer again.\n");
    if (++refusals >= MaxRefusedAnswers)
        throw TConvertError(TooManyRefusalsMessage);
    // What else the line held belonged to the refused answer.
    SkipLine();
}

double TConsole::AskNumber(const std::string &prompt, double low, double high) {
    for (int refusals = 0;;) {
        const std::string word = AskWord(prompt);
        double value = 0.0;
        if (Number(word, low, high, value))
            return value;
        Refuse(word, refusals);
    }
}

// One bad word discards the whole triple, because Refuse drops the rest of its line: after "1 x 0"
// all three are read again.
void TConsole::AskNumbers(const std::string &prompt, double low, double high, double (&values)[3]) {
    for (int refusals = 0;;) {
        Print(prompt);
        bool valid = true;
        for (double &value : values) {
            const std::string word = Word();
            if (!Number(word, low, high, value)) {
                Refuse(word, refusals);
                valid = false;
                break;
            }
        }
        if (valid)
            return;
    }
}

void TConsole::SkipLine() {
    std::string rest;
    Line(rest);
}

std::string TConsole::AskLine(const std::string &prompt) {
    Print(prompt);
    std::string line;
    // A last line without a line end still counts; nothing at all does not.
    if (!Line(line))
        throw TConvertError(InputEndedMessage);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}
