// Regions and tiles by the real program: tiles rendered with --region and
// joined with --join are the whole render's frames byte for byte, as BMP,
// PNG and EXR files, on one thread and on three, with a mesh and with
// primitives; regions outside the frame or badly written are refused before
// any pixel, and a join of tiles that do not make the frame fails.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/process_support.h"

namespace {

// The scene folder's files copied to `to`, the frames' extension made
// `extension`.
void CopyScene(const fs::path &from, const fs::path &to, const std::string &extension) {
    // Makes the folder with any missing parents and lets files already in it be overwritten, so
    // neither has to be prepared by the caller.
    fs::create_directories(to);
    for (const auto &entry : fs::directory_iterator(from))
        if (entry.is_regular_file())
            fs::copy_file(entry.path(), to / entry.path().filename(),
                          fs::copy_options::overwrite_existing);
    // Only the copied script is edited, so the example folder stays as it was. The search for
    // ".bmp" starts at "filename", which leaves an earlier ".bmp" in the script alone. A script
    // without either text ends in an exception from replace, since the position is then npos.
    std::string script = ReadText(to / "scene.scn");
    const size_t at = script.find(".bmp", script.find("filename"));
    script.replace(at, 4, extension);
    WriteText(to / "scene.scn", script);
}

// Runs zym3d in `dir` with `args`; its standard error into `err`.
int RunIn(const fs::path &dir, const std::string &args, std::string *err = nullptr) {
    // The error file lies beside the run directory, not in it, so it never mixes with the files
    // the program writes there. Sibling run directories share it and each run overwrites it, so it
    // has to be read before the next run.
    const fs::path errFile = dir.parent_path() / "stderr";
    const std::string command = "cd " + Quoted(dir.string()) + " && " + Quoted(ZYM3D_PATH) + " " +
                                args + " >/dev/null 2>" + Quoted(errFile.string()) + " </dev/null";
    // system returns a wait status, not an exit code. It is unpacked below, and -1 stands for a
    // shell that could not be started or did not exit normally.
    const int raw = std::system(command.c_str());
    if (err)
        *err = ReadText(errFile);
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// The names of `dir`'s files, sorted.
std::vector<std::string> FileNames(const fs::path &dir) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // A directory iterator gives no fixed order, so the names are sorted before anyone compares
    // them with a list.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// Renders each scene once whole and once tile by tile into two sibling folders, then joins the
// tiles of each frame and compares the bytes.
TEST(Tiles, JoinedTilesAreTheWholeRendersFrames) {
    struct Scene {
        const char *name;
        fs::path folder;
        const char *prefix; // of the frames' names
        int width, height;  // the draft's
    };
    const Scene scenes[] = {
        {"showcase: primitives and textures", fs::path(ZYM_EXAMPLES_DIR) / "showcase", "showcase",
         64, 48},
        {"mesh", fs::path(ZYM_EXAMPLES_DIR) / "mesh", "torus", 60, 45},
    };
    for (const Scene &scene : scenes) {
        // Rows split at odd columns, a single pixel, a row's lone pixel.
        const std::vector<std::string> regions = {
            "0,0,23,17",
            "23,0," + std::to_string(scene.width) + ",17",
            "0,17,1,18",
            "1,17," + std::to_string(scene.width) + ",18",
            "0,18," + std::to_string(scene.width) + "," + std::to_string(scene.height),
        };
        // The whole render and all tiles share these arguments, so they differ only in region and
        // thread count. Frames 0 and 1 are rendered.
        const std::string draft = "--batch --quiet --last-frame 1 --resolution " +
                                  std::to_string(scene.width) + "," + std::to_string(scene.height);
        const std::string size = std::to_string(scene.width) + "x" + std::to_string(scene.height);
        for (const std::string extension : {".bmp", ".png", ".exr"}) {
            SCOPED_TRACE(std::string(scene.name) + ", " + extension);
            // A fresh folder for each extension keeps tiles and joined files of another format out
            // of the comparison.
            TFolder folder;
            const fs::path whole = folder.path / "whole", tiles = folder.path / "tiles";
            CopyScene(scene.folder, whole, extension);
            CopyScene(scene.folder, tiles, extension);
            ASSERT_EQ(RunIn(whole, draft), 0);
            // Even regions run on one thread and odd ones on three, so every joined frame mixes
            // tiles of both counts. The whole render above takes the default count.
            for (size_t i = 0; i < regions.size(); ++i)
                ASSERT_EQ(RunIn(tiles, draft + " --threads " + (i % 2 ? "3" : "1") + " --region " +
                                           regions[i]),
                          0)
                    << regions[i];
            for (const char *frame : {"00", "01"}) {
                SCOPED_TRACE(frame);
                const std::string name = scene.prefix + std::string(frame);
                // Builds names such as showcase00.tile-0,0,23,17-of-64x48.png, which must match
                // what the region runs wrote. Both frames join into the same file, so each is
                // compared before the next join replaces it.
                std::string join = "--join " + Quoted("joined" + extension);
                for (const std::string &region : regions)
                    join += " " + Quoted(name + ".tile-" + region + "-of-" + size + extension);
                ASSERT_TRUE(fs::exists(whole / (name + extension)));
                std::string err;
                ASSERT_EQ(RunIn(tiles, join, &err), 0) << err;
                // Comparing inside EXPECT_TRUE keeps a failure from printing both files' bytes.
                EXPECT_TRUE(ReadBytes(tiles / ("joined" + extension)) ==
                            ReadBytes(whole / (name + extension)))
                    << "the joined tiles differ from " << name << extension;
            }
        }
    }
}

TEST(Tiles, BadRegionsAreRefusedBeforeAnyPixel) {
    // The frame is 4 by 3 pixels unless a case overrides it with --resolution.
    const std::string script = "[Render]\nResolution = 4, 3\nDistribution = 1\n"
                               "filename = frame%03d.bmp\nObjects = 0\nLights = 0\nframes = 2\n"
                               "surfaces = 0\ntextures = 0\n"
                               "[Camera]\nAngle = 1, 1\nStart = 0, 0, 0, 0, 0, 1, 0, 1, 0\n"
                               "Nodes = 0\n";
    const std::string using_ = "Using configuration from scene.scn.\n";
    const std::string completed = "Rendering completed.\n";
    const std::string tryHelp = "Try 'zym3d --help'.\n";
    struct Case {
        const char *args;
        std::string out, err;
    };
    // A region outside the frame is found only once the script is read, so the configuration line
    // comes first; with --quiet the message moves to standard error. Region 0,1,2,3 would fit the
    // script's 4 by 3 frame but not the 2 by 2 given by --resolution. Malformed or empty regions
    // fail while the arguments are parsed, before any configuration line: 3,1,3,2 has X0 equal to
    // X1 and so no column.
    const Case cases[] = {
        {"--batch --region 0,0,5,3",
         using_ +
             "Wrong region 0,0,5,3: the frame is 4*3 pixels, so X1 is at most 4 and Y1 at most "
             "3\n" +
             completed,
         ""},
        {"--batch --resolution 2,2 --region 0,1,2,3",
         using_ +
             "Wrong region 0,1,2,3: the frame is 2*2 pixels, so X1 is at most 2 and Y1 at most "
             "2\n" +
             completed,
         ""},
        {"--batch --quiet --region 4,0,5,1", "",
         "Wrong region 4,0,5,1: the frame is 4*3 pixels, so X1 is at most 4 and Y1 at most 3\n"},
        {"--batch --region 3,1,3,2", "",
         "zym3d: region holds no pixel (X1 must be above X0, Y1 above Y0): '3,1,3,2'\n" + tryHelp},
        {"--batch --region 0,0,4", "",
         "zym3d: region is not four whole numbers X0,Y0,X1,Y1: '0,0,4'\n" + tryHelp},
        {"--batch --region=0,0,4x3", "",
         "zym3d: region is not four whole numbers X0,Y0,X1,Y1: '0,0,4x3'\n" + tryHelp},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        TFolder folder;
        folder.Write("scene.scn", script);
        const TRun run = folder.Run(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
        // The script is still the only file, so no frame or tile was begun.
        EXPECT_EQ(FileNames(folder.path / "run"), std::vector<std::string>{"scene.scn"});
    }
}

TEST(Tiles, AJoinOfTilesThatDoNotMakeTheFrameFails) {
    TFolder folder;
    folder.Write("scene.scn", "[Render]\nResolution = 4, 3\nDistribution = 1\n"
                              "filename = frame%03d.png\nObjects = 0\nLights = 0\nframes = 1\n"
                              "surfaces = 0\ntextures = 0\n"
                              "[Camera]\nAngle = 1, 1\nStart = 0, 0, 0, 0, 0, 1, 0, 1, 0\n"
                              "Nodes = 0\n");
    // The first two tiles split the four columns into halves; the third starts at column 1 and so
    // shares that column with the first.
    for (const char *region : {"0,0,2,3", "2,0,4,3", "1,0,4,3"})
        ASSERT_EQ(folder.Run(std::string("--batch --quiet --region ") + region).status, 0);
    const std::string left = "frame000.tile-0,0,2,3-of-4x3.png";
    const std::string right = "frame000.tile-2,0,4,3-of-4x3.png";
    const std::string wide = "frame000.tile-1,0,4,3-of-4x3.png";
    const std::string misnamed = "frame000.tile-2,0,4,1-of-4x3.png";
    // The copy holds 2 by 3 pixels under a name that claims 2 by 1.
    fs::copy_file(folder.path / "run" / right, folder.path / "run" / misnamed);
    struct Case {
        const char *what;
        std::string tiles, err;
    };
    // The left tile alone leaves column 2 as the first gap in row 0. In the last case the names by
    // themselves would fill the frame, 6 + 2 + 4 = 12 pixels, so only the misnamed tile's real
    // size gives it away; the third name there is never written as a file.
    const Case cases[] = {
        {"a gap", left, "no tile covers pixel 2, 0 of the 4*3 frame"},
        {"an overlap", left + " " + wide,
         "tiles " + left + " and " + wide + " both cover pixel 1, 0"},
        {"a tile of another size", left + " " + misnamed + " frame000.tile-2,1,4,3-of-4x3.png",
         "tile " + misnamed + " is 2*3 pixels, not 2*1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const TRun run = folder.Run("--join joined.png " + c.tiles);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "zym3d: cannot join: " + c.err + "\n");
        // A failed join must leave no output, and since all cases use one folder, a leftover would
        // also spoil the checks that follow.
        EXPECT_FALSE(fs::exists(folder.path / "run" / "joined.png"));
    }
    // The matching halves do join, which shows that the failures above come from the choice of
    // tiles and not from the tile files.
    EXPECT_EQ(folder.Run("--join joined.png " + left + " " + right).status, 0);
}
