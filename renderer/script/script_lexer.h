#pragma once
// The lexer of the scene script: characters in, tokens with their places
// out. It knows only characters: which ones separate, end a line, open a
// section header, a comment or a quoted word, and where each stands.

#include <cstdio>
#include <string>

#include "renderer/script/script_text.h"

// The kinds of token the lexer produces.
enum class TToken { EndOfFile, EndOfLine, Word, Equals, Section, Comma };

// One token as the lexer read it.
struct TScriptToken {
    TToken kind = TToken::EndOfLine;
    std::string text;     // a word's or a section header's text, at most MaxWordLength characters
    TScriptLocation at;   // where the token starts: its first character, or the end of the file
    bool quoted = false;  // a word written in double quotes
    bool comment = false; // an end of line that a comment makes
};

class TScriptLexer {
  public:
    // Reads `file` (not closed here) from where it stands; a UTF-8
    // byte-order mark right there is skipped. `scriptName` names the script
    // in detail lines.
    TScriptLexer(std::FILE *file, std::string scriptName);
    TScriptLexer(const TScriptLexer &) = delete;
    TScriptLexer &operator=(const TScriptLexer &) = delete;

    // Reads the next token; at the end of the file, EndOfFile every time.
    // Raises "Script syntax error!" when the end of the file cuts off a
    // section header or a quoted word. The token is valid until the next call.
    const TScriptToken &Next();

  private:
    // The next character of the script: what the byte-order mark check put
    // back first, then the file's. Sets `charAt` to where it stands (for the
    // end of the file: where the file ends).
    int ReadChar();
    // Skips a UTF-8 byte-order mark at the start of the file; anything else
    // is put back to be read as usual.
    void SkipByteOrderMark();
    // Keeps the first MaxWordLength characters of the token's text.
    void Append(int c);

    std::FILE *file;        // not owned
    std::string scriptName; // the script's name in detail lines
    TScriptToken token;     // the last token read
    int lookahead = ' ';    // next character, or EOF; a space to start
    std::string putBack;    // characters to read again before the file's, last first

    // Where the characters of the script stand.
    TScriptLocation nextAt;      // the next character ReadChar takes
    TScriptLocation charAt;      // the character ReadChar returned last
    TScriptLocation lookaheadAt; // `lookahead`
    TScriptLocation returnAt;    // the last carriage return, for a line feed right after it
    bool afterReturn = false;    // the last character was a carriage return
};
