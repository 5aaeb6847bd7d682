#pragma once
// TConsole: the converter's side of the console dialogue. Prompts go to the
// output without a line end and are flushed before every read; answers are
// read from the input as whitespace-separated words, as a C runtime's
// formatted console input would read them, or as whole lines.

#include <istream>
#include <ostream>
#include <string>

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
    // The next word; TConvertError when the input has ended.
    std::string Word();
    // True and `value` when `word` is a decimal number in low..high.
    static bool Number(const std::string &word, double low, double high, double &value);
    void Refuse(const std::string &word);

    std::istream &in;
    std::ostream &out;
};

// Printed when standard input ends before the dialogue is complete.
inline const char *const InputEndedMessage =
    "\nStandard input ended before every material was answered; nothing was written.\n";
