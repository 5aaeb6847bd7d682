#include "renderer/script/script_reader.h"

#include <memory>
#include <vector>

#include "common/file_bytes.h"
#include "renderer/base/error.h"
#include "renderer/script/script_lexer.h"

namespace {

const char *const CannotOpenMessage = "Cannot open configuration file!";
const char *const SyntaxErrorMessage = "Script syntax error!";

// A token as a detail line names it: "the word 'x'", "','".
std::string Described(const TScriptToken &token) {
    switch (token.kind) {
    case TToken::EndOfFile:
        return "the end of the file";
    case TToken::EndOfLine:
        return token.comment ? "a comment" : "the end of the line";
    case TToken::Word:
        return token.quoted ? "the quoted word \"" + ShownInDetail(token.text) + "\""
                            : "the word '" + ShownInDetail(token.text) + "'";
    case TToken::Equals:
        return "'='";
    case TToken::Comma:
        return "','";
    case TToken::Section:
        return "the section header " + ShownSection(token.text);
    }
    return "";
}

// Raises "Script syntax error!" at `token`: `expected`, then what was found
// instead.
[[noreturn]] void RaiseUnexpected(const std::string &scriptName, const TScriptToken &token,
                                  const std::string &expected) {
    throw TError(
        SyntaxErrorMessage,
        DetailLine(scriptName, token.at, "expected " + expected + ", found " + Described(token)));
}

} // namespace

void ReadSections(const std::string &path, TSectionStore &store) {
    // Only a regular file, read at the size it has now (common/file_bytes.h):
    // a FIFO or a device named as the script is refused at once. The script
    // is one of the run's inputs, which no frame or cache may replace.
    std::vector<uint8_t> bytes;
    if (ReadFileBytes(path, bytes, TFileRole::RunInput) != TFileRead::Read)
        throw TError(CannotOpenMessage);
    store.SetScriptName(path);
    // An empty script is one without sections; the stream needs a byte.
    if (bytes.empty())
        return;
    const std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(
        fmemopen(bytes.data(), bytes.size(), "r"), &std::fclose);
    if (!file)
        throw TError(CannotOpenMessage);
    ReadSections(file.get(), store, path);
}

void ReadSections(std::FILE *file, TSectionStore &store, const std::string &name) {
    enum class TState { Statement, AfterName, Value, AfterValue };
    TState state = TState::Statement;
    std::string paramName;    // the variable being read, as stored
    bool afterComma = false;  // in state Value: the value follows ',' rather than '='
    long long valuesRead = 0; // values of the variable being read, the dropped ones too
    store.SetScriptName(name);
    TScriptLexer lexer(file, name);

    for (;;) {
        const TScriptToken &token = lexer.Next();
        switch (state) {
        case TState::Statement:
            switch (token.kind) {
            case TToken::EndOfFile:
                return;
            case TToken::EndOfLine:
                break;
            case TToken::Section:
                store.AddSection(token.text, token.at);
                break;
            case TToken::Word:
                // A variable before the first header has no section to go to.
                if (!store.HasSections())
                    RaiseUnexpected(name, token,
                                    "a section header such as [Render] before the first variable");
                store.AddParam(token.text, token.at);
                paramName = token.text;
                valuesRead = 0;
                state = TState::AfterName;
                break;
            case TToken::Equals:
            case TToken::Comma:
                RaiseUnexpected(name, token,
                                "a variable name or a section header at the start of a statement");
            }
            break;
        case TState::AfterName:
            if (token.kind != TToken::Equals)
                RaiseUnexpected(name, token,
                                "'=' after the variable name " + ShownVariable(paramName));
            state = TState::Value;
            afterComma = false;
            break;
        case TState::Value:
            if (token.kind == TToken::Word) {
                store.AddValue(token.text, token.at);
                ++valuesRead;
                state = TState::AfterValue;
            } else if (token.kind == TToken::EndOfFile) {
                // The file may end right after '=' or ',': the statement ends
                // with the values read so far, and the file with it.
                return;
            } else {
                // What the user most likely meant, for the tokens that end
                // up here by surprise.
                const std::string hint =
                    token.kind == TToken::Section
                        ? " (a value that begins with '[' is written in quotes)"
                    : token.kind != TToken::EndOfLine ? ""
                    : token.comment ? " (a value that begins with '#' is written in quotes)"
                                    : " (the values of a variable stand on its line)";
                const std::string after = afterComma ? "','" : "'='";
                throw TError(SyntaxErrorMessage,
                             DetailLine(name, token.at,
                                        "expected a value after " + after + ", found " +
                                            Described(token) + hint));
            }
            break;
        case TState::AfterValue:
            if (token.kind == TToken::EndOfLine) {
                state = TState::Statement;
            } else if (token.kind == TToken::EndOfFile) {
                return;
            } else if (token.kind == TToken::Comma) {
                state = TState::Value;
                afterComma = true;
            } else {
                RaiseUnexpected(name, token,
                                "',' or the end of the line after the " + Ordinal(valuesRead) +
                                    " value of " + ShownVariable(paramName));
            }
            break;
        }
    }
}
