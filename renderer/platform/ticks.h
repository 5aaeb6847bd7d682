#pragma once
// The millisecond tick count: a monotonic counter that wraps at 2^32, read
// for the frame timings. Differences in uint32_t stay right across one wrap.

#include <cstdint>

uint32_t TickCount();
