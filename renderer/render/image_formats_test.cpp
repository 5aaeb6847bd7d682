/*
 * Checks FrameFileComplete against real files: each format's writer produces a small frame, and
 * the tests then damage its bytes, ask for another size or change what stands under the name.
 * WrittenFrame supplies the sound bytes, and CheckDamages writes one changed copy after another
 * and compares the answers with a table. For PNG, the chunk helpers find a chunk and put its
 * checksum right again, so that a bad header value can be tested apart from a bad checksum. A last
 * test keeps the bytes sound and varies the kind of file instead.
 */
#include "renderer/render/image_formats.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/input_file.h"
#include "common/test_folder.h"
#include "renderer/render/frame_image.h"

namespace {

namespace fs = std::filesystem;

constexpr int Width = 5; // rows of 15 bytes and one of padding in a BMP file
constexpr int Height = 3;

// A frame of `width` × `height` pixels written by the writer of `name`'s
// format, as its bytes.
std::vector<uint8_t> WrittenFrame(const std::string &name, int width = Width, int height = Height) {
    // The name alone picks the format here, as it does in FrameFileComplete, so both sides of a
    // test agree on it.
    const std::unique_ptr<TImageWriter> writer = WriterFor(name);
    TFrameImage image(width, height, writer->WantsMeans());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Both sizes must be above 1, or the divisions give 0 / 0. At 5 × 3, pixel (4, 1) gets
            // 4 / 4 = 1, 1 / 2 = 0.5 and 5 % 3 / 2 = 1, so neighbouring pixels differ.
            const TVector color = {x / (width - 1.0), y / (height - 1.0), (x + y) % 3 / 2.0};
            image.Set(x, y, color);
            // Doubling red gives means up to 2, beyond the 0 to 1 range of the colours set above.
            image.SetMean(x, y, {color.x * 2, color.y, color.z});
        }
    std::string reason;
    // No row was handed over with WriteRow, so Finish has the whole image to write. EXPECT rather
    // than ASSERT, because ASSERT needs a function that returns void.
    EXPECT_TRUE(writer->Finish(image, reason)) << reason;
    return ReadBytes(name);
}

uint32_t GetBigEndian32(const std::vector<uint8_t> &bytes, size_t at) {
    // Each byte is widened before its shift: a uint8_t would be promoted to int, and a byte of
    // 0x80 or more shifted by 24 does not fit one. The caller makes sure that four bytes exist
    // from `at`.
    return static_cast<uint32_t>(bytes[at]) << 24 | static_cast<uint32_t>(bytes[at + 1]) << 16 |
           static_cast<uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

void SetBigEndian32(std::vector<uint8_t> &bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// Offset of the first chunk of `type` in the PNG file `bytes`.
size_t ChunkAt(const std::vector<uint8_t> &bytes, const std::string &type) {
    // Chunks start after the 8 signature bytes. Each has a 4-byte length, a 4-byte type, its data
    // and a 4-byte checksum, so the 13 data bytes of IHDR put the next chunk at 8 + 12 + 13 = 33.
    size_t at = 8;
    while (at + 12 <= bytes.size()) {
        if (std::string(bytes.begin() + static_cast<std::ptrdiff_t>(at + 4),
                        bytes.begin() + static_cast<std::ptrdiff_t>(at + 8)) == type)
            return at;
        at += 12 + GetBigEndian32(bytes, at);
    }
    // The failure is recorded but does not stop the caller, which goes on with offset 0.
    ADD_FAILURE() << "no chunk " << type;
    return 0;
}

// Sets the checksum of the chunk at `at` right for its type and data.
void FixChecksum(std::vector<uint8_t> &bytes, size_t at) {
    const uint32_t length = GetBigEndian32(bytes, at);
    // A PNG checksum covers the type and the data but not the length field, hence the start at 4
    // and the 4 extra bytes. For IHDR at 8 that is 17 bytes from offset 12, with the result stored
    // at 29. The length field must already be right.
    const uLong crc = crc32(0L, bytes.data() + at + 4, length + 4);
    SetBigEndian32(bytes, at + 8 + length, static_cast<uint32_t>(crc));
}

// A chunk of `type` holding `data`, its checksum right.
std::vector<uint8_t> Chunk(const std::string &type, const std::string &data) {
    std::vector<uint8_t> chunk(4);
    SetBigEndian32(chunk, 0, static_cast<uint32_t>(data.size()));
    chunk.insert(chunk.end(), type.begin(), type.end());
    chunk.insert(chunk.end(), data.begin(), data.end());
    chunk.resize(chunk.size() + 4);
    // Comes last, since it reads the length, type and data set above and fills the four bytes the
    // resize added.
    FixChecksum(chunk, 0);
    return chunk;
}

struct TDamage {
    const char *name;
    std::function<void(std::vector<uint8_t> &)> change; // the file's bytes, changed
    int width, height;                                  // the frame asked for
    // The answer expected from FrameFileComplete for the changed bytes and the size asked for.
    bool complete;
};

// Writes every damaged copy of `written` to `name` and asks whether it is
// a complete frame.
void CheckDamages(const std::string &name, const std::vector<uint8_t> &written,
                  const std::vector<TDamage> &damages) {
    for (const TDamage &damage : damages) {
        SCOPED_TRACE(damage.name);
        // A fresh copy for each case, so damages never add up.
        std::vector<uint8_t> bytes = written;
        damage.change(bytes);
        // A failed write ends this function and skips the remaining cases, as the file would still
        // hold the previous one's bytes.
        ASSERT_TRUE(WriteBytes(name, bytes));
        EXPECT_EQ(FrameFileComplete(name, damage.width, damage.height), damage.complete);
    }
}

const auto AsWritten = [](std::vector<uint8_t> &) {};

} // namespace

TEST(FrameFileComplete, BmpFramesByTheirHeadersAndSize) {
    const TScratchFolder folder{"zym3d_complete"};
    const std::string name = folder.File("frame.bmp");
    const std::vector<uint8_t> written = WrittenFrame(name);
    // 54 header bytes and three rows of 16 make 102. The fixed offsets in the table rest on this
    // layout: 2 is the file size, 22 the height, 28 the bits per pixel, and 60 lies in the first
    // stored row. The top-down case writes the height as 0xFFFFFFFD, which is -3.
    ASSERT_EQ(written.size(), 54u + 16u * Height);
    CheckDamages(
        name, written,
        {
            {"as written", AsWritten, Width, Height, true},
            {"another width asked for", AsWritten, Width + 1, Height, false},
            {"another height asked for", AsWritten, Width, Height - 1, false},
            {"cut by one byte", [](auto &b) { b.pop_back(); }, Width, Height, false},
            {"cut to its headers", [](auto &b) { b.resize(54); }, Width, Height, false},
            {"a byte too many", [](auto &b) { b.push_back(0); }, Width, Height, false},
            {"empty", [](auto &b) { b.clear(); }, Width, Height, false},
            {"size field wrong", [](auto &b) { b[2] ^= 1; }, Width, Height, false},
            {"32 bits per pixel", [](auto &b) { b[28] = 32; }, Width, Height, false},
            {"stored top-down", [](auto &b) { b[22] = 0xFD, b[23] = b[24] = b[25] = 0xFF; }, Width,
             Height, false},
            // No checksum: changed pixels go unseen.
            {"a pixel changed", [](auto &b) { b[60] ^= 0xFF; }, Width, Height, true},
        });
    // A PNG file under a BMP name is no BMP frame.
    const std::vector<uint8_t> png = WrittenFrame(folder.File("frame.png"));
    ASSERT_TRUE(WriteBytes(name, png));
    EXPECT_FALSE(FrameFileComplete(name, Width, Height));
}

TEST(FrameFileComplete, PngFramesByTheirWholeChunkSequence) {
    const TScratchFolder folder{"zym3d_complete"};
    const std::string name = folder.File("frame.PNG"); // the extension in any case
    const std::vector<uint8_t> written = WrittenFrame(name);
    // Changes one byte of the IHDR data and repairs the checksum, so that the value itself has to
    // be refused. `field` counts from the start of the data: 7 is the low byte of the height, 8
    // the bit depth, 9 the colour type and 12 the interlace method.
    const auto header = [](std::vector<uint8_t> &b, size_t field, uint8_t value) {
        const size_t at = ChunkAt(b, "IHDR");
        b[at + 8 + field] = value;
        FixChecksum(b, at);
    };
    CheckDamages(
        name, written,
        {
            {"as written", AsWritten, Width, Height, true},
            {"another width asked for", AsWritten, Width - 1, Height, false},
            {"another height asked for", AsWritten, Width, Height + 1, false},
            {"cut by one byte", [](auto &b) { b.pop_back(); }, Width, Height, false},
            {"cut before IEND", [](auto &b) { b.resize(ChunkAt(b, "IEND")); }, Width, Height,
             false},
            {"a byte after IEND", [](auto &b) { b.push_back(0); }, Width, Height, false},
            {"signature wrong", [](auto &b) { b[1] = 'Q'; }, Width, Height, false},
            {"a compressed byte changed", [](auto &b) { b[ChunkAt(b, "IDAT") + 10] ^= 0x01; },
             Width, Height, false},
            {"a checksum changed", [](auto &b) { b[ChunkAt(b, "IEND") + 8] ^= 0x80; }, Width,
             Height, false},
            {"height 4 in the header, checksum right", [&](auto &b) { header(b, 7, 4); }, Width,
             Height, false},
            {"with alpha, checksum right", [&](auto &b) { header(b, 9, 6); }, Width, Height, false},
            {"16 bits a channel, checksum right", [&](auto &b) { header(b, 8, 16); }, Width, Height,
             false},
            {"interlaced, checksum right", [&](auto &b) { header(b, 12, 1); }, Width, Height,
             false},
            {"a chunk longer than the file",
             [](auto &b) { SetBigEndian32(b, ChunkAt(b, "IDAT"), 0x7FFFFFF0u); }, Width, Height,
             false},
            {"no IDAT",
             [](auto &b) {
                 // Everything from the first IDAT up to IEND goes, however many IDAT chunks there
                 // are. The chunks left keep their right checksums, so what is wrong is the
                 // missing image data.
                 const size_t at = ChunkAt(b, "IDAT");
                 b.erase(b.begin() + static_cast<std::ptrdiff_t>(at),
                         b.begin() + static_cast<std::ptrdiff_t>(ChunkAt(b, "IEND")));
             },
             Width, Height, false},
            // Another encoder's chunks, sound, are a complete frame too.
            {"a text chunk before IEND",
             [](auto &b) {
                 // The explicit length 7 keeps the zero byte that separates the keyword from the
                 // text; without it the string would end after "Title".
                 const std::vector<uint8_t> text = Chunk("tEXt", std::string("Title\0x", 7));
                 b.insert(b.begin() + static_cast<std::ptrdiff_t>(ChunkAt(b, "IEND")), text.begin(),
                          text.end());
             },
             Width, Height, true},
        });
}

TEST(FrameFileComplete, ExrFramesByTheirHeaderEveryChunkAndEveryLine) {
    // Wide enough that the lines compress: two chunks of 16 and 4 lines.
    constexpr int ExrWidth = 64, ExrHeight = 20;
    const TScratchFolder folder{"zym3d_complete"};
    const std::string name = folder.File("frame.exr");
    // CheckDamages must ask for this same size in its unchanged case, not for the default Width
    // and Height.
    const std::vector<uint8_t> written = WrittenFrame(name, ExrWidth, ExrHeight);
    CheckDamages(
        name, written,
        {
            {"as written", AsWritten, ExrWidth, ExrHeight, true},
            {"another width asked for", AsWritten, ExrWidth + 1, ExrHeight, false},
            {"another height asked for", AsWritten, ExrWidth, ExrHeight - 1, false},
            {"cut by one byte", [](auto &b) { b.pop_back(); }, ExrWidth, ExrHeight, false},
            {"cut to half", [](auto &b) { b.resize(b.size() / 2); }, ExrWidth, ExrHeight, false},
            {"a byte after the last chunk", [](auto &b) { b.push_back(0); }, ExrWidth, ExrHeight,
             false},
            {"not the magic number", [](auto &b) { b[0] ^= 1; }, ExrWidth, ExrHeight, false},
            {"a compressed byte changed", [](auto &b) { b[b.size() / 2] ^= 0x10; }, ExrWidth,
             ExrHeight, false},
        });
    // A PNG file under an EXR name is no EXR frame.
    ASSERT_TRUE(WriteBytes(name, WrittenFrame(folder.File("frame.png"), ExrWidth, ExrHeight)));
    EXPECT_FALSE(FrameFileComplete(name, ExrWidth, ExrHeight));
}

TEST(FrameFileComplete, OnlyARegularFileTheFramesWriteMayReplaceCounts) {
    const TScratchFolder folder{"zym3d_complete"};
    const std::string frame = folder.File("frame.bmp");
    WrittenFrame(frame);
    // Shows that the frame counts at first, so the refusals below come from the kind of file or
    // the recorded input and not from its bytes.
    ASSERT_TRUE(FrameFileComplete(frame, Width, Height));
    EXPECT_FALSE(FrameFileComplete(folder.File("missing.bmp"), Width, Height));
    // The relative target is resolved from the link's own folder, so the link leads to the
    // complete frame and is refused for being a link.
    ASSERT_EQ(::symlink("frame.bmp", folder.File("link.bmp").c_str()), 0);
    EXPECT_FALSE(FrameFileComplete(folder.File("link.bmp"), Width, Height));
    fs::create_directory(folder.File("folder.bmp"));
    EXPECT_FALSE(FrameFileComplete(folder.File("folder.bmp"), Width, Height));
    // One of the run's inputs (an image of the scene under the frame's name).
    const TRunInputs run;
    TInputFile input;
    ASSERT_EQ(input.Open(frame), TInputOpen::Opened);
    // The file's bytes stay as they were when it was accepted above; recording its identity as an
    // input is what turns the answer to false.
    RecordRunInput(input.Identity());
    EXPECT_FALSE(FrameFileComplete(frame, Width, Height));
}
