/*
 * Loads a whole file into memory, picks a decoder by its first bytes and fills a frame image from
 * it. Each decoder checks the file's form, then its size against the one asked for, and only then
 * builds an image of its own. Moving that image into the caller's is the last step, so a refusal
 * on the way leaves the caller's as it was. libpng and OpenEXR read the same bytes in memory
 * through small sources, and their errors, a long jump and an exception, end here as false with a
 * reason.
 */
#include "renderer/render/frame_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <IexBaseExc.h>
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>
#include <png.h>

#include "common/byte_order.h"
#include "common/file_bytes.h"
#include "renderer/base/sinks.h"
#include "renderer/render/bmp_writer.h"
#include "renderer/render/frame_image.h"

namespace {

const char *const OtherSizeFormat = "is %d*%d pixels, not %d*%d";
const char *const NotBmpText = "is not a 24-bit BMP file as zym3d writes";
const char *const NotPngText = "is not an 8-bit RGB PNG file as zym3d writes";
const char *const NotExrText = "is not an EXR file of R, G, B floats as zym3d writes";
const char *const CutShortText = "is cut short";
const uint8_t PngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
const uint8_t ExrMagic[4] = {0x76, 0x2F, 0x31, 0x01};
constexpr int BmpInfoHeaderSize = 40;
// PNG's own limit on either side, as the writer sets it.
constexpr png_uint_32 MaxPngSide = 0x7FFFFFFF;

std::string OtherSize(int found, int foundHeight, int width, int height) {
    return Format(OtherSizeFormat, found, foundHeight, width, height);
}

// The file's length is tested first, so no header field is read from a file shorter than the
// headers.
bool ReadBmp(const std::vector<uint8_t> &file, int width, int height, TFrameImage &image,
             std::string &reason) {
    // The headers as TBmpWriter writes them: rows bottom-up, 24 bits, no
    // compression.
    if (file.size() < static_cast<size_t>(TBmpWriter::HeaderSize) ||
        GetInt32(&file[14]) != BmpInfoHeaderSize || GetUInt16(&file[26]) != 1 ||
        GetUInt16(&file[28]) != 24 || GetInt32(&file[30]) != 0) {
        reason = NotBmpText;
        return false;
    }
    // The offset is taken from the file and may lie past the headers, so a gap before the rows is
    // accepted. The test below also turns away a negative height, BMP's mark for rows stored
    // top-down.
    const int32_t offset = GetInt32(&file[10]);
    const int32_t foundWidth = GetInt32(&file[18]), foundHeight = GetInt32(&file[22]);
    if (offset < TBmpWriter::HeaderSize || foundWidth < 1 || foundHeight < 1) {
        reason = NotBmpText;
        return false;
    }
    if (foundWidth != width || foundHeight != height) {
        reason = OtherSize(foundWidth, foundHeight, width, height);
        return false;
    }
    // Compared by division, as the writer's Fits does: no product overflows.
    const uint64_t rowSize = static_cast<uint64_t>(TBmpWriter::RowSize(width));
    // The first test keeps the subtraction from wrapping. A row of 5 pixels is 15 bytes, padded to
    // 16, so 3 rows need 48 bytes: with 47 left, 47 / 16 = 2 is below 3. Extra bytes after the
    // rows are accepted.
    if (file.size() < static_cast<size_t>(offset) ||
        (file.size() - static_cast<size_t>(offset)) / rowSize < static_cast<uint64_t>(height)) {
        reason = CutShortText;
        return false;
    }
    TFrameImage read(width, height);
    // With a height of 3, image row 0 comes from file row 2. Working out `in` afresh for each row
    // steps over the file's padding, which the image does not have.
    for (int row = 0; row < height; ++row) {
        // File rows from the bottom, blue-green-red.
        const uint8_t *in = file.data() + offset + (height - 1 - row) * rowSize;
        uint8_t *out = read.Row(row);
        for (int x = 0; x < width; ++x, in += 3, out += 3) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
        }
    }
    image = std::move(read);
    return true;
}

// Shared with libpng's callbacks. Trivial on purpose: libpng reports errors
// by a long jump, which must not pass over anything with a destructor.
struct TPngSource {
    const uint8_t *data; // not owned: the file
    size_t size;
    // Never above `size`, since TakeBytes checks before it advances; the subtraction there relies
    // on it.
    size_t at;       // bytes handed to libpng so far
    // Lives in ReadPng's frame, outside the functions that are jumped out of, so the message is
    // still there after the jump.
    char error[200]; // libpng's message, or the reader's own
};

// libpng's read callback has no way to return a short count: it delivers all `length` bytes or
// raises an error, which goes through KeepError and does not come back.
void TakeBytes(png_structp png, png_bytep data, png_size_t length) {
    TPngSource *source = static_cast<TPngSource *>(png_get_io_ptr(png));
    if (source->size - source->at < length)
        png_error(png, CutShortText);
    std::memcpy(data, source->data + source->at, length);
    source->at += length;
}

// libpng's error callback must not return, so it ends in a jump to the setjmp last made. The
// message is copied first, cut to 199 characters and a closing zero.
void KeepError(png_structp png, png_const_charp message) {
    TPngSource *source = static_cast<TPngSource *>(png_get_error_ptr(png));
    std::snprintf(source->error, sizeof source->error, "%s", message);
    png_longjmp(png, 1);
}

// Given to libpng because a null callback would make it print warnings to standard error; reading
// goes on after one.
void IgnoreWarning(png_structp, png_const_charp) {}

// The outcome of reading a PNG file's header.
enum class TPngHeader { Read, Failed, NotPlainRgb };

// Everything that can end in libpng's long jump comes in two steps, each
// with only trivial locals: the header, so that the image is made only for
// a file of the size wanted; then the rows and the rest of the file.
TPngHeader ReadPngHeader(png_structp png, png_infop info, png_uint_32 &width, png_uint_32 &height) {
    // An error in a call below returns here a second time with a non-zero value. ReadPngRows makes
    // its own setjmp, because a jump into a function that has already returned is undefined.
    if (setjmp(png_jmpbuf(png)))
        return TPngHeader::Failed;
    // Must precede png_read_info, which checks the sides against these limits and would otherwise
    // apply libpng's smaller default.
    png_set_user_limits(png, MaxPngSide, MaxPngSide);
    png_read_info(png, info);
    width = png_get_image_width(png, info);
    height = png_get_image_height(png, info);
    // Only this form gives rows of exactly width * 3 bytes, the room Row offers. 16-bit samples,
    // for example, would make png_read_row write twice as much.
    if (png_get_bit_depth(png, info) != 8 || png_get_color_type(png, info) != PNG_COLOR_TYPE_RGB ||
        png_get_interlace_type(png, info) != PNG_INTERLACE_NONE)
        return TPngHeader::NotPlainRgb;
    return TPngHeader::Read;
}

// `image` must already have the header's size, since libpng writes each row without knowing its
// room. After a failure some rows may be filled and others not, so the caller drops the image.
bool ReadPngRows(png_structp png, TFrameImage &image) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    for (int row = 0; row < image.Height(); ++row)
        png_read_row(png, image.Row(row), nullptr);
    // Reads on to the closing chunk, so a file cut after its last row fails too.
    png_read_end(png, nullptr);
    return true;
}

// The PNG file's pixels into `image`, once the header says `width` × `height`.
bool ReadPngPixels(png_structp png, png_infop info, int width, int height, TFrameImage &image,
                   std::string &reason, const TPngSource &source) {
    png_uint_32 foundWidth = 0, foundHeight = 0;
    switch (ReadPngHeader(png, info, foundWidth, foundHeight)) {
    case TPngHeader::Read:
        break;
    case TPngHeader::Failed:
        reason = source.error;
        return false;
    case TPngHeader::NotPlainRgb:
        reason = NotPngText;
        return false;
    }
    // A side of 0 or less cannot match: libpng refuses a zero side in the file, and -1 becomes
    // 4294967295, above MaxPngSide.
    if (foundWidth != static_cast<png_uint_32>(width) ||
        foundHeight != static_cast<png_uint_32>(height)) {
        // Either side is at most MaxPngSide, which an int holds.
        reason =
            OtherSize(static_cast<int>(foundWidth), static_cast<int>(foundHeight), width, height);
        return false;
    }
    // Owned here and not in ReadPngRows, so the long jump does not pass over its destructor.
    TFrameImage read(width, height);
    if (!ReadPngRows(png, read)) {
        reason = source.error;
        return false;
    }
    image = std::move(read);
    return true;
}

bool ReadPng(const std::vector<uint8_t> &file, int width, int height, TFrameImage &image,
             std::string &reason) {
    TPngSource source{file.data(), file.size(), 0, {}};
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, KeepError, IgnoreWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // `info` is null when either struct could not be made, so one test covers both; the destroy
    // call accepts a null `png`.
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        reason = "cannot start the PNG decoder";
        return false;
    }
    png_set_read_fn(png, &source, TakeBytes);
    const bool read = ReadPngPixels(png, info, width, height, image, reason, source);
    png_destroy_read_struct(&png, &info, nullptr);
    return read;
}

// The bytes of an EXR file as the library reads them.
class TExrSource : public Imf::IStream {
  public:
    TExrSource(const std::vector<uint8_t> &file, const std::string &name)
        : Imf::IStream(name.c_str()), file(file) {}
    // Fills all `n` bytes or throws, as OpenEXR expects. The position is compared before the
    // subtraction, because seekg may have put it past the end. False means that the last byte has
    // now been handed out, which is no error.
    bool read(char c[], int n) override {
        if (n < 0 || position > file.size() || file.size() - position < static_cast<size_t>(n))
            throw Iex::InputExc(CutShortText);
        std::memcpy(c, file.data() + position, static_cast<size_t>(n));
        position += static_cast<size_t>(n);
        return position < file.size();
    }
    uint64_t tellg() override { return position; }
    void seekg(uint64_t to) override { position = to; }

  private:
    const std::vector<uint8_t> &file; // not owned
    uint64_t position = 0;
};

bool ReadExr(const std::vector<uint8_t> &file, const std::string &name, int width, int height,
             TFrameImage &image, std::string &reason) {
    try {
        // Declared before `input`, which reads through it, and so destroyed after it.
        TExrSource source(file, name);
        Imf::InputFile input(source);
        const Imf::Header &header = input.header();
        // The channels and window TExrWriter writes: R, G and B floats, the
        // data window from (0, 0).
        const Imf::ChannelList &channels = header.channels();
        int count = 0;
        bool floats = true;
        for (auto c = channels.begin(); c != channels.end(); ++c) {
            ++count;
            floats = floats && c.channel().type == Imf::FLOAT;
        }
        // Both corners are inclusive: a frame of 5 by 3 has its max at (4, 2).
        const Imath::Box2i &window = header.dataWindow();
        // The count refuses extra channels that the three lookups would miss: R, G, B and A all as
        // floats still make 4.
        if (count != 3 || !floats || !channels.findChannel("R") || !channels.findChannel("G") ||
            !channels.findChannel("B") || window.min.x != 0 || window.min.y != 0 ||
            window.max.x < 0 || window.max.y < 0) {
            reason = NotExrText;
            return false;
        }
        // Either side is at most 2^31 − 1 here, which an int holds.
        if (window.max.x != width - 1 || window.max.y != height - 1) {
            reason = OtherSize(window.max.x + 1, window.max.y + 1, width, height);
            return false;
        }
        TFrameImage read(width, height, true);
        const size_t pixel = TFrameImage::MeanComponents * sizeof(float);
        const size_t row = pixel * static_cast<size_t>(width);
        // OpenEXR finds a sample at base + x * pixel + y * row, with x and y in window
        // coordinates; `base` can be the first float because the window starts at (0, 0). At width
        // 5 a pixel is 12 bytes and a row 60, so G of column 2, row 1 lies at 60 + 24 + 4 = 88.
        char *base = reinterpret_cast<char *>(read.MeanRow(0));
        Imf::FrameBuffer frame;
        frame.insert("R", Imf::Slice(Imf::FLOAT, base, pixel, row));
        frame.insert("G", Imf::Slice(Imf::FLOAT, base + sizeof(float), pixel, row));
        frame.insert("B", Imf::Slice(Imf::FLOAT, base + 2 * sizeof(float), pixel, row));
        input.setFrameBuffer(frame);
        input.readPixels(0, height - 1);
        image = std::move(read);
        return true;
    } catch (const std::exception &e) {
        // OpenEXR's exceptions derive from std::exception, as do TExrSource's own and a failed
        // allocation, so each of them becomes a reason.
        reason = e.what();
        return false;
    }
}

} // namespace

bool ReadFrameFile(const std::string &name, int width, int height, TFrameImage &image,
                   std::string &reason) {
    std::vector<uint8_t> file;
    switch (ReadFileBytes(name, file)) {
    case TFileRead::Read:
        break;
    case TFileRead::CannotOpen:
        reason = "cannot be opened";
        return false;
    case TFileRead::CannotRead:
        reason = "cannot be read";
        return false;
    case TFileRead::NotRegular:
        reason = "is not a regular file";
        return false;
    case TFileRead::TooLarge:
        reason = "is too large to read";
        return false;
    }
    // The content decides, not the name's extension. Each length test guards the bytes compared
    // after it, so an empty file reaches the last reason.
    if (file.size() >= 2 && file[0] == 'B' && file[1] == 'M')
        return ReadBmp(file, width, height, image, reason);
    if (file.size() >= sizeof PngSignature &&
        std::equal(PngSignature, PngSignature + sizeof PngSignature, file.begin()))
        return ReadPng(file, width, height, image, reason);
    if (file.size() >= sizeof ExrMagic &&
        std::equal(ExrMagic, ExrMagic + sizeof ExrMagic, file.begin()))
        return ReadExr(file, name, width, height, image, reason);
    reason = "is not a BMP, PNG or EXR file";
    return false;
}
