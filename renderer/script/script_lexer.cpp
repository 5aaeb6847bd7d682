#include "renderer/script/script_lexer.h"

#include <utility>

#include "renderer/base/error.h"

namespace {

const char *const SyntaxErrorMessage = "Script syntax error!";

} // namespace

TScriptLexer::TScriptLexer(std::FILE *file, std::string scriptName)
    : file(file), scriptName(std::move(scriptName)) {
    SkipByteOrderMark();
}

int TScriptLexer::ReadChar() {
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

void TScriptLexer::SkipByteOrderMark() {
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

void TScriptLexer::Append(int c) {
    if (static_cast<int>(token.text.size()) < MaxWordLength)
        token.text.push_back(static_cast<char>(c));
}

const TScriptToken &TScriptLexer::Next() {
    // Only the space separates tokens; a tab starts or continues a word.
    int c = lookahead;
    token.at = lookaheadAt;
    lookahead = ' ';
    while (c == ' ') {
        c = ReadChar();
        token.at = charAt;
    }

    token.text.clear();
    token.quoted = c == '"';
    token.comment = c == '#';
    switch (c) {
    case EOF:
        token.kind = TToken::EndOfFile;
        lookahead = EOF;
        lookaheadAt = charAt;
        break;
    case '[':
        // Section header: everything up to ']', line ends included.
        for (c = ReadChar(); c != ']'; c = ReadChar()) {
            if (c == EOF)
                throw TError(SyntaxErrorMessage,
                             DetailLine(scriptName, token.at,
                                        "the section header that begins here is not "
                                        "closed: expected ']' before the end of the file"));
            Append(c);
        }
        token.kind = TToken::Section;
        break;
    case '#':
        // A comment counts as the end of its line; the line end goes with it.
        do
            c = ReadChar();
        while (c != '\n' && c != '\r' && c != EOF);
        token.kind = TToken::EndOfLine;
        break;
    case ',':
        token.kind = TToken::Comma;
        break;
    case '=':
        token.kind = TToken::Equals;
        break;
    case '\n':
    case '\r':
        token.kind = TToken::EndOfLine;
        break;
    case '"':
        // Quoted word: no escapes, so it cannot hold a double quote.
        for (c = ReadChar(); c != '"'; c = ReadChar()) {
            if (c == EOF)
                throw TError(SyntaxErrorMessage,
                             DetailLine(scriptName, token.at,
                                        "the quoted word that begins here is not "
                                        "closed: expected '\"' before the end of the file"));
            Append(c);
        }
        token.kind = TToken::Word;
        break;
    default:
        // Plain word; its terminator is read again as the next token's start.
        while (c != ' ' && c != ',' && c != '=' && c != '\n' && c != '\r' && c != EOF) {
            Append(c);
            c = ReadChar();
        }
        lookahead = c;
        lookaheadAt = charAt;
        token.kind = TToken::Word;
        break;
    }
    return token;
}
