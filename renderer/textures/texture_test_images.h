#pragma once
// PNG and JPEG files for tests, written into memory by libpng and libjpeg
// themselves, and JPEG files decoded by libjpeg with its defaults: the
// samples a JPEG texture must give. Free of the test framework. libpng and
// libjpeg report errors by a long jump; the functions that can end in one
// hold trivial locals only.

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <png.h>

// One PNG file to write. `samples` holds the picture top row first, each
// pixel's channels in the file's order (grey; grey, alpha; red, green, blue
// and alpha; or a palette index), one value per sample, below 2^bitDepth.
struct TTestPng {
    int width = 1;
    int height = 1;
    int colorType = PNG_COLOR_TYPE_RGB;
    int bitDepth = 8;
    bool interlaced = false;
    std::vector<uint16_t> samples;
    std::vector<uint32_t> palette;     // PLTE entries, 0xRRGGBB
    std::vector<uint8_t> transparency; // tRNS: an alpha per palette entry
};

inline int TestPngChannels(int colorType) {
    switch (colorType) {
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return 2;
    case PNG_COLOR_TYPE_RGB:
        return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        return 4;
    default:
        return 1;
    }
}

inline void TestPngAppend(png_structp png, png_bytep data, size_t length) {
    auto *file = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(png));
    file->insert(file->end(), data, data + length);
}
inline void TestPngFlush(png_structp) {}
inline void TestPngStop(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}
inline void TestPngQuiet(png_structp, png_const_charp) {}

inline bool TestPngWrite(png_structp png, png_infop info, const TTestPng &drawn,
                         const png_color *palette, png_bytep *rows) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_IHDR(png, info, static_cast<png_uint_32>(drawn.width),
                 static_cast<png_uint_32>(drawn.height), drawn.bitDepth, drawn.colorType,
                 drawn.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!drawn.palette.empty())
        png_set_PLTE(png, info, palette, static_cast<int>(drawn.palette.size()));
    if (!drawn.transparency.empty())
        png_set_tRNS(png, info, drawn.transparency.data(),
                     static_cast<int>(drawn.transparency.size()), nullptr);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    return true;
}

// The PNG file of `drawn`; empty when libpng refuses it.
inline std::vector<uint8_t> EncodeTestPng(const TTestPng &drawn) {
    // The rows as the file stores them: samples below 8 bits packed from the
    // most significant bit on, 16-bit ones with the high byte first.
    const size_t perRow = static_cast<size_t>(drawn.width) * TestPngChannels(drawn.colorType);
    std::vector<std::vector<uint8_t>> packed(static_cast<size_t>(drawn.height));
    for (size_t y = 0; y < packed.size(); ++y) {
        std::vector<uint8_t> &row = packed[y];
        row.assign((perRow * static_cast<size_t>(drawn.bitDepth) + 7) / 8, 0);
        for (size_t i = 0; i < perRow; ++i) {
            const uint16_t value = drawn.samples.at(y * perRow + i);
            if (drawn.bitDepth == 16) {
                row[2 * i] = static_cast<uint8_t>(value >> 8);
                row[2 * i + 1] = static_cast<uint8_t>(value);
            } else {
                const size_t bit = i * static_cast<size_t>(drawn.bitDepth);
                row[bit / 8] |= static_cast<uint8_t>(value << (8 - drawn.bitDepth - bit % 8));
            }
        }
    }
    std::vector<png_bytep> rows;
    for (std::vector<uint8_t> &row : packed)
        rows.push_back(row.data());
    std::vector<png_color> palette;
    for (uint32_t rgb : drawn.palette)
        palette.push_back({static_cast<png_byte>(rgb >> 16), static_cast<png_byte>(rgb >> 8),
                           static_cast<png_byte>(rgb)});

    std::vector<uint8_t> file;
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, TestPngStop, TestPngQuiet);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &file, TestPngAppend, TestPngFlush);
    const bool written = TestPngWrite(png, info, drawn, palette.data(), rows.data());
    png_destroy_write_struct(&png, &info);
    if (!written)
        file.clear();
    return file;
}

// One JPEG file to write: `samples` top row first, `components` per pixel
// (1 grey, 3 red, green, blue, 4 CMYK), stored as libjpeg's defaults for
// them say (YCbCr with chroma halved both ways for colour). `scans`, when
// given, is the progression of a progressive file.
struct TTestJpeg {
    int width = 4;
    int height = 4;
    int components = 3;
    int quality = 90;
    bool progressive = false;
    bool fullChroma = false;  // chroma at the full resolution (4:4:4)
    bool arithmetic = false;  // arithmetic coding instead of Huffman codes
    unsigned restartRows = 0; // a restart marker every this many MCU rows
    std::vector<jpeg_scan_info> scans;
    std::vector<uint8_t> samples;
};

struct TTestJpegErrors {
    jpeg_error_mgr manager; // first: libjpeg hands back a pointer to it
    std::jmp_buf jump;
};
inline void TestJpegStop(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<TTestJpegErrors *>(cinfo->err)->jump, 1);
}
inline void TestJpegQuiet(j_common_ptr) {}
inline void TestJpegErrorHandler(TTestJpegErrors &errors) {
    jpeg_std_error(&errors.manager);
    errors.manager.error_exit = TestJpegStop;
    errors.manager.output_message = TestJpegQuiet;
}

inline bool TestJpegWrite(jpeg_compress_struct &cinfo, TTestJpegErrors &errors,
                          const TTestJpeg &drawn, unsigned char **buffer, unsigned long *size) {
    if (setjmp(errors.jump))
        return false;
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, buffer, size);
    cinfo.image_width = static_cast<JDIMENSION>(drawn.width);
    cinfo.image_height = static_cast<JDIMENSION>(drawn.height);
    cinfo.input_components = drawn.components;
    cinfo.in_color_space = drawn.components == 1   ? JCS_GRAYSCALE
                           : drawn.components == 3 ? JCS_RGB
                                                   : JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, drawn.quality, TRUE);
    if (drawn.fullChroma)
        cinfo.comp_info[0].h_samp_factor = cinfo.comp_info[0].v_samp_factor = 1;
    cinfo.restart_in_rows = static_cast<int>(drawn.restartRows);
    cinfo.arith_code = drawn.arithmetic ? TRUE : FALSE;
    if (drawn.progressive)
        jpeg_simple_progression(&cinfo);
    if (!drawn.scans.empty()) {
        cinfo.scan_info = drawn.scans.data();
        cinfo.num_scans = static_cast<int>(drawn.scans.size());
    }
    jpeg_start_compress(&cinfo, TRUE);
    const size_t stride = static_cast<size_t>(drawn.width) * static_cast<size_t>(drawn.components);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(drawn.samples.data() + cinfo.next_scanline * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    return true;
}

// The JPEG file of `drawn`; empty when libjpeg refuses it.
inline std::vector<uint8_t> EncodeTestJpeg(const TTestJpeg &drawn) {
    jpeg_compress_struct cinfo{};
    TTestJpegErrors errors;
    TestJpegErrorHandler(errors);
    cinfo.err = &errors.manager;
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    const bool written = TestJpegWrite(cinfo, errors, drawn, &buffer, &size);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> file;
    if (written)
        file.assign(buffer, buffer + size);
    std::free(buffer);
    return file;
}

// A JPEG file decoded by libjpeg with every default: grey bytes or red,
// green, blue, top row first.
struct TTestJpegSamples {
    bool ok = false;
    int width = 0;
    int height = 0;
    int components = 0;
    std::vector<uint8_t> samples;
};

inline bool TestJpegStart(jpeg_decompress_struct &cinfo, TTestJpegErrors &errors,
                          const std::vector<uint8_t> &file) {
    if (setjmp(errors.jump))
        return false;
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    return true;
}

inline bool TestJpegRows(jpeg_decompress_struct &cinfo, TTestJpegErrors &errors, uint8_t *out) {
    if (setjmp(errors.jump))
        return false;
    const size_t stride = static_cast<size_t>(cinfo.output_width) * cinfo.output_components;
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out + cinfo.output_scanline * stride;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    return true;
}

inline TTestJpegSamples DecodeTestJpeg(const std::vector<uint8_t> &file) {
    TTestJpegSamples decoded;
    jpeg_decompress_struct cinfo{};
    TTestJpegErrors errors;
    TestJpegErrorHandler(errors);
    cinfo.err = &errors.manager;
    if (TestJpegStart(cinfo, errors, file)) {
        decoded.width = static_cast<int>(cinfo.output_width);
        decoded.height = static_cast<int>(cinfo.output_height);
        decoded.components = cinfo.output_components;
        decoded.samples.resize(static_cast<size_t>(decoded.width) * decoded.height *
                               decoded.components);
        decoded.ok = TestJpegRows(cinfo, errors, decoded.samples.data());
    }
    jpeg_destroy_decompress(&cinfo);
    return decoded;
}
