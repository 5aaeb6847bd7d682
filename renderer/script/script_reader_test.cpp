// The statement reader: the grammar, what a syntax error says and where,
// line ends and byte-order marks.

#include "renderer/script/script_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/test_folder.h"
#include "renderer/base/error.h"
#include "renderer/script/store_test_support.h"

namespace {

// The detail line a lookup raises, or "" when it raises nothing.
template <typename F> std::string DetailOf(F lookup) {
    try {
        lookup();
    } catch (const TError &e) {
        // The detail holds the place and the explanation; what() would give only the short
        // message.
        return e.Detail();
    }
    return "";
}

// The outcome of a lookup as text: the value, or the raised message.
template <typename F> std::string Outcome(F lookup) {
    try {
        // A chain such as FindSection, FindParam, Value runs wholly inside the lambda, so a raise
        // from any of its steps is caught here.
        return lookup();
    } catch (const TError &e) {
        // The prefix keeps a raised message apart from a script value with the same text.
        return std::string("error:") + e.what();
    }
}

} // namespace

TEST(ScriptReader, Grammar) {
    struct Case {
        const char *name;
        std::string text;
        const char *error; // nullptr: read without error
    };
    // The cases go through the reader's states. The file may end right after '=' or ',', but a
    // line end there is an error, because in that state only a word or the end of the file is
    // accepted. In "a = 1# c" the hash belongs to the word 1#, so c is a second word without a
    // comma; in "a = 1 # c" the space makes the hash start a comment, which ends the statement
    // like a line end.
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
        // A new store for each case: the reader asks the store whether it has sections, so a
        // leftover [S] would let "variable before any header" pass without an error.
        TSectionStore store;
        // A null error becomes "", because comparing a string with a null character pointer is
        // undefined.
        EXPECT_EQ(Read(store, c.text), c.error ? c.error : "");
    }
}

TEST(ScriptReader, MissingFile) {
    TSectionStore store;
    try {
        // The folder in the path does not exist, so the open fails before the store is given a
        // name or any text is parsed.
        ReadSections(std::string("no such directory/scene.scn"), store);
        // Reached only when the call returns normally; without it a read that raises nothing would
        // pass the test.
        FAIL() << "nothing raised";
    } catch (const TError &e) {
        EXPECT_STREQ(e.what(), "Cannot open configuration file!");
    }
}

TEST(ScriptReader, DetailLinesNameTheFileReadEvenWhenEmpty) {
    // The store calls the script by the path it was read from, an empty
    // file too (which has nothing to read and no stream to open).
    TScratchFolder dir;
    // The empty text makes the reader return before it opens a stream, while "[S]\n" goes on
    // through the overload that takes a file. The script name has to be set ahead of that early
    // return for both to pass.
    for (const char *text : {"", "[S]\n"}) {
        SCOPED_TRACE(text);
        const std::string path = dir.Write("draft.scn", text);
        TSectionStore store;
        ReadSections(path, store);
        // Neither text has a [Render] section, so the lookup raises in both rounds. A missing
        // section has no place of its own, and the detail gives 1:1.
        EXPECT_EQ(DetailOf([&] { store.FindSection("Render"); }),
                  path + ":1:1: the script has no section [Render]");
    }
}

TEST(ScriptReader, ByteOrderMarkOnlyAtTheStart) {
    // Kept apart from the text that follows: a hex escape takes as many hex digits as it finds, so
    // an 'a' written straight after \xBF would be read as part of the escape.
    const std::string mark = "\xEF\xBB\xBF";
    struct Case {
        const char *name;
        std::string text;
        const char *error;  // nullptr: read without error
        std::string lookup; // the value of S's variable a, or the raised message
    };
    // A mark that is not skipped becomes part of the word it touches. On a later line it joins the
    // variable name, so the read succeeds but a lookup of plain a fails. Before the first header
    // it turns [S] into an ordinary word, since '[' no longer begins the token, and a word with no
    // section open is a syntax error. With two marks the first is skipped and the second has this
    // effect.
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
        // An assertion that stops the test, because the lookup below means nothing when the read
        // did not end as expected.
        ASSERT_EQ(Read(store, c.text), c.error ? c.error : "");
        if (!c.error) {
            // Reading without an error is not enough: the lookup shows whether the name was stored
            // as plain a or with the mark in front.
            EXPECT_EQ(Outcome([&] { return store.FindSection("S").FindParam("a").Value(0); }),
                      c.lookup);
        }
    }
}

TEST(ScriptReader, SyntaxErrorsSayWhereAndWhat) {
    struct Case {
        const char *name;
        std::string text;
        std::string detail;
    };
    // The 101st value of a statement, then a word without a comma.
    std::string manyValues = "[S]\nv = 0";
    // Together with the 0 already there this makes 101 values, so the ordinal in the message must
    // go past one hundred and read 101st.
    for (int i = 1; i <= 100; ++i)
        manyValues += ", " + std::to_string(i);
    const std::string beforeX = manyValues.substr(4) + " ";
    manyValues += " x\n";
    // The place is where the unexpected token begins: in "Resolution = 320 240" the name fills
    // columns 1 to 10, '=' is at 12 and 320 at 14 to 16, so 240 is reported at 18. For a quote or
    // header that is never closed it is the opening character instead, not the end of the file
    // where the loss is noticed. A tab counts as one column and is shown as \t. Line ends inside
    // quotes and headers advance the line number like others.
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
        // Compares the whole detail line, so a change to any wording in the reader has to be made
        // here as well. The last case expects "", which stands for a read without an error.
        EXPECT_EQ(ReadDetail(c.text), c.detail);
    }
}

TEST(ScriptReader, LocationsCountEveryKindOfLineEnd) {
    // Each script is written with line feeds; it is read with each of the
    // three line ends in their place, and says the same place each time.
    struct Case {
        const char *name;
        std::string text;
        std::string detail;
    };
    // The texts hold only line feeds, which the loop below replaces. The expected places are the
    // same for the three forms, since a return followed by a line feed moves down one line, even
    // though the lexer hands them out as two tokens.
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
    for (const char *lineEnd : {"\n", "\r\n", "\r"}) {
        for (const Case &c : cases) {
            // The second character is looked at only when the first is a return; for the lone
            // return it is the terminating zero, which is still inside the string.
            SCOPED_TRACE(std::string(c.name) + (lineEnd[0] == '\n'   ? " (LF)"
                                                : lineEnd[1] == '\n' ? " (CR LF)"
                                                                     : " (CR)"));
            std::string text;
            // Line feeds inside quoted words and comments are replaced too, so "x\n\ny" is also
            // read with each kind of line end.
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

TEST(ScriptReader, LocationsOnLongLinesAndFarDown) {
    // Lines and columns past what one or two bytes of the stored number hold.
    const std::string spaces(70000, ' ');
    const std::string text =
        "[S]\n" + std::string(20000, '\n') + spaces + "a = 1\n[T]" + spaces + "b = 2\n";
    TScriptFile file = FileWith(text);
    TSectionStore store;
    ReadSections(file.get(), store);
    const TSectionParam a = store.FindSection("S").FindParam("a");
    EXPECT_EQ(a.location.line, 20002u);
    EXPECT_EQ(a.location.column, 70001u);
    // The variable has only value 0, so asking for index 1 raises, and the detail line takes its
    // place from the stored location of the variable, not from a token.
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
    // Starts at 5 bytes and grows by 3 a round, so it stops at exactly 200000 bytes after 66665
    // rounds, with 66666 values.
    while (values.size() < 200000)
        values += ", 1";
    // The appended space is at column 200001 and the stray 2 at 200002, hence size + 2. "a = 1" is
    // two bytes longer than one ", 1", so (200000 - 2) / 3 gives the 66666 values. The fixed "th"
    // fits that number; another length could need a different ending.
    EXPECT_EQ(ReadDetail("[S]\n" + values + " 2\n"),
              "scene.scn:2:" + std::to_string(values.size() + 2) +
                  ": expected ',' or the end of the line after the " +
                  std::to_string((values.size() - 2) / 3) + "th value of 'a', found the word '2'");
}

TEST(ScriptReader, ByteOrderMarkTakesNoColumn) {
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
    // The cases above see places only through error messages; this looks at the location the store
    // keeps for a header after a skipped mark.
    TScriptFile file = FileWith(mark + "[S]\na = 1\n");
    TSectionStore store;
    ReadSections(file.get(), store);
    EXPECT_EQ(store.FindSection("S").location.column, 1u);
}
