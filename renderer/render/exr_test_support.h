#pragma once
// For tests: OpenEXR files read back through OpenEXR's own reader, with what
// their headers say, and floats compared bit for bit (NaN included).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include <ImfAttribute.h>
#include <ImfChannelList.h>
#include <ImfCompression.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfLineOrder.h>

#include "common/vector.h"

struct TReadExr {
    bool ok = false;
    std::string error;                   // the library's message when !ok
    std::vector<std::string> attributes; // the header's attribute names, in its order
    std::vector<std::string>
        channels; // "NAME TYPE" in the file's order, TYPE 0 UINT, 1 HALF, 2 FLOAT
    Imf::Compression compression = Imf::NUM_COMPRESSION_METHODS;
    Imf::LineOrder lineOrder = Imf::NUM_LINEORDERS;
    int dataMinX = 0, dataMinY = 0, dataMaxX = -1, dataMaxY = -1;
    int displayMinX = 0, displayMinY = 0, displayMaxX = -1, displayMaxY = -1;
    int width = 0, height = 0; // of the data window
    std::vector<float> rgb;    // R, G, B per pixel, rows from the top
};

inline TReadExr ReadExr(const std::string &path) {
    TReadExr read;
    try {
        Imf::InputFile file(path.c_str(), 0);
        const Imf::Header &header = file.header();
        for (auto i = header.begin(); i != header.end(); ++i)
            read.attributes.emplace_back(i.name());
        for (auto c = header.channels().begin(); c != header.channels().end(); ++c)
            read.channels.push_back(std::string(c.name()) + " " +
                                    std::to_string(static_cast<int>(c.channel().type)));
        read.compression = header.compression();
        read.lineOrder = header.lineOrder();
        const auto &data = header.dataWindow();
        const auto &display = header.displayWindow();
        read.dataMinX = data.min.x, read.dataMinY = data.min.y;
        read.dataMaxX = data.max.x, read.dataMaxY = data.max.y;
        read.displayMinX = display.min.x, read.displayMinY = display.min.y;
        read.displayMaxX = display.max.x, read.displayMaxY = display.max.y;
        read.width = data.max.x - data.min.x + 1;
        read.height = data.max.y - data.min.y + 1;
        read.rgb.assign(static_cast<size_t>(read.width) * static_cast<size_t>(read.height) * 3, 0);
        const size_t pixel = 3 * sizeof(float);
        const size_t row = pixel * static_cast<size_t>(read.width);
        // The slices' base is where pixel (0, 0) of the data window would lie.
        char *base = reinterpret_cast<char *>(read.rgb.data()) -
                     (static_cast<std::ptrdiff_t>(data.min.x) * static_cast<std::ptrdiff_t>(pixel) +
                      static_cast<std::ptrdiff_t>(data.min.y) * static_cast<std::ptrdiff_t>(row));
        Imf::FrameBuffer frame;
        frame.insert("R", Imf::Slice(Imf::FLOAT, base, pixel, row));
        frame.insert("G", Imf::Slice(Imf::FLOAT, base + sizeof(float), pixel, row));
        frame.insert("B", Imf::Slice(Imf::FLOAT, base + 2 * sizeof(float), pixel, row));
        file.setFrameBuffer(frame);
        file.readPixels(data.min.y, data.max.y);
        read.ok = true;
    } catch (const std::exception &e) {
        read.error = e.what();
    }
    return read;
}

// The bits of a float, so that NaNs compare too.
inline uint32_t FloatBits(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// The floats a file holds for `means` (R, G, B per pixel): each the nearest
// float to the double, as bits.
inline std::vector<uint32_t> StoredMeanBits(const std::vector<TVector> &means) {
    std::vector<uint32_t> bits;
    for (const TVector &m : means)
        for (const double c : {m.x, m.y, m.z})
            bits.push_back(FloatBits(static_cast<float>(c)));
    return bits;
}

inline std::vector<uint32_t> Bits(const std::vector<float> &values) {
    std::vector<uint32_t> bits;
    for (const float f : values)
        bits.push_back(FloatBits(f));
    return bits;
}
