// The section store: lookups by name, value reads and what a failed
// lookup says.

#include "renderer/script/section_store.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "renderer/base/error.h"
#include "renderer/script/store_test_support.h"

namespace {

// The detail line a lookup raises, or "" when it raises nothing.
template <typename F> std::string DetailOf(F lookup) {
    try {
        // Catches TError alone, so any other exception leaves the helper and fails the test. The
        // lookup's result is thrown away: an empty answer tells that nothing was raised, not that
        // the value is right.
        lookup();
    } catch (const TError &e) {
        return e.Detail();
    }
    return "";
}

// The outcome of a lookup as text: the value, or the raised message.
template <typename F> std::string Outcome(F lookup) {
    try {
        return lookup();
    } catch (const TError &e) {
        // The prefix keeps a raised message apart from a value that happens to hold the same text.
        // F has to return something that converts to std::string, which is why numeric lookups go
        // through std::to_string before they get here.
        return std::string("error:") + e.what();
    }
}

} // namespace

TEST(SectionStore, Lookups) {
    // Longer than the 99 characters a stored section name keeps, so the full name and its first 99
    // characters give different outcomes below.
    const std::string long120(120, 'n');
    // Each value equals its own index: 0 here, then 1 to 100 from the loop, 101 in all. Index 99
    // must therefore read "99", and index 100 is the one that does not fit.
    std::string values101 = "[Many]\nv = 0";
    for (int i = 1; i <= 100; ++i)
        values101 += ", " + std::to_string(i);
    values101 += "\n";
    // The cases below depend on this order: the longer COLOR comes before the shorter color, and
    // [render] before [Render]. The 19 values of x are addressed by position in the number table,
    // so a value inserted in the middle shifts every row after it. The text stops right after
    // "last =" with no newline, which is the end-of-file case.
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
    // An assertion, because every lookup below would fail for the wrong reason if the script had
    // not been read.
    ASSERT_EQ(Read(store, text), "");

    // The whole chain runs inside Outcome, so the first step that fails supplies the message: for
    // Camera and Angle it is the section, and the variable is never looked up.
    const auto value = [&](const char *section, const std::string &param, int index) {
        return Outcome([&] { return store.FindSection(section).FindParam(param).Value(index); });
    };
    // Nothing is caught here or in the integer twin below. An index out of range raises to the
    // caller, so the two such calls after the table are wrapped in Outcome.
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
    // The lookups run while this array is built, before the first expectation. For color, the
    // later line holds 2, 3: index 1 gives "3", and index 2 raises although the earlier line has a
    // third value, 0. The name of 120 characters is not found because only 99 were stored, while
    // asking with those 99 finds the section and fails at the variable instead.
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
        // An expectation rather than an assertion, so one wrong row does not hide the rows after
        // it.
        EXPECT_EQ(c.outcome, c.expected);
    }

    struct NumberCase {
        const char *name;
        int index;
        double number;
        int integer;
    };
    // The index is the position in x. Both readings of a row come from the same word: 1e10 stays
    // whole as a double but stops at 2147483647 as an int. The lowest int is written as
    // -2147483647 - 1 because 2147483648 does not fit an int literal.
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
        // Exact equality, without tolerance: 2.9 has to be read as the very double the compiler
        // makes of the literal. Infinity equals itself, so the overflow rows work too.
        EXPECT_EQ(number("x", c.index), c.number);
        EXPECT_EQ(integer("x", c.index), c.integer);
    }
    // The last value of x is at index 18, so 19 is the first index past the end.
    EXPECT_EQ(Outcome([&] { return std::to_string(number("x", 19)); }),
              "error:Wrong parameter index!");
    EXPECT_EQ(Outcome([&] { return std::to_string(integer("x", 19)); }),
              "error:Wrong parameter index!");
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
    // Statements are kept in the order written, the reverse of what Params() gives back.
    struct TSectionText {
        std::string name;
        std::vector<TStatement> statements;
    };
    // The fixed seed gives the same number sequence on every run, so a failure can be repeated
    // with the same standard library.
    std::mt19937 random(1234);
    // Some names begin with another one, as light10 does with Light1 apart from case, so a lookup
    // that compared only the beginning would find the wrong section. A tab, a space and the empty
    // name are covered as well.
    const std::vector<std::string> sectionNames = {"Light1", "light10", "Object0", "S",
                                                   "s 1",    "Render",  "a\tb",    ""};
    const std::vector<std::string> paramNames = {"a",     "A1",  "node0", "node1",
                                                 "Start", "x y", "Nodes"};
    auto pick = [&](const std::vector<std::string> &names) {
        // A copy, so the list keeps its spelling. Letters are only ever raised: Light1 may become
        // LiGHt1, but its L never turns small.
        std::string name =
            names[std::uniform_int_distribution<size_t>(0, names.size() - 1)(random)];
        for (char &c : name)
            if (random() % 2 && c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        return name;
    };
    std::vector<TSectionText> written;
    std::string text;
    // Counts on across all sections, so the first value of every statement is unique and a lookup
    // that lands on the wrong duplicate shows up in its value.
    int serial = 0;
    for (int i = 0; i < 400; ++i) {
        TSectionText section{pick(sectionNames), {}};
        text += "[" + section.name + "]\n";
        // The count is drawn once, in the initialiser. It may be 0, and such an empty section
        // still hides earlier ones of the same name, so lookups in it must fail.
        for (int p = std::uniform_int_distribution<int>(0, 8)(random); p > 0; --p) {
            TStatement statement{pick(paramNames), {std::to_string(serial++)}};
            // Adds up to three values after the serial number, longest first: a draw of 3 at
            // serial 12 writes 12, vvv, vv, v.
            for (int v = std::uniform_int_distribution<int>(0, 3)(random); v > 0; --v)
                statement.values.push_back(std::string(static_cast<size_t>(v), 'v'));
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

    // The expected answer is worked out with this comparison, apart from the store's own. It folds
    // a to z only, whatever the locale.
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
        // The assertion leaves this lambda only. It keeps the loop below from indexing past
        // statement.values, and the caller carries on with the next statement.
        ASSERT_EQ(param.count, static_cast<int>(statement.values.size()));
        for (int v = 0; v < param.count; ++v)
            EXPECT_EQ(param.Value(v), statement.values[static_cast<size_t>(v)]);
    };

    // The walks: newest first, everything as written.
    const std::vector<TSection> sections = store.Sections();
    // The loop below indexes sections by the size of written, so the sizes must agree first.
    ASSERT_EQ(sections.size(), written.size());
    for (size_t i = 0; i < written.size(); ++i) {
        // Mirrors the index: with 400 sections, i = 0 is compared with written[399] and i = 399
        // with written[0].
        const TSectionText &w = written[written.size() - 1 - i];
        EXPECT_EQ(sections[i].name, w.name);
        const std::vector<TSectionParam> params = sections[i].Params();
        ASSERT_EQ(params.size(), w.statements.size());
        for (size_t p = 0; p < params.size(); ++p)
            expectStatement(params[p], w.statements[w.statements.size() - 1 - p]);
    }

    // The lookups, with every name in upper and lower case.
    for (const std::string &sectionName : sectionNames) {
        for (bool upper : {false, true}) {
            std::string asked = sectionName;
            // With upper false the name stays as listed, capitals included: Light1 is asked for as
            // Light1, then as LIGHT1.
            for (char &c : asked)
                c = upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
            SCOPED_TRACE("section " + asked);
            const TSectionText *last = nullptr;
            // Runs to the end without a break, so the last match stays, the same section a walk
            // from the newest meets first. The pointer holds because written no longer grows.
            for (const TSectionText &w : written)
                if (same(w.name, asked))
                    last = &w;
            if (!last) {
                // The message repeats the name as asked for, since there is no stored spelling to
                // show.
                EXPECT_EQ(Outcome([&] { return store.FindSection(asked).name; }),
                          "error:Fatal error: section " + asked + " not found");
                continue;
            }
            const TSection found = store.FindSection(asked);
            // The name comes back as the script wrote it, not as it was asked for.
            EXPECT_EQ(found.name, last->name);
            for (const std::string &paramName : paramNames) {
                const TStatement *lastStatement = nullptr;
                // Searches the newest matching section only. A variable that exists just in an
                // older section of that name counts as missing.
                for (const TStatement &statement : last->statements)
                    if (same(statement.name, paramName))
                        lastStatement = &statement;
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

TEST(SectionStore, LookupFailuresSayWhoAsked) {
    // The expected details count these lines from 1, so a line added or moved changes them. The
    // two spaces before color put it at column 3, hence 3:3.
    TScriptFile file = FileWith("[Surface0]\n"
                                "ambient = 0.1\n"
                                "  color = 1, 0.5\n"
                                "[Render]\n"
                                "Nodes = 2\n"
                                "node0 = 1\n"
                                "[a\tb]\n"
                                "[Empty]\n"
                                "none =");
    TSectionStore store;
    // Called directly rather than through Read, so an error here ends the test instead of becoming
    // text.
    ReadSections(file.get(), store);
    const TSection surface = store.FindSection("Surface0");
    // Asked for in another letter case than the script has, as is NODES below. The details must
    // still say [Render] and 'Nodes'.
    const TSection render = store.FindSection("render");
    const TSectionParam nodes = render.FindParam("NODES");
    const TSectionParam color = surface.FindParam("color");
    const TSectionParam ambient = surface.FindParam("ambient");
    const TSectionParam none = store.FindSection("Empty").FindParam("none");
    struct Case {
        const char *name;
        std::string detail, expected;
    };
    // The place named depends on who asked. A lookup made for a variable points at that variable's
    // line, 5:1 for Nodes; a missing variable with no asker points at its section's header; a
    // missing value points at the variable holding too few. Indices count from 0 but the text
    // counts from 1, so index 2 is the 3rd, 10 the 11th and 21 the 22nd. A negative index has no
    // such ordinal and is shown as it is.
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
