/*
 * Checks how script text is cut into tokens and where each token is said to begin. Both tests put
 * a text into a file, pull tokens from a lexer until the end of the file, turn each one into a
 * short string and compare the list with a table. The first keeps the token's text and turns a
 * raised error into a last entry. The second keeps line, column and the quoted or comment mark
 * instead, and expects no error.
 */
#include "renderer/script/script_lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "renderer/base/error.h"
#include "renderer/script/store_test_support.h"

namespace {

// Every token of `text`, as "word:...", "section:...", "=", ",", "eol";
// "error:..." when the lexer raises.
std::vector<std::string> Tokens(const std::string &text) {
    // The lexer gets only the raw pointer, so the file is declared first and thus outlives it.
    TScriptFile file = FileWith(text);
    TScriptLexer lexer(file.get(), DefaultScriptName);
    std::vector<std::string> tokens;
    try {
        for (;;) {
            const TScriptToken &token = lexer.Next();
            // Tested ahead of the switch, because a break inside the switch would leave only the
            // switch and not the loop.
            if (token.kind == TToken::EndOfFile)
                break;
            switch (token.kind) {
            case TToken::Word:
                tokens.push_back("word:" + token.text);
                break;
            case TToken::Section:
                tokens.push_back("section:" + token.text);
                break;
            case TToken::Equals:
                tokens.push_back("=");
                break;
            case TToken::Comma:
                tokens.push_back(",");
                break;
            case TToken::EndOfLine:
                tokens.push_back("eol");
                break;
            case TToken::EndOfFile:
                break;
            }
        }
        // Still inside the try, so a raise on this extra read shows up as one more "error:" entry.
        EXPECT_EQ(lexer.Next().kind, TToken::EndOfFile); // and again at the end
    } catch (const TError &e) {
        // The tokens read before the raise stay in the list: a = "b gives word:a, then =, then the
        // error.
        tokens.push_back(std::string("error:") + e.what());
    }
    return tokens;
}

} // namespace

TEST(Lexer, TokenKinds) {
    struct Case {
        const char *name;
        std::string text;
        std::vector<std::string> tokens;
    };
    // 21 characters over the limit of 99, so a tail that is not dropped shows up as a longer text
    // or as an extra token.
    const std::string long120(120, 'w');
    // A return and a line feed are separate tokens, so "\r\n\n" gives three line ends, and in
    // "#c\r\n" the comment takes the return while the line feed still follows as its own. The
    // characters '#', '"', '[' and ']' matter only where a token begins, but '=' and ',' also end
    // an unquoted word, as in a=1,2.
    const Case cases[] = {
        {"empty file", "", {}},
        {"only spaces", "   ", {}},
        {"statement", "a = 1, 2\n", {"word:a", "=", "word:1", ",", "word:2", "eol"}},
        {"no spaces needed", "a=1,2", {"word:a", "=", "word:1", ",", "word:2"}},
        {"each line end is a token", "\r\n\n", {"eol", "eol", "eol"}},
        {"header keeps spaces and line ends", "[ A b\nc ]x", {"section: A b\nc ", "word:x"}},
        {"comment is one line end", "# c, = [x]\nw", {"eol", "word:w"}},
        {"comment at end of file", "a # c", {"word:a", "eol"}},
        {"comment eats only one line end", "#c\r\n", {"eol", "eol"}},
        {"quoted word keeps everything", "\"a, =#\n b\"", {"word:a, =#\n b"}},
        {"empty quoted word", "\"\"", {"word:"}},
        {"quote inside a word is ordinary", "a\"b", {"word:a\"b"}},
        {"hash inside a word belongs to it", "1#x", {"word:1#x"}},
        {"brackets inside a word", "a[b]", {"word:a[b]"}},
        {"tab starts a word", "\tambient", {"word:\tambient"}},
        {"tab continues a word", "a\tb c", {"word:a\tb", "word:c"}},
        {"closing bracket alone is a word", "]", {"word:]"}},
        {"word keeps 99 characters", long120, {"word:" + long120.substr(0, 99)}},
        {"quoted word keeps 99", "\"" + long120 + "\"", {"word:" + long120.substr(0, 99)}},
        {"header keeps 99", "[" + long120 + "]", {"section:" + long120.substr(0, 99)}},
        {"header cut off", "[Render", {"error:Script syntax error!"}},
        {"quoted word cut off", "a = \"b", {"word:a", "=", "error:Script syntax error!"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Tokens(c.text), c.tokens);
    }
}

TEST(Lexer, TokensStandWhereTheyBegin) {
    // Each token as "LINE:COLUMN kind", the kind marked for a quoted word
    // and for a comment.
    const auto places = [](const std::string &text) {
        TScriptFile file = FileWith(text);
        TScriptLexer lexer(file.get(), DefaultScriptName);
        std::vector<std::string> out;
        // No try here: the texts below are well formed, and a raise would escape and fail the
        // test.
        for (;;) {
            const TScriptToken &token = lexer.Next();
            std::string kind = token.kind == TToken::Word      ? (token.quoted ? "quoted" : "word")
                               : token.kind == TToken::Section ? "section"
                               : token.kind == TToken::Equals  ? "="
                               : token.kind == TToken::Comma   ? ","
                               : token.kind == TToken::EndOfLine
                                   ? (token.comment ? "comment" : "eol")
                                   : "eof";
            out.push_back(std::to_string(token.at.line) + ":" + std::to_string(token.at.column) +
                          " " + kind);
            // The end of the file is pushed before this check, so its place is compared too.
            if (token.kind == TToken::EndOfFile)
                return out;
        }
    };
    struct Case {
        const char *name;
        std::string text;
        std::vector<std::string> tokens;
    };
    const Case cases[] = {
        {"a statement",
         "[S]\n a = \"b c\", d # e",
         {"1:1 section", "1:4 eol", "2:2 word", "2:4 =", "2:6 quoted", "2:11 ,", "2:13 word",
          "2:15 comment", "2:18 eof"}},
        {"a line feed after a return ends the same line",
         "a\r\nb",
         {"1:1 word", "1:2 eol", "1:3 eol", "2:1 word", "2:2 eof"}},
        {"a header over two lines", "[A\nB] x", {"1:1 section", "2:4 word", "2:5 eof"}},
        {"a byte-order mark takes no column", "\xEF\xBB\xBFx", {"1:1 word", "1:2 eof"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(places(c.text), c.tokens);
    }
}
