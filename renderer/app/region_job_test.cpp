// Regions of every frame rendered by the job (--region): tiles named after
// their frames, joined into the whole run's frames byte for byte, and a
// region outside the frame refused before any frame.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "renderer/app/render_job.h"
#include "renderer/app/tile_join.h"
#include "renderer/app/tile_name.h"
#include "renderer/base/recording_sinks.h"
#include "renderer/script/job_test_support.h"

namespace fs = std::filesystem;

namespace {

constexpr int Width = 11, Height = 7, Frames = 3;

// A lit sphere moving over a reflecting floor: every frame differs.
const char *const MovingSphere =
    "[Render]\nResolution = 11, 7\nDistribution = 2\nfilename = frame%03d.bmp\nObjects = 2\n"
    "Lights = 1\nframes = 3\nsurfaces = 1\ntextures = 0\n"
    "[Surface0]\nambient = 0.1\ndiffuse = 0.7\nspecular = 0.3\nreflection = 0.2\n"
    "transparence = 0\ncolor = 1, 0.5, 0.2\np = 20\nattenuation = 0\nrefraction = 1\n"
    "[Camera]\nAngle = 0.8, 0.6\nStart = 0, 0, -10, 0, 0, 1, 0, 1, 0\nNodes = 0\n"
    "[Light0]\nStart = 5, 5, -5, 1, 1, 1, 10\nNodes = 0\n"
    "[Object0]\ntype = sphere\nMapped = 0\ncoord = 0, 0, 0, 1.5\nsurface = 0\n"
    "Start = -1, 0, 0, 0, 0, 0\nNodes = 1\nnode0 = 2, 2, 0.5, 0, 0, 0, 0\n"
    "[Object1]\ntype = plane\nMapped = 0\ncoord = 0, 1, 0, 2\nsurface = 0\n"
    "Start = 0, 0, 0, 0, 0, 0\nNodes = 0\n";

// The log with frame times and file names taken out.
std::vector<std::string> Outline(const std::vector<std::string> &lines) {
    static const std::regex time("^rendered in [0-9]+s[0-9]+ms$");
    static const std::regex heading("^(Rendering \\(.*\\)->)frame([0-9]+).*$");
    std::vector<std::string> out;
    for (const std::string &line : lines)
        if (!std::regex_match(line, time))
            out.push_back(std::regex_replace(line, heading, "$1frame $2"));
    return out;
}

// One job with the ray tracer in a folder of its own under `dir`; returns
// its log.
std::vector<std::string> RunIn(const TScratchFolder &dir, const std::string &name,
                               const TJobOptions &asked) {
    const fs::path folder = dir.path / name;
    fs::create_directories(folder);
    fs::copy_file(dir.path / "scene.scn", folder / "scene.scn",
                  fs::copy_options::overwrite_existing);
    const fs::path before = fs::current_path();
    fs::current_path(folder); // frames are written beside the script
    TRecordingSinks sinks;
    EXPECT_EQ(RunRenderJob(asked), TJobEnd::Rendered);
    fs::current_path(before);
    return sinks.lines;
}

// The double, noting the names of the files it is asked for where the test
// can read them once the job has ended.
class TNamingDouble : public TFrameRendererDouble {
  public:
    explicit TNamingDouble(std::vector<std::string> &names) : names(names) {}
    bool RenderFrame(const std::string &name, int width, int height, int distribution,
                     TJitter &jitter) override {
        names.push_back(name);
        return TFrameRendererDouble::RenderFrame(name, width, height, distribution, jitter);
    }
    std::vector<std::string> &names;
};

std::string FrameFile(int frame) {
    return Format("frame%03d.bmp", frame);
}

} // namespace

TEST(RegionJob, TilesOfEveryFrameJoinIntoTheWholeRunsFrames) {
    TScratchFolder dir;
    dir.Write("scene.scn", MovingSphere);
    const std::vector<std::string> wholeLog = RunIn(dir, "whole", {});

    // Rows split at odd columns, a single pixel, and pieces of the frame
    // range with the jitter from the start.
    const std::vector<TFrameRegion> tiles = {{0, 0, 4, 3}, {4, 0, 11, 3}, {0, 3, 5, 4},
                                             {5, 3, 6, 4}, {6, 3, 11, 4}, {0, 4, 11, 7}};
    for (size_t t = 0; t < tiles.size(); ++t) {
        SCOPED_TRACE(RegionText(tiles[t]));
        TJobOptions options;
        options.region = tiles[t];
        const std::vector<std::string> log = RunIn(dir, "tiles", options);
        // The log is the whole run's, but for the files' names.
        EXPECT_EQ(Outline(log), Outline(wholeLog));
        for (int frame = 0; frame < Frames; ++frame)
            EXPECT_NE(std::find(log.begin(), log.end(),
                                "Rendering (11*7, 2*2)->" +
                                    TileName(FrameFile(frame), tiles[t], Width, Height)),
                      log.end());
    }
    TJobOptions piece;
    piece.region = TFrameRegion{0, 0, 11, 7};
    piece.firstFrame = 1;
    piece.jitterFromStart = true;
    RunIn(dir, "piece", piece);

    for (int frame = 0; frame < Frames; ++frame) {
        SCOPED_TRACE(frame);
        const std::string whole = (dir.path / "whole" / FrameFile(frame)).string();
        std::vector<std::string> names;
        for (const TFrameRegion &tile : tiles)
            names.push_back(
                (dir.path / "tiles" / TileName(FrameFile(frame), tile, Width, Height)).string());
        const std::string joined = (dir.path / "tiles" / FrameFile(frame)).string();
        std::string error;
        ASSERT_TRUE(JoinTiles(joined, names, error)) << error;
        EXPECT_TRUE(ReadBytes(joined) == ReadBytes(whole));
        if (frame >= 1) {
            // A region that is the whole frame holds the frame's bytes.
            const fs::path alone =
                dir.path / "piece" / TileName(FrameFile(frame), {0, 0, 11, 7}, Width, Height);
            EXPECT_TRUE(ReadBytes(alone) == ReadBytes(whole));
        }
    }
}

TEST(RegionJob, AResumedRegionKeepsItsCompleteTilesAndRendersTheRest) {
    // Complete tiles are told by the region's size, not the frame's; the
    // generator passes a kept tile as it passes a kept frame.
    TScratchFolder dir;
    dir.Write("scene.scn", MovingSphere);
    const TFrameRegion tile{3, 2, 10, 5};
    TJobOptions options;
    options.region = tile;
    RunIn(dir, "tiles", options);
    std::vector<std::vector<uint8_t>> rendered;
    std::vector<fs::path> files;
    for (int frame = 0; frame < Frames; ++frame) {
        files.push_back(dir.path / "tiles" / TileName(FrameFile(frame), tile, Width, Height));
        rendered.push_back(ReadBytes(files.back()));
    }
    fs::remove(files[1]);
    WriteBytes(files[2], std::vector<uint8_t>(rendered[2].begin(), rendered[2].end() - 1));

    options.resume = true;
    const std::vector<std::string> log = RunIn(dir, "tiles", options);
    const std::string kept = "Kept " + files[0].filename().string() + ": already complete";
    EXPECT_EQ(std::count(log.begin(), log.end(), kept), 1);
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string &line) { return line.rfind("Kept ", 0) == 0; }),
              1);
    for (int frame = 0; frame < Frames; ++frame)
        EXPECT_TRUE(ReadBytes(files[static_cast<size_t>(frame)]) ==
                    rendered[static_cast<size_t>(frame)])
            << "frame " << frame;
}

TEST(RegionJob, TilesAreFramesToTheTemporariesCheckAndCleanUp) {
    // What a killed render left in the tiles' folder is removed as in a
    // frame's, and a tile's name, however long, has room for its temporary.
    TScratchFolder dir;
    const std::string script = dir.Write("scene.scn", RenderSection(3));
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0); // an ended process's id
    const std::string ended = std::to_string(child);
    const std::vector<std::string> ours = {
        ".zym3d-" + TemporaryHost() + "-" + ended + "-1.tmp",
        ".zym3d-" + TemporaryHost() + "-" + ended + "-2.tmp",
    };
    const std::string other = ".zym3d-elsewhere-" + ended + "-1.tmp"; // another host's
    for (const std::string &name : ours)
        WriteText(dir.path / name, "partial");
    WriteText(dir.path / other, "partial");
    const fs::path before = fs::current_path();
    fs::current_path(dir.path);
    {
        TRecordingSinks sinks;
        TJobOptions options;
        options.script = script;
        options.region = TFrameRegion{1, 1, 3, 2};
        std::vector<std::string> names;
        EXPECT_EQ(RunRenderJob(options,
                               [&](TScript &) { return std::make_unique<TNamingDouble>(names); }),
                  TJobEnd::Rendered);
        EXPECT_NE(std::find(sinks.lines.begin(), sinks.lines.end(),
                            "Removed 2 temporary files left by ended renders of this host"),
                  sinks.lines.end());
    }
    for (const std::string &name : ours)
        EXPECT_FALSE(fs::exists(dir.path / name)) << name;
    EXPECT_TRUE(fs::exists(dir.path / other));

    // The longest frame name a script gives, and its tile's 44 bytes
    // longer: both taken.
    const std::string name(195, 'f');
    {
        TRecordingSinks sinks;
        TJobOptions options;
        options.script = script;
        options.overrides.filename = name + ".bmp";
        options.region = TFrameRegion{10000, 10000, 10001, 10001};
        options.overrides.resolution = TResolution{40000, 30000};
        ASSERT_GT(TileName(name + ".bmp", *options.region, 40000, 30000).size(), 240u);
        EXPECT_EQ(RunRenderJob(options,
                               [](TScript &) { return std::make_unique<TFrameRendererDouble>(); }),
                  TJobEnd::Rendered);
        EXPECT_EQ(sinks.errors, std::vector<std::string>{});
    }
    fs::current_path(before);
}

TEST(RegionJob, ARegionOutsideTheFrameIsRefusedBeforeAnyFrame) {
    struct Case {
        TFrameRegion region;
        std::optional<TResolution> resolution; // the script's 4*3 without it
        const char *refusal;                   // null: rendered
    };
    const Case cases[] = {
        {{0, 0, 4, 3}, std::nullopt, nullptr},
        {{3, 2, 4, 3}, std::nullopt, nullptr},
        {{0, 0, 5, 3},
         std::nullopt,
         "Wrong region 0,0,5,3: the frame is 4*3 pixels, so X1 is at most 4 and Y1 at most 3"},
        {{0, 3, 4, 4},
         std::nullopt,
         "Wrong region 0,3,4,4: the frame is 4*3 pixels, so X1 is at most 4 and Y1 at most 3"},
        // Checked against the size rendered.
        {{0, 0, 8, 6}, TResolution{8, 6}, nullptr},
        {{0, 0, 4, 3},
         TResolution{2, 2},
         "Wrong region 0,0,4,3: the frame is 2*2 pixels, so X1 is at most 2 and Y1 at most 2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(RegionText(c.region));
        TScratchFolder dir;
        TJobOptions options;
        options.script = dir.Write("scene.scn", RenderSection(2));
        options.region = c.region;
        options.overrides.resolution = c.resolution;
        TRecordingSinks sinks;
        std::vector<std::string> names;
        const TJobEnd end = RunRenderJob(
            options, [&](TScript &) { return std::make_unique<TNamingDouble>(names); });
        if (c.refusal) {
            EXPECT_EQ(end, TJobEnd::Refused);
            EXPECT_TRUE(names.empty());
            EXPECT_EQ(sinks.lines, (std::vector<std::string>{"Using configuration from scene.scn.",
                                                             c.refusal, "Rendering completed."}));
            EXPECT_EQ(sinks.errors, std::vector<std::string>{c.refusal});
        } else {
            EXPECT_EQ(end, TJobEnd::Rendered);
            ASSERT_EQ(names.size(), 2u);
            const int width = c.resolution ? c.resolution->width : 4;
            const int height = c.resolution ? c.resolution->height : 3;
            EXPECT_EQ(names[1], TileName("frame001.bmp", c.region, width, height));
        }
    }
}
