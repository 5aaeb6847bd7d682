#include "renderer/textures/texture_file.h"

#include <algorithm>
#include <cmath>
#include <istream>
#include <iterator>
#include <limits>
#include <utility>

#include "common/byte_order.h"
#include "common/input_file.h"
#include "renderer/base/sinks.h"
#include "renderer/textures/decoded_image.h"
#include "renderer/textures/jpeg_reader.h"
#include "renderer/textures/png_reader.h"

namespace {

constexpr int FileHeaderSize = 14;
constexpr int InfoHeaderSize = 40;      // the fields read; the colour table follows biSize
constexpr uint16_t BitmapType = 0x4D42; // the characters "BM"
constexpr int PaletteEntrySize = 4;     // blue, green, red, reserved
constexpr int MaxPaletteBits = 8;

// Offsets of the fields read, in the file header and in the info header.
constexpr int OffBitsOffset = 10;
constexpr int InfoSizeOffset = 0;
constexpr int WidthOffset = 4;
constexpr int HeightOffset = 8;
constexpr int BitCountOffset = 14;
constexpr int CompressionOffset = 16;
constexpr int ColorsUsedOffset = 32;

uint32_t GetUInt32(const uint8_t *in) {
    return static_cast<uint32_t>(GetInt32(in));
}

double Component(uint8_t byte) {
    return byte / 255.0;
}

// Reads exactly `count` bytes from `offset`; false when the file holds fewer.
bool ReadAt(std::istream &file, int64_t offset, uint8_t *out, int64_t count) {
    file.clear();
    file.seekg(static_cast<std::streamoff>(offset));
    if (!file)
        return false;
    file.read(reinterpret_cast<char *>(out), static_cast<std::streamsize>(count));
    return file.gcount() == static_cast<std::streamsize>(count);
}

enum class TImageFormat { Bmp, Png, Jpeg };

// Whether `name` ends in `extension` (lower case), in any letter case.
bool HasExtension(const std::string &name, const std::string &extension) {
    if (name.size() < extension.size())
        return false;
    const size_t start = name.size() - extension.size();
    for (size_t i = 0; i < extension.size(); ++i) {
        const char c = name[start + i];
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != extension[i])
            return false;
    }
    return true;
}

// The format a name's extension gives; BMP for every name that is not
// PNG's or JPEG's, so that the BMP files of any name load as they always
// have.
TImageFormat FormatOf(const std::string &fileName) {
    if (HasExtension(fileName, ".png"))
        return TImageFormat::Png;
    if (HasExtension(fileName, ".jpg") || HasExtension(fileName, ".jpeg"))
        return TImageFormat::Jpeg;
    return TImageFormat::Bmp;
}

} // namespace

TextureFile::TextureFile(const std::string &fileName) {
    // A file that cannot be opened is the commonest fault in a scene and is
    // logged like any other. Only a regular file is opened, without
    // blocking, and read within the size it has now (common/input_file.h):
    // a FIFO would hold the open until some writer came, and a device may
    // never end. The image is one of the run's inputs, which no frame or
    // cache may replace.
    TInputFile input;
    const bool opened = input.Open(fileName) == TInputOpen::Opened;
    if (opened)
        RecordRunInput(input.Identity());
    failed = !opened || !Load(input, fileName);
    if (failed) {
        pixels.clear();
        pixels.shrink_to_fit();
    }
    Log(LoadedText(fileName));
}

std::string TextureFile::LoadedText(const std::string &fileName) const {
    if (failed)
        return Format("Fault to load texture %s", fileName.c_str());
    return Format("Loaded texture %s, %dx%d, %d-bit", fileName.c_str(), width, height, fileDepth);
}

std::string TextureFile::WhyNotLoaded(const std::string &fileName) {
    switch (FormatOf(fileName)) {
    case TImageFormat::Png:
        return Format("not a whole and undamaged PNG file of at most %lld pixels, or unreadable",
                      static_cast<long long>(MaxDecodedPixels));
    case TImageFormat::Jpeg:
        return Format("not a whole and undamaged grey, YCbCr or RGB JPEG file of 8-bit samples "
                      "and at most %lld pixels, or unreadable",
                      static_cast<long long>(MaxDecodedPixels));
    case TImageFormat::Bmp:
        break;
    }
    return "not an uncompressed BMP file of 1, 4, 8 or 24 bits per pixel, or unreadable";
}

bool TextureFile::Load(const TInputFile &input, const std::string &fileName) {
    TDecodedImage image;
    switch (FormatOf(fileName)) {
    case TImageFormat::Png:
        if (!ReadPng(input, image))
            return false;
        Adopt(image);
        return true;
    case TImageFormat::Jpeg:
        if (!ReadJpeg(input, image))
            return false;
        Adopt(image);
        return true;
    case TImageFormat::Bmp:
        break;
    }
    TInputFileBuffer buffer(input);
    std::istream file(&buffer);
    return LoadBmp(file);
}

void TextureFile::Adopt(TDecodedImage &image) {
    pixels = std::move(image.rows);
    width = image.width;
    height = image.height;
    depth = image.depth;
    fileDepth = image.fileDepth;
    rowSize = image.rowSize;
    for (size_t i = 0; i < std::size(palette); ++i)
        palette[i] = {Component(image.palette[i][0]), Component(image.palette[i][1]),
                      Component(image.palette[i][2])};
}

bool TextureFile::LoadBmp(std::istream &file) {
    file.seekg(0, std::ios::end);
    const int64_t fileSize = static_cast<int64_t>(file.tellg());
    if (fileSize < 0)
        return false;

    // File header.
    uint8_t header[FileHeaderSize];
    if (!ReadAt(file, 0, header, FileHeaderSize) || GetUInt16(header) != BitmapType)
        return false;
    const uint32_t offBits = GetUInt32(header + OffBitsOffset);

    // Info header: width and height are kept even when a later check fails.
    uint8_t info[InfoHeaderSize];
    if (!ReadAt(file, FileHeaderSize, info, InfoHeaderSize))
        return false;
    width = GetInt32(info + WidthOffset);
    height = GetInt32(info + HeightOffset);
    // The fields are read where a 40-byte header has them, whatever biSize
    // says: past a shorter header they are colour-table bytes, and such a
    // file loads only when those pass the checks below.
    const uint32_t infoSize = GetUInt32(info + InfoSizeOffset);
    const uint16_t bitCount = GetUInt16(info + BitCountOffset);
    const uint32_t compression = GetUInt32(info + CompressionOffset);
    const uint32_t colorsUsed = GetUInt32(info + ColorsUsedOffset);
    if (compression != 0)
        return false;
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24)
        return false;

    // Colour table: right after the info header, whatever its length; a
    // file may list fewer entries than the depth allows (biClrUsed).
    if (bitCount <= MaxPaletteBits) {
        const uint32_t fullTable = 1u << bitCount;
        const uint32_t entries =
            (colorsUsed > 0 && colorsUsed <= fullTable) ? colorsUsed : fullTable;
        uint8_t table[(1 << MaxPaletteBits) * PaletteEntrySize];
        if (!ReadAt(file, int64_t{FileHeaderSize} + infoSize, table,
                    int64_t{entries} * PaletteEntrySize))
            return false;
        for (uint32_t i = 0; i < entries; ++i) {
            const uint8_t *entry = table + i * PaletteEntrySize;
            palette[i] = {Component(entry[2]), Component(entry[1]), Component(entry[0])};
        }
    }
    depth = bitCount;
    fileDepth = depth;

    // Sizes: every lookup must land inside `pixels`. A negative height means
    // the rows are stored top row first; -2^31 has no positive counterpart.
    if (width <= 0 || height == 0 || height == std::numeric_limits<int32_t>::min())
        return false;
    const bool topDown = height < 0;
    const int64_t rows = topDown ? -int64_t{height} : int64_t{height};
    rowSize = RowSize(width, depth);
    if (offBits > fileSize)
        return false;
    // Compared by division: rows × rowSize can pass 2^63.
    if (rows > (fileSize - offBits) / rowSize)
        return false;

    // Pixel rows, in one read, turned bottom row first if stored the other way.
    const int64_t dataSize = rows * rowSize;
    pixels.resize(static_cast<size_t>(dataSize));
    if (!ReadAt(file, offBits, pixels.data(), dataSize))
        return false;
    if (topDown) {
        const size_t stride = static_cast<size_t>(rowSize);
        for (size_t lower = 0, upper = static_cast<size_t>(rows) - 1; lower < upper;
             ++lower, --upper)
            std::swap_ranges(pixels.begin() + static_cast<std::ptrdiff_t>(lower * stride),
                             pixels.begin() + static_cast<std::ptrdiff_t>((lower + 1) * stride),
                             pixels.begin() + static_cast<std::ptrdiff_t>(upper * stride));
        height = static_cast<int32_t>(rows);
    }
    return true;
}

TVector TextureFile::Texel(int x, int y) const {
    if (failed || x < 0 || y < 0)
        return {};
    x %= width;
    y %= height;
    const uint8_t *row = pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(rowSize);
    const size_t column = static_cast<size_t>(x);
    switch (depth) {
    case 24: {
        const uint8_t *bgr = row + 3 * column;
        return {Component(bgr[2]), Component(bgr[1]), Component(bgr[0])};
    }
    case 8:
        return palette[row[column]];
    case 4: {
        const uint8_t pair = row[column / 2];
        return palette[column % 2 == 0 ? pair >> 4 : pair & 0x0F];
    }
    case 1:
        return palette[(row[column / 8] >> (7 - column % 8)) & 1];
    default:
        return {};
    }
}

TVector TextureFile::TexelAt(float u, float v) const {
    if (failed)
        return {};
    // The products are taken in double from the promoted floats: 10 × 0.7f
    // is 6.99999988 and must give column 6, not the 7 of a float product.
    const double x = std::trunc(width * static_cast<double>(u));
    const double y = std::trunc(height * static_cast<double>(v));
    // Negative positions are black, and so are infinite and NaN ones. The
    // rest wrap here, in double, so a position beyond the int range never
    // reaches a conversion.
    if (!(std::isfinite(x) && x >= 0.0) || !(std::isfinite(y) && y >= 0.0))
        return {};
    return Texel(static_cast<int>(std::fmod(x, width)), static_cast<int>(std::fmod(y, height)));
}
