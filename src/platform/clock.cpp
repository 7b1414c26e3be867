#include "platform/clock.h"

#include <time.h>

#include <chrono>
#include <thread>

namespace orvane::platform {

uint32_t GetTickCount() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Unsigned arithmetic in 64 bits, then truncation: the tick wraps to 0
  // after 2^32 ms exactly as callers that subtract ticks expect.
  const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u +
                      static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

void Sleep(uint32_t ms) {
  if (ms == 0) {
    std::this_thread::yield();
    return;
  }
  // sleep_for resumes after signals, so the full time always passes.
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace orvane::platform
