// Millisecond tick and sleeping.
#pragma once

#include <cstdint>

namespace orvane::platform {

// Milliseconds from the monotonic clock as a 32-bit value that wraps around
// after about 49.7 days; differences of two ticks are taken modulo 2^32.
uint32_t GetTickCount();

// Sleeps at least `ms` milliseconds (0 yields the processor).
void Sleep(uint32_t ms);

}  // namespace orvane::platform
