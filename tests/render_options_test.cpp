// The options of a production render run as a real process: --output in
// place of the script's filename, and --progress for a log file.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "renderer/render/png_test_support.h"
#include "tests/process_support.h"

namespace {

// The log of a run without --quiet opens with this line. The pattern test looks for it at position
// 0 of standard output, to show that the script was read.
const std::string Using = "Using configuration from scene.scn.\n";
// Printed even when the frames' folder is missing and the run exits with 1, so this line alone
// does not mean that frames were written.
const std::string Completed = "Rendering completed.\n";

// The farm test's scene: a mirror sphere, a matte one and a plane, eight
// small frames into frame%03d.bmp.
std::string FarmScene() {
    return ReadText(fs::path(ZYM_TEST_DATA_DIR) / "farm" / "scene.scn");
}

std::vector<uint8_t> Bytes(const fs::path &file) {
    return ReadBytes(file);
}

} // namespace

TEST(Output, ReplacesTheFolderTheNameAndTheFormatOfTheFrames) {
    TFolder folder;
    const fs::path run = folder.path / "run";
    folder.Write("scene.scn", FarmScene());
    // The reference frames, under the script's own filename: --last-frame is inclusive, so this
    // writes frame000.bmp to frame002.bmp, which the runs with --output are compared against.
    ASSERT_EQ(folder.Run("--batch --last-frame 2").status, 0);
    // The folder has to exist before the render: a pattern that points into a missing one ends the
    // run with status 1.
    fs::create_directory(run / "drafts");

    // PNG frames in a folder of their own, the same pixels; the script's
    // frames untouched.
    const TRun png = folder.Run("--batch --last-frame 2 --output drafts/f%02d.png");
    EXPECT_EQ(png.status, 0) << png.out;
    EXPECT_NE(png.out.find("Rendering (48*36, 2*2)->drafts/f00.png\n"), std::string::npos)
        << png.out;
    for (int frame = 0; frame <= 2; ++frame) {
        SCOPED_TRACE(frame);
        const std::string bmp = "frame00" + std::to_string(frame) + ".bmp";
        const TDecodedPng decoded =
            DecodePng(Bytes(run / "drafts" / ("f0" + std::to_string(frame) + ".png")));
        ASSERT_TRUE(decoded.ok) << decoded.error;
        EXPECT_TRUE(decoded.plainRgb);
        // The two formats hold the same picture in different bytes, so both are brought to plain
        // RGB at 48 x 36 before they are compared.
        EXPECT_EQ(decoded.rgb, BmpAsRgb(Bytes(run / bmp), 48, 36));
    }
    // Neither run may go past the last frame asked for, though the scene has eight.
    EXPECT_FALSE(fs::exists(run / "frame003.bmp"));

    // Another BMP name, as "--output=": the same bytes as the script's.
    const TRun bmp = folder.Run("--batch --last-frame 1 --output=shot_%d.bmp");
    EXPECT_EQ(bmp.status, 0) << bmp.out;
    EXPECT_EQ(Bytes(run / "shot_1.bmp"), Bytes(run / "frame001.bmp"));
}

TEST(Output, FramesOfTheLongestLegalNamesAreWritten) {
    TFolder folder;
    const fs::path run = folder.path / "run";
    folder.Write("scene.scn", FarmScene());
    ASSERT_EQ(folder.Run("--batch --last-frame 1").status, 0);
    // f, the digits and .bmp: names of 244 and 255 bytes, the longest a
    // folder takes.
    for (const int digits : {239, 250}) {
        SCOPED_TRACE(digits);
        // The zero-padded width sets the length of the name while the pattern itself stays short:
        // %0239d gives 1 + 239 + 4 = 244 bytes, %0250d gives 255.
        const std::string pattern = "f%0" + std::to_string(digits) + "d.bmp";
        EXPECT_EQ(folder.Run("--check --output " + pattern).status, 0);
        const TRun render = folder.Run("--batch --last-frame 1 --output " + pattern);
        EXPECT_EQ(render.status, 0) << render.out;
        for (int frame = 0; frame <= 1; ++frame) {
            // The expected name is spelled out by hand: digits - 1 zeros and then the frame
            // number, which fills the width only while it has one digit.
            const std::string name =
                "f" + std::string(digits - 1, '0') + std::to_string(frame) + ".bmp";
            ASSERT_EQ(name.size(), static_cast<size_t>(digits) + 5);
            EXPECT_EQ(Bytes(run / name), Bytes(run / ("frame00" + std::to_string(frame) + ".bmp")));
            fs::remove(run / name);
        }
        // A frame goes through a temporary whose name does not depend on the frame's own, so a
        // 255-byte name needs no room for a suffix. None may be left behind, whichever process
        // made it.
        for (const auto &entry : fs::directory_iterator(run))
            EXPECT_FALSE(IsTemporaryOfThisHost(entry.path().filename().string())) << entry.path();
    }
}

TEST(Output, APatternIsCheckedAsTheScriptsFilenameIs) {
    const std::string allowed =
        " (allowed: one integer conversion such as %03d, and %% for a percent sign)";
    // One character over the limit of 199. As a file name its 200 characters would still fit into
    // 255, so only the limit on the pattern can refuse it.
    const std::string tooLong(200, 'a');
    // `err` is the whole of standard error. `out` is only the part of the log between the last
    // object's line and the closing line; when empty, standard output must be empty too.
    struct Case {
        const char *name;
        std::string args;
        int status;
        std::string out, err;
    };
    const Case cases[] = {
        // Refused before the scene is read, with the render's own message.
        {"a text conversion", "--batch --output 'f%s.png'", 2, "",
         "zym3d: Wrong filename pattern: f%s.png" + allowed + "\nTry 'zym3d --help'.\n"},
        {"two conversions", "--batch --output '%d-%d.bmp'", 2, "",
         "zym3d: Wrong filename pattern: %d-%d.bmp" + allowed + "\nTry 'zym3d --help'.\n"},
        {"in a check too", "--check --output 'f%n'", 2, "",
         "zym3d: Wrong filename pattern: f%n" + allowed + "\nTry 'zym3d --help'.\n"},
        {"too long a name", "--batch --output 'f%0256d.bmp'", 2, "",
         "zym3d: Frame file name longer than 255 characters from filename pattern: f%0256d.bmp"
         "\nTry 'zym3d --help'.\n"},
        {"longer than a script's filename", "--batch --output " + tooLong, 2, "",
         "zym3d: output pattern is longer than 199 characters: '" + tooLong +
             "'\nTry 'zym3d --help'.\n"},
        // Once the script is read, as its own filename would be.
        {"a folder that is not there", "--batch --output nodir/f%d.bmp", 1,
         "Cannot write frames into folder nodir: No such file or directory\n", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TFolder folder;
        folder.Write("scene.scn", FarmScene());
        const TRun run = folder.Run(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.err);
        if (c.out.empty()) {
            EXPECT_EQ(run.out, "");
        } else {
            EXPECT_EQ(run.out.rfind(Using, 0), 0u) << run.out;
            // Joining the three pieces pins the order: the folder is tried after the last object
            // is created, and no frame is started before the run ends.
            EXPECT_NE(run.out.find("Plane object created\n" + c.out + Completed), std::string::npos)
                << run.out;
        }
    }
}

TEST(Progress, ALinePerFinishedFrameWhenStandardErrorIsALogFile) {
    TFolder folder;
    folder.Write("scene.scn", FarmScene());
    // The groups catch the frame's number and its place in the range; the times vary, so only
    // their form is checked. Frames 4 to 6 make 6 - 4 + 1 = 3.
    const std::regex line("frame ([0-9]+) finished, ([0-9]+) of 3, [0-9]+:[0-9][0-9] elapsed, "
                          "[0-9]+:[0-9][0-9] left");
    const TRun run = folder.Run("--batch --quiet --progress --first-frame 4 --last-frame 6");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    std::vector<std::string> lines;
    std::smatch found;
    std::string rest = run.err;
    // Takes one complete line at a time off the front. Text without a closing newline stays in
    // `rest` and fails the check after the loop.
    for (size_t end; (end = rest.find('\n')) != std::string::npos; rest.erase(0, end + 1)) {
        const std::string text = rest.substr(0, end);
        ASSERT_TRUE(std::regex_match(text, found, line)) << run.err;
        // `found` points into `text`, which ends with this pass, so the groups are copied out
        // here.
        lines.push_back(found[1].str() + " " + found[2].str());
    }
    EXPECT_EQ(rest, "");
    EXPECT_EQ(lines, (std::vector<std::string>{"4 1", "5 2", "6 3"}));
    // Nothing left after the last frame.
    const std::string end = ", 0:00 left\n";
    EXPECT_EQ(run.err.rfind(end), run.err.size() - end.size()) << run.err;

    // Without it, nothing; resumed, the kept frames have no line.
    EXPECT_EQ(folder.Run("--batch --first-frame 4 --last-frame 6").err, "");
    // Leaves frames 4 and 6 in place for --resume to keep, so that only the middle one is rendered
    // again.
    fs::remove(folder.path / "run" / "frame005.bmp");
    const TRun resumed =
        folder.Run("--batch --quiet --progress --resume --first-frame 4 --last-frame 6");
    EXPECT_EQ(resumed.status, 0);
    ASSERT_TRUE(std::regex_search(resumed.err, found, line)) << resumed.err;
    // Frame 5 is the second of three: the kept frame 4 before it is counted, frame 6 after it not
    // yet.
    EXPECT_EQ(found[1].str() + " " + found[2].str(), "5 2");
    // The first newline is also the last character, so there is exactly one line.
    EXPECT_EQ(resumed.err.find('\n'), resumed.err.size() - 1) << resumed.err;
}
