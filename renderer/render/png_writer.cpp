#include "renderer/render/png_writer.h"

#include <cstdio>
#include <new>

#include <png.h>

#include "common/atomic_file.h"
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

TPngWriter::TPngWriter(const std::string &fileName) : fileName(fileName) {}

bool TPngWriter::Finish(const TFrameImage &image, std::string &reason) {
    std::vector<uint8_t> encoded;
    if (!EncodePng(image, encoded, reason))
        return false;
    return WriteFileAtomically(fileName, encoded, reason);
}
