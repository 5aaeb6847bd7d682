#include "renderer/render/png_writer.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include <png.h>
#include <zlib.h>

#include "common/atomic_file.h"
#include "common/input_file.h"
#include "renderer/render/frame_image.h"

namespace {

// zlib's level 6 is its own default: close to the smallest files at a
// fraction of the time of level 9. Fixed here so that a library default
// changing cannot change the bytes.
constexpr int CompressionLevel = 6;
// PNG's own limit on either side (2^31 − 1); libpng's default user limit of
// a million pixels would refuse frames the BMP form takes.
constexpr png_uint_32 MaxSide = 0x7FFFFFFF;

// Shared with libpng's callbacks. Trivial on purpose: libpng reports errors
// by a long jump, which must not pass over anything with a destructor.
struct TPngState {
    std::vector<uint8_t> *file; // not owned: the bytes written so far
    char error[200];            // libpng's message when it fails
};

void AppendBytes(png_structp png, png_bytep data, png_size_t length) {
    TPngState *state = static_cast<TPngState *>(png_get_io_ptr(png));
    bool grown = true;
    try {
        state->file->insert(state->file->end(), data, data + length);
    } catch (const std::bad_alloc &) {
        grown = false;
    }
    // Outside the handler: the jump leaves no exception half handled.
    if (!grown)
        png_error(png, "out of memory");
}

void FlushNothing(png_structp) {}

void KeepError(png_structp png, png_const_charp message) {
    TPngState *state = static_cast<TPngState *>(png_get_error_ptr(png));
    std::snprintf(state->error, sizeof state->error, "%s", message);
    png_longjmp(png, 1);
}

// libpng warns only about settings this writer never makes.
void IgnoreWarning(png_structp, png_const_charp) {}

// Everything that can end in libpng's long jump, in a function holding
// only trivial locals.
bool WriteImage(png_structp png, png_infop info, const TFrameImage &image) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_user_limits(png, MaxSide, MaxSide);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.Width()),
                 static_cast<png_uint_32>(image.Height()), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, CompressionLevel);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_write_info(png, info);
    // The image's rows are the file's: top first, red-green-blue.
    for (int row = 0; row < image.Height(); ++row)
        png_write_row(png, image.Row(row));
    png_write_end(png, nullptr);
    return true;
}

} // namespace

bool EncodePng(const TFrameImage &image, std::vector<uint8_t> &file, std::string &error) {
    file.clear();
    TPngState state{&file, {}};
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, KeepError, IgnoreWarning);
    if (!png) {
        error = "cannot start the PNG encoder";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        error = "cannot start the PNG encoder";
        return false;
    }
    png_set_write_fn(png, &state, AppendBytes, FlushNothing);
    const bool written = WriteImage(png, info, image);
    png_destroy_write_struct(&png, &info);
    if (!written) {
        file.clear();
        error = state.error;
    }
    return written;
}

namespace {

constexpr uint8_t Signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint32_t MaxChunkLength = 0x7FFFFFFF; // PNG's own limit
constexpr uint32_t HeaderLength = 13;           // of the IHDR chunk's data
constexpr size_t ReadPiece = 64 * 1024;         // bytes read at a time for the checksums

// PNG's fields are big-endian.
uint32_t GetBigEndian32(const uint8_t *in) {
    return static_cast<uint32_t>(in[0]) << 24 | static_cast<uint32_t>(in[1]) << 16 |
           static_cast<uint32_t>(in[2]) << 8 | in[3];
}

// The checksum of the `length` bytes at `offset` of `file` following
// `crc`; false when they cannot all be read.
bool Checksum(const TInputFile &file, uint64_t offset, uint64_t length, uLong &crc) {
    std::vector<uint8_t> piece(static_cast<size_t>(std::min<uint64_t>(length, ReadPiece)));
    while (length > 0) {
        const size_t count = static_cast<size_t>(std::min<uint64_t>(length, piece.size()));
        if (file.ReadAt(offset, piece.data(), count) != static_cast<int64_t>(count))
            return false;
        crc = crc32(crc, piece.data(), static_cast<uInt>(count));
        offset += count;
        length -= count;
    }
    return true;
}

// True when the IHDR data `data` gives the frame this writer makes.
bool HeaderMatches(const uint8_t *data, int width, int height) {
    return GetBigEndian32(data) == static_cast<uint32_t>(width) &&
           GetBigEndian32(data + 4) == static_cast<uint32_t>(height) && data[8] == 8 &&
           data[9] == PNG_COLOR_TYPE_RGB && data[10] == PNG_COMPRESSION_TYPE_BASE &&
           data[11] == PNG_FILTER_TYPE_BASE && data[12] == PNG_INTERLACE_NONE;
}

} // namespace

bool TPngWriter::IsComplete(const TInputFile &file, int width, int height) {
    if (width < 1 || height < 1)
        return false;
    uint8_t signature[sizeof Signature];
    if (file.ReadAt(0, signature, sizeof signature) != static_cast<int64_t>(sizeof signature) ||
        !std::equal(signature, signature + sizeof signature, Signature))
        return false;
    const uint64_t size = file.Size();
    uint64_t offset = sizeof Signature;
    bool first = true, data = false;
    // Chunk by chunk: length, type, data, checksum over type and data.
    while (offset + 12 <= size) {
        uint8_t head[8];
        if (file.ReadAt(offset, head, sizeof head) != static_cast<int64_t>(sizeof head))
            return false;
        const uint32_t length = GetBigEndian32(head);
        const std::string type(reinterpret_cast<const char *>(head + 4), 4);
        if (length > MaxChunkLength || length > size - offset - 12)
            return false;
        uLong crc = crc32(0L, head + 4, 4);
        if (!Checksum(file, offset + 8, length, crc))
            return false;
        uint8_t stored[4];
        if (file.ReadAt(offset + 8 + length, stored, sizeof stored) !=
                static_cast<int64_t>(sizeof stored) ||
            GetBigEndian32(stored) != static_cast<uint32_t>(crc))
            return false;
        if (first) {
            uint8_t header[HeaderLength];
            if (type != "IHDR" || length != HeaderLength ||
                file.ReadAt(offset + 8, header, sizeof header) !=
                    static_cast<int64_t>(sizeof header) ||
                !HeaderMatches(header, width, height))
                return false;
            first = false;
        }
        data = data || type == "IDAT";
        offset += 12 + uint64_t{length};
        if (type == "IEND")
            return length == 0 && data && offset == size;
    }
    return false;
}

TPngWriter::TPngWriter(const std::string &fileName) : fileName(fileName) {}

bool TPngWriter::Finish(const TFrameImage &image, std::string &reason) {
    std::vector<uint8_t> encoded;
    if (!EncodePng(image, encoded, reason))
        return false;
    return WriteFileAtomically(fileName, encoded, reason);
}
