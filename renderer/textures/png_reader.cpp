#include "renderer/textures/png_reader.h"

#include <cstddef>

#include <png.h>

namespace {

// The most bytes of picture data (rows with their filter bytes) one byte of
// compressed data can give: a deflate stream at its best spends two 1-bit
// codes on a match of 258 bytes. A file declaring more than this many times
// its own size cannot hold its picture, and is refused before its rows are
// allocated.
constexpr int64_t MaxDeflateRatio = 1032;

// The most memory libpng may take for one chunk it keeps (PLTE, tRNS: at
// most 768 and 256 bytes in a sound file).
constexpr png_alloc_size_t MaxChunkBytes = 1 << 16;

// Shared with libpng's read callback. Trivial on purpose: libpng reports
// errors by a long jump, which must not pass over anything with a
// destructor.
struct TPngSource {
    const TInputFile *file; // not owned
    uint64_t position;      // of the next byte to read
};

// What the header says, and how the rows are to be read.
struct TPngLayout {
    png_uint_32 width;
    png_uint_32 height;
    int depth;       // bits per stored pixel: 8 or 24
    int fileDepth;   // bits per pixel in the file
    int passes;      // 7 for an interlaced picture, else 1
    size_t rowBytes; // of one decoded row, as libpng gives it
};

void ReadBytes(png_structp png, png_bytep data, size_t length) {
    TPngSource *source = static_cast<TPngSource *>(png_get_io_ptr(png));
    const int64_t got = source->file->ReadAt(source->position, data, length);
    if (got < 0 || static_cast<uint64_t>(got) != length)
        png_error(png, "file cut short");
    source->position += length;
}

void StopOnError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

// libpng warns only about what it leaves out of the picture: an ancillary
// chunk it cannot use (a bad CRC, a colour profile it doubts), none of which
// a texture reads.
void IgnoreWarning(png_structp, png_const_charp) {}

// Reads the chunks up to the picture data and sets the conversions to the
// lookup layout (decoded_image.h); false for a file that cannot be used.
// Everything that can end in libpng's long jump, holding trivial locals only.
bool ReadHeader(png_structp png, png_infop info, uint64_t fileSize, TPngLayout &layout,
                uint8_t (*palette)[3]) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    // Only the chunks of the picture are read: libpng would hold any other
    // (text, profiles, Exif) in memory of the size its length field claims,
    // gigabytes for a few bytes of file, and none of them changes a texel.
    // The rest are passed over, their CRCs still checked.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_chunk_malloc_max(png, MaxChunkBytes);
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0;
    png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, nullptr, nullptr, nullptr);
    layout.fileDepth = bitDepth * png_get_channels(png, info);

    // Size: within the limit, and no more than the file can hold.
    if (!WithinPixelLimit(width, height))
        return false;
    const int64_t pictureBytes = int64_t{width} * int64_t{height} * layout.fileDepth / 8;
    if (pictureBytes / MaxDeflateRatio > static_cast<int64_t>(fileSize))
        return false;

    // Conversions: 8 bits per sample, no alpha, one byte per palette index,
    // colour as blue, green, red.
    if (bitDepth == 16)
        png_set_scale_16(png);
    if (colorType & PNG_COLOR_MASK_ALPHA)
        png_set_strip_alpha(png);
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        png_set_packing(png);
        png_colorp entries = nullptr;
        int count = 0;
        if (png_get_PLTE(png, info, &entries, &count))
            for (int i = 0; i < count && i < 256; ++i) {
                palette[i][0] = entries[i].red;
                palette[i][1] = entries[i].green;
                palette[i][2] = entries[i].blue;
            }
        layout.depth = 8;
    } else if (colorType & PNG_COLOR_MASK_COLOR) {
        png_set_bgr(png);
        layout.depth = 24;
    } else {
        if (bitDepth < 8)
            png_set_expand_gray_1_2_4_to_8(png);
        for (int i = 0; i < 256; ++i)
            palette[i][0] = palette[i][1] = palette[i][2] = static_cast<uint8_t>(i);
        layout.depth = 8;
    }
    layout.passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    layout.width = width;
    layout.height = height;
    layout.rowBytes = png_get_rowbytes(png, info);
    return true;
}

// Decodes the rows into `rows` (the picture's top row last), then reads the
// file to its end, so that a file cut after its picture data fails too. An
// interlaced picture's passes each fill in their pixels of the same rows.
bool ReadRows(png_structp png, const TPngLayout &layout, uint8_t *rows, size_t rowSize) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    for (int pass = 0; pass < layout.passes; ++pass)
        for (png_uint_32 y = 0; y < layout.height; ++y)
            png_read_row(png, rows + (layout.height - 1 - y) * rowSize, nullptr);
    png_read_end(png, nullptr);
    return true;
}

// libpng's two structures, released when the reader returns.
struct TPngReadStructs {
    png_structp png;
    png_infop info;
    TPngReadStructs(png_structp png, png_infop info) : png(png), info(info) {}
    ~TPngReadStructs() { png_destroy_read_struct(&png, &info, nullptr); }
    TPngReadStructs(const TPngReadStructs &) = delete;
    TPngReadStructs &operator=(const TPngReadStructs &) = delete;
};

} // namespace

bool ReadPng(const TInputFile &file, TDecodedImage &image) {
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, StopOnError, IgnoreWarning);
    if (!png)
        return false;
    const TPngReadStructs structs(png, png_create_info_struct(png));
    if (!structs.info)
        return false;
    TPngSource source{&file, 0};
    png_set_read_fn(png, &source, ReadBytes);

    TPngLayout layout{};
    if (!ReadHeader(png, structs.info, file.Size(), layout, image.palette))
        return false;
    // Every lookup must land inside the rows: libpng's row must be the
    // stored pixels exactly.
    const size_t pixelBytes = size_t{layout.width} * static_cast<size_t>(layout.depth / 8);
    if (layout.rowBytes != pixelBytes)
        return false;
    const int64_t rowSize = RowSize(layout.width, layout.depth);
    image.rows.resize(static_cast<size_t>(rowSize) * layout.height);
    if (!ReadRows(png, layout, image.rows.data(), static_cast<size_t>(rowSize)))
        return false;

    image.width = static_cast<int32_t>(layout.width);
    image.height = static_cast<int32_t>(layout.height);
    image.depth = layout.depth;
    image.fileDepth = layout.fileDepth;
    image.rowSize = rowSize;
    return true;
}
