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
#include "renderer/geometry/triangulation.h"
#include "renderer/script/job_test_support.h"
#include "renderer/script/script.h"
#include "renderer/script/script_reader.h"

namespace {

class TCollected : public TScriptFindings {
  public:
    void Report(const TFinding &finding) override { found.push_back(finding); }
    std::vector<TFinding> found;
};

// Reads `text` into `store` through a scratch file.
void ReadInto(TSectionStore &store, const std::string &text) {
    TScratchFolder dir;
    ReadSections(dir.Write("scene.scn", text), store);
}

} // namespace

TEST(ScriptCheck, StoreListsWhatNoLookupFoundInFileOrder) {
    TSectionStore store;
    ReadInto(store, "[A]\n"     // 1
                    "x = 1\n"   // 2
                    "[B]\n"     // 3
                    "z = 1\n"   // 4
                    "[a]\n"     // 5
                    "w = 1\n"   // 6
                    "[C]\n"     // 7
                    "v = 1\n"   // 8
                    "u = 2\n"   // 9
                    "V = 3\n"   // 10
                    "[D]\n"     // 11
                    "t = 1\n"); // 12
    store.TrackReads();
    store.FindSection("A").FindParam("w"); // the [a] standing last
    store.FindSection("C").FindParam("v"); // the V standing last
    store.MarkRead(store.FindSection("D"));

    struct Expected {
        std::string section, variable;
        uint64_t line;
        std::optional<uint64_t> hiddenBy;
    };
    const std::vector<Expected> expected = {
        {"A", "", 1, 5}, // hidden by [a]; its variables are not listed
        {"B", "", 3, std::nullopt},
        {"C", "v", 8, 10},
        {"C", "u", 9, std::nullopt},
    };
    const std::vector<TUnread> unread = store.Unread();
    ASSERT_EQ(unread.size(), expected.size());
    for (size_t i = 0; i < unread.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(unread[i].section, expected[i].section);
        EXPECT_EQ(unread[i].variable, expected[i].variable);
        EXPECT_EQ(unread[i].at.line, expected[i].line);
        EXPECT_EQ(unread[i].at.column, 1u);
        EXPECT_EQ(unread[i].hiddenBy ? std::optional<uint64_t>(unread[i].hiddenBy->line)
                                     : std::nullopt,
                  expected[i].hiddenBy);
    }
}

TEST(ScriptCheck, FindingLines) {
    // Findings take the place of a detail line, with the kind after it.
    EXPECT_EQ(FindingLine("scene.scn", TScriptLocation{3, 7}, "warning", "text"),
              "scene.scn:3:7: warning: text");
    EXPECT_EQ(FindingLine("scene.scn", std::nullopt, "error", "text"), "scene.scn: error: text");
    EXPECT_EQ(FindingLine("scene.scn", std::nullopt, "", "0 errors, 0 warnings"),
              "scene.scn: 0 errors, 0 warnings");
    EXPECT_EQ(FindingLine("a\tb.scn", std::nullopt, "error", "x"), "a\\tb.scn: error: x");

    struct Case {
        const char *line;
        bool split;
        uint64_t lineNumber, column;
        const char *text;
    };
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
        if (c.split) {
            EXPECT_EQ(at.line, c.lineNumber);
            EXPECT_EQ(at.column, c.column);
            EXPECT_EQ(text, c.text);
        }
    }
}

TEST(ScriptCheck, MeshWithoutItsTreeLeavesTheCacheAlone) {
    // A cache that a render would find damaged, rebuild and write again: a
    // check neither reads nor writes it, and builds no tree.
    TScratchFolder dir;
    TMeshFixture quad;
    quad.AddVertex(0, 0, 0);
    quad.AddVertex(1, 0, 0);
    quad.AddVertex(1, 1, 0);
    quad.AddFace(0, 1, 2, {1});
    quad.AddMaterial({1, 1, 1});
    WriteBytes((dir.path / "quad.zym").string(), quad.Bytes());
    const std::string damaged = "not a tree";
    dir.Write("quad.bsp", damaged);
    const std::string script = RenderSection(1) + "[Object0]\ntype = triangulation\n"
                                                  "cache = quad.bsp\nsmoothing = 0\nk = 4, 1\n"
                                                  "file = quad.zym\nStart = 0, 0, 0, 0, 0, 0\n"
                                                  "Nodes = 0\n";
    const std::string withObject = [&] {
        std::string text = script;
        text.replace(text.find("Objects = 0"), 11, "Objects = 1");
        return text;
    }();

    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path);
    TRecordingSinks sinks;
    TCollected findings;
    {
        TScript checked(dir.Write("scene.scn", withObject), {}, &findings);
        ASSERT_EQ(checked.scene->objects.size(), 1u);
        const auto *mesh = dynamic_cast<const TTriangulation *>(checked.scene->objects[0].get());
        ASSERT_NE(mesh, nullptr);
        EXPECT_EQ(mesh->faceCount, 1);
        EXPECT_TRUE(mesh->flatTree.nodes.empty());
    }
    std::filesystem::current_path(previous);
    EXPECT_TRUE(findings.found.empty());
    EXPECT_EQ(sinks.lines, (std::vector<std::string>{
                               "Loading object from quad.zym:",
                               "    Loading faces...",
                               "    3 vertices, 1 faces loaded",
                               "    Computating smoothing normals...",
                               "    Loading materials...",
                               "Triangulation object created",
                           }));
    EXPECT_EQ(ReadBytes((dir.path / "quad.bsp").string()),
              std::vector<uint8_t>(damaged.begin(), damaged.end()));
}
