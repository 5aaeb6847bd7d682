#include "renderer/textures/jpeg_reader.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio> // before jpeglib.h, which uses FILE without declaring it
#include <utility>

#include <jerror.h>
#include <jpeglib.h>

namespace {

constexpr size_t SourceBufferSize = 4096;

// libjpeg's error handler with the place to jump back to. libjpeg reports
// errors by calling error_exit, which must not return; this one jumps, so
// the structures below are trivial and the functions the jump leaves hold
// trivial locals only.
struct TJpegErrors {
    jpeg_error_mgr manager; // first: libjpeg hands back a pointer to it
    std::jmp_buf jump;
};

// Reads the file through a buffer, as libjpeg's own stdio source does, but
// with the end of the file as an error: libjpeg's sources would pretend an
// end marker there and decode the rest as grey.
struct TJpegSource {
    jpeg_source_mgr manager; // first: libjpeg hands back a pointer to it
    const TInputFile *file;  // not owned
    uint64_t position;       // of the next byte to read into the buffer
    JOCTET buffer[SourceBufferSize];
};

// What the header says, and how the rows are to be read.
struct TJpegLayout {
    JDIMENSION width;
    JDIMENSION height;
    int components; // per decoded pixel: 1 (grey) or 3 (red, green, blue)
};

[[noreturn]] void StopOnError(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<TJpegErrors *>(cinfo->err)->jump, 1);
}

// A warning says the data is damaged (a bad code, a marker inside the
// picture data, bytes where none belong): the picture decoded from it is
// not the file's. Trace messages (level 0 and above) are dropped.
void StopOnWarning(j_common_ptr cinfo, int level) {
    if (level < 0)
        StopOnError(cinfo);
}

void WriteNothing(j_common_ptr) {}

void StartSource(j_decompress_ptr) {}

boolean FillBuffer(j_decompress_ptr cinfo) {
    TJpegSource *source = reinterpret_cast<TJpegSource *>(cinfo->src);
    const int64_t got = source->file->ReadAt(source->position, source->buffer, SourceBufferSize);
    if (got <= 0)
        ERREXIT(cinfo, JERR_INPUT_EOF);
    source->position += static_cast<uint64_t>(got);
    source->manager.next_input_byte = source->buffer;
    source->manager.bytes_in_buffer = static_cast<size_t>(got);
    return TRUE;
}

void SkipBytes(j_decompress_ptr cinfo, long count) {
    if (count <= 0)
        return;
    TJpegSource *source = reinterpret_cast<TJpegSource *>(cinfo->src);
    const size_t skip = static_cast<size_t>(count);
    if (skip <= source->manager.bytes_in_buffer) {
        source->manager.next_input_byte += skip;
        source->manager.bytes_in_buffer -= skip;
        return;
    }
    // Past the buffer: the next fill reads from beyond the skipped bytes.
    source->position += skip - source->manager.bytes_in_buffer;
    source->manager.bytes_in_buffer = 0;
}

void EndSource(j_decompress_ptr) {}

void LimitScans(j_common_ptr cinfo) {
    const j_decompress_ptr decompress = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (decompress->input_scan_number > MaxJpegScans)
        StopOnError(cinfo);
}

// libjpeg's structures besides the decompressor, trivial all.
struct TJpegParts {
    TJpegErrors errors;
    TJpegSource source;
    jpeg_progress_mgr progress;
};

// Creates the decompressor, reads the header and starts the decoding; false
// for a file that cannot be used. Everything that can end in libjpeg's long
// jump, holding trivial locals only.
bool StartDecoding(jpeg_decompress_struct &cinfo, TJpegParts &parts, TJpegLayout &layout) {
    if (setjmp(parts.errors.jump))
        return false;
    jpeg_create_decompress(&cinfo);
    cinfo.src = &parts.source.manager;
    cinfo.progress = &parts.progress;

    jpeg_read_header(&cinfo, TRUE);
    // Checked before libjpeg allocates anything the size of the picture.
    if (!WithinPixelLimit(cinfo.image_width, cinfo.image_height))
        return false;
    switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
        cinfo.out_color_space = JCS_GRAYSCALE;
        break;
    case JCS_YCbCr:
    case JCS_RGB:
        cinfo.out_color_space = JCS_RGB;
        break;
    default: // CMYK, YCCK, or components libjpeg cannot name
        return false;
    }
    cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&cinfo);
    layout.width = cinfo.output_width;
    layout.height = cinfo.output_height;
    layout.components = cinfo.output_components;
    return true;
}

// Decodes the rows into `rows` (the picture's top row last), each as
// libjpeg gives it: grey bytes, or red, green, blue. Then reads on to the
// end marker, so that a file cut after its last scan fails too.
bool ReadRows(jpeg_decompress_struct &cinfo, TJpegParts &parts, uint8_t *rows, size_t rowSize) {
    if (setjmp(parts.errors.jump))
        return false;
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = rows + (cinfo.output_height - 1 - cinfo.output_scanline) * rowSize;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    return true;
}

// libjpeg's decompressor, released when the reader returns. Zeroed first,
// so that one whose creation failed midway is released as safely.
struct TJpegDecompressor {
    jpeg_decompress_struct cinfo{};
    TJpegDecompressor() = default;
    ~TJpegDecompressor() { jpeg_destroy_decompress(&cinfo); }
    TJpegDecompressor(const TJpegDecompressor &) = delete;
    TJpegDecompressor &operator=(const TJpegDecompressor &) = delete;
};

} // namespace

bool ReadJpeg(const TInputFile &file, TDecodedImage &image) {
    TJpegParts parts{};
    jpeg_std_error(&parts.errors.manager);
    parts.errors.manager.error_exit = StopOnError;
    parts.errors.manager.emit_message = StopOnWarning;
    parts.errors.manager.output_message = WriteNothing;
    parts.source.manager.init_source = StartSource;
    parts.source.manager.fill_input_buffer = FillBuffer;
    parts.source.manager.skip_input_data = SkipBytes;
    parts.source.manager.resync_to_restart = jpeg_resync_to_restart;
    parts.source.manager.term_source = EndSource;
    parts.source.file = &file;
    parts.progress.progress_monitor = LimitScans;

    TJpegDecompressor decompressor;
    decompressor.cinfo.err = &parts.errors.manager;
    TJpegLayout layout{};
    if (!StartDecoding(decompressor.cinfo, parts, layout))
        return false;
    // Every lookup must land inside the rows: one byte per grey pixel,
    // three per colour one.
    const int depth = 8 * layout.components;
    if (depth != 8 && depth != 24)
        return false;
    const int64_t rowSize = RowSize(layout.width, depth);
    image.rows.resize(static_cast<size_t>(rowSize) * layout.height);
    if (!ReadRows(decompressor.cinfo, parts, image.rows.data(), static_cast<size_t>(rowSize)))
        return false;

    // Colour rows as a BMP stores them: blue, green, red.
    if (depth == 24)
        for (JDIMENSION y = 0; y < layout.height; ++y) {
            uint8_t *pixel = image.rows.data() + static_cast<size_t>(rowSize) * y;
            for (JDIMENSION x = 0; x < layout.width; ++x, pixel += 3)
                std::swap(pixel[0], pixel[2]);
        }
    else
        for (int i = 0; i < 256; ++i)
            image.palette[i][0] = image.palette[i][1] = image.palette[i][2] =
                static_cast<uint8_t>(i);
    image.width = static_cast<int32_t>(layout.width);
    image.height = static_cast<int32_t>(layout.height);
    image.depth = depth;
    image.fileDepth = depth;
    image.rowSize = rowSize;
    return true;
}
