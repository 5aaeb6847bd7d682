/*
 * Exercises the section store from single characters up to lookups: token kinds, grammar, values
 * and their numbers, and the place and wording of raised errors. Small helpers put a script into a
 * temporary file, run it through a TSectionStore and turn the result or the raised TError into
 * plain strings, so that a test is mostly a table of script text and expected string. The short
 * message comes from what() and the located line from Detail(), and they are compared in separate
 * tests. Stores are made fresh inside a test, a helper or a table row, so no state passes between
 * tests. Sections and variables handed out are views and are used only while their store lives.
 */
#include "renderer/script/section_store.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "renderer/base/error.h"

namespace {

using TFile = std::unique_ptr<std::FILE, int (*)(std::FILE *)>;

// The temporary file is opened in binary mode, so carriage returns, line feeds and byte-order
// marks reach the lexer exactly as the test wrote them. The rewind is needed before reading: it
// moves back to the first byte and permits the switch from writing to reading. The returned
// pointer owns the file; closing it also removes it.
TFile FileWith(const std::string &text) {
    TFile file(std::tmpfile(), &std::fclose);
    std::fwrite(text.data(), 1, text.size(), file.get());
    std::rewind(file.get());
    return file;
}

// Every token of `text`, as "word:...", "section:...", "=", ",", "eol";
// "error:..." when the lexer raises.
std::vector<std::string> Tokens(const std::string &text) {
    // Drives the lexer alone, without the statement reader, so text that breaks the grammar still
    // gives its tokens. What was collected before an error stays in the list: `a = "b` yields
    // word:a, =, and then the error entry.
    TFile file = FileWith(text);
    TSectionStore store;
    std::vector<std::string> tokens;
    try {
        while (store.NextToken(file.get())) {
            switch (store.token) {
            case TToken::Word:
                tokens.push_back("word:" + store.tokenText);
                break;
            case TToken::Section:
                tokens.push_back("section:" + store.tokenText);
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
            // The loop body runs only when NextToken returned true, which must not happen together
            // with EndOfFile. The odd text matches no expected list, so such a return fails the
            // row instead of passing unnoticed.
            case TToken::EndOfFile:
                tokens.push_back("eof returned true");
                break;
            }
        }
        // Reached only when the lexer raised nothing: the false that ended the loop must come with
        // the EndOfFile kind.
        EXPECT_EQ(store.token, TToken::EndOfFile);
    } catch (const TError &e) {
        tokens.push_back(std::string("error:") + e.what());
    }
    return tokens;
}

// Reads `text` into `store`; the raised message, or "" when none.
std::string Read(TSectionStore &store, const std::string &text) {
    // The file is closed on return while the store stays with the caller, who can go on to look
    // things up in it, since lookups work from the store's own text and not from the file.
    TFile file = FileWith(text);
    try {
        // No script name is passed, so detail lines from this store use DefaultScriptName. The
        // expected texts that begin with scene.scn rely on this.
        store.ReadSections(file.get());
    } catch (const TError &e) {
        return e.what();
    }
    return "";
}

// Reads `text` into a fresh store; the detail line of the raised error, or
// "" when nothing is raised.
std::string ReadDetail(const std::string &text) {
    // Unlike Read, the store is dropped here too: only the detail line matters, and it is copied
    // out as a string before the store goes.
    TFile file = FileWith(text);
    TSectionStore store;
    try {
        store.ReadSections(file.get());
    } catch (const TError &e) {
        return e.Detail();
    }
    return "";
}

// The detail line a lookup raises, or "" when it raises nothing.
template <typename F> std::string DetailOf(F lookup) {
    // Whatever the lookup returns is discarded, so lambdas of any return type fit. An empty result
    // therefore means that nothing was raised, not that a value was empty.
    try {
        lookup();
    } catch (const TError &e) {
        return e.Detail();
    }
    return "";
}

// The outcome of a lookup as text: the value, or the raised message.
template <typename F> std::string Outcome(F lookup) {
    // The lookup must return something that converts to a string, which is why numbers are passed
    // through std::to_string by the callers. The "error:" prefix keeps a raised message apart from
    // a value of the script with the same words.
    try {
        return lookup();
    } catch (const TError &e) {
        return std::string("error:") + e.what();
    }
}

} // namespace

// Fixes the character rules that the grammar builds on. A quote, `#` or bracket is special only
// where a token starts, so `1#x` and `a[b]` are single words. A tab does not separate words but
// belongs to them. A comment yields one EndOfLine and takes just one character of the line end: in
// `#c\r\n` the comment takes the return, and the line feed is a second EndOfLine.
TEST(Lexer, TokenKinds) {
    struct Case {
        const char *name;
        std::string text;
        std::vector<std::string> tokens;
    };
    // Longer than MaxWordLength by 21 characters. The rows with it show that the excess is dropped
    // rather than becoming a second word, for plain words, quoted words and headers alike.
    const std::string long120(120, 'w');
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
        // Names the row in a failure message, since the comparison alone would not say which
        // script was read.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Tokens(c.text), c.tokens);
    }
}

// Runs scripts through the statement reader and checks only whether they are accepted.
// Neighbouring rows mark the borders: the end of the file may follow `=` or a comma, but a line
// end may not. Likewise `a = 1#c` is one value, while `a = 1# c` is the value `1#` followed by the
// word `c` without a comma, which is an error.
TEST(SectionStore, Grammar) {
    struct Case {
        const char *name;
        std::string text;
        const char *error; // nullptr: read without error
    };
    const Case cases[] = {
        {"empty file", "", nullptr},
        {"blank lines and comments", "\n# c\n\r\n", nullptr},
        {"header with comment", "[S] # c\n", nullptr},
        {"header then statement on one line", "[S] a = 1\n", nullptr},
        {"statement at end of file", "[S]\na = 1", nullptr},
        {"end of file after equals", "[S]\na =", nullptr},
        {"end of file after comma", "[S]\na = 1,", nullptr},
        {"hash directly after a value belongs to it", "[S]\na = 1#c\n", nullptr},
        {"hash word then another word", "[S]\na = 1# c\n", "Script syntax error!"},
        {"comment after a space ends a statement", "[S]\na = 1 # c\n", nullptr},
        {"quoted value spans lines", "[S]\na = \"x\ny\"\n", nullptr},
        {"quoted name", "[S]\n\"a b\" = 1\n", nullptr},
        {"line end after equals", "[S]\nframes =\n", "Script syntax error!"},
        {"line end after comma", "[S]\ncolor = 1, 0.5,\n", "Script syntax error!"},
        {"no comma between values", "[S]\nResolution = 320 240\n", "Script syntax error!"},
        {"name without equals", "[S]\na\n", "Script syntax error!"},
        {"name at end of file", "[S]\na", "Script syntax error!"},
        {"equals starts a statement", "[S]\n= 1\n", "Script syntax error!"},
        {"comma starts a statement", "[S]\n, 1\n", "Script syntax error!"},
        {"two names", "[S]\na b = 1\n", "Script syntax error!"},
        {"comma where a value stands", "[S]\na = ,1\n", "Script syntax error!"},
        {"header where a value stands", "[S]\na = [T]\n", "Script syntax error!"},
        {"comment where a value stands", "[S]\na = #1\n", "Script syntax error!"},
        {"equals after a value", "[S]\na = 1 = 2\n", "Script syntax error!"},
        {"header after a value", "[S]\na = 1 [T]\n", "Script syntax error!"},
        {"variable before any header", "a = 1\n[S]\n", "Script syntax error!"},
        {"header cut off", "[S]\n[T", "Script syntax error!"},
        {"quoted value cut off", "[S]\na = \"1", "Script syntax error!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TSectionStore store;
        // A new store for each row, so sections read by an earlier script cannot make a later one
        // acceptable, for instance a variable that stands before any header.
        EXPECT_EQ(Read(store, c.text), c.error ? c.error : "");
    }
}

// One script holds all the situations, and the rows ask it questions: letter case, repeated names,
// cut names, missing entries and the value limit. A repeated name hides the earlier entry
// completely. `COLOR` has three values and the later `color` two, so index 2 raises an error
// instead of falling back to the older 0.
TEST(SectionStore, Lookups) {
    const std::string long120(120, 'n');
    // The loop adds 1 to 100 after the first 0, which makes 101 values, each equal to its own
    // index. Index 99 must then give "99", and index 100 must raise because only MaxValues are
    // kept.
    std::string values101 = "[Many]\nv = 0";
    for (int i = 1; i <= 100; ++i)
        values101 += ", " + std::to_string(i);
    values101 += "\n";
    // The order matters: `[render]` comes before `[Render]` so that the later one hides it, and
    // `last =` must stay at the very end, since only the end of the file may follow an equals
    // sign. The 19 values of `x` are addressed by position in the number table below, so a value
    // inserted among them shifts the indexes there.
    const std::string text = "[Surface0]\n"
                             "ambient = 0.1\n"
                             "\tdiffuse = 0.7\n"
                             "COLOR = 1, 0.5 ,0 # comment\n"
                             "color = 2, 3\n"
                             "x = 1.9e1, abc, -2.7, 2.9, \"\", 1#x, 0x10, inf, nan, 1e999, "
                             "-1e999, 1e-999, +5, .5e1, 1.e1, 3e, 2.5e+1x, \" 7\", 1e10\n"
                             "[render]\n"
                             "old = 1\n"
                             "[" +
                             long120 +
                             "]\n"
                             "[Render]\n"
                             "new = \"frame%03d.bmp\"\n" +
                             values101 + "[End]\nlast =";
    TSectionStore store;
    ASSERT_EQ(Read(store, text), "");

    // Wrapped in Outcome because the calls run while the table is being built: a lookup that
    // raises becomes a string in its row, and the remaining rows are still made and compared.
    const auto value = [&](const char *section, const std::string &param, int index) {
        return Outcome([&] { return store.FindSection(section).FindParam(param).Value(index); });
    };
    // Not wrapped, so an unexpected error ends the whole test. The calls that are meant to raise
    // put Outcome around this themselves.
    const auto number = [&](const char *param, int index) {
        return store.FindSection("Surface0").FindParam(param).NumberValue(index);
    };
    const auto integer = [&](const char *param, int index) {
        return store.FindSection("Surface0").FindParam(param).IntValue(index);
    };

    struct Case {
        const char *name;
        std::string outcome, expected;
    };
    // The two long-name rows belong together. The header of 120 characters is stored as its first
    // 99, so asking with all 120 finds nothing and the message repeats the name as asked. Asking
    // with the first 99 finds the section, and the message is then about the variable.
    const Case cases[] = {
        {"plain value", value("Surface0", "ambient", 0), "0.1"},
        {"section name ignores case", value("SURFACE0", "ambient", 0), "0.1"},
        {"last of two variables wins", value("Surface0", "Color", 1), "3"},
        {"later variable hides all earlier values", value("Surface0", "color", 2),
         "error:Wrong parameter index!"},
        {"negative index", value("Surface0", "color", -1), "error:Wrong parameter index!"},
        {"tab belongs to the name", value("Surface0", "diffuse", 0),
         "error:Fatal error: variable diffuse not found in section Surface0"},
        {"tab name found with the tab", value("Surface0", "\tdiffuse", 0), "0.7"},
        {"later section of same name hides earlier", value("render", "new", 0), "frame%03d.bmp"},
        {"earlier section's variables are not merged", value("Render", "old", 0),
         "error:Fatal error: variable old not found in section Render"},
        {"missing section", value("Camera", "Angle", 0),
         "error:Fatal error: section Camera not found"},
        {"message keeps long names", value(long120.c_str(), "a", 0),
         "error:Fatal error: section " + long120 + " not found"},
        {"long name stored as 99 characters", value(long120.substr(0, 99).c_str(), "a", 0),
         "error:Fatal error: variable a not found in section " + long120.substr(0, 99)},
        {"first of 101 values", value("Many", "v", 0), "0"},
        {"hundredth value kept", value("Many", "v", 99), "99"},
        {"101st value dropped", value("Many", "v", 100), "error:Wrong parameter index!"},
        {"end of file after equals keeps the variable", value("End", "last", 0),
         "error:Wrong parameter index!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.outcome, c.expected);
    }

    struct NumberCase {
        const char *name;
        int index;
        double number;
        int integer;
    };
    // Each row is read both as a double and as an int. Conversion takes the longest decimal number
    // at the start of the text: `2.5e+1x` gives 25, `3e` gives 3 because no digit follows the `e`,
    // and `0x10` gives 0 because reading stops at the `x`. The int is cut toward zero, so -2.7
    // becomes -2, and numbers outside the int range are held at its nearest end, so 1e10 becomes
    // 2147483647.
    const NumberCase numbers[] = {
        {"exponent", 0, 19.0, 19},
        {"not a number", 1, 0.0, 0},
        {"negative truncates toward zero", 2, -2.7, -2},
        {"positive truncates toward zero", 3, 2.9, 2},
        {"empty quoted word", 4, 0.0, 0},
        {"hash after the number is ignored", 5, 1.0, 1},
        {"no hexadecimal", 6, 0.0, 0},
        {"no infinity word", 7, 0.0, 0},
        {"no nan word", 8, 0.0, 0},
        {"overflow", 9, HUGE_VAL, 2147483647},
        {"negative overflow", 10, -HUGE_VAL, -2147483647 - 1},
        {"underflow", 11, 0.0, 0},
        {"plus sign", 12, 5.0, 5},
        {"leading point", 13, 5.0, 5},
        {"trailing point", 14, 10.0, 10},
        {"exponent without digits is not read", 15, 3.0, 3},
        {"signed exponent then text", 16, 25.0, 25},
        {"leading white space skipped", 17, 7.0, 7},
        {"beyond int range held at its end", 18, 1e10, 2147483647},
    };
    for (const NumberCase &c : numbers) {
        SCOPED_TRACE(c.name);
        // Compared without tolerance: -2.7 from the script must be the very double that the
        // compiler makes of the literal -2.7.
        EXPECT_EQ(number("x", c.index), c.number);
        EXPECT_EQ(integer("x", c.index), c.integer);
    }
    // The values of `x` have indexes 0 to 18, so 19 is the first one past the end. The numeric
    // readers must raise there like Value does, and not return the 0 that stands for text without
    // a number.
    EXPECT_EQ(Outcome([&] { return std::to_string(number("x", 19)); }),
              "error:Wrong parameter index!");
    EXPECT_EQ(Outcome([&] { return std::to_string(integer("x", 19)); }),
              "error:Wrong parameter index!");
}

TEST(SectionStore, ExactDecimalConversion) {
    // The conversion rounds correctly, as the C library's does: these are
    // the doubles nearest to the texts.
    TSectionStore store;
    ASSERT_EQ(Read(store, "[S]\nx = 0.1, 0.7, 1e-310, 123456789012345678901234567890\n"), "");
    // FindParam returns by value, and binding the result to a const reference keeps it alive to
    // the end of the test. The temporary section is gone after this line, which does no harm
    // because the variable refers to the store and not to the section object.
    const TSectionParam &x = store.FindSection("S").FindParam("x");
    EXPECT_EQ(x.NumberValue(0), 0.1);
    EXPECT_EQ(x.NumberValue(1), 0.7);
    // Below the smallest normal double, where fewer bits are left. A conversion that scales by
    // powers of ten in several steps can easily miss the nearest value here.
    EXPECT_EQ(x.NumberValue(2), 1e-310);
    // Thirty digits are more than a double can hold, so the result depends on correct rounding of
    // the whole text and not only of its leading digits.
    EXPECT_EQ(x.NumberValue(3), 123456789012345678901234567890.0);
}

TEST(SectionStore, MissingFile) {
    TSectionStore store;
    try {
        // Uses the overload that opens the file itself. The directory does not exist under the
        // working directory, so the open must fail before anything is read.
        store.ReadSections(std::string("no such directory/scene.scn"));
        FAIL() << "nothing raised";
    } catch (const TError &e) {
        EXPECT_STREQ(e.what(), "Cannot open configuration file!");
    }
}

// The mark is skipped once, at the first byte, and is ordinary word text elsewhere. Before a
// header it turns `[S]` into part of a word, which is a syntax error because a variable cannot
// come before the first section. Before `a` on a later line it only changes the name, so the
// script reads without error but `a` is not found.
TEST(SectionStore, ByteOrderMarkOnlyAtTheStart) {
    // Kept as a string of its own and joined with +. A hexadecimal escape takes in every hex digit
    // that follows, so writing the mark and `a = 1` in one literal would make the `a` part of the
    // last escape.
    const std::string mark = "\xEF\xBB\xBF";
    struct Case {
        const char *name;
        std::string text;
        const char *error;  // nullptr: read without error
        std::string lookup; // the value of S's variable a, or the raised message
    };
    const Case cases[] = {
        {"mark, then the script", mark + "[S]\na = 1\n", nullptr, "1"},
        {"mark alone", mark, nullptr, "error:Fatal error: section S not found"},
        {"mark before a comment", mark + "# c\n[S]\na = 1", nullptr, "1"},
        // Only the very start: elsewhere the bytes are script text.
        {"mark on a later line", "[S]\n" + mark + "a = 1\n", nullptr,
         "error:Fatal error: variable a not found in section S"},
        {"mark twice", mark + mark + "[S]\na = 1\n", "Script syntax error!", ""},
        {"mark after a space", " " + mark + "[S]\na = 1\n", "Script syntax error!", ""},
        {"part of a mark", "\xEF\xBB[S]\na = 1\n", "Script syntax error!", ""},
        {"first byte of a mark", "\xEF", "Script syntax error!", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TSectionStore store;
        // A mismatch here leaves the test at once, because a lookup in a store that read something
        // else than expected would say nothing useful.
        ASSERT_EQ(Read(store, c.text), c.error ? c.error : "");
        if (!c.error) {
            EXPECT_EQ(Outcome([&] { return store.FindSection("S").FindParam("a").Value(0); }),
                      c.lookup);
        }
    }
}

TEST(SectionStore, LookupsAnswerAsAWalkFromTheNewest) {
    // A random script over few names in mixed letter case, so that names
    // repeat within a section and across sections. Every lookup must find
    // what a walk from the newest entry finds, and the walks must give back
    // the script as written.
    struct TStatement {
        std::string name;
        std::vector<std::string> values;
    };
    struct TSectionText {
        std::string name;
        std::vector<TStatement> statements;
    };
    // The fixed seed gives the same script on every run with the same standard library, so a
    // failure can be repeated. The distributions may draw differently in another library, so
    // nothing below may depend on particular names or counts.
    std::mt19937 random(1234);
    // Chosen to be easily confused: `Light1` is the beginning of `light10`, others contain a space
    // or a tab, and one is empty, written as `[]`. An index that compares only a prefix, or treats
    // an empty name as no name, would fail here.
    const std::vector<std::string> sectionNames = {"Light1", "light10", "Object0", "S",
                                                   "s 1",    "Render",  "a\tb",    ""};
    const std::vector<std::string> paramNames = {"a",     "A1",  "node0", "node1",
                                                 "Start", "x y", "Nodes"};
    // Picks a name and turns each of its lower-case letters into a capital about half the time.
    // Letters already in capitals stay, so the result equals the listed name once ASCII case is
    // ignored.
    auto pick = [&](const std::vector<std::string> &names) {
        std::string name =
            names[std::uniform_int_distribution<size_t>(0, names.size() - 1)(random)];
        for (char &c : name)
            if (random() % 2 && c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        return name;
    };
    // The expected content in file order, built side by side with the script text. The checks
    // below compare the store with this and do not parse the text again.
    std::vector<TSectionText> written;
    std::string text;
    // Gives every statement a first value of its own, so two statements with the same name and the
    // same number of values can still be told apart when the wrong one is found.
    int serial = 0;
    for (int i = 0; i < 400; ++i) {
        TSectionText section{pick(sectionNames), {}};
        text += "[" + section.name + "]\n";
        // From no statements to eight, so empty sections occur, and a later empty section must
        // still hide an earlier full one of the same name.
        for (int p = std::uniform_int_distribution<int>(0, 8)(random); p > 0; --p) {
            TStatement statement{pick(paramNames), {std::to_string(serial++)}};
            // Adds up to three values of falling length: a draw of 3 adds `vvv`, `vv` and `v`,
            // which makes four values with the serial number. The differing lengths test that the
            // store steps from one value to the next correctly.
            for (int v = std::uniform_int_distribution<int>(0, 3)(random); v > 0; --v)
                statement.values.push_back(std::string(static_cast<size_t>(v), 'v'));
            // The name is quoted because `x y` would otherwise be read as two words and break the
            // grammar.
            text += "\"" + statement.name + "\" = " + statement.values[0];
            for (size_t v = 1; v < statement.values.size(); ++v)
                text += ", " + statement.values[v];
            text += "\n";
            section.statements.push_back(statement);
        }
        written.push_back(section);
    }
    TSectionStore store;
    ASSERT_EQ(Read(store, text), "");

    // A comparison written out here, independent of the store's index, so that a mistake in the
    // index cannot also hide in the expected result. It folds only a to z, as the lookups do,
    // whatever the locale.
    auto same = [](const std::string &a, const std::string &b) {
        auto upper = [](std::string s) {
            for (char &c : s)
                if (c >= 'a' && c <= 'z')
                    c = static_cast<char>(c - 'a' + 'A');
            return s;
        };
        return upper(a) == upper(b);
    };
    auto expectStatement = [](const TSectionParam &param, const TStatement &statement) {
        EXPECT_EQ(param.name, statement.name);
        // ASSERT leaves only this lambda, which must return void for it to compile. It keeps the
        // loop below from reading past the end of the expected values when the counts differ.
        ASSERT_EQ(param.count, static_cast<int>(statement.values.size()));
        for (int v = 0; v < param.count; ++v)
            EXPECT_EQ(param.Value(v), statement.values[static_cast<size_t>(v)]);
    };

    // The walks: newest first, everything as written.
    const std::vector<TSection> sections = store.Sections();
    ASSERT_EQ(sections.size(), written.size());
    for (size_t i = 0; i < written.size(); ++i) {
        // Sections() runs from the newest to the oldest and `written` from the oldest to the
        // newest, so entry 0 is compared with the last one written. The statements inside a
        // section are mirrored in the same way.
        const TSectionText &w = written[written.size() - 1 - i];
        EXPECT_EQ(sections[i].name, w.name);
        const std::vector<TSectionParam> params = sections[i].Params();
        ASSERT_EQ(params.size(), w.statements.size());
        for (size_t p = 0; p < params.size(); ++p)
            expectStatement(params[p], w.statements[w.statements.size() - 1 - p]);
    }

    // The lookups, with every name in upper and lower case.
    for (const std::string &sectionName : sectionNames) {
        // With false the name is asked for exactly as listed, with true in capitals. Both must
        // lead to the same section.
        for (bool upper : {false, true}) {
            std::string asked = sectionName;
            for (char &c : asked)
                c = upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
            SCOPED_TRACE("section " + asked);
            const TSectionText *last = nullptr;
            // Goes on after a match, so `last` ends at the matching section nearest the end of the
            // file, which is the one FindSection must return.
            for (const TSectionText &w : written)
                if (same(w.name, asked))
                    last = &w;
            // The random draw does not guarantee that every name occurs. For one that does not,
            // the message must repeat the name as it was asked for.
            if (!last) {
                EXPECT_EQ(Outcome([&] { return store.FindSection(asked).name; }),
                          "error:Fatal error: section " + asked + " not found");
                continue;
            }
            const TSection found = store.FindSection(asked);
            // The view carries the spelling of the script and not that of the question, so
            // `LIGHT1` may well come back as `LigHt1`.
            EXPECT_EQ(found.name, last->name);
            for (const std::string &paramName : paramNames) {
                const TStatement *lastStatement = nullptr;
                for (const TStatement &statement : last->statements)
                    if (same(statement.name, paramName))
                        lastStatement = &statement;
                // Only the statements of the last section count. A variable that exists just in an
                // earlier section of the same name must be reported missing, with the variable's
                // name as asked and the section's name as written in the script.
                if (lastStatement)
                    expectStatement(found.FindParam(paramName), *lastStatement);
                else
                    EXPECT_EQ(Outcome([&] { return found.FindParam(paramName).name; }),
                              "error:Fatal error: variable " + paramName +
                                  " not found in section " + last->name);
            }
        }
    }
}

// Checks the full detail line. The column is where the unexpected token starts, and a line end or
// the end of the file stands one past the last character: `frames =` has 8 characters, so its line
// end is at column 9. An unclosed quote or header is reported where it opens, because the end of
// the file would not help to find it.
TEST(SectionStore, SyntaxErrorsSayWhereAndWhat) {
    struct Case {
        const char *name;
        std::string text;
        std::string detail;
    };
    // The 101st value of a statement, then a word without a comma.
    std::string manyValues = "[S]\nv = 0";
    for (int i = 1; i <= 100; ++i)
        manyValues += ", " + std::to_string(i);
    const std::string beforeX = manyValues.substr(4) + " ";
    manyValues += " x\n";
    const Case cases[] = {
        {"missing comma", "[Render]\nResolution = 320 240\n",
         "scene.scn:2:18: expected ',' or the end of the line after the 1st value of "
         "'Resolution', found the word '240'"},
        {"colon for equals", "[Surface0]\np: 20\n",
         "scene.scn:2:4: expected '=' after the variable name 'p:', found the word '20'"},
        {"key without equals", "[Surface0]\nambient 0.1\n",
         "scene.scn:2:9: expected '=' after the variable name 'ambient', found the word '0.1'"},
        {"doubled equals", "[Surface0]\nambient == 0.1\n",
         "scene.scn:2:10: expected a value after '=', found '='"},
        {"unclosed quote", "[Render]\nfilename = \"frame%03d.bmp\nframes = 3\n",
         "scene.scn:2:12: the quoted word that begins here is not closed: expected '\"' before "
         "the end of the file"},
        {"unclosed header", "[S]\n[Textures\ntexture0 = a.bmp\n",
         "scene.scn:2:1: the section header that begins here is not closed: expected ']' "
         "before the end of the file"},
        {"statement before the first header", "# scene\nResolution = 320, 240\n[Render]\n",
         "scene.scn:2:1: expected a section header such as [Render] before the first "
         "variable, found the word 'Resolution'"},
        {"line end after equals", "[Render]\nframes =\n",
         "scene.scn:2:9: expected a value after '=', found the end of the line (the values "
         "of a variable stand on its line)"},
        {"line end after comma", "[S]\ncolor = 1, 0.5,\n",
         "scene.scn:2:16: expected a value after ',', found the end of the line (the values "
         "of a variable stand on its line)"},
        {"comment where a value stands", "[S]\na = #1\n",
         "scene.scn:2:5: expected a value after '=', found a comment (a value that begins "
         "with '#' is written in quotes)"},
        {"header where a value stands", "[S]\na = [T]\n",
         "scene.scn:2:5: expected a value after '=', found the section header [T] (a value "
         "that begins with '[' is written in quotes)"},
        {"comma where a value stands", "[S]\na = ,1\n",
         "scene.scn:2:5: expected a value after '=', found ','"},
        {"equals starts a statement", "[S]\n= 1\n",
         "scene.scn:2:1: expected a variable name or a section header at the start of a "
         "statement, found '='"},
        {"comma starts a statement", "[S]\nx = 1\n, 2\n",
         "scene.scn:3:1: expected a variable name or a section header at the start of a "
         "statement, found ','"},
        {"name at the end of its line", "[S]\na\n",
         "scene.scn:2:2: expected '=' after the variable name 'a', found the end of the line"},
        {"name at the end of the file", "[S]\nab",
         "scene.scn:2:3: expected '=' after the variable name 'ab', found the end of the file"},
        {"equals after a value", "[S]\na = 1 = 2\n",
         "scene.scn:2:7: expected ',' or the end of the line after the 1st value of 'a', "
         "found '='"},
        {"header after the second value", "[S]\na = 1, 2 [T]\n",
         "scene.scn:2:10: expected ',' or the end of the line after the 2nd value of 'a', "
         "found the section header [T]"},
        {"quoted word after a value", "[S]\na = 1 \"two\"\n",
         "scene.scn:2:7: expected ',' or the end of the line after the 1st value of 'a', "
         "found the quoted word \"two\""},
        {"hash word, then a word", "[S]\na = 1# c\n",
         "scene.scn:2:8: expected ',' or the end of the line after the 1st value of 'a', "
         "found the word 'c'"},
        {"two names", "[S]\n\"a b\" c = 1\n",
         "scene.scn:2:7: expected '=' after the variable name 'a b', found the word 'c'"},
        {"a tab is shown", "[S]\n\tambient 0.1\n",
         "scene.scn:2:10: expected '=' after the variable name '\\tambient', found the word "
         "'0.1'"},
        {"lines inside a quoted word count", "[S]\na = \"x\ny\" 2\n",
         "scene.scn:3:4: expected ',' or the end of the line after the 1st value of 'a', "
         "found the word '2'"},
        {"lines inside a header count", "[A\nB] x\n",
         "scene.scn:2:5: expected '=' after the variable name 'x', found the end of the line"},
        {"values past the hundredth are counted", manyValues,
         "scene.scn:2:" + std::to_string(beforeX.size() + 1) +
             ": expected ',' or the end of the line after the 101st value of 'v', found the "
             "word 'x'"},
        {"a well-formed script has none", "[S]\na = 1\n", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadDetail(c.text), c.detail);
    }
}

TEST(SectionStore, LocationsCountEveryKindOfLineEnd) {
    // Each script is written with line feeds; it is read with each of the
    // three line ends in their place, and says the same place each time.
    struct Case {
        const char *name;
        std::string text;
        std::string detail;
    };
    const Case cases[] = {
        {"word after a value", "[S]\na = 1\nb = 2 3\n",
         "scene.scn:3:7: expected ',' or the end of the line after the 1st value of 'b', "
         "found the word '3'"},
        {"line end after equals", "[S]\na = 1\nframes =\n",
         "scene.scn:3:9: expected a value after '=', found the end of the line (the values of "
         "a variable stand on its line)"},
        {"comment takes its line end", "[S] # c\n\n= 1\n",
         "scene.scn:3:1: expected a variable name or a section header at the start of a "
         "statement, found '='"},
        {"quoted word over lines", "[S]\na = \"x\n\ny\" 2\n",
         "scene.scn:4:4: expected ',' or the end of the line after the 1st value of 'a', "
         "found the word '2'"},
        {"end of the file", "[S]\n\nab",
         "scene.scn:3:3: expected '=' after the variable name 'ab', found the end of the "
         "file"},
    };
    // The lexer gives a line feed and the return before it as two EndOfLine tokens, while
    // locations count the pair as one line end. Equal details for all three forms prove that the
    // two counts stay apart.
    for (const char *lineEnd : {"\n", "\r\n", "\r"}) {
        for (const Case &c : cases) {
            // Looking at the second character is fine for the lone return as well: it is then the
            // zero that ends the string, and the label becomes CR.
            SCOPED_TRACE(std::string(c.name) + (lineEnd[0] == '\n'   ? " (LF)"
                                                : lineEnd[1] == '\n' ? " (CR LF)"
                                                                     : " (CR)"));
            std::string text;
            // Also replaces the line feeds inside quoted words, so the row with a value over
            // several lines tests the line count within a token too.
            for (char ch : c.text)
                text += ch == '\n' ? std::string(lineEnd) : std::string(1, ch);
            EXPECT_EQ(ReadDetail(text), c.detail);
        }
    }
    // A line feed before a carriage return, and a return before a return
    // and a line feed, are two line ends each.
    EXPECT_EQ(ReadDetail("[S]\n\r= 1\n"),
              "scene.scn:3:1: expected a variable name or a section header at the start of a "
              "statement, found '='");
    EXPECT_EQ(ReadDetail("[S]\r\r\n= 1\n"),
              "scene.scn:3:1: expected a variable name or a section header at the start of a "
              "statement, found '='");
    // The line feed of a carriage return and line feed is the line end
    // found, after the return, when a comment took the return.
    EXPECT_EQ(ReadDetail("[S]\na = # c\r\n"),
              "scene.scn:2:5: expected a value after '=', found a comment (a value that begins "
              "with '#' is written in quotes)");
}

TEST(SectionStore, LocationsOnLongLinesAndFarDown) {
    // Lines and columns past what one or two bytes of the stored number hold.
    const std::string spaces(70000, ' ');
    const std::string text =
        "[S]\n" + std::string(20000, '\n') + spaces + "a = 1\n[T]" + spaces + "b = 2\n";
    TFile file = FileWith(text);
    TSectionStore store;
    store.ReadSections(file.get());
    const TSectionParam a = store.FindSection("S").FindParam("a");
    EXPECT_EQ(a.location.line, 20002u);
    EXPECT_EQ(a.location.column, 70001u);
    EXPECT_EQ(DetailOf([&] { a.Value(1); }),
              "scene.scn:20002:70001: 'a' in section [S] has 1 value, but the 2nd is needed");
    const TSection t = store.FindSection("T");
    EXPECT_EQ(t.location.line, 20003u);
    EXPECT_EQ(t.location.column, 1u);
    EXPECT_EQ(t.FindParam("b").location.column, 70004u);
    EXPECT_EQ(t.FindParam("b").Value(0), "2");
    // The walk over the section reads the same records.
    EXPECT_EQ(t.Params().at(0).location.column, 70004u);

    // A line of two hundred thousand bytes, its error at the end.
    std::string values = "a = 1";
    // The text starts with 5 characters and grows by 3 with each value, so it holds (size - 2) / 3
    // values: the loop stops at 200000 characters and 66666 values. The stray `2` follows one
    // space, at size + 2. The expected ending "th" fits this count; another length may need "st",
    // "nd" or "rd".
    while (values.size() < 200000)
        values += ", 1";
    EXPECT_EQ(ReadDetail("[S]\n" + values + " 2\n"),
              "scene.scn:2:" + std::to_string(values.size() + 2) +
                  ": expected ',' or the end of the line after the " +
                  std::to_string((values.size() - 2) / 3) + "th value of 'a', found the word '2'");
}

// Locations must match what an editor shows, where a mark at the start is not visible. On a later
// line it counts as three bytes: the mark takes columns 1 to 3, `a` 4 and the space 5, so the
// unexpected `b` is at 6.
TEST(SectionStore, ByteOrderMarkTakesNoColumn) {
    const std::string mark = "\xEF\xBB\xBF";
    struct Case {
        const char *name;
        std::string text;
        std::string detail;
    };
    const Case cases[] = {
        {"error on the first line", mark + "= 1\n",
         "scene.scn:1:1: expected a variable name or a section header at the start of a "
         "statement, found '='"},
        {"error on a later line", mark + "[S]\na b\n",
         "scene.scn:2:3: expected '=' after the variable name 'a', found the word 'b'"},
        // Elsewhere the mark is text: it takes its three columns and is shown.
        {"mark after a space", " " + mark + "[S]\n",
         "scene.scn:1:2: expected a section header such as [Render] before the first "
         "variable, found the word '\\xEF\\xBB\\xBF[S]'"},
        {"part of a mark", "\xEF\xBB[S] = 1\n",
         "scene.scn:1:1: expected a section header such as [Render] before the first "
         "variable, found the word '\\xEF\\xBB[S]'"},
        {"mark on a later line", "[S]\n" + mark + "a b\n",
         "scene.scn:2:6: expected '=' after the variable name '\\xEF\\xBB\\xBFa', found the "
         "word 'b'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadDetail(c.text), c.detail);
    }
    // The rows above look at errors only. This one checks that the location stored for a header
    // right after the mark is not shifted either.
    TFile file = FileWith(mark + "[S]\na = 1\n");
    TSectionStore store;
    store.ReadSections(file.get());
    EXPECT_EQ(store.FindSection("S").location.column, 1u);
}

TEST(SectionStore, LookupFailuresSayWhoAsked) {
    // The expected places depend on this layout, so a line added here moves the numbers below. The
    // two spaces before `color` are not part of its name and put it at column 3. The text ends
    // right after `none =`, which is how a variable without any values comes about.
    TFile file = FileWith("[Surface0]\n"
                          "ambient = 0.1\n"
                          "  color = 1, 0.5\n"
                          "[Render]\n"
                          "Nodes = 2\n"
                          "node0 = 1\n"
                          "[a\tb]\n"
                          "[Empty]\n"
                          "none =");
    TSectionStore store;
    store.ReadSections(file.get());
    const TSection surface = store.FindSection("Surface0");
    // Asked for in another letter case on purpose, here and for `NODES`: the detail lines must
    // still show `Render` and `Nodes` as the script spells them.
    const TSection render = store.FindSection("render");
    const TSectionParam nodes = render.FindParam("NODES");
    const TSectionParam color = surface.FindParam("color");
    const TSectionParam ambient = surface.FindParam("ambient");
    const TSectionParam none = store.FindSection("Empty").FindParam("none");
    struct Case {
        const char *name;
        std::string detail, expected;
    };
    // The place depends on who asked. A missing section is reported at 1:1 and a missing variable
    // at its section's header, but when a variable is passed along, the line points to that
    // variable. A missing value is reported at its own statement, counted from 1, so index 2 is
    // "the 3rd". Index 10 must give "11th" and index 21 "22nd", and a negative index is shown as
    // it is, having no such position.
    const Case cases[] = {
        {"missing section", DetailOf([&] { store.FindSection("Camera"); }),
         "scene.scn:1:1: the script has no section [Camera]"},
        {"missing section asked for by a variable",
         DetailOf([&] { store.FindSection("Light0", nodes); }),
         "scene.scn:5:1: 'Nodes' in section [Render] asks for section [Light0], which the "
         "script does not have"},
        {"missing variable", DetailOf([&] { surface.FindParam("diffuse"); }),
         "scene.scn:1:1: section [Surface0] has no variable 'diffuse'"},
        {"missing variable asked for by a variable",
         DetailOf([&] { render.FindParam("node1", nodes); }),
         "scene.scn:5:1: 'Nodes' in section [Render] asks for 'node1' in section [Render], "
         "which has no such variable"},
        {"names shown with their escapes",
         DetailOf([&] { store.FindSection("A\tB").FindParam("x"); }),
         "scene.scn:7:1: section [a\\tb] has no variable 'x'"},
        {"value past the last", DetailOf([&] { color.Value(2); }),
         "scene.scn:3:3: 'color' in section [Surface0] has 2 values, but the 3rd is needed"},
        {"one value", DetailOf([&] { ambient.NumberValue(1); }),
         "scene.scn:2:1: 'ambient' in section [Surface0] has 1 value, but the 2nd is needed"},
        {"no values", DetailOf([&] { none.IntValue(0); }),
         "scene.scn:9:1: 'none' in section [Empty] has no values, but the 1st is needed"},
        {"eleventh", DetailOf([&] { none.Value(10); }),
         "scene.scn:9:1: 'none' in section [Empty] has no values, but the 11th is needed"},
        {"twenty-second", DetailOf([&] { none.Value(21); }),
         "scene.scn:9:1: 'none' in section [Empty] has no values, but the 22nd is needed"},
        {"negative index", DetailOf([&] { ambient.Value(-1); }),
         "scene.scn:2:1: 'ambient' in section [Surface0] has 1 value, but a value at index -1 "
         "was asked for"},
        {"a value there", DetailOf([&] { color.Value(1); }), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.detail, c.expected);
    }
}
