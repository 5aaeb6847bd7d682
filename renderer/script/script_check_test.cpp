// What a check of the scene adds to the store and the assembly: reads
// tracked, meshes without their trees, findings in the compiler form. The
// findings themselves are spelled out through the whole check
// (renderer/app/check_job_test.cpp).

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "renderer/base/recording_sinks.h"
#include "renderer/geometry/mesh_fixtures.h"
#include "renderer/geometry/mesh_instance.h"
#include "renderer/geometry/triangulation.h"
#include "renderer/script/job_test_support.h"
#include "renderer/script/script.h"
#include "renderer/script/script_reader.h"

namespace {

// Gathers findings in the order they are reported. Each one is copied, so it can be examined after
// the script that reported it is gone.
class TCollected : public TScriptFindings {
  public:
    void Report(const TFinding &finding) override { found.push_back(finding); }
    std::vector<TFinding> found;
};

// Reads `text` into `store` through a scratch file.
void ReadInto(TSectionStore &store, const std::string &text) {
    // The scratch folder object lives only for this call, so a test works on what the store took
    // in, not on the file.
    TScratchFolder dir;
    ReadSections(dir.Write("scene.scn", text), store);
}

} // namespace

TEST(ScriptCheck, StoreListsWhatNoLookupFoundInFileOrder) {
    TSectionStore store;
    store.StartCheck();
    ReadInto(store, "[A]\n"                // 1
                    "x = 1\n"              // 2
                    "[B]\n"                // 3
                    "z = 1\n"              // 4
                    "[a]\n"                // 5
                    "w = 1\n"              // 6
                    "[C]\n"                // 7
                    "v = 1\n"              // 8
                    "u = 2\n"              // 9
                    "V = 3\n"              // 10
                    "[D]\n"                // 11
                    "t = 1\n");            // 12
    store.FindSection("A").FindParam("w"); // the [a] standing last
    store.FindSection("C").FindParam("v"); // the V standing last
    // Marking a section read differs from looking up its variables: [D] itself is not listed, but
    // t comes out with passedOver set.
    store.MarkRead(store.FindSection("D"));

    struct Expected {
        // An empty variable stands for the section as a whole, and then line and sectionLine are
        // the same.
        std::string section, variable;
        uint64_t line, sectionLine;
        // The line of the later duplicate that answers in place of this entry; none when the entry
        // was simply never asked for.
        std::optional<uint64_t> hiddenBy;
        bool passedOver = false;
    };
    const std::vector<Expected> expected = {
        {"A", "", 1, 1, 5}, // hidden by [a]; its variables are not listed
        {"B", "", 3, 3, std::nullopt},
        {"C", "v", 8, 7, 10},
        {"C", "u", 9, 7, std::nullopt},
        {"D", "t", 12, 11, std::nullopt, true},
    };
    const std::vector<TUnread> unread = store.Unread();
    // Stops the test on a wrong count, since the loop below indexes expected by the size of
    // unread.
    ASSERT_EQ(unread.size(), expected.size());
    for (size_t i = 0; i < unread.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(unread[i].section, expected[i].section);
        EXPECT_EQ(unread[i].variable, expected[i].variable);
        EXPECT_EQ(unread[i].at.line, expected[i].line);
        EXPECT_EQ(unread[i].at.column, 1u);
        EXPECT_EQ(unread[i].sectionAt.line, expected[i].sectionLine);
        EXPECT_EQ(unread[i].passedOver, expected[i].passedOver);
        // Only the line of the hiding place is compared. Going through an optional keeps "not
        // hidden" distinct from any line and never dereferences an empty place.
        EXPECT_EQ(unread[i].hiddenBy ? std::optional<uint64_t>(unread[i].hiddenBy->line)
                                     : std::nullopt,
                  expected[i].hiddenBy);
    }
}

// During a check, a failed lookup returns an object that says Missing() and notes the failure in
// the store instead of raising. The code that asks can then go on, and one check can list several
// missing names, in the order they were first asked for.
TEST(ScriptCheck, StoreAnswersWhatTheScriptLacksWithStandIns) {
    TSectionStore store;
    store.StartCheck();
    ReadInto(store, "[A]\n"     // 1
                    "x = 1\n"   // 2
                    "[B]\n"     // 3
                    "n = 2\n"); // 4
    const TSection a = store.FindSection("A");
    const TSectionParam y = a.FindParam("y");
    EXPECT_TRUE(y.Missing());
    EXPECT_FALSE(a.FindParam("x").Missing());
    // A stand-in's values read as nothing, at any index, without raising.
    EXPECT_EQ(y.Value(3), "");
    EXPECT_EQ(y.NumberValue(0), 0.0);
    EXPECT_EQ(y.IntValue(-1), 0);
    a.FindParam("Y"); // asked again: noted once
    const TSection c = store.FindSection("C");
    EXPECT_TRUE(c.Missing());
    EXPECT_TRUE(c.FindParam("z").Missing()); // nothing noted: the section is what is missing
    // With no parameters to offer, a loop over a missing section's variables runs zero times.
    EXPECT_TRUE(c.Params().empty());
    store.FindSection("D", store.FindSection("B").FindParam("n"));

    struct Expected {
        std::string section, variable;
        // For a missing variable, line is that of the section header, as there is no statement to
        // point at. A missing section has no header either, so its sectionLine is 1.
        uint64_t line, sectionLine;
        std::string message, detailText;
    };
    // The second lookup, spelled Y, neither adds a row nor changes the spelling: the entry keeps
    // y.
    const std::vector<Expected> expected = {
        {"A", "y", 1, 1, "Fatal error: variable y not found in section A",
         "section [A] has no variable 'y'"},
        {"C", "", 1, 1, "Fatal error: section C not found", "the script has no section [C]"},
        {"D", "", 4, 1, "Fatal error: section D not found",
         "'n' in section [B] asks for section [D], which the script does not have"},
    };
    const std::vector<TMissing> missing = store.Missing();
    ASSERT_EQ(missing.size(), expected.size());
    for (size_t i = 0; i < missing.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(missing[i].section, expected[i].section);
        EXPECT_EQ(missing[i].variable, expected[i].variable);
        EXPECT_EQ(missing[i].at.line, expected[i].line);
        EXPECT_EQ(missing[i].sectionAt.line, expected[i].sectionLine);
        EXPECT_EQ(missing[i].message, expected[i].message);
        EXPECT_EQ(missing[i].detailText, expected[i].detailText);
    }
}

TEST(ScriptCheck, StoreKeepsWhereValuesStandAndHowTheyAreRead) {
    const std::string script = "[S]\n"
                               "a = 1, \"two\" ,3\n"
                               "b = x\n"
                               "c = \"q\n"
                               "r\", 5\n";
    TSectionStore store;
    // Must come before the reading: the store at the end of this test, filled without it, has no
    // places for single values.
    store.StartCheck();
    ReadInto(store, script);
    const TSection s = store.FindSection("S");
    const TSectionParam a = s.FindParam("a");
    const TSectionParam c = s.FindParam("c");
    struct Case {
        TScriptLocation at;
        uint64_t line, column;
    };
    const Case places[] = {
        {a.ValueLocation(0), 2, 5},  {a.ValueLocation(1), 2, 8},
        {a.ValueLocation(2), 2, 15}, {a.ValueLocation(3), 2, 1}, // no such value: the statement
        {c.ValueLocation(1), 5, 5}, // after a quoted word over two lines
    };
    for (const Case &p : places) {
        EXPECT_EQ(p.at.line, p.line);
        EXPECT_EQ(p.at.column, p.column);
    }
    // The strongest reading of each value counts. Neither b (not looked up)
    // nor c (none of its values read) is listed.
    a.Value(0);
    // Value 0 is read weakly first and then as a number, value 2 as a whole number first and then
    // weakly. Both keep the stronger reading, so the order of calls does not matter. Value 1 is
    // never read and stays None.
    a.NumberValue(0);
    a.IntValue(2);
    a.Value(2);
    const std::vector<TReadParam> reads = store.ReadParams();
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].param.name, "a");
    EXPECT_EQ(reads[0].reads,
              (std::vector<TValueRead>{TValueRead::Number, TValueRead::None, TValueRead::Whole}));

    // A store for a render keeps no places: a value stands at its statement.
    TSectionStore render;
    // No StartCheck here, so "two", found at column 8 above, is now placed at column 1 of its
    // statement.
    ReadInto(render, script);
    const TScriptLocation at = render.FindSection("S").FindParam("a").ValueLocation(1);
    EXPECT_EQ(at.line, 2u);
    EXPECT_EQ(at.column, 1u);
}

TEST(ScriptCheck, FindingLines) {
    // Findings take the place of a detail line, with the kind after it.
    EXPECT_EQ(FindingLine("scene.scn", TScriptLocation{3, 7}, "warning", "text"),
              "scene.scn:3:7: warning: text");
    EXPECT_EQ(FindingLine("scene.scn", std::nullopt, "error", "text"), "scene.scn: error: text");
    // An empty kind drops its colon as well, which gives the form of a closing summary.
    EXPECT_EQ(FindingLine("scene.scn", std::nullopt, "", "0 errors, 0 warnings"),
              "scene.scn: 0 errors, 0 warnings");
    // The tab in the name comes out as a backslash and a t.
    EXPECT_EQ(FindingLine("a\tb.scn", std::nullopt, "error", "x"), "a\\tb.scn: error: x");

    struct Case {
        const char *line;
        bool split;
        uint64_t lineNumber, column;
        const char *text;
    };
    // An empty text is accepted as long as the space after the last colon is there. Refused are a
    // missing column, a column that is not a number, a missing space, another script's name and an
    // empty line.
    const Case cases[] = {
        {"scene.scn:12:34: found", true, 12, 34, "found"},
        {"scene.scn:12:34: ", true, 12, 34, ""},
        {"scene.scn:12: found", false, 0, 0, ""},
        {"scene.scn:12:x: found", false, 0, 0, ""},
        {"scene.scn:12:34:found", false, 0, 0, ""},
        {"other.scn:1:1: found", false, 0, 0, ""},
        {"", false, 0, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        TScriptLocation at;
        std::string text;
        ASSERT_EQ(SplitDetailLine(c.line, "scene.scn", at, text), c.split);
        // The place and text of a refused line are not examined; SplitDetailLine sets them only on
        // success.
        if (c.split) {
            EXPECT_EQ(at.line, c.lineNumber);
            EXPECT_EQ(at.column, c.column);
            EXPECT_EQ(text, c.text);
        }
    }
}

namespace {

// A mesh file's smallest content: one face in smoothing group 1, one material.
TMeshFixture OneTriangle() {
    TMeshFixture mesh;
    mesh.AddVertex(0, 0, 0);
    mesh.AddVertex(1, 0, 0);
    mesh.AddVertex(1, 1, 0);
    // The first three numbers index the vertices in the order they were added above.
    mesh.AddFace(0, 1, 2, {1});
    mesh.AddMaterial({1, 1, 1});
    return mesh;
}

} // namespace

TEST(ScriptCheck, MeshWithoutItsTreeLeavesTheCacheAlone) {
    // A cache that a render would find damaged, rebuild and write again: a
    // check neither reads nor writes it, and builds no tree, for the mesh
    // that two objects share as for one alone.
    TScratchFolder dir;
    const TMeshFixture quad = OneTriangle();
    WriteBytes((dir.path / "quad.zym").string(), quad.Bytes());
    // Content that is no tree at all, so a read or a rewrite of the cache would show in the
    // findings, the log or the bytes compared at the end.
    const std::string damaged = "not a tree";
    dir.Write("quad.bsp", damaged);
    const std::string object = "type = triangulation\ncache = quad.bsp\nsmoothing = 0\n"
                               "k = 4, 1\nfile = quad.zym\nStart = 0, 0, 0, 0, 0, 0\nNodes = 0\n";
    const std::string withObjects = [&] {
        std::string text = RenderSection(1) + "[Object0]\n" + object + "[Object1]\n" + object;
        // Replaces the 11 characters of "Objects = 0" so that both sections are built. Were that
        // text absent, find would return npos and replace would throw, so the test cannot quietly
        // run without objects.
        text.replace(text.find("Objects = 0"), 11, "Objects = 2");
        return text;
    }();

    const std::filesystem::path previous = std::filesystem::current_path();
    // The script names its mesh and cache by bare file names, which resolve against the current
    // directory. That directory belongs to the whole process, hence the restore below.
    std::filesystem::current_path(dir.path);
    TRecordingSinks sinks;
    TCollected findings;
    {
        // Passing a findings receiver makes this a check. The enclosing block ends the script's
        // life before the directory is restored.
        TScript checked(dir.Write("scene.scn", withObjects), {}, &findings);
        ASSERT_EQ(checked.scene->objects.size(), 2u);
        // Both objects name the same file at the same k, so they share a single mesh.
        EXPECT_EQ(checked.meshes.size(), 1u);
        for (const auto &shown : checked.scene->objects) {
            const auto *instance = dynamic_cast<const TMeshInstance *>(shown.get());
            ASSERT_NE(instance, nullptr);
            EXPECT_EQ(instance->Mesh().faceCount, 1);
            // An empty tree shows that none was loaded from the cache and none was built.
            EXPECT_TRUE(instance->Mesh().flatTree.nodes.empty());
        }
    }
    std::filesystem::current_path(previous);
    EXPECT_TRUE(findings.found.empty());
    // The second object logs that the mesh is shared instead of loading it again, and no line
    // speaks of a tree or a cache.
    EXPECT_EQ(sinks.lines, (std::vector<std::string>{
                               "Loading object from quad.zym:",
                               "    Loading faces...",
                               "    3 vertices, 1 faces loaded",
                               "    Computating smoothing normals...",
                               "    Loading materials...",
                               "Triangulation object created",
                               "Loading object from quad.zym:",
                               "    Mesh file quad.zym already loaded: shared",
                               "Triangulation object created",
                           }));
    EXPECT_EQ(ReadBytes((dir.path / "quad.bsp").string()),
              std::vector<uint8_t>(damaged.begin(), damaged.end()));
}

TEST(ScriptCheck, CacheNamedForAnotherMeshIsWarnedOf) {
    TScratchFolder dir;
    const TMeshFixture quad = OneTriangle();
    WriteBytes((dir.path / "quad.zym").string(), quad.Bytes());
    // The same bytes under another name: the case "another file" shows that meshes are told apart
    // by file name, not by content.
    WriteBytes((dir.path / "copy.zym").string(), quad.Bytes());
    const std::string warning = "'cache' in section [Object1] names 'one.bsp', the tree cache "
                                "that 'cache' in section [Object0] names for ";
    const std::string differ =
        ": their trees differ, so every render rebuilds the one the other wrote";
    struct Case {
        const char *name;
        std::string second; // Object1's cache, smoothing, k and file
        // This phrase goes between warning and differ to make the full expected text.
        const char *warned; // what the warning says the other is; null: no warning
    };
    // Only the file and the first number of k decide the tree. Against Object0's k = 1, 1, a k of
    // 1, 3 changes just the repeat and passes, while 2, 1 changes the scale and is warned of. With
    // a cache name of its own, Object1 may differ in both.
    const Case cases[] = {
        {"the same mesh", "cache = one.bsp\nsmoothing = 0\nk = 1, 1\nfile = quad.zym\n", nullptr},
        {"smoothed and repeated otherwise: the same tree",
         "cache = one.bsp\nsmoothing = 1\nk = 1, 3\nfile = quad.zym\n", nullptr},
        {"another file", "cache = one.bsp\nsmoothing = 0\nk = 1, 1\nfile = copy.zym\n",
         "another mesh file"},
        {"another scale", "cache = one.bsp\nsmoothing = 0\nk = 2, 1\nfile = quad.zym\n",
         "the same file at another scale k"},
        {"another cache", "cache = two.bsp\nsmoothing = 0\nk = 2, 1\nfile = copy.zym\n", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string script = RenderSection(1) +
                             "[Object0]\ntype = triangulation\ncache = one.bsp\nsmoothing = 0\n"
                             "k = 1, 1\nfile = quad.zym\nStart = 0, 0, 0, 0, 0, 0\nNodes = 0\n"
                             "[Object1]\ntype = triangulation\n" +
                             c.second + "Start = 0, 0, 0, 0, 0, 0\nNodes = 0\n";
        script.replace(script.find("Objects = 0"), 11, "Objects = 2");
        const std::filesystem::path previous = std::filesystem::current_path();
        std::filesystem::current_path(dir.path);
        TRecordingSinks sinks;
        TCollected findings;
        { TScript checked(dir.Write("scene.scn", script), {}, &findings); }
        std::filesystem::current_path(previous);
        std::vector<std::string> texts;
        for (const TFinding &f : findings.found)
            texts.push_back(f.text);
        // Compares the whole list, so a second warning or an unrelated finding fails the case too.
        EXPECT_EQ(texts, c.warned ? std::vector<std::string>{warning + c.warned + differ}
                                  : std::vector<std::string>{});
        // The check creates no cache file even where none exists, which also keeps the folder the
        // same for the next case.
        EXPECT_FALSE(std::filesystem::exists(dir.path / "one.bsp"));
    }
}
