#include "renderer/render/bmp_writer.h"

#include <algorithm>
#include <utility>

#include "common/atomic_file.h"
#include "common/byte_order.h"
#include "common/input_file.h"
#include "renderer/render/frame_image.h"

namespace {
constexpr int64_t MaxFileSize = 0xFFFFFFFFll; // the size field is 32 bits
constexpr int InfoHeaderSize = 40;
constexpr size_t BlockBytes = 256 * 1024; // a block's rows fill about this much, one row at least
constexpr int WritebackRows = 64;         // rows written between two starts of the writeback

void PutUInt16(std::vector<uint8_t> &out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

std::vector<uint8_t> Headers(int width, int height) {
    std::vector<uint8_t> header;
    header.reserve(TBmpWriter::HeaderSize);
    const int64_t fileSize = TBmpWriter::HeaderSize + TBmpWriter::RowSize(width) * height;
    // File header.
    header.push_back('B');
    header.push_back('M');
    PutInt32(header, static_cast<int32_t>(static_cast<uint32_t>(fileSize)));
    PutUInt16(header, 0);
    PutUInt16(header, 0);
    PutInt32(header, TBmpWriter::HeaderSize);
    // Information header: positive height, rows stored bottom-up.
    PutInt32(header, InfoHeaderSize);
    PutInt32(header, width);
    PutInt32(header, height);
    PutUInt16(header, 1);  // planes
    PutUInt16(header, 24); // bits per pixel
    for (int i = 0; i < 6; ++i)
        PutInt32(header, 0); // compression, image size, resolutions, colours
    return header;
}
} // namespace

int64_t TBmpWriter::RowSize(int width) {
    return (int64_t{width} * 3 + 3) / 4 * 4;
}

bool TBmpWriter::Fits(int width, int height) {
    if (width < 1 || height < 1)
        return false;
    // Compared by division: the product of two sizes near 2^31 passes 2^63.
    return RowSize(width) <= (MaxFileSize - HeaderSize) / height;
}

bool TBmpWriter::IsComplete(const TInputFile &file, int width, int height) {
    if (!Fits(width, height) ||
        file.Size() != static_cast<uint64_t>(HeaderSize + RowSize(width) * height))
        return false;
    const std::vector<uint8_t> expected = Headers(width, height);
    uint8_t found[HeaderSize];
    return file.ReadAt(0, found, sizeof found) == HeaderSize &&
           std::equal(expected.begin(), expected.end(), found);
}

TBmpWriter::TBmpWriter(const std::string &fileName) : fileName(fileName) {}

TBmpWriter::~TBmpWriter() = default;

void TBmpWriter::Open(const TFrameImage &image) {
    file = std::make_unique<TAtomicFile>(fileName);
    rowSize = static_cast<size_t>(RowSize(image.Width()));
    blockRows = static_cast<int>(std::min<size_t>(std::max<size_t>(BlockBytes / rowSize, 1),
                                                  static_cast<size_t>(image.Height())));
    const int blockCount = (image.Height() + blockRows - 1) / blockRows;
    rowTaken.assign(static_cast<size_t>(image.Height()), 0);
    blocks.assign(static_cast<size_t>(blockCount), {});
    blockFill.assign(static_cast<size_t>(blockCount), 0);
    const std::vector<uint8_t> headers = Headers(image.Width(), image.Height());
    file->WriteAt(0, headers.data(), headers.size()); // a failure is told by Finish
}

void TBmpWriter::WriteRow(const TFrameImage &image, int row) {
    if (row < 0 || row >= image.Height() || !Fits(image.Width(), image.Height()))
        return;
    if (!file)
        Open(image);
    if (rowTaken[static_cast<size_t>(row)] || !file->IsOpen())
        return;
    rowTaken[static_cast<size_t>(row)] = 1;
    const int block = row / blockRows;
    const int first = block * blockRows;
    const int last = std::min(first + blockRows, image.Height()) - 1;
    std::vector<uint8_t> &bytes = blocks[static_cast<size_t>(block)];
    if (bytes.empty()) {
        // The room of a block written before, when there is one: only pixel
        // bytes were written into it, so its padding is still 0.
        if (spare.empty()) {
            bytes.assign(static_cast<size_t>(blockRows) * rowSize, 0);
        } else {
            bytes.swap(spare.back());
            spare.pop_back();
        }
    }
    // Red-green-blue to blue-green-red, at the row's place in the block: the
    // image's rows go to the file from the bottom up.
    const uint8_t *in = image.Row(row);
    uint8_t *out = bytes.data() + static_cast<size_t>(last - row) * rowSize;
    for (int x = 0; x < image.Width(); ++x, in += 3, out += 3) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
    }
    if (++blockFill[static_cast<size_t>(block)] == last - first + 1)
        WriteBlock(image, block);
}

void TBmpWriter::WriteBlock(const TFrameImage &image, int block) {
    std::vector<uint8_t> &bytes = blocks[static_cast<size_t>(block)];
    const int first = block * blockRows;
    const int rows = std::min(first + blockRows, image.Height()) - first;
    // The file stores the image from the bottom: the block starts at its last row.
    const uint64_t lowest = static_cast<uint64_t>(image.Height() - first - rows);
    file->WriteAt(HeaderSize + lowest * rowSize, bytes.data(), static_cast<size_t>(rows) * rowSize);
    spare.push_back(std::move(bytes));
    bytes = {};
    // The rows written so far go on to the disk while the frame is still
    // being rendered, not all at the rename.
    rowsSinceWriteback += rows;
    if (rowsSinceWriteback >= WritebackRows) {
        rowsSinceWriteback = 0;
        file->StartWriteback();
    }
}

bool TBmpWriter::Finish(const TFrameImage &image, std::string &reason) {
    if (!Fits(image.Width(), image.Height())) {
        reason = "image size out of range";
        return false;
    }
    for (int row = 0; row < image.Height(); ++row)
        WriteRow(image, row);
    if (!(file->IsOpen() && file->Commit())) {
        reason = file->Reason();
        return false;
    }
    return true;
}
