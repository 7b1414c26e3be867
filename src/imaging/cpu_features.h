// Which vector extensions the row routines may use. Each routine with an
// explicit AVX2 / AVX-512 form checks here and falls back to its plain loop
// otherwise; every form gives the same samples.
#pragma once

namespace orvane::imaging::cpu {

enum class Level { kPlain = 0, kAvx2 = 1, kAvx512 = 2, kAvx512Vbmi = 3 };

bool HasAvx2();
bool HasAvx512();      // F and BW
bool HasAvx512Vbmi();  // F, BW and VBMI

// Use no extension above `level` even where the processor has it, so that
// tests can run the lower forms on a machine that has the higher ones.
void LimitLevel(Level level);

}  // namespace orvane::imaging::cpu
