#pragma once
// The time line logged after each frame.

#include <cstdint>
#include <string>

// Milliseconds from tick `start` to tick `end` of the wrapping 32-bit counter.
inline uint32_t ElapsedTicks(uint32_t start, uint32_t end) {
    return end - start;
}

// "rendered in %lds%ldms": whole seconds and the remaining milliseconds,
// not padded.
std::string RenderedInText(uint32_t elapsedMs);
