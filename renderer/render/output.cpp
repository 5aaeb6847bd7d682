#include "renderer/render/output.h"

#include <new>

#include "common/atomic_file.h"
#include "common/byte_order.h"
#include "renderer/base/sinks.h"
#include "renderer/render/png_encoder.h"

namespace {
// Files that cannot be written do not stop the render; the user learns why.
constexpr const char *CannotWriteFormat = "Cannot write %s: %s";
constexpr int64_t MaxFileSize = 0xFFFFFFFFll; // the BMP size field is 32 bits
constexpr int WritebackRows = 64;             // rows written between two starts of the writeback

void LogCannotWrite(const std::string &fileName, const std::string &reason) {
    LogError(Format(CannotWriteFormat, fileName.c_str(), reason.c_str()));
}

void PutUInt16(std::vector<uint8_t> &out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

// One colour component 0..1 as a byte, truncated toward zero: 1.0 gives 255,
// 0.999 gives 254. Values outside 0..1 (and NaN) are pinned first so no
// conversion can overflow a byte.
uint8_t ComponentByte(double c) {
    if (!(c >= 0.0))
        c = 0.0;
    if (c > 1.0)
        c = 1.0;
    return static_cast<uint8_t>(static_cast<int>(c * 255));
}

// Width · 3 rounded up to a multiple of 4, in 64 bits: a width near 2^31
// needs more than 32.
int64_t RowBytes(int width) {
    return (int64_t{width} * 3 + 3) / 4 * 4;
}
} // namespace

bool TOutput::Fits(int width, int height) {
    if (width < 1 || height < 1)
        return false;
    // Compared by division: the product of two sizes near 2^31 passes 2^63.
    return RowBytes(width) <= (MaxFileSize - HeaderSize) / height;
}

bool WritesPng(const std::string &fileName) {
    constexpr const char *Extension = ".png";
    constexpr size_t Length = 4;
    if (fileName.size() < Length)
        return false;
    for (size_t i = 0; i < Length; ++i) {
        const char c = fileName[fileName.size() - Length + i];
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != Extension[i])
            return false;
    }
    return true;
}

TOutput::TOutput(const std::string &fileName, int width, int height)
    : width(width), height(height), fileName(fileName) {
    if (!Fits(width, height)) {
        LogCannotWrite(fileName, "image size out of range");
        accepting = false;
        written = true;
        return;
    }
    rowSize = RowBytes(width);
    // Padding bytes stay 0.
    pixelBytes = static_cast<size_t>(rowSize) * static_cast<size_t>(height);
    pixels.reset(static_cast<uint8_t *>(std::calloc(pixelBytes, 1)));
    if (!pixels)
        throw std::bad_alloc();
}

TOutput::~TOutput() = default;

void TOutput::PutPixelAt(int column, int row, const TVector &color) {
    if (!accepting || column < 0 || column >= width || row < 0 || row >= height)
        return;
    // The top row of the image is the last row of the file.
    const size_t offset = static_cast<size_t>(height - row - 1) * static_cast<size_t>(rowSize) +
                          static_cast<size_t>(column) * 3;
    uint8_t *pixel = pixels.get() + offset;
    pixel[2] = ComponentByte(color.x);
    pixel[1] = ComponentByte(color.y);
    pixel[0] = ComponentByte(color.z);
}

void TOutput::PutPixel(const TVector &color) {
    if (!accepting)
        return;
    PutPixelAt(column, row, color);
    if (++column >= width) {
        column = 0;
        ++row;
    }
    if (row >= height) {
        Save();
        accepting = false;
    }
}

std::vector<uint8_t> TOutput::BmpHeaders() const {
    std::vector<uint8_t> header;
    header.reserve(HeaderSize);
    const int64_t fileSize = HeaderSize + rowSize * height;
    // File header.
    header.push_back('B');
    header.push_back('M');
    PutInt32(header, static_cast<int32_t>(static_cast<uint32_t>(fileSize)));
    PutUInt16(header, 0);
    PutUInt16(header, 0);
    PutInt32(header, HeaderSize);
    // Information header: positive height, rows stored bottom-up.
    PutInt32(header, 40);
    PutInt32(header, width);
    PutInt32(header, height);
    PutUInt16(header, 1);  // planes
    PutUInt16(header, 24); // bits per pixel
    for (int i = 0; i < 6; ++i)
        PutInt32(header, 0); // compression, image size, resolutions, colours
    return header;
}

void TOutput::OpenFile() {
    if (written || file || WritesPng(fileName))
        return;
    // The frame goes to a temporary file beside the target, renamed over it
    // only when complete (common/atomic_file.h): a render stopped midway
    // never leaves a truncated frame nor destroys the previous file of that
    // name, and a device, link or input in its place stays as it is.
    file = std::make_unique<TAtomicFile>(fileName);
    rowWritten.assign(static_cast<size_t>(height), 0);
    const std::vector<uint8_t> headers = BmpHeaders();
    file->WriteAt(0, headers.data(), headers.size()); // a failure is told by Save
}

void TOutput::WriteRow(int row) {
    if (!file || written || row < 0 || row >= height)
        return;
    const size_t stored = static_cast<size_t>(height - row - 1);
    if (rowWritten[stored] || !file->IsOpen())
        return;
    rowWritten[stored] = 1;
    const size_t bytes = static_cast<size_t>(rowSize);
    file->WriteAt(static_cast<uint64_t>(HeaderSize) + stored * bytes, pixels.get() + stored * bytes,
                  bytes);
    // The rows written so far go on to the disk while the frame is still
    // being rendered, not all at the rename.
    if (++rowsSinceWriteback >= WritebackRows) {
        rowsSinceWriteback = 0;
        file->StartWriteback();
    }
}

void TOutput::Save() {
    if (written)
        return;
    if (file) {
        for (int r = 0; r < height; ++r)
            WriteRow(r);
        written = true; // a failed file is not tried again
        if (!(file->IsOpen() && file->Commit())) {
            LogCannotWrite(fileName, file->Reason());
            return;
        }
        stored = true;
        return;
    }
    written = true;

    // The file in at most two pieces, written one after the other: a BMP's
    // headers and then its rows as they are stored, or the whole PNG file.
    std::vector<uint8_t> encoded;
    bool rows = true; // the stored rows follow what is encoded
    if (WritesPng(fileName)) {
        std::string error;
        if (!EncodePng(width, height, rowSize, pixels.get(), encoded, error)) {
            LogCannotWrite(fileName, error);
            return;
        }
        rows = false;
    } else {
        encoded = BmpHeaders();
    }

    // Through a temporary file, as OpenFile's.
    TAtomicFile whole(fileName);
    if (!(whole.IsOpen() && whole.Write(encoded.data(), encoded.size()) &&
          (!rows || whole.Write(pixels.get(), pixelBytes)) && whole.Commit())) {
        LogCannotWrite(fileName, whole.Reason());
        return;
    }
    stored = true;
}
