/*
 * Reports which vector extensions the row routines may use. A query is true only when the
 * processor has the feature, detected once on first use, and the process-wide limit allows that
 * level. The limit starts at the highest level and LimitLevel lowers it.
 */
#include "imaging/cpu_features.h"

#include <atomic>

namespace orvane::imaging::cpu {

namespace {

std::atomic<int> gLimit{static_cast<int>(Level::kAvx512Vbmi)};

struct Detected {
  bool avx2 = false, avx512 = false, vbmi = false;
  Detected() {
#if defined(__x86_64__) && defined(__GNUC__)
    avx2 = __builtin_cpu_supports("avx2");
    avx512 = avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    vbmi = avx512 && __builtin_cpu_supports("avx512vbmi");
#endif
  }
};

const Detected& Cpu() {
  // A function-local static, so detection runs once and its first use is thread-safe.
  static const Detected d;
  return d;
}

bool Allowed(Level level) { return gLimit.load(std::memory_order_relaxed) >= static_cast<int>(level); }

}  // namespace

bool HasAvx2() { return Cpu().avx2 && Allowed(Level::kAvx2); }
bool HasAvx512() { return Cpu().avx512 && Allowed(Level::kAvx512); }
bool HasAvx512Vbmi() { return Cpu().vbmi && Allowed(Level::kAvx512Vbmi); }

void LimitLevel(Level level) { gLimit.store(static_cast<int>(level), std::memory_order_relaxed); }

}  // namespace orvane::imaging::cpu
