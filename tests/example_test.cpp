// The bundled example scenes rendered end to end by the real program.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/test_bmp.h"
#include "renderer/render/exr_test_support.h"
#include "renderer/render/png_test_support.h"
#include "renderer/textures/texture_test_images.h"
#include "tests/process_support.h"

namespace {

// The copy is flat and goes into the folder's existing run directory. copy_file throws when the
// target is already there, so an example can be copied once into a folder, before a test writes
// its own scene.scn over the copied one.
void CopyExample(const TFolder &folder, const std::string &name) {
    for (const auto &entry : fs::directory_iterator(fs::path(ZYM_EXAMPLES_DIR) / name))
        fs::copy_file(entry.path(), folder.path / "run" / entry.path().filename());
}

} // namespace

// Renders all ten frames with the script unchanged. The log is compared as a whole, the files by
// existence and size, and frame 5 byte for byte.
TEST(Examples, TexturedSphereAnimation) {
    TFolder folder;
    CopyExample(folder, "sphere");
    const TRun run = folder.Run("--batch");
    EXPECT_EQ(run.status, 0) << run.err;

    // The texture and object lines are compared in order, so a change in the order in which the
    // scene is loaded shows here too. WithoutTimes puts T in place of the measured times, which
    // differ from run to run.
    std::string expected = "Using configuration from scene.scn.\n"
                           "Loaded texture wood.bmp, 128x128, 24-bit\n"
                           "Sphere object created\n"
                           "Plane object created\n";
    // The two zeros before the number give the three digits of the name while f has a single
    // digit: 0 to 9 make frame000.bmp to frame009.bmp. An eleventh frame would need another way of
    // padding.
    for (int f = 0; f < 10; ++f)
        expected +=
            "Rendering (320*240, 2*2)->frame00" + std::to_string(f) + ".bmp\nrendered in T\n";
    expected += "Rendering completed.\n";
    EXPECT_EQ(WithoutTimes(run.out), expected);

    for (int f = 0; f < 10; ++f) {
        const fs::path frame = folder.path / "run" / ("frame00" + std::to_string(f) + ".bmp");
        ASSERT_TRUE(fs::exists(frame)) << frame;
        // A 24-bit BMP is a header of 54 bytes and then the rows. A row of 320 pixels takes 960
        // bytes, already a multiple of 4, so no padding is added: 54 + 960 * 240 = 230,454 bytes.
        EXPECT_EQ(fs::file_size(frame), 54u + 320 * 3 * 240);
    }
    // The sphere has turned by 45 degrees in frame 5.
    EXPECT_TRUE(ReadText(folder.path / "run" / "frame005.bmp") ==
                ReadText(fs::path(ZYM_TEST_DATA_DIR) / "sphere_frame005.bmp"))
        << "frame005.bmp differs from the stored regression frame";
}

// The stored BMP frame is the one that the sphere test above gets in a run from frame 0. Here the
// run starts at frame 5, with --jitter-from-start, and still has to arrive at the same pixels, now
// packed as PNG.
TEST(Examples, PngFramesHoldTheBmpFramesPixels) {
    TFolder folder;
    CopyExample(folder, "sphere");
    std::string script = ReadText(folder.path / "run" / "scene.scn");
    const std::string bmpName = "filename = frame%03d.bmp";
    // Stops the test when the script no longer has this line, since replace would throw on a
    // position of npos. The new name ends in capitals, so the choice of the format by extension is
    // tried in upper case as well.
    ASSERT_NE(script.find(bmpName), std::string::npos);
    script.replace(script.find(bmpName), bmpName.size(), "filename = frame%03d.PNG");
    folder.Write("scene.scn", script);

    const TRun run = folder.Run("--batch --first-frame 5 --last-frame 5 --jitter-from-start");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Rendering (320*240, 2*2)->frame005.PNG\n"), std::string::npos)
        << run.out;
    const std::string png = ReadText(folder.path / "run" / "frame005.PNG");
    const TDecodedPng decoded = DecodePng(std::vector<uint8_t>(png.begin(), png.end()));
    // Without a decoded picture the checks of its size and pixels below would say nothing, hence
    // ASSERT here and for the width and height.
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_TRUE(decoded.plainRgb);
    ASSERT_EQ(decoded.width, 320);
    ASSERT_EQ(decoded.height, 240);
    const std::string bmp = ReadText(fs::path(ZYM_TEST_DATA_DIR) / "sphere_frame005.bmp");
    // Pixels are compared, not files: BmpAsRgb turns the stored BMP into the layout of the decoded
    // PNG, so the compression of the PNG does not matter.
    EXPECT_TRUE(decoded.rgb == BmpAsRgb(std::vector<uint8_t>(bmp.begin(), bmp.end()), 320, 240))
        << "frame005.PNG holds other pixels than the stored regression frame";
    // A frame that was written in full must leave no temporary file of this host beside it.
    for (const auto &entry : fs::directory_iterator(folder.path / "run"))
        EXPECT_FALSE(IsTemporaryOfThisHost(entry.path().filename().string())) << entry.path();
}

TEST(Examples, ExrFramesKeepTheHighlightsAndAreTheSameAtEveryThreadCount) {
    // The showcase's frames 9 and 10 as BMP frames and as EXR frames, on
    // one thread and on every core, twice: the log is the BMP run's with the
    // names, the EXR files the same bytes every time, and their highlights
    // pass 1 where the BMP frames hold 255.
    struct Case {
        const char *extension;
        const char *threads;
    };
    // The BMP run has to come first: its frame is kept in bmpFrame for the EXR rounds to look
    // into, and its log is the one the others are compared with. An empty second field leaves the
    // thread count to the program.
    const Case runs[] = {{"bmp", ""}, {"exr", " --threads 1"}, {"exr", ""}, {"exr", ""}};
    std::vector<std::string> logs, exrFrames;
    std::string bmpFrame;
    for (const Case &r : runs) {
        SCOPED_TRACE(std::string(r.extension) + r.threads);
        TFolder folder;
        CopyExample(folder, "showcase");
        std::string script = ReadText(folder.path / "run" / "scene.scn");
        const std::string bmpName = "filename = showcase%02d.bmp";
        ASSERT_NE(script.find(bmpName), std::string::npos);
        script.replace(script.find(bmpName), bmpName.size(),
                       std::string("filename = showcase%02d.") + r.extension);
        folder.Write("scene.scn", script);
        const TRun run =
            folder.Run(std::string("--batch --first-frame 9 --last-frame 10") + r.threads);
        EXPECT_EQ(run.status, 0) << run.err;
        std::string log = WithoutTimes(run.out);
        // The extensions are made equal so that the logs can be compared as text. Both have four
        // characters, and the search goes on from the replaced spot, which no longer matches, so
        // the loop ends after the last name.
        for (size_t at = log.find(".exr"); at != std::string::npos; at = log.find(".exr", at))
            log.replace(at, 4, ".bmp");
        logs.push_back(log);
        const fs::path frame = folder.path / "run" / (std::string("showcase10.") + r.extension);
        // The BMP round ends here. What follows in the loop reads EXR files and needs the bmpFrame
        // stored in this branch.
        if (std::string(r.extension) == "bmp") {
            bmpFrame = ReadText(frame);
            continue;
        }
        // Both frames are joined in one string, so the comparison after the loop covers 10 and 9
        // at once.
        exrFrames.push_back(ReadText(frame) + ReadText(folder.path / "run" / "showcase09.exr"));
        const TReadExr read = ReadExr(frame.string());
        ASSERT_TRUE(read.ok) << read.error;
        ASSERT_EQ(read.width, 320);
        ASSERT_EQ(read.height, 240);
        const float brightest = *std::max_element(read.rgb.begin(), read.rgb.end());
        // A value above 1 shows that the EXR frame keeps light which a byte per component cannot
        // hold.
        EXPECT_GT(brightest, 1.0f);
        // The BMP frame's byte of the brightest component: 255.
        const size_t at = static_cast<size_t>(std::max_element(read.rgb.begin(), read.rgb.end()) -
                                              read.rgb.begin());
        // The floats lie as red, green, blue, pixel after pixel, top row first. Index 9622, for
        // example, belongs to pixel 3207, which is x = 7 in row y = 10, and to component 1, green.
        const size_t x = at / 3 % 320, y = at / 3 / 320, component = at % 3;
        // The size is checked first because the next statement indexes the string without a bounds
        // check.
        ASSERT_EQ(bmpFrame.size(), 54u + 320 * 3 * 240);
        // BMP stores the bottom row first and a pixel as blue, green, red, so both the row and the
        // component are turned round. Row 10 is stored row 229; with x = 7 and green the byte is
        // 54 + 229 * 960 + 21 + 1 = 219,916.
        EXPECT_EQ(static_cast<uint8_t>(bmpFrame[54 + (239 - y) * 960 + x * 3 + (2 - component)]),
                  255);
        for (const auto &entry : fs::directory_iterator(folder.path / "run"))
            EXPECT_FALSE(IsTemporaryOfThisHost(entry.path().filename().string())) << entry.path();
    }
    for (size_t i = 1; i < logs.size(); ++i)
        EXPECT_EQ(logs[i], logs[0]);
    // Element 0 comes from the run with one thread, the other two from runs without a thread
    // option. Equality therefore covers the thread count as well as a plain repetition.
    for (size_t i = 1; i < exrFrames.size(); ++i)
        EXPECT_TRUE(exrFrames[i] == exrFrames[0]) << "run " << i << " wrote other EXR bytes";
}

namespace {

// The pixels of one of the examples' BMP textures (8 or 24 bits per pixel,
// bottom row first as BMP stores them), top row first.
struct TExampleImage {
    // bits decides which of the vectors are filled: with 24 the palette and the indexes stay
    // empty, while rgb is filled for both depths.
    int width = 0, height = 0, bits = 0;
    std::vector<uint32_t> palette; // 0xRRGGBB, for 8 bits
    std::vector<uint8_t> indexes;  // one per pixel, for 8 bits
    std::vector<uint8_t> rgb;      // red, green, blue per pixel
};

// Reads `size` bytes, at most 4, as a little-endian number, starting from the highest byte. The
// bytes 40 01 00 00 (hex) give 0x140 = 320. Reading past the end throws through at(), so a file
// cut short fails the test instead of giving stray values.
uint32_t Le(const std::vector<uint8_t> &bytes, size_t at, int size) {
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | bytes.at(at + static_cast<size_t>(i));
    return value;
}

// Reads the fields at their fixed places in a BMP with the 40-byte info header. It expects
// uncompressed pixels and a positive height, which means rows from the bottom up; a depth other
// than 8 is read as 24 bits.
TExampleImage ReadExampleBmp(const fs::path &path) {
    const std::vector<uint8_t> bmp = ReadBytes(path);
    TExampleImage image;
    image.width = static_cast<int>(Le(bmp, 18, 4));
    image.height = static_cast<int>(Le(bmp, 22, 4));
    image.bits = static_cast<int>(Le(bmp, 28, 2));
    // A colour count of 0 in the header stands for the full table of 256 entries. For 24 bits no
    // table is read.
    const uint32_t entries = image.bits == 8 ? (Le(bmp, 46, 4) ? Le(bmp, 46, 4) : 256) : 0;
    // The table follows the 14 + 40 header bytes. An entry has four bytes, blue, green, red and an
    // unused one; reading the first three as a little-endian number gives 0xRRGGBB directly.
    for (uint32_t i = 0; i < entries; ++i)
        image.palette.push_back(Le(bmp, 54 + 4 * i, 3));
    const size_t offBits = Le(bmp, 10, 4);
    // Rows are padded to a multiple of 4 bytes. At 24 bits, 128 pixels take 384 bytes and need no
    // padding, while 5 pixels take 15 bytes and are stored in 16.
    const size_t rowSize = (static_cast<size_t>(image.width) * image.bits / 8 + 3) / 4 * 4;
    // Walking the stored rows from the last to the first puts the top row first in the result, the
    // order that the PNG and JPEG encoders are given.
    for (int y = image.height - 1; y >= 0; --y)
        for (size_t x = 0; x < static_cast<size_t>(image.width); ++x) {
            const size_t at = offBits + static_cast<size_t>(y) * rowSize;
            uint32_t rgb = 0;
            if (image.bits == 8) {
                // The index is kept beside the colour, so that AsPng can write a real palette
                // picture with the same table and not just the same colours.
                image.indexes.push_back(bmp.at(at + x));
                rgb = image.palette.at(bmp.at(at + x));
            } else {
                rgb = Le(bmp, at + 3 * x, 3);
            }
            // Splits 0xRRGGBB from the high byte down, which gives red, green, blue.
            image.rgb.insert(image.rgb.end(),
                             {static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
                              static_cast<uint8_t>(rgb)});
        }
    return image;
}

// The PNG of the image's pixels: a palette PNG of its table for 8 bits, RGB
// for 24.
std::vector<uint8_t> AsPng(const TExampleImage &image) {
    TTestPng png;
    png.width = image.width;
    png.height = image.height;
    if (image.bits == 8) {
        png.colorType = PNG_COLOR_TYPE_PALETTE;
        png.palette = image.palette;
        // For a palette picture the samples are positions in the table, one per pixel, and not
        // colours.
        png.samples.assign(image.indexes.begin(), image.indexes.end());
    } else {
        // Three samples per pixel; colorType keeps the default of TTestPng in this branch.
        png.samples.assign(image.rgb.begin(), image.rgb.end());
    }
    return EncodeTestPng(png);
}

// Takes the rgb pixels for both depths, so the 8-bit tiles become a colour JPEG. This is why the
// log below reports tiles.jpeg as 24-bit while tiles.PNG stays 8-bit.
std::vector<uint8_t> AsJpeg(const TExampleImage &image) {
    TTestJpeg jpeg;
    jpeg.width = image.width;
    jpeg.height = image.height;
    jpeg.samples = image.rgb;
    return EncodeTestJpeg(jpeg);
}

// A 24-bit BMP of libjpeg's own decoding of `jpeg`.
std::vector<uint8_t> DecodedAsBmp(const std::vector<uint8_t> &jpeg) {
    const TTestJpegSamples decoded = DecodeTestJpeg(jpeg);
    TTestBmp bmp;
    bmp.width = decoded.width;
    bmp.height = decoded.height;
    const size_t rowSize = (3 * static_cast<size_t>(decoded.width) + 3) / 4 * 4;
    // The decoded samples start with the top row, so they are walked backwards to get the
    // bottom-up order of BMP, and red and blue change places within each pixel.
    for (int y = decoded.height - 1; y >= 0; --y) {
        const uint8_t *row = &decoded.samples.at(static_cast<size_t>(y) * decoded.width * 3);
        for (int x = 0; x < decoded.width; ++x)
            bmp.data.insert(bmp.data.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
        // Pads the row just added with zeros up to rowSize. For a width of 5 that is one byte
        // after 15; for the 128 pixels of the example textures it is none.
        bmp.data.resize(bmp.data.size() + rowSize - 3 * static_cast<size_t>(decoded.width), 0);
    }
    return EncodeBmp(bmp);
}

} // namespace

// The showcase with its two textures as PNG files (the wood in RGB, the
// tiles as a palette) renders the bytes it renders with the BMP files; with
// JPEG files, the bytes it renders with BMP files of libjpeg's decoding.
TEST(Examples, PngAndJpegTexturesRenderAsBmpsOfTheirPixels) {
    TFolder folder;
    CopyExample(folder, "showcase");
    const fs::path run = folder.path / "run";
    const TExampleImage wood = ReadExampleBmp(run / "wood.bmp");
    const TExampleImage tiles = ReadExampleBmp(run / "tiles.bmp");
    // The depths are made sure of first, because they choose the branch in AsPng: the test is
    // meant to cover one RGB and one palette PNG.
    ASSERT_EQ(wood.bits, 24);
    ASSERT_EQ(tiles.bits, 8);
    WriteBytes(run / "wood.png", AsPng(wood));
    WriteBytes(run / "tiles.PNG", AsPng(tiles));
    const std::vector<uint8_t> woodJpeg = AsJpeg(wood), tilesJpeg = AsJpeg(tiles);
    WriteBytes(run / "wood.jpg", woodJpeg);
    WriteBytes(run / "tiles.jpeg", tilesJpeg);
    // These BMPs hold the pixels after the JPEG loss. Comparing with them separates the program's
    // reading of JPEG from the loss itself, which a comparison with the original BMPs could not
    // do.
    WriteBytes(run / "wood-decoded.bmp", DecodedAsBmp(woodJpeg));
    WriteBytes(run / "tiles-decoded.bmp", DecodedAsBmp(tilesJpeg));
    // Read once, before the first render overwrites scene.scn, so that the original texture names
    // can be found again for each pair.
    const std::string script = ReadText(run / "scene.scn");

    // The frame that the script with these two texture names renders, and
    // its log's lines for the textures.
    const auto render = [&](const std::string &woodName, const std::string &tilesName,
                            std::string &textureLines) {
        std::string changed = script;
        for (const auto &[from, to] :
             {std::pair<std::string, std::string>{"texture0 = wood.bmp", "texture0 = " + woodName},
              {"texture1 = tiles.bmp", "texture1 = " + tilesName}}) {
            const size_t at = changed.find(from);
            // ASSERT cannot be used in a lambda that returns a value. A missing name is therefore
            // reported here, and the replace below then throws.
            EXPECT_NE(at, std::string::npos) << from;
            changed.replace(at, from.size(), to);
        }
        folder.Write("scene.scn", changed);
        const TRun result = folder.Run("--batch --first-frame 4 --last-frame 4");
        EXPECT_EQ(result.status, 0) << result.err;
        std::istringstream log(result.out);
        textureLines.clear();
        // rfind from position 0 tests the start of the line. Lines beginning with Fault are kept
        // too, so such a line makes the comparison of the texture lines fail and is shown in its
        // message.
        for (std::string line; std::getline(log, line);)
            if (line.rfind("Loaded texture", 0) == 0 || line.rfind("Fault", 0) == 0)
                textureLines += line + "\n";
        const std::string frame = ReadText(run / "showcase04.bmp");
        // All four renders write the same file name. Removing the frame keeps a later run that
        // writes nothing from being compared with this one's picture.
        fs::remove(run / "showcase04.bmp");
        return frame;
    };
    std::string lines;
    const std::string fromBmp = render("wood.bmp", "tiles.bmp", lines);
    // A full-sized reference frame keeps the equality checks below from passing on two empty or
    // shortened files.
    ASSERT_EQ(fromBmp.size(), 54u + 320 * 3 * 240);
    const std::string fromPng = render("wood.png", "tiles.PNG", lines);
    EXPECT_EQ(lines, "Loaded texture wood.png, 128x128, 24-bit\n"
                     "Loaded texture tiles.PNG, 128x128, 8-bit\n");
    EXPECT_TRUE(fromPng == fromBmp) << "the PNG textures render another frame";

    const std::string fromJpeg = render("wood.jpg", "tiles.jpeg", lines);
    EXPECT_EQ(lines, "Loaded texture wood.jpg, 128x128, 24-bit\n"
                     "Loaded texture tiles.jpeg, 128x128, 24-bit\n");
    // The texture lines of this render are not checked; it serves as the reference for the JPEG
    // frame.
    const std::string fromDecoded = render("wood-decoded.bmp", "tiles-decoded.bmp", lines);
    EXPECT_TRUE(fromJpeg == fromDecoded) << "the JPEG textures render another frame";
    // A lossy picture: the frame is not the BMP textures' one.
    EXPECT_FALSE(fromJpeg == fromBmp);
}

TEST(Examples, ShowcaseFromAJumpedFrame) {
    TFolder folder;
    CopyExample(folder, "showcase");
    // No last frame is given, so the run goes on to the end of the animation, which is frame 11 by
    // the expected log.
    const TRun run = folder.Run("--batch --first-frame 10");
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string expected = "Using configuration from scene.scn.\n"
                                 "Loaded texture wood.bmp, 128x128, 24-bit\n"
                                 "Loaded texture tiles.bmp, 128x128, 8-bit\n"
                                 "Plane object created\n"
                                 "Sphere object created\n"
                                 "Sphere object created\n"
                                 "Sphere object created\n"
                                 "Rect object created\n"
                                 "Sphere object created\n"
                                 "Jumping to frame 10\n"
                                 "Rendering (320*240, 2*2)->showcase10.bmp\nrendered in T\n"
                                 "Rendering (320*240, 2*2)->showcase11.bmp\nrendered in T\n"
                                 "Rendering completed.\n";
    EXPECT_EQ(WithoutTimes(run.out), expected);
    // Jumping must not render the frames it passes over, so the one just before the first is
    // absent.
    EXPECT_FALSE(fs::exists(folder.path / "run" / "showcase09.bmp"));
    EXPECT_TRUE(fs::exists(folder.path / "run" / "showcase11.bmp"));
}

namespace {

// Runs asc2zym in the folder's run directory with `answers` on its input.
int Convert(const TFolder &folder, const std::string &args, const std::string &answers) {
    // The file lands in the run directory, where the converter is started, so its bare name is
    // enough. The converter's text goes to convert.log in the same place, which callers print when
    // the returned status is not 0.
    folder.Write("answers.txt", answers);
    return RunAsc2zym(folder.path / "run", args, "answers.txt", "convert.log");
}

} // namespace

TEST(Examples, ConvertedTorusRendersAsAMesh) {
    TFolder folder;
    CopyExample(folder, "mesh");
    // The committed mesh file is exactly what the converter makes of the export.
    fs::rename(folder.path / "run" / "torus.zym", folder.path / "run" / "committed.zym");
    // The committed file has been moved aside, so torus.zym can come only from this conversion,
    // and the renders below load the new file.
    ASSERT_EQ(Convert(folder, "torus.asc torus.zym",
                      ReadText(folder.path / "run" / "material-answers.txt")),
              0);
    EXPECT_TRUE(ReadText(folder.path / "run" / "torus.zym") ==
                ReadText(folder.path / "run" / "committed.zym"));

    const TRun first = folder.Run("--batch --first-frame 7");
    EXPECT_EQ(first.status, 0) << first.err;
    // Kept apart from the rest because both runs print it alike, even the line on building the
    // tree. What tells them apart is the line that follows, on whether the tree was written to the
    // cache or loaded from it.
    const std::string loading = "Using configuration from scene.scn.\n"
                                "Loading object from torus.zym:\n"
                                "    Loading faces...\n"
                                "    1029 vertices, 1920 faces loaded\n"
                                "    Computating smoothing normals...\n"
                                "    Loading materials...\n"
                                "        Loaded texture wood.bmp, 128x128, 24-bit\n"
                                "    building BSP-tree (DEPTH_MAX=21, TRIANG_MIN=15)...\n";
    const std::string rest = "Triangulation object created\n"
                             "Plane object created\n"
                             "Sphere object created\n"
                             "Jumping to frame 7\n"
                             "Rendering (320*240, 2*2)->torus07.bmp\nrendered in T\n"
                             "Rendering completed.\n";
    EXPECT_EQ(WithoutTimes(first.out), loading + "    BSP-tree has been written to cache\n" + rest);
    // Kept in memory because the second run writes to the same name.
    const std::string frame = ReadText(folder.path / "run" / "torus07.bmp");
    EXPECT_TRUE(frame == ReadText(fs::path(ZYM_TEST_DATA_DIR) / "torus_frame07.bmp"))
        << "torus07.bmp differs from the stored regression frame";

    // The second run reads the tree from the cache and renders the same bytes.
    const TRun second = folder.Run("--batch --first-frame 7");
    EXPECT_EQ(WithoutTimes(second.out),
              loading + "    BSP-tree has been loaded from cache\n" + rest);
    EXPECT_TRUE(ReadText(folder.path / "run" / "torus07.bmp") == frame);
}

namespace {

// The committed mesh file `zym` of the example in `folder` is exactly what
// the converter makes of the export `asc` with the example's answers file.
void ExpectCommittedMeshIsConverted(const TFolder &folder, const std::string &asc,
                                    const std::string &zym) {
    // On success the freshly converted mesh stays under the name that the scene loads, so a render
    // after this call uses it. The helper moves the committed file away and can thus be called
    // once per mesh in a folder.
    const fs::path run = folder.path / "run";
    fs::rename(run / zym, run / "committed.zym");
    // ASSERT leaves just this helper and not the test that called it, which goes on to its render
    // and may report further failures. The names are quoted because they pass through a command
    // line.
    ASSERT_EQ(
        Convert(folder, Quoted(asc) + " " + Quoted(zym), ReadText(run / "material-answers.txt")), 0)
        << ReadText(run / "convert.log");
    EXPECT_TRUE(ReadText(run / zym) == ReadText(run / "committed.zym"))
        << zym << " is not what asc2zym makes of " << asc;
}

// The frame `name` the run wrote equals the stored regression frame
// `reference` in tests/data, rendered by the same command.
void ExpectFrame(const TFolder &folder, const std::string &name, const std::string &reference) {
    const fs::path frame = folder.path / "run" / name;
    // The existence check gives a missing frame its own message, apart from a frame with other
    // pixels.
    ASSERT_TRUE(fs::exists(frame)) << frame;
    EXPECT_TRUE(ReadText(frame) == ReadText(fs::path(ZYM_TEST_DATA_DIR) / reference))
        << name << " differs from the stored regression frame " << reference;
}

// Ends before the line about the cache, the one point where the two loads of this mesh differ in
// the log.
const std::string VaseLoading = "Loading object from vase.zym:\n"
                                "    Loading faces...\n"
                                "    704 vertices, 1332 faces loaded\n"
                                "    Computating smoothing normals...\n"
                                "    Loading materials...\n"
                                "        Loaded texture tiles.bmp, 128x128, 8-bit\n"
                                "        Loaded texture wood.bmp, 128x128, 24-bit\n"
                                "    building BSP-tree (DEPTH_MAX=21, TRIANG_MIN=15)...\n";

} // namespace

TEST(Examples, VasesShowSmoothingGroupsAndTexturedMaterials) {
    TFolder folder;
    CopyExample(folder, "vases");
    // Has to come before the render, which then loads the mesh made here and finds no tree in the
    // cache yet.
    ExpectCommittedMeshIsConverted(folder, "vase.asc", "vase.zym");

    // Two objects of one mesh: the first writes the tree, the second reads it.
    const TRun run = folder.Run("--batch --first-frame 6 --last-frame 6");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(WithoutTimes(run.out), "Using configuration from scene.scn.\n" + VaseLoading +
                                         "    BSP-tree has been written to cache\n"
                                         "Triangulation object created\n" +
                                         VaseLoading +
                                         "    BSP-tree has been loaded from cache\n"
                                         "Triangulation object created\n"
                                         "Plane object created\n"
                                         "Jumping to frame 6\n"
                                         "Rendering (320*240, 2*2)->vases06.bmp\nrendered in T\n"
                                         "Rendering completed.\n");
    ExpectFrame(folder, "vases06.bmp", "vases_frame06.bmp");
}

TEST(Examples, ConvertedCityExportUnderAMovingCamera) {
    TFolder folder;
    CopyExample(folder, "city");
    ExpectCommittedMeshIsConverted(folder, "CITY.ASC", "city.zym");

    // Frame 12 lies between two of the camera's key frames.
    const TRun run = folder.Run("--batch --first-frame 12 --last-frame 12");
    EXPECT_EQ(run.status, 0) << run.err;
    // No texture line follows the loading of the materials, unlike with the torus and the vases:
    // this mesh brings none.
    EXPECT_EQ(WithoutTimes(run.out), "Using configuration from scene.scn.\n"
                                     "Loading object from city.zym:\n"
                                     "    Loading faces...\n"
                                     "    610 vertices, 796 faces loaded\n"
                                     "    Computating smoothing normals...\n"
                                     "    Loading materials...\n"
                                     "    building BSP-tree (DEPTH_MAX=21, TRIANG_MIN=15)...\n"
                                     "    BSP-tree has been written to cache\n"
                                     "Triangulation object created\n"
                                     "Plane object created\n"
                                     "Sphere object created\n"
                                     "Jumping to frame 12\n"
                                     "Rendering (320*240, 2*2)->city12.bmp\nrendered in T\n"
                                     "Rendering completed.\n");
    ExpectFrame(folder, "city12.bmp", "city_frame12.bmp");
}

TEST(Examples, TransparentShadows) {
    TFolder folder;
    CopyExample(folder, "shadows");
    // Frame 4: the light between its two key frames, the shadows slanted.
    const TRun run = folder.Run("--batch --first-frame 4 --last-frame 4");
    EXPECT_EQ(run.status, 0) << run.err;
    // Nothing is loaded from a mesh or a texture here, so the log goes straight to the six
    // objects.
    EXPECT_EQ(WithoutTimes(run.out), "Using configuration from scene.scn.\n"
                                     "Plane object created\n"
                                     "Rect object created\n"
                                     "Rect object created\n"
                                     "Rect object created\n"
                                     "Sphere object created\n"
                                     "Sphere object created\n"
                                     "Jumping to frame 4\n"
                                     "Rendering (320*240, 2*2)->shadows04.bmp\nrendered in T\n"
                                     "Rendering completed.\n");
    ExpectFrame(folder, "shadows04.bmp", "shadows_frame04.bmp");
}

TEST(Examples, EveryRealExportConvertsAndRenders) {
    // One answer set per material the dialogue asks for; the exports have at
    // most a handful, so the same set is offered enough times.
    std::string answers;
    // A set is ten lines, the last of them empty, so the eight sets make 80 lines of input. Sets
    // beyond the materials of an export are left over.
    for (int i = 0; i < 8; ++i)
        answers += "0.2\n0.7\n0.3\n0\n0\n10\n1\n0\n0.8 0.7 0.6\n\n";
    for (const char *name : {"sr-TESTI.ASC", "sr-UUSALKU.ASC", "sr-CITY.ASC", "t3d-cube01.asc",
                             "sdl2rect-teapot.asc", "sdl2rect-knot.asc"}) {
        SCOPED_TRACE(name);
        TFolder folder;
        fs::copy_file(fs::path(ZYM_TEST_DATA_DIR) / "asc" / name, folder.path / "run" / name);
        // A failed conversion ends the whole test, so the exports after it in the list are not
        // tried. The output name is the one that the scene below loads.
        ASSERT_EQ(Convert(folder, Quoted(name) + " model.zym", answers), 0)
            << ReadText(folder.path / "run" / "convert.log");
        // A minimal scene of one small frame, with the light starting where the camera does. The
        // name f.bmp needs no number pattern as there is a single frame.
        folder.Write("scene.scn",
                     "[Render]\nResolution = 16, 12\nDistribution = 1\nfilename = f.bmp\n"
                     "Objects = 1\nLights = 1\nframes = 1\nsurfaces = 0\ntextures = 0\n"
                     "[Camera]\nAngle = 1, 1\nStart = 0, 0, -400, 0, 0, 1, 0, 1, 0\nNodes = 0\n"
                     "[Light0]\nStart = 0, 0, -400, 1, 1, 1, -1\nNodes = 0\n"
                     "[Object0]\ntype = triangulation\ncache = model.bsp\nsmoothing = 1\n"
                     "k = 1, 1\nfile = model.zym\nStart = 0, 0, 0, 0, 0, 0\nNodes = 0\n");
        const TRun run = folder.Run("--batch");
        EXPECT_EQ(run.status, 0) << run.out;
        // There is no stored frame for these exports: the checks are that the mesh became an
        // object and that a whole frame was written, not what it shows.
        EXPECT_NE(run.out.find("Triangulation object created\n"), std::string::npos) << run.out;
        // 16 pixels take 48 bytes, with no padding, so the file has 54 + 48 * 12 = 630 bytes.
        EXPECT_EQ(fs::file_size(folder.path / "run" / "f.bmp"), 54u + 48 * 12);
    }
}
