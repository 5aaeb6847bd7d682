/*
 * Checks that frames saved as BMP, PNG and EXR files come back exactly, and that wrong sizes, cut
 * files and other forms are refused. WriteFrame saves a repeatable frame and returns the pixels
 * the writer held; PixelsOf takes the same from the image read back, and the two are compared. The
 * refusal test writes its odd files into a scratch folder, then runs them through one table of
 * sizes and reasons.
 */
#include "renderer/render/frame_reader.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <gtest/gtest.h>
#include <png.h>

#include "common/test_bmp.h"
#include "common/test_folder.h"
#include "renderer/base/recording_sinks.h"
#include "renderer/render/exr_test_support.h"
#include "renderer/render/frame_image.h"
#include "renderer/render/output.h"

namespace {
// What a frame file is read for: its bytes, or an EXR file's means as bits.
struct TPixels {
    std::vector<uint8_t> bytes;
    // Bits and not floats, because a NaN never equals itself and the frames hold one.
    std::vector<uint32_t> means;
    bool operator==(const TPixels &other) const {
        return bytes == other.bytes && means == other.means;
    }
};

// Fills one of the two vectors, so an image with means never equals one without. An EXR file
// restores no bytes, so they are left out when there are means. Each buffer is read as one run
// from row 0, which works because rows have no padding.
TPixels PixelsOf(const TFrameImage &image) {
    TPixels pixels;
    if (image.KeepsMeans()) {
        const float *mean = image.MeanRow(0);
        for (size_t i = 0; i < static_cast<size_t>(image.Width()) * image.Height() * 3; ++i)
            pixels.means.push_back(FloatBits(mean[i]));
    } else {
        pixels.bytes.assign(image.Row(0), image.Row(0) + image.RowBytes() * image.Height());
    }
    return pixels;
}

// Writes a `width` × `height` frame of pseudo-random pixels to `name` (its
// format by the name; means beyond 0..1, an infinity and a NaN for an EXR
// file) and returns the image as the writer had it.
TPixels WriteFrame(const std::string &name, int width, int height) {
    TRecordingSinks quiet;
    TOutput out(name, width, height);
    // A fixed seed gives the same frame on each call; the unsigned arithmetic below wraps by
    // definition.
    uint32_t state = 99;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double c[3];
            for (double &v : c) {
                state = state * 1103515245u + 12345u;
                // Bits 8 to 23 make a number from 0 to 65535, so `v` covers 0 to 1 with both ends
                // possible.
                v = (state >> 8 & 0xFFFF) / 65535.0;
            }
            // Red runs from -1 to 2, past both ends of the clamp, so a mean that had been clamped
            // would show.
            TVector mean{c[0] * 3 - 1, c[1] * 1e-3, c[2]};
            // Column 0 exists at every width, so even a frame one pixel wide carries these values,
            // given two rows or more.
            if (x == 0 && y == 1)
                mean = {HUGE_VAL, -HUGE_VAL, std::nan("")};
            out.PutPixel(x, y, {c[0], c[1], c[2]}, mean);
        }
    out.Save();
    EXPECT_TRUE(out.Stored());
    return PixelsOf(out.Image());
}
} // namespace

TEST(FrameReader, ReadsBackTheBytesOfEveryFrameWriter) {
    const TScratchFolder folder;
    // Widths with and without BMP row padding.
    for (const char *name : {"a.bmp", "a.png", "a.exr"})
        for (const int width : {1, 4, 5, 7}) {
            SCOPED_TRACE(testing::Message() << name << " " << width);
            const std::string path = (folder.path / name).string();
            const TPixels written = WriteFrame(path, width, 3);
            // Starts with no pixels and no means, so what is compared can only have come from the
            // file.
            TFrameImage image(0, 0);
            std::string reason;
            ASSERT_TRUE(ReadFrameFile(path, width, 3, image, reason)) << reason;
            EXPECT_TRUE(PixelsOf(image) == written);
        }
}

TEST(FrameReader, RefusesOtherSizesAndFilesNoFrameWriterWrites) {
    const TScratchFolder folder;
    const std::string bmp = (folder.path / "frame.bmp").string();
    const std::string png = (folder.path / "frame.png").string();
    const std::string exr = (folder.path / "frame.exr").string();
    WriteFrame(bmp, 5, 3);
    WriteFrame(png, 5, 3);
    WriteFrame(exr, 5, 3);
    const std::vector<uint8_t> bmpBytes = ReadBytes(bmp), pngBytes = ReadBytes(png);
    const std::vector<uint8_t> exrBytes = ReadBytes(exr);
    const std::string cutExr = (folder.path / "cut.exr").string();
    WriteBytes(cutExr, std::vector<uint8_t>(exrBytes.begin(), exrBytes.end() - 10));
    const std::string cutBmp = (folder.path / "cut.bmp").string();
    // One byte is enough: the last row is then incomplete.
    WriteBytes(cutBmp, std::vector<uint8_t>(bmpBytes.begin(), bmpBytes.end() - 1));
    const std::string cutPng = (folder.path / "cut.png").string();
    // PNG's closing chunk takes 12 bytes, so a cut of 20 also reaches into the chunk before it.
    WriteBytes(cutPng, std::vector<uint8_t>(pngBytes.begin(), pngBytes.end() - 20));
    TTestBmp indexed; // an 8-bit image, as textures are
    indexed.bits = 8;
    indexed.table = {0xFF0000};
    indexed.data = {0, 0, 0, 0};
    const std::string indexedBmp = (folder.path / "indexed.bmp").string();
    WriteBytes(indexedBmp, EncodeBmp(indexed));
    TTestBmp topDown; // rows stored from the top: a negative height
    topDown.height = -1;
    // One pixel of three bytes and the padding byte that fills its row to four.
    topDown.data = {1, 2, 3, 0};
    const std::string topDownBmp = (folder.path / "top-down.bmp").string();
    WriteBytes(topDownBmp, EncodeBmp(topDown));
    const std::string grayPng = (folder.path / "gray.png").string();
    {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = 5;
        // The size matches the one asked for below, so only the colour type can be the ground for
        // refusal; the gray EXR file does the same with its channel.
        image.height = 3;
        image.format = PNG_FORMAT_GRAY;
        const uint8_t gray[15] = {};
        // A row stride of 0 tells libpng that the rows are packed without gaps.
        ASSERT_TRUE(png_image_write_to_file(&image, grayPng.c_str(), 0, gray, 0, nullptr));
    }
    const std::string grayExr = (folder.path / "gray.exr").string();
    {
        Imf::Header header(5, 3);
        header.channels().insert("Y", Imf::Channel(Imf::FLOAT));
        Imf::OutputFile file(grayExr.c_str(), header);
        std::vector<float> gray(15, 0.5f);
        Imf::FrameBuffer frame;
        // One float per pixel: 4 bytes from column to column, 20 from row to row.
        frame.insert("Y", Imf::Slice(Imf::FLOAT, reinterpret_cast<char *>(gray.data()),
                                     sizeof(float), 5 * sizeof(float)));
        file.setFrameBuffer(frame);
        file.writePixels(3);
    }
    const std::string text = (folder.path / "text.bmp").string();
    // Named as a BMP file but without its first bytes, which shows that the name does not choose
    // the decoder.
    WriteBytes(text, {'h', 'e', 'l', 'l', 'o'});

    struct Case {
        std::string file;
        int width, height;
        const char *reason; // null: libpng's own
    };
    const Case cases[] = {
        {bmp, 4, 3, "is 5*3 pixels, not 4*3"},
        {png, 5, 4, "is 5*3 pixels, not 5*4"},
        {exr, 6, 3, "is 5*3 pixels, not 6*3"},
        {cutExr, 5, 3, nullptr},
        {cutBmp, 5, 3, "is cut short"},
        {cutPng, 5, 3, nullptr},
        {indexedBmp, 1, 1, "is not a 24-bit BMP file as zym3d writes"},
        {topDownBmp, 1, 1, "is not a 24-bit BMP file as zym3d writes"},
        {grayPng, 5, 3, "is not an 8-bit RGB PNG file as zym3d writes"},
        {grayExr, 5, 3, "is not an EXR file of R, G, B floats as zym3d writes"},
        {text, 5, 3, "is not a BMP, PNG or EXR file"},
        {(folder.path / "missing.png").string(), 5, 3, "cannot be opened"},
        {folder.path.string(), 5, 3, "is not a regular file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        // No case asks for a width of 2, so an image replaced in spite of the refusal would fail
        // the last check.
        TFrameImage image(2, 1);
        std::string reason;
        EXPECT_FALSE(ReadFrameFile(c.file, c.width, c.height, image, reason));
        // Where the wording comes from a library, only the presence of a reason is checked.
        if (c.reason)
            EXPECT_EQ(reason, c.reason);
        else
            EXPECT_FALSE(reason.empty());
        EXPECT_EQ(image.Width(), 2); // left as it was
    }
}
