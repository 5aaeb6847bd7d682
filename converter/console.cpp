#include "converter/console.h"

#include <cctype>
#include <cstdlib>

#include "converter/convert_error.h"

void TConsole::Print(const std::string &text) {
    out << text << std::flush;
}

std::string TConsole::Word() {
    std::string word;
    if (!(in >> word))
        throw TConvertError(InputEndedMessage);
    return word;
}

std::string TConsole::AskWord(const std::string &prompt) {
    Print(prompt);
    return Word();
}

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

void TConsole::Refuse(const std::string &word) {
    Print("\"" + word + "\" is not a number here; please answer again.\n");
    // What else the line held belonged to the refused answer.
    SkipLine();
}

double TConsole::AskNumber(const std::string &prompt, double low, double high) {
    for (;;) {
        const std::string word = AskWord(prompt);
        double value = 0.0;
        if (Number(word, low, high, value))
            return value;
        Refuse(word);
    }
}

void TConsole::AskNumbers(const std::string &prompt, double low, double high, double (&values)[3]) {
    for (;;) {
        Print(prompt);
        bool valid = true;
        for (double &value : values) {
            const std::string word = Word();
            if (!Number(word, low, high, value)) {
                Refuse(word);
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
    std::getline(in, rest);
}

std::string TConsole::AskLine(const std::string &prompt) {
    Print(prompt);
    std::string line;
    // A last line without a line end still counts; nothing at all does not.
    if (!std::getline(in, line) && line.empty())
        throw TConvertError(InputEndedMessage);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}
