#include "fuzz/render_input.h"

#include <algorithm>

#include "common/byte_order.h"

namespace {

// The next 4 bytes as a little-endian number; what is there of them when
// fewer are left (zeros for the missing high bytes).
uint32_t TakeUInt32(const uint8_t *data, size_t size, size_t &at) {
    uint32_t value = 0;
    for (int i = 0; i < 4 && at < size; ++i, ++at)
        value |= static_cast<uint32_t>(data[at]) << (8 * i);
    return value;
}

} // namespace

TRenderInput UnpackRenderInput(const uint8_t *data, size_t size) {
    TRenderInput input;
    size_t at = 0;
    input.frame = TakeUInt32(data, size, at);
    for (std::vector<uint8_t> &part : input.parts) {
        const size_t length = std::min<size_t>(TakeUInt32(data, size, at), size - at);
        part.assign(data + at, data + at + length);
        at += length;
    }
    return input;
}

std::vector<uint8_t> PackRenderInput(const TRenderInput &input) {
    std::vector<uint8_t> out;
    PutInt32(out, static_cast<int32_t>(input.frame));
    for (const std::vector<uint8_t> &part : input.parts) {
        PutInt32(out, static_cast<int32_t>(part.size()));
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}
