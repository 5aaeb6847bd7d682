#pragma once
// TConsole: the converter's side of the console dialogue. Prompts go to the
// output without a line end and are flushed before every read; answers are
// read from the input as whitespace-separated words, as a C runtime's
// formatted console input would read them, or as whole lines.
//
// The input may be anything (a file, a pipe from a program that writes for
// ever): every read is bounded. An answer and the blank space before it, or
// the rest of a line, hold at most MaxAnswerBytes bytes, and a question whose
// answers keep being refused is given up after MaxRefusedAnswers; both end
// the conversion with a message, as an ended input does.

#include <istream>
#include <ostream>
#include <string>

// Bytes read for one answer (with the blank space before it) or one line.
constexpr size_t MaxAnswerBytes = 4096;
// Refused answers to one question before the conversion is given up.
constexpr int MaxRefusedAnswers = 100;

class TConsole {
  public:
    TConsole(std::istream &in, std::ostream &out) : in(in), out(out) {}

    // Prints `text` as it stands.
    void Print(const std::string &text);
    // Prints `prompt` and reads one word.
    std::string AskWord(const std::string &prompt);
    // Prints `prompt` and reads one decimal number in `low`..`high`; an
    // answer that is not one is refused and the question asked again.
    double AskNumber(const std::string &prompt, double low, double high);
    // Like AskNumber for three numbers answering one prompt (a colour).
    void AskNumbers(const std::string &prompt, double low, double high, double (&values)[3]);
    // Reads and drops the rest of the current input line.
    void SkipLine();
    // Prints `prompt` and reads the next whole line, without its line end.
    std::string AskLine(const std::string &prompt);
    // Where warnings go between prompts.
    std::ostream &Out() { return out; }

  private:
    // The next word; TConvertError when the input has ended or the word (with
    // the blank space before it) passes MaxAnswerBytes.
    std::string Word();
    // The rest of the current line, without its line end; false when the
    // input has ended with nothing read. TConvertError past MaxAnswerBytes.
    bool Line(std::string &line);
    // True and `value` when `word` is a decimal number in low..high.
    static bool Number(const std::string &word, double low, double high, double &value);
    // Tells that `word` is refused and drops the rest of its line;
    // `refusals` counts the refusals of one question.
    void Refuse(const std::string &word, int &refusals);

    std::istream &in;
    std::ostream &out;
};

// Printed when standard input ends before the dialogue is complete.
inline const char *const InputEndedMessage =
    "\nStandard input ended before every material was answered; nothing was written.\n";
// Printed when an answer or a line passes MaxAnswerBytes.
inline const char *const AnswerTooLongMessage =
    "\nAn answer on standard input is longer than 4096 bytes; nothing was written.\n";
// Printed when one question has been answered MaxRefusedAnswers times with
// no number.
inline const char *const TooManyRefusalsMessage =
    "\nNo number in 100 answers to one question; nothing was written.\n";
