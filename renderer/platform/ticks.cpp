#include "renderer/platform/ticks.h"

#include <chrono>

uint32_t TickCount() {
    const auto sinceStart = std::chrono::steady_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sinceStart).count();
    // Keeping the low 32 bits is the wrap of the counter.
    return static_cast<uint32_t>(static_cast<uint64_t>(ms));
}
