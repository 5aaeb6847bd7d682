#pragma once
// Little-endian encoding of the binary files' fields, byte by byte, so the
// files read and write alike on every host; no packed structs.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

inline void PutInt32(std::vector<uint8_t> &out, int32_t value) {
    const uint32_t u = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(u >> (8 * i)));
}
// The same four bytes at `out`, for a buffer sized beforehand.
inline void SetInt32(uint8_t *out, int32_t value) {
    const uint32_t u = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(u >> (8 * i));
}
inline void PutFloat(std::vector<uint8_t> &out, float value) {
    uint32_t u;
    std::memcpy(&u, &value, 4);
    PutInt32(out, static_cast<int32_t>(u));
}
inline void PutDouble(std::vector<uint8_t> &out, double value) {
    uint64_t u;
    std::memcpy(&u, &value, 8);
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<uint8_t>(u >> (8 * i)));
}
inline int32_t GetInt32(const uint8_t *in) {
    const uint32_t u = static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
                       static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
    return static_cast<int32_t>(u);
}
inline uint16_t GetUInt16(const uint8_t *in) {
    return static_cast<uint16_t>(in[0] | in[1] << 8);
}
inline float GetFloat(const uint8_t *in) {
    const uint32_t u = static_cast<uint32_t>(GetInt32(in));
    float value;
    std::memcpy(&value, &u, 4);
    return value;
}
inline double GetDouble(const uint8_t *in) {
    uint64_t u = 0;
    for (int i = 7; i >= 0; --i)
        u = u << 8 | in[i];
    double value;
    std::memcpy(&value, &u, 8);
    return value;
}

// A cursor over bytes already in memory. Every read checks the remaining
// length first, so a file cut short can never be read past its end.
class TByteReader {
  public:
    TByteReader(const uint8_t *data, size_t size) : data(data), size(size) {}
    explicit TByteReader(const std::vector<uint8_t> &bytes)
        : data(bytes.data()), size(bytes.size()) {}

    size_t Remaining() const { return size - pos; }
    size_t Position() const { return pos; }
    // True and the next n bytes in `out` when n bytes remain; false (nothing consumed) otherwise.
    bool Bytes(void *out, size_t n) {
        if (Remaining() < n)
            return false;
        std::memcpy(out, data + pos, n);
        pos += n;
        return true;
    }
    bool Int32(int32_t &value) {
        if (Remaining() < 4)
            return false;
        value = GetInt32(data + pos);
        pos += 4;
        return true;
    }
    bool Float(float &value) {
        if (Remaining() < 4)
            return false;
        value = GetFloat(data + pos);
        pos += 4;
        return true;
    }
    bool Double(double &value) {
        if (Remaining() < 8)
            return false;
        value = GetDouble(data + pos);
        pos += 8;
        return true;
    }

  private:
    const uint8_t *data;
    size_t size;
    size_t pos = 0;
};
