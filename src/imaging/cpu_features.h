// Which vector extensions the row routines may use. Each routine with an
// explicit AVX2 / AVX-512 form checks here and falls back to its plain loop
// otherwise; every form gives the same samples.
#pragma once

// Loops written for the compiler to vectorise are cloned for AVX2 and the
// clone is picked at load time. Not under the sanitizers: the load-time
// selector would run instrumented before their runtimes exist.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define ORVANE_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ORVANE_VECTOR_CLONES
#endif

namespace orvane::imaging::cpu {

enum class Level { kPlain = 0, kAvx2 = 1, kAvx512 = 2, kAvx512Vbmi = 3 };

bool HasAvx2();
bool HasAvx512();      // F and BW
bool HasAvx512Vbmi();  // F, BW and VBMI

// Use no extension above `level` even where the processor has it, so that
// tests can run the lower forms on a machine that has the higher ones.
void LimitLevel(Level level);

}  // namespace orvane::imaging::cpu
