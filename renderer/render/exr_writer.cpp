#include "renderer/render/exr_writer.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <new>

#include <IexBaseExc.h>
#include <ImfChannelList.h>
#include <ImfCompression.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>
#include <ImfLineOrder.h>
#include <ImfOutputFile.h>
#include <ImfVersion.h>

#include "common/atomic_file.h"
#include "common/input_file.h"
#include "renderer/render/frame_image.h"

namespace {
// Level 4 is the library's own default for ZIP: fixed here so that a default
// changing cannot change the bytes. Rendered floats gain little from more
// effort (level 6, zlib's default, makes frames 0.2 % smaller in 15 % more
// time).
constexpr int ZipLevel = 4;
// Bytes the stream gathers before it writes them: the header's many small
// fields and each chunk's three parts become one write.
constexpr size_t StreamBufferBytes = 256 * 1024;
// Rows written between two starts of the writeback (atomic_file.h).
constexpr int WritebackRows = 64;
constexpr size_t MeanBytes = TFrameImage::MeanComponents * sizeof(float); // per pixel

// The temporary file as the library writes it: bytes at a position that the
// library moves (it goes back to fill in the table of chunk offsets), gathered
// while they follow on from each other. It never throws: the library cannot
// pass an error out of its destructor, which writes that table. The first
// failure is kept instead, and later bytes are dropped.
class TExrStream : public Imf::OStream {
  public:
    TExrStream(TAtomicFile &file, const std::string &name)
        : Imf::OStream(name.c_str()), file(file) {}

    void write(const char c[], int n) override {
        if (Failed() || n <= 0)
            return;
        if (position != pendingStart + pending.size())
            Flush();
        if (pending.empty())
            pendingStart = position;
        pending.insert(pending.end(), c, c + n);
        position += static_cast<uint64_t>(n);
        if (pending.size() >= StreamBufferBytes)
            Flush();
    }
    uint64_t tellp() override { return position; }
    void seekp(uint64_t pos) override { position = pos; }

    // Writes the gathered bytes; false once anything failed.
    bool Flush() {
        if (!pending.empty() && !Failed())
            if (!file.WriteAt(pendingStart, pending.data(), pending.size()))
                failed = true;
        pending.clear();
        return !Failed();
    }
    bool Failed() const { return failed || !file.IsOpen(); }

  private:
    TAtomicFile &file;         // not owned
    uint64_t position = 0;     // where the next byte goes
    std::vector<char> pending; // bytes not yet written, from pendingStart
    uint64_t pendingStart = 0;
    bool failed = false; // a write failed: the file's Reason tells why
};

// A frame file as the library reads it for a completeness check: never past
// the size it had when opened (a read beyond throws, as the library expects
// of a file that ends early), and the furthest byte read kept, so that bytes
// after the last chunk show.
class TExrInput : public Imf::IStream {
  public:
    explicit TExrInput(const TInputFile &file) : Imf::IStream("frame"), file(file) {}

    bool read(char c[], int n) override {
        if (n < 0 || file.ReadAt(position, c, static_cast<size_t>(n)) != n)
            throw Iex::InputExc("the file ends early");
        position += static_cast<uint64_t>(n);
        furthest = std::max(furthest, position);
        return position < file.Size();
    }
    uint64_t tellg() override { return position; }
    void seekg(uint64_t pos) override { position = pos; }

    uint64_t furthest = 0; // bytes from the start up to the furthest read

  private:
    const TInputFile &file; // not owned
    uint64_t position = 0;  // of the next read
};

// True when `channels` are exactly R, G and B, each 32-bit floats of every
// pixel.
bool RgbFloats(const Imf::ChannelList &channels) {
    int count = 0;
    for (auto c = channels.begin(); c != channels.end(); ++c, ++count) {
        const std::string name = c.name();
        if ((name != "R" && name != "G" && name != "B") || c.channel().type != Imf::FLOAT ||
            c.channel().xSampling != 1 || c.channel().ySampling != 1)
            return false;
    }
    return count == 3; // the list holds each name once
}
} // namespace

bool TExrWriter::IsComplete(const TInputFile &file, int width, int height) {
    if (width < 1 || height < 1 || width > MaxWidth)
        return false;
    try {
        TExrInput input(file);
        Imf::InputFile exr(input, 0);
        const Imf::Header &header = exr.header();
        const Imath::Box2i frame(Imath::V2i(0, 0), Imath::V2i(width - 1, height - 1));
        if (Imf::isTiled(exr.version()) || Imf::isMultiPart(exr.version()) ||
            Imf::isNonImage(exr.version()) || header.dataWindow() != frame ||
            header.displayWindow() != frame || header.compression() != Imf::ZIP_COMPRESSION ||
            header.lineOrder() != Imf::INCREASING_Y || !RgbFloats(header.channels()) ||
            !exr.isComplete())
            return false;
        // Every line decoded into one row's room: only whether it decodes
        // matters here, not its values.
        std::vector<float> row(static_cast<size_t>(width) * TFrameImage::MeanComponents);
        char *base = reinterpret_cast<char *>(row.data());
        Imf::FrameBuffer lines;
        lines.insert("R", Imf::Slice(Imf::FLOAT, base, MeanBytes, 0));
        lines.insert("G", Imf::Slice(Imf::FLOAT, base + sizeof(float), MeanBytes, 0));
        lines.insert("B", Imf::Slice(Imf::FLOAT, base + 2 * sizeof(float), MeanBytes, 0));
        exr.setFrameBuffer(lines);
        exr.readPixels(0, height - 1);
        return input.furthest == file.Size();
    } catch (const std::exception &) { // the library's refusals, and memory
        return false;
    }
}

// Declared in this order so that the library's file, which writes to the
// stream as it closes, goes first, and the temporary last.
struct TExrWriter::TOpenFile {
    explicit TOpenFile(const std::string &target) : file(target), stream(file, target) {}
    TAtomicFile file;
    TExrStream stream;
    std::unique_ptr<Imf::OutputFile> output; // over `stream`; none when it could not start
    int rowsSinceWriteback = 0;
};

TExrWriter::TExrWriter(const std::string &fileName) : fileName(fileName) {}

TExrWriter::~TExrWriter() = default;

std::string TExrWriter::SizeProblem(int width, int height) const {
    (void)height; // every height the job allows fits the file's 32-bit coordinates
    if (width > MaxWidth)
        return "image too wide for an EXR file";
    return {};
}

void TExrWriter::Open(const TFrameImage &image) {
    open = std::make_unique<TOpenFile>(fileName);
    rowTaken.assign(static_cast<size_t>(image.Height()), 0);
    if (!open->file.IsOpen()) {
        failure = open->file.Reason();
        return;
    }
    if (!image.KeepsMeans()) {
        failure = "the frame kept no linear colour";
        return;
    }
    // Header(width, height) sets the windows to the frame, a pixel aspect
    // ratio of 1, the screen window's centre (0, 0) and width 1.
    Imf::Header header(image.Width(), image.Height());
    header.compression() = Imf::ZIP_COMPRESSION;
    header.zipCompressionLevel() = ZipLevel;
    header.lineOrder() = Imf::INCREASING_Y;
    header.channels().insert("R", Imf::Channel(Imf::FLOAT));
    header.channels().insert("G", Imf::Channel(Imf::FLOAT));
    header.channels().insert("B", Imf::Channel(Imf::FLOAT));
    // The three channels are read straight from the image's means (the
    // library's slices take a writable pointer, but an output file only
    // reads through it).
    char *base = const_cast<char *>(reinterpret_cast<const char *>(image.MeanRow(0)));
    const size_t rowStride = static_cast<size_t>(image.Width()) * MeanBytes;
    Imf::FrameBuffer frame;
    frame.insert("R", Imf::Slice(Imf::FLOAT, base, MeanBytes, rowStride));
    frame.insert("G", Imf::Slice(Imf::FLOAT, base + sizeof(float), MeanBytes, rowStride));
    frame.insert("B", Imf::Slice(Imf::FLOAT, base + 2 * sizeof(float), MeanBytes, rowStride));
    try {
        // No threads of the library's own: it compresses on the thread that
        // hands the rows over, while the frame's threads render.
        open->output = std::make_unique<Imf::OutputFile>(open->stream, header, 0);
        open->output->setFrameBuffer(frame);
    } catch (const Iex::BaseExc &e) {
        open->output.reset();
        failure = e.what();
    }
}

void TExrWriter::WriteRow(const TFrameImage &image, int row) {
    if (row < 0 || row >= image.Height())
        return;
    if (!open)
        Open(image);
    if (!failure.empty() || rowTaken[static_cast<size_t>(row)])
        return;
    rowTaken[static_cast<size_t>(row)] = 1;
    WriteReadyRows();
}

void TExrWriter::WriteReadyRows() {
    int ready = written;
    while (ready < static_cast<int>(rowTaken.size()) && rowTaken[static_cast<size_t>(ready)])
        ++ready;
    if (ready == written)
        return;
    try {
        open->output->writePixels(ready - written);
    } catch (const Iex::BaseExc &e) {
        failure = e.what();
        return;
    }
    open->rowsSinceWriteback += ready - written;
    written = ready;
    if (open->stream.Failed()) {
        failure = open->file.Reason();
        return;
    }
    // The rows written so far go on to the disk while the frame is still
    // being rendered, not all at the rename.
    if (open->rowsSinceWriteback >= WritebackRows) {
        open->rowsSinceWriteback = 0;
        open->stream.Flush();
        open->file.StartWriteback();
    }
}

bool TExrWriter::Finish(const TFrameImage &image, std::string &reason) {
    if (!open)
        Open(image);
    for (int row = 0; row < image.Height() && failure.empty(); ++row)
        WriteRow(image, row);
    if (failure.empty()) {
        // Closing the library's file fills in the table of chunk offsets.
        open->output.reset();
        if (!open->stream.Flush())
            failure = open->file.Reason();
    }
    if (failure.empty() && !open->file.Commit())
        failure = open->file.Reason();
    open.reset(); // a temporary not renamed is removed
    reason = failure;
    return failure.empty();
}
