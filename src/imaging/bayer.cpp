#include "imaging/bayer.h"

#include "imaging/cpu_features.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define ORVANE_BAYER_AVX2 1
#endif

namespace orvane::imaging {

namespace {


struct Phases {
  int row0;  // row phase of memory row 0
  int col0;  // column phase of column 0
};

Phases PhasesOf(int bayerMode) {
  const int m = bayerMode & 3;
  return {(m == 1 || m == 3) ? 1 : 0, (m == 2 || m == 3) ? 1 : 0};
}

int ScaledGain(int gain) {
  // 100 -> 128; gains are limited so that gain x 16 x max sample stays in 32 bits.
  const int g = std::clamp(gain, 0, 400);
  return static_cast<int>(g * 1.28);
}

// Arithmetic of the interior: a class sum (9/3/3/1 weights, at most 16 x the
// largest sample) times the scaled gain, shifted right by 11 and limited to
// the largest sample. 8-bit samples stay in 16-bit lanes: (sum x 16) x
// (gain x 2) >> 16 is the same value and is one high-half multiply.
template <class S>
struct Arith;
template <>
struct Arith<uint8_t> {
  using A = uint16_t;
  static A Gain(uint32_t scaledGain) { return static_cast<A>(scaledGain << 1); }
  static uint8_t Scale(A sum, A gain) {
    const auto v = static_cast<A>((uint32_t{static_cast<A>(sum << 4)} * gain) >> 16);
    return static_cast<uint8_t>(std::min<A>(v, 255));
  }
};
template <>
struct Arith<uint16_t> {
  using A = uint32_t;
  static A Gain(uint32_t scaledGain) { return scaledGain; }
  static uint16_t Scale(A sum, A gain) { return static_cast<uint16_t>(std::min<A>((gain * sum) >> 11, 65535)); }
};

// The interior of one row, two pixels per step so that the colour phase is
// fixed and the loop vectorises. Pixel x stands for the 2 x 2 block
// (x-1..x, y-1..y). "E" is the class whose samples sit in the even columns
// of the step (x = 2, 4, ...), "O" the other one; e/o are its row inside the
// block, e2/o2 its other nearest row. Results go to planar rows (E, O and
// green) for steps first..n-1 (step i at x = 2 + 2i). This is the form for
// processors without AVX2 and for rows too short for the explicit vector
// steps below; those compute exactly the same values.
template <class S>
ORVANE_VECTOR_CLONES void InteriorPairs(S* __restrict outE, S* __restrict outO, S* __restrict outG,
                                        const S* __restrict e, const S* __restrict e2,
                                        const S* __restrict o, const S* __restrict o2, int first,
                                        int n, uint32_t scaledGainE, uint32_t scaledGainO) {
  using A = typename Arith<S>::A;
  const A gE = Arith<S>::Gain(scaledGainE), gO = Arith<S>::Gain(scaledGainO);
  for (int i = first; i < n; ++i) {
    const int x = 2 + 2 * i;
    // Vertical 3:1 sums of the class columns next to the pair.
    const A veL = static_cast<A>(3u * e[x - 2] + e2[x - 2]), ve = static_cast<A>(3u * e[x] + e2[x]);
    const A veR = static_cast<A>(3u * e[x + 2] + e2[x + 2]);
    const A voL = static_cast<A>(3u * o[x - 1] + o2[x - 1]), voR = static_cast<A>(3u * o[x + 1] + o2[x + 1]);
    outE[x] = Arith<S>::Scale(static_cast<A>(3u * ve + veL), gE);
    outE[x + 1] = Arith<S>::Scale(static_cast<A>(3u * ve + veR), gE);
    outO[x] = Arith<S>::Scale(static_cast<A>(3u * voL + voR), gO);
    outO[x + 1] = Arith<S>::Scale(static_cast<A>(3u * voR + voL), gO);
    // Green: the E row at the O column and the O row at the E column.
    outG[x] = static_cast<S>((uint32_t{e[x - 1]} + o[x]) >> 1);
    outG[x + 1] = static_cast<S>((uint32_t{e[x + 1]} + o[x]) >> 1);
  }
}

#ifdef ORVANE_BAYER_AVX2
// The 8-bit interior written out with 256-bit vectors. The compiler turns the
// planar loop above plus the 3-channel interleave into long shuffle chains
// (stride-2 loads, stride-3 stores); here the stride-2 split is free instead:
// loaded bytes are even samples (low bytes) and odd samples (high bytes) of
// 16-bit lanes, so each class is one mask or shift away, and the neighbour
// pairs are plain loads 2 bytes to the left or right. The sums and the gain
// are exactly the 16-bit lane arithmetic of Arith<uint8_t>. Every step stays
// inside the two 128-bit halves (AVX2 packs and shuffles do not cross them):
// each half merges its results back into 16 whole blue, green and red
// samples and writes them as 16 pixels with byte shuffles. 16 pairs (32
// pixels) per step; returns the number of pairs done (all of them when
// there are at least 16), the caller finishes the rest.
struct Shuffle3 {
  // Byte masks taking plane c of 16 pixels into output bytes 16k..16k+15 of
  // the 48-byte run b,g,r,b,g,r,..., repeated for both halves.
  alignas(32) uint8_t m[3][3][32];
  Shuffle3() {
    for (int k = 0; k < 3; ++k)
      for (int c = 0; c < 3; ++c)
        for (int t = 0; t < 32; ++t) {
          const int i = 16 * k + t % 16;
          m[k][c][t] = i % 3 == c ? static_cast<uint8_t>(i / 3) : 0x80;
        }
  }
};

#define ORVANE_AVX2 __attribute__((target("avx2")))
using V256 = __m256i;
ORVANE_AVX2 inline V256 Load32(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const V256*>(p));
}
ORVANE_AVX2 inline V256 EvenLanes(V256 v) { return _mm256_and_si256(v, _mm256_set1_epi16(0x00FF)); }
ORVANE_AVX2 inline V256 OddLanes(V256 v) { return _mm256_srli_epi16(v, 8); }
ORVANE_AVX2 inline V256 Add16(V256 a, V256 b) { return _mm256_add_epi16(a, b); }
ORVANE_AVX2 inline V256 Times3(V256 v) { return _mm256_add_epi16(_mm256_add_epi16(v, v), v); }
ORVANE_AVX2 inline V256 ScaleSum(V256 sum, V256 g) {
  return _mm256_mulhi_epu16(_mm256_slli_epi16(sum, 4), g);
}
// Even-column and odd-column results (16-bit lanes, at most 1020) into
// samples in column order; the unsigned pack is the limit to 255.
ORVANE_AVX2 inline V256 Merge(V256 ev, V256 od) {
  const V256 p = _mm256_packus_epi16(ev, od);
  return _mm256_unpacklo_epi8(p, _mm256_srli_si256(p, 8));
}

ORVANE_AVX2 inline V256 ShuffleMask(const Shuffle3& s, int k, int c) {
  return _mm256_load_si256(reinterpret_cast<const V256*>(s.m[k][c]));
}

// One step of 16 pairs starting at column x.
template <int C>
ORVANE_AVX2 inline void Step8(uint8_t* __restrict out, const uint8_t* e, const uint8_t* e2,
                              const uint8_t* o, const uint8_t* o2, int x, V256 gE, V256 gO,
                              bool eIsRed, const Shuffle3& shuffles) {
  const V256 eL = Load32(e + x - 2), eC = Load32(e + x), eR = Load32(e + x + 2);
  const V256 e2L = Load32(e2 + x - 2), e2C = Load32(e2 + x), e2R = Load32(e2 + x + 2);
  const V256 oL = Load32(o + x - 2), oC = Load32(o + x);
  const V256 o2L = Load32(o2 + x - 2), o2C = Load32(o2 + x);
  const V256 ve = Add16(Times3(EvenLanes(eC)), EvenLanes(e2C));
  const V256 veL = Add16(Times3(EvenLanes(eL)), EvenLanes(e2L));
  const V256 veR = Add16(Times3(EvenLanes(eR)), EvenLanes(e2R));
  const V256 voL = Add16(Times3(OddLanes(oL)), OddLanes(o2L));
  const V256 voR = Add16(Times3(OddLanes(oC)), OddLanes(o2C));
  const V256 cE = Merge(ScaleSum(Add16(Times3(ve), veL), gE), ScaleSum(Add16(Times3(ve), veR), gE));
  const V256 cO = Merge(ScaleSum(Add16(Times3(voL), voR), gO), ScaleSum(Add16(Times3(voR), voL), gO));
  const V256 oE = EvenLanes(oC);
  const V256 g = Merge(_mm256_srli_epi16(Add16(OddLanes(eL), oE), 1),
                       _mm256_srli_epi16(Add16(OddLanes(eC), oE), 1));
  const V256 b = eIsRed ? cO : cE;
  const V256 r = eIsRed ? cE : cO;
  if constexpr (C == 3) {
    // Half 0 holds pixels x..x+15 (output bytes 0..47), half 1 the next 16.
    uint8_t* dst = out + 3 * x;
    for (int k = 0; k < 3; ++k) {
      const V256 v = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(b, ShuffleMask(shuffles, k, 0)),
                                                     _mm256_shuffle_epi8(g, ShuffleMask(shuffles, k, 1))),
                                     _mm256_shuffle_epi8(r, ShuffleMask(shuffles, k, 2)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * k), _mm256_castsi256_si128(v));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 48 + 16 * k), _mm256_extracti128_si256(v, 1));
    }
  } else {
    // Whole 32-bit pixels; the fourth byte keeps its value.
    const __m128i keep = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    const V256 zero = _mm256_setzero_si256();
    const V256 bgLo = _mm256_unpacklo_epi8(b, g), bgHi = _mm256_unpackhi_epi8(b, g);
    const V256 rLo = _mm256_unpacklo_epi8(r, zero), rHi = _mm256_unpackhi_epi8(r, zero);
    // Per half: its pixels 0-3, 4-7, 8-11, 12-15.
    const V256 px[4] = {_mm256_unpacklo_epi16(bgLo, rLo), _mm256_unpackhi_epi16(bgLo, rLo),
                        _mm256_unpacklo_epi16(bgHi, rHi), _mm256_unpackhi_epi16(bgHi, rHi)};
    uint8_t* dst = out + 4 * x;
    for (int k = 0; k < 4; ++k)
      for (int half = 0; half < 2; ++half) {
        __m128i* q = reinterpret_cast<__m128i*>(dst + 64 * half + 16 * k);
        const __m128i v = half == 0 ? _mm256_castsi256_si128(px[k]) : _mm256_extracti128_si256(px[k], 1);
        _mm_storeu_si128(q, _mm_or_si128(_mm_and_si128(_mm_loadu_si128(q), keep), v));
      }
  }
}

// Pair j covers columns x = 2j, 2j + 1 (j from 1); a step reads columns
// x - 2 .. x + 33 of its rows, inside the row while the step's last pair is
// an interior pair. The last step is moved back to end at the last pair: it
// rewrites some pixels with the same values.
template <int C>
ORVANE_AVX2 int InteriorBlocks8(uint8_t* __restrict out, const uint8_t* e, const uint8_t* e2,
                                const uint8_t* o, const uint8_t* o2, int pairs, int w,
                                uint32_t scaledGainE, uint32_t scaledGainO, bool eIsRed) {
  static const Shuffle3 shuffles;
  if (pairs < 16 || 2 * pairs + 4 > w) return 0;
  const V256 gE = _mm256_set1_epi16(static_cast<short>(Arith<uint8_t>::Gain(scaledGainE)));
  const V256 gO = _mm256_set1_epi16(static_cast<short>(Arith<uint8_t>::Gain(scaledGainO)));
  for (int x = 2; x < 2 * pairs - 30; x += 32) Step8<C>(out, e, e2, o, o2, x, gE, gO, eIsRed, shuffles);
  Step8<C>(out, e, e2, o, o2, 2 * pairs - 30, gE, gO, eIsRed, shuffles);
  return pairs;
}

// The 16-bit interior the same way in 32-bit lanes: a loaded sample pair is
// one 32-bit lane, its even sample the low half and its odd sample the high
// half. Sums reach 16 x 65535 and times the gain stay below 2^31. Even and
// odd results join back into column order with one shift and or; 8 pairs
// (16 pixels) per step, each 128-bit half writing its 8 pixels.
struct Shuffle3Wide {
  // Byte masks taking 16-bit plane c of 8 pixels into output bytes
  // 16k..16k+15 of the 48-byte run b,g,r,b,g,r,... of 16-bit samples.
  alignas(32) uint8_t m[3][3][32];
  Shuffle3Wide() {
    for (int k = 0; k < 3; ++k)
      for (int c = 0; c < 3; ++c)
        for (int t = 0; t < 32; ++t) {
          const int i = 16 * k + t % 16;  // output byte: sample i / 2, byte i % 2
          const int sample = i / 2;
          m[k][c][t] = sample % 3 == c ? static_cast<uint8_t>(2 * (sample / 3) + i % 2) : 0x80;
        }
  }
};

ORVANE_AVX2 inline V256 Load32Bytes(const uint16_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const V256*>(p));
}
ORVANE_AVX2 inline V256 Even32(V256 v) { return _mm256_and_si256(v, _mm256_set1_epi32(0xFFFF)); }
ORVANE_AVX2 inline V256 Odd32(V256 v) { return _mm256_srli_epi32(v, 16); }
ORVANE_AVX2 inline V256 Add32(V256 a, V256 b) { return _mm256_add_epi32(a, b); }
ORVANE_AVX2 inline V256 Times3x32(V256 v) { return _mm256_add_epi32(_mm256_add_epi32(v, v), v); }
ORVANE_AVX2 inline V256 Scale32(V256 sum, V256 g) {
  return _mm256_min_epu32(_mm256_srli_epi32(_mm256_mullo_epi32(sum, g), 11), _mm256_set1_epi32(65535));
}
ORVANE_AVX2 inline V256 Join32(V256 ev, V256 od) { return _mm256_or_si256(ev, _mm256_slli_epi32(od, 16)); }
ORVANE_AVX2 inline V256 WideMask(const Shuffle3Wide& s, int k, int c) {
  return _mm256_load_si256(reinterpret_cast<const V256*>(s.m[k][c]));
}

template <int C>
ORVANE_AVX2 inline void Step16(uint16_t* __restrict out, const uint16_t* e, const uint16_t* e2,
                               const uint16_t* o, const uint16_t* o2, int x, V256 gE, V256 gO,
                               bool eIsRed, const Shuffle3Wide& shuffles) {
  const V256 eL = Load32Bytes(e + x - 2), eC = Load32Bytes(e + x), eR = Load32Bytes(e + x + 2);
  const V256 e2L = Load32Bytes(e2 + x - 2), e2C = Load32Bytes(e2 + x), e2R = Load32Bytes(e2 + x + 2);
  const V256 oL = Load32Bytes(o + x - 2), oC = Load32Bytes(o + x);
  const V256 o2L = Load32Bytes(o2 + x - 2), o2C = Load32Bytes(o2 + x);
  const V256 ve = Add32(Times3x32(Even32(eC)), Even32(e2C));
  const V256 veL = Add32(Times3x32(Even32(eL)), Even32(e2L));
  const V256 veR = Add32(Times3x32(Even32(eR)), Even32(e2R));
  const V256 voL = Add32(Times3x32(Odd32(oL)), Odd32(o2L));
  const V256 voR = Add32(Times3x32(Odd32(oC)), Odd32(o2C));
  const V256 cE = Join32(Scale32(Add32(Times3x32(ve), veL), gE), Scale32(Add32(Times3x32(ve), veR), gE));
  const V256 cO = Join32(Scale32(Add32(Times3x32(voL), voR), gO), Scale32(Add32(Times3x32(voR), voL), gO));
  const V256 oE = Even32(oC);
  const V256 g = Join32(_mm256_srli_epi32(Add32(Odd32(eL), oE), 1), _mm256_srli_epi32(Add32(Odd32(eC), oE), 1));
  const V256 b = eIsRed ? cO : cE;
  const V256 r = eIsRed ? cE : cO;
  if constexpr (C == 3) {
    // Half 0 holds pixels x..x+7 (output bytes 0..47), half 1 the next 8.
    uint8_t* dst = reinterpret_cast<uint8_t*>(out + 3 * x);
    for (int k = 0; k < 3; ++k) {
      const V256 v = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(b, WideMask(shuffles, k, 0)),
                                                     _mm256_shuffle_epi8(g, WideMask(shuffles, k, 1))),
                                     _mm256_shuffle_epi8(r, WideMask(shuffles, k, 2)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * k), _mm256_castsi256_si128(v));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 48 + 16 * k), _mm256_extracti128_si256(v, 1));
    }
  } else {
    // Whole 64-bit pixels; the fourth sample keeps its value.
    const __m128i keep = _mm_set1_epi64x(static_cast<long long>(0xFFFF000000000000ull));
    const V256 zero = _mm256_setzero_si256();
    const V256 bgLo = _mm256_unpacklo_epi16(b, g), bgHi = _mm256_unpackhi_epi16(b, g);
    const V256 rLo = _mm256_unpacklo_epi16(r, zero), rHi = _mm256_unpackhi_epi16(r, zero);
    // Per half: its pixels 0-1, 2-3, 4-5, 6-7.
    const V256 px[4] = {_mm256_unpacklo_epi32(bgLo, rLo), _mm256_unpackhi_epi32(bgLo, rLo),
                        _mm256_unpacklo_epi32(bgHi, rHi), _mm256_unpackhi_epi32(bgHi, rHi)};
    uint8_t* dst = reinterpret_cast<uint8_t*>(out + 4 * x);
    for (int k = 0; k < 4; ++k)
      for (int half = 0; half < 2; ++half) {
        __m128i* q = reinterpret_cast<__m128i*>(dst + 64 * half + 16 * k);
        const __m128i v = half == 0 ? _mm256_castsi256_si128(px[k]) : _mm256_extracti128_si256(px[k], 1);
        _mm_storeu_si128(q, _mm_or_si128(_mm_and_si128(_mm_loadu_si128(q), keep), v));
      }
  }
}

// As InteriorBlocks8: a step reads samples x - 2 .. x + 17; the last step
// is moved back to end at the last pair.
template <int C>
ORVANE_AVX2 int InteriorBlocks16(uint16_t* __restrict out, const uint16_t* e, const uint16_t* e2,
                                 const uint16_t* o, const uint16_t* o2, int pairs, int w,
                                 uint32_t scaledGainE, uint32_t scaledGainO, bool eIsRed) {
  static const Shuffle3Wide shuffles;
  if (pairs < 8 || 2 * pairs + 4 > w) return 0;
  const V256 gE = _mm256_set1_epi32(static_cast<int>(scaledGainE));
  const V256 gO = _mm256_set1_epi32(static_cast<int>(scaledGainO));
  for (int x = 2; x < 2 * pairs - 14; x += 16) Step16<C>(out, e, e2, o, o2, x, gE, gO, eIsRed, shuffles);
  Step16<C>(out, e, e2, o, o2, 2 * pairs - 14, gE, gO, eIsRed, shuffles);
  return pairs;
}

// The 8-bit interior into 24-bit pixels with AVX-512 VBMI where the
// processor has it: the arithmetic of Step8 in 512-bit vectors (each 128-bit
// lane holds 16 pixels, in pixel order across the lanes), and the three
// planes woven into whole 64-byte runs of blue, green, red with two byte
// permutes per run instead of nine shuffles and six 16-byte stores.
// 32 pairs (64 pixels) per step.
#define ORVANE_VBMI __attribute__((target("avx2,avx512f,avx512bw,avx512vbmi")))
using V512 = __m512i;

struct Join3 {
  // Output run m (bytes 64m..64m+63): byte t is channel (64m + t) % 3 of
  // pixel (64m + t) / 3; blue and green come from one two-register permute,
  // red is permuted in under a mask.
  alignas(64) uint8_t bg[3][64];
  alignas(64) uint8_t r[3][64];
  uint64_t redMask[3];
  Join3() {
    for (int m = 0; m < 3; ++m) {
      redMask[m] = 0;
      for (int t = 0; t < 64; ++t) {
        const int i = 64 * m + t, pixel = i / 3, c = i % 3;
        bg[m][t] = static_cast<uint8_t>(c == 0 ? pixel : c == 1 ? 64 + pixel : 0);
        r[m][t] = static_cast<uint8_t>(c == 2 ? pixel : 0);
        if (c == 2) redMask[m] |= uint64_t{1} << t;
      }
    }
  }
};

ORVANE_VBMI inline V512 ld(const uint8_t* p) { return _mm512_loadu_si512(p); }
ORVANE_VBMI inline V512 Even512(V512 v) { return _mm512_and_si512(v, _mm512_set1_epi16(0x00FF)); }
ORVANE_VBMI inline V512 Odd512(V512 v) { return _mm512_srli_epi16(v, 8); }
ORVANE_VBMI inline V512 Add512(V512 a, V512 b) { return _mm512_add_epi16(a, b); }
ORVANE_VBMI inline V512 Times3x512(V512 v) { return _mm512_add_epi16(_mm512_add_epi16(v, v), v); }
ORVANE_VBMI inline V512 Scale512(V512 sum, V512 g) {
  return _mm512_mulhi_epu16(_mm512_slli_epi16(sum, 4), g);
}
ORVANE_VBMI inline V512 Merge512(V512 ev, V512 od) {
  const V512 p = _mm512_packus_epi16(ev, od);
  return _mm512_unpacklo_epi8(p, _mm512_bsrli_epi128(p, 8));
}

ORVANE_VBMI inline void Step8Vbmi(uint8_t* __restrict out, const uint8_t* e, const uint8_t* e2,
                                  const uint8_t* o, const uint8_t* o2, int x, V512 gE, V512 gO,
                                  bool eIsRed, const Join3& join) {
  const V512 eL = ld(e + x - 2), eC = ld(e + x), eR = ld(e + x + 2);
  const V512 e2L = ld(e2 + x - 2), e2C = ld(e2 + x), e2R = ld(e2 + x + 2);
  const V512 oL = ld(o + x - 2), oC = ld(o + x);
  const V512 o2L = ld(o2 + x - 2), o2C = ld(o2 + x);
  const V512 ve = Add512(Times3x512(Even512(eC)), Even512(e2C));
  const V512 veL = Add512(Times3x512(Even512(eL)), Even512(e2L));
  const V512 veR = Add512(Times3x512(Even512(eR)), Even512(e2R));
  const V512 voL = Add512(Times3x512(Odd512(oL)), Odd512(o2L));
  const V512 voR = Add512(Times3x512(Odd512(oC)), Odd512(o2C));
  const V512 cE = Merge512(Scale512(Add512(Times3x512(ve), veL), gE),
                           Scale512(Add512(Times3x512(ve), veR), gE));
  const V512 cO = Merge512(Scale512(Add512(Times3x512(voL), voR), gO),
                           Scale512(Add512(Times3x512(voR), voL), gO));
  const V512 oE = Even512(oC);
  const V512 g = Merge512(_mm512_srli_epi16(Add512(Odd512(eL), oE), 1),
                          _mm512_srli_epi16(Add512(Odd512(eC), oE), 1));
  const V512 b = eIsRed ? cO : cE;
  const V512 r = eIsRed ? cE : cO;
  uint8_t* dst = out + 3 * x;
  for (int m = 0; m < 3; ++m) {
    const V512 t = _mm512_permutex2var_epi8(b, _mm512_load_si512(join.bg[m]), g);
    _mm512_storeu_si512(dst + 64 * m, _mm512_mask_permutexvar_epi8(
                                          t, join.redMask[m], _mm512_load_si512(join.r[m]), r));
  }
}

// As InteriorBlocks8: a step reads columns x - 2 .. x + 65; the last step is
// moved back to end at the last pair.
ORVANE_VBMI int InteriorBlocksVbmi(uint8_t* __restrict out, const uint8_t* e, const uint8_t* e2,
                                   const uint8_t* o, const uint8_t* o2, int pairs, int w,
                                   uint32_t scaledGainE, uint32_t scaledGainO, bool eIsRed) {
  static const Join3 join;
  if (pairs < 32 || 2 * pairs + 4 > w) return 0;
  const V512 gE = _mm512_set1_epi16(static_cast<short>(Arith<uint8_t>::Gain(scaledGainE)));
  const V512 gO = _mm512_set1_epi16(static_cast<short>(Arith<uint8_t>::Gain(scaledGainO)));
  for (int x = 2; x < 2 * pairs - 62; x += 64)
    Step8Vbmi(out, e, e2, o, o2, x, gE, gO, eIsRed, join);
  Step8Vbmi(out, e, e2, o, o2, 2 * pairs - 62, gE, gO, eIsRed, join);
  return pairs;
}

// The 16-bit interior with AVX-512 (BW): Step16's arithmetic in 512-bit
// vectors (a loaded sample pair is one 32-bit lane, so the channels come out
// in pixel order across the whole vector), and the planes woven into whole
// 64-byte runs with two word permutes per run; a fourth word is taken back
// from the destination. 16 pairs (32 pixels) per step.
#define ORVANE_AVX512 __attribute__((target("avx2,avx512f,avx512bw")))
// GCC 12's 512-bit intrinsics start from an "undefined" vector and warn about
// it inside their headers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

template <int C>
struct JoinWide {
  // Run m: word t is channel (32m + t) % C of pixel (32m + t) / C.
  alignas(64) uint16_t bg[C][32];
  alignas(64) uint16_t r[C][32];
  uint32_t redMask[C], keepMask[C];
  JoinWide() {
    for (int m = 0; m < C; ++m) {
      redMask[m] = keepMask[m] = 0;
      for (int t = 0; t < 32; ++t) {
        const int i = 32 * m + t, pixel = i / C, c = i % C;
        bg[m][t] = static_cast<uint16_t>(c == 0 ? pixel : c == 1 ? 32 + pixel : 0);
        r[m][t] = static_cast<uint16_t>(c == 2 ? pixel : 0);
        if (c == 2) redMask[m] |= 1u << t;
        if (c == 3) keepMask[m] |= 1u << t;
      }
    }
  }
};

ORVANE_AVX512 inline V512 Ld16(const uint16_t* p) { return _mm512_loadu_si512(p); }
ORVANE_AVX512 inline V512 Even32x(V512 v) { return _mm512_and_si512(v, _mm512_set1_epi32(0xFFFF)); }
ORVANE_AVX512 inline V512 Odd32x(V512 v) { return _mm512_srli_epi32(v, 16); }
ORVANE_AVX512 inline V512 Add32x(V512 a, V512 b) { return _mm512_add_epi32(a, b); }
ORVANE_AVX512 inline V512 Times3x(V512 v) { return _mm512_add_epi32(_mm512_add_epi32(v, v), v); }
ORVANE_AVX512 inline V512 Scale32x(V512 sum, V512 g) {
  return _mm512_min_epu32(_mm512_srli_epi32(_mm512_mullo_epi32(sum, g), 11),
                          _mm512_set1_epi32(65535));
}
ORVANE_AVX512 inline V512 Join32x(V512 ev, V512 od) {
  return _mm512_or_si512(ev, _mm512_slli_epi32(od, 16));
}

template <int C>
ORVANE_AVX512 inline void Step16Avx512(uint16_t* __restrict out, const uint16_t* e,
                                       const uint16_t* e2, const uint16_t* o, const uint16_t* o2,
                                       int x, V512 gE, V512 gO, bool eIsRed,
                                       const JoinWide<C>& join) {
  const V512 eL = Ld16(e + x - 2), eC = Ld16(e + x), eR = Ld16(e + x + 2);
  const V512 e2L = Ld16(e2 + x - 2), e2C = Ld16(e2 + x), e2R = Ld16(e2 + x + 2);
  const V512 oL = Ld16(o + x - 2), oC = Ld16(o + x);
  const V512 o2L = Ld16(o2 + x - 2), o2C = Ld16(o2 + x);
  const V512 ve = Add32x(Times3x(Even32x(eC)), Even32x(e2C));
  const V512 veL = Add32x(Times3x(Even32x(eL)), Even32x(e2L));
  const V512 veR = Add32x(Times3x(Even32x(eR)), Even32x(e2R));
  const V512 voL = Add32x(Times3x(Odd32x(oL)), Odd32x(o2L));
  const V512 voR = Add32x(Times3x(Odd32x(oC)), Odd32x(o2C));
  const V512 cE =
      Join32x(Scale32x(Add32x(Times3x(ve), veL), gE), Scale32x(Add32x(Times3x(ve), veR), gE));
  const V512 cO =
      Join32x(Scale32x(Add32x(Times3x(voL), voR), gO), Scale32x(Add32x(Times3x(voR), voL), gO));
  const V512 oE = Even32x(oC);
  const V512 g = Join32x(_mm512_srli_epi32(Add32x(Odd32x(eL), oE), 1),
                         _mm512_srli_epi32(Add32x(Odd32x(eC), oE), 1));
  const V512 b = eIsRed ? cO : cE;
  const V512 r = eIsRed ? cE : cO;
  uint16_t* dst = out + C * x;
  for (int m = 0; m < C; ++m) {
    V512 t = _mm512_permutex2var_epi16(b, _mm512_load_si512(join.bg[m]), g);
    t = _mm512_mask_permutexvar_epi16(t, join.redMask[m], _mm512_load_si512(join.r[m]), r);
    if constexpr (C == 4)
      t = _mm512_mask_blend_epi16(join.keepMask[m], t, _mm512_loadu_si512(dst + 32 * m));
    _mm512_storeu_si512(dst + 32 * m, t);
  }
}

// As InteriorBlocks16: a step reads samples x - 2 .. x + 33; the last step
// is moved back to end at the last pair.
template <int C>
ORVANE_AVX512 int InteriorBlocks16Avx512(uint16_t* __restrict out, const uint16_t* e,
                                         const uint16_t* e2, const uint16_t* o, const uint16_t* o2,
                                         int pairs, int w, uint32_t scaledGainE,
                                         uint32_t scaledGainO, bool eIsRed) {
  static const JoinWide<C> join;
  if (pairs < 16 || 2 * pairs + 4 > w) return 0;
  const V512 gE = _mm512_set1_epi32(static_cast<int>(scaledGainE));
  const V512 gO = _mm512_set1_epi32(static_cast<int>(scaledGainO));
  for (int x = 2; x < 2 * pairs - 30; x += 32)
    Step16Avx512<C>(out, e, e2, o, o2, x, gE, gO, eIsRed, join);
  Step16Avx512<C>(out, e, e2, o, o2, 2 * pairs - 30, gE, gO, eIsRed, join);
  return pairs;
}
#pragma GCC diagnostic pop

bool HasAvx2() { return cpu::HasAvx2(); }
bool HasVbmi() { return cpu::HasAvx512Vbmi(); }
bool HasAvx512() { return cpu::HasAvx512(); }
#endif

// Planar blue, green and red into whole pixels of C channels. With four
// channels the pixel is one word whose top channel is kept, so the stores
// stay whole, aligned and contiguous.
template <class D, int C>
ORVANE_VECTOR_CLONES void Interleave(D* __restrict out, const D* __restrict b, const D* __restrict g,
                                     const D* __restrict r, int xBegin, int xEnd) {
  if constexpr (C == 3) {
    for (int x = xBegin; x < xEnd; ++x) {
      D* p = out + static_cast<std::ptrdiff_t>(x) * 3;
      p[0] = b[x];
      p[1] = g[x];
      p[2] = r[x];
    }
  } else {
    using Word = std::conditional_t<sizeof(D) == 1, uint32_t, uint64_t>;
    constexpr int bits = 8 * sizeof(D);
    constexpr Word keep = Word{static_cast<D>(~D{0})} << (3 * bits);
    Word* px = reinterpret_cast<Word*>(out);
    for (int x = xBegin; x < xEnd; ++x)
      px[x] = (px[x] & keep) | Word{b[x]} | Word{g[x]} << bits | Word{r[x]} << (2 * bits);
  }
}

// Neighbours outside the image are moved by 4 towards the inside, which
// keeps their class; images narrower than 4 pixels keep the index inside.
int Fold(int c, int n) {
  if (c < 0) c += 4;
  else if (c >= n) c -= 4;
  return std::clamp(c, 0, n - 1);
}

// One whole row: the vectorised interior (explicit AVX2 steps where the
// processor has them, else the planar loop and interleave), then the pixels
// whose column neighbours fold. The caller folds the row indices.
template <class S, class D, int C>
struct RowDemosaic {
  int w;
  int col0;  // column phase of column 0
  uint32_t gr, gb, maxv;
  D* planes;  // scratch: 3 x w samples

  void Run(D* out, const S* rr, const S* rr2, const S* br, const S* br2) const {
    const int pairs = w > 4 ? (w - 4) / 2 : 0;
    const int xEnd = 2 + 2 * pairs;  // end of the vectorised interior
    // Column 2 holds red samples when col0 is 0.
    int done = 0;
#ifdef ORVANE_BAYER_AVX2
    if constexpr (sizeof(S) == 1 && sizeof(D) == 1 && C == 3) {
      if (HasVbmi()) {
        done = col0 == 0 ? InteriorBlocksVbmi(out, rr, rr2, br, br2, pairs, w, gr, gb, true)
                         : InteriorBlocksVbmi(out, br, br2, rr, rr2, pairs, w, gb, gr, false);
      }
    }
    if constexpr (sizeof(S) == 1 && sizeof(D) == 1) {
      if (done == 0 && HasAvx2()) {
        done = col0 == 0 ? InteriorBlocks8<C>(out, rr, rr2, br, br2, pairs, w, gr, gb, true)
                         : InteriorBlocks8<C>(out, br, br2, rr, rr2, pairs, w, gb, gr, false);
      }
    } else if constexpr (sizeof(S) == 2 && sizeof(D) == 2) {
      if (HasAvx512()) {
        done = col0 == 0
                   ? InteriorBlocks16Avx512<C>(out, rr, rr2, br, br2, pairs, w, gr, gb, true)
                   : InteriorBlocks16Avx512<C>(out, br, br2, rr, rr2, pairs, w, gb, gr, false);
      }
      if (done == 0 && HasAvx2()) {
        done = col0 == 0 ? InteriorBlocks16<C>(out, rr, rr2, br, br2, pairs, w, gr, gb, true)
                         : InteriorBlocks16<C>(out, br, br2, rr, rr2, pairs, w, gb, gr, false);
      }
    }
#endif
    if (done < pairs) {
      D* red = planes;
      D* green = planes + w;
      D* blue = planes + 2 * w;
      if (col0 == 0) InteriorPairs<S>(red, blue, green, rr, rr2, br, br2, done, pairs, gr, gb);
      else InteriorPairs<S>(blue, red, green, br, br2, rr, rr2, done, pairs, gb, gr);
      Interleave<D, C>(out, blue, green, red, 2 + 2 * done, xEnd);
    }
    // The outer columns, whose neighbours fold, and the last interior column
    // of an odd width.
    for (int x = 0; x < std::min(2, w); ++x) Pixel(out, rr, rr2, br, br2, x);
    for (int x = pairs > 0 ? xEnd : 2; x < w; ++x) Pixel(out, rr, rr2, br, br2, x);
  }

  void Pixel(D* out, const S* rr, const S* rr2, const S* br, const S* br2, int x) const {
    const bool colRed = ((x + col0) & 1) == 0;  // column x holds red samples
    const int rc = colRed ? x : Fold(x - 1, w), rc2 = Fold(colRed ? x - 2 : x + 1, w);
    const int bc = colRed ? Fold(x - 1, w) : x, bc2 = Fold(colRed ? x + 1 : x - 2, w);
    const uint32_t sr = 9u * rr[rc] + 3u * rr[rc2] + 3u * rr2[rc] + rr2[rc2];
    const uint32_t sb = 9u * br[bc] + 3u * br[bc2] + 3u * br2[bc] + br2[bc2];
    D* o = out + static_cast<std::ptrdiff_t>(x) * C;
    o[0] = static_cast<D>(std::min((gb * sb) >> 11, maxv));
    o[1] = static_cast<D>((uint32_t{rr[bc]} + br[rc]) >> 1);
    o[2] = static_cast<D>(std::min((gr * sr) >> 11, maxv));
  }
};

// The rows firstRow..endRow-1 of the demosaic, row y into out(y).
template <class S, class D, int C, class Out>
void DemosaicImpl(Out out, const CDibImage& src, const BayerParams& p, uint32_t maxv, int firstRow,
                  int endRow) {
  const int w = src.Width(), h = src.Height();
  const Phases ph = PhasesOf(p.bayerMode);
  std::vector<D> planes(3 * static_cast<std::size_t>(w));
  const RowDemosaic<S, D, C> rowPass{w, ph.col0, static_cast<uint32_t>(ScaledGain(p.gainRed)),
                                     static_cast<uint32_t>(ScaledGain(p.gainBlue)), maxv,
                                     planes.data()};
  auto row = [&](int y) { return reinterpret_cast<const S*>(src.Row(Fold(y, h))); };
  for (int y = std::max(firstRow, 0); y < std::min(endRow, h); ++y) {
    const bool rowRed = ((y + ph.row0) & 1) == 1;  // row y holds red samples
    const S* rr = rowRed ? row(y) : row(y - 1);
    const S* rr2 = rowRed ? row(y - 2) : row(y + 1);
    const S* br = rowRed ? row(y - 1) : row(y);
    const S* br2 = rowRed ? row(y + 1) : row(y - 2);
    rowPass.Run(reinterpret_cast<D*>(out(y)), rr, rr2, br, br2);
  }
}

// Picks the form for the depths; false when they do not go together.
template <class Out>
bool DemosaicTo(Out out, int dstBits, const CDibImage& src, const BayerParams& params, int firstRow,
                int endRow) {
  const int sb = src.BitsPerPixel();
  if (sb == 8 && dstBits == 24)
    DemosaicImpl<uint8_t, uint8_t, 3>(out, src, params, 255, firstRow, endRow);
  else if (sb == 8 && dstBits == 32)
    DemosaicImpl<uint8_t, uint8_t, 4>(out, src, params, 255, firstRow, endRow);
  else if (sb == 16 && dstBits == 48)
    DemosaicImpl<uint16_t, uint16_t, 3>(out, src, params, 65535, firstRow, endRow);
  else if (sb == 16 && dstBits == 64)
    DemosaicImpl<uint16_t, uint16_t, 4>(out, src, params, 65535, firstRow, endRow);
  else
    return false;
  return true;
}

template <class S>
bool WhiteBalanceImpl(const CDibImage& src, BayerParams& p) {
  const Phases ph = PhasesOf(p.bayerMode);
  // Sums by [row phase][column phase].
  unsigned long long sum[2][2] = {{0, 0}, {0, 0}};
  unsigned long long count[2][2] = {{0, 0}, {0, 0}};
  const int w = src.Width();
  for (int y = 0; y < src.Height(); ++y) {
    const S* s = reinterpret_cast<const S*>(src.Row(y));
    const int rp = (y + ph.row0) & 1;
    // Accumulate the two column phases of the row separately.
    unsigned long long even = 0, odd = 0;
    int x = 0;
    for (; x + 1 < w; x += 2) {
      even += s[x];
      odd += s[x + 1];
    }
    if (x < w) even += s[x];
    const unsigned long long nEven = static_cast<unsigned long long>((w + 1) / 2);
    const unsigned long long nOdd = static_cast<unsigned long long>(w / 2);
    const int cpEven = ph.col0 & 1;
    sum[rp][cpEven] += even;
    count[rp][cpEven] += nEven;
    sum[rp][cpEven ^ 1] += odd;
    count[rp][cpEven ^ 1] += nOdd;
  }
  const unsigned long long gCount = count[0][0] + count[1][1];
  if (gCount == 0) return false;
  const double mG = static_cast<double>(sum[0][0] + sum[1][1]) / static_cast<double>(gCount);
  if (mG <= 0.0) return false;
  const double mR = count[1][0] ? static_cast<double>(sum[1][0]) / static_cast<double>(count[1][0]) : 0.0;
  const double mB = count[0][1] ? static_cast<double>(sum[0][1]) / static_cast<double>(count[0][1]) : 0.0;
  const double s = mG + mR + mB;
  const double k = s / mG / 3.0;
  auto gainFor = [&](double m, int previous) {
    if (m <= 0.0) return previous;  // no usable sample: keep what we had
    const double g = s / m / 3.0 * 100.0 / k;
    return g >= 400.0 ? 400 : static_cast<int>(g);
  };
  p.gainRed = gainFor(mR, p.gainRed);
  p.gainBlue = gainFor(mB, p.gainBlue);
  p.gainGreen = 100;
  return true;
}

}  // namespace

bool DemosaicRows(CDibImage& dst, const CDibImage& src, const BayerParams& params, int firstRow,
                  int endRow) {
  if (dst.Empty() || src.Empty() || dst.Width() != src.Width() || dst.Height() != src.Height())
    return false;
  return DemosaicTo([&dst](int y) { return dst.Row(y); }, dst.BitsPerPixel(), src, params, firstRow,
                    endRow);
}

bool DemosaicRowInto(uint8_t* out, int dstBits, const CDibImage& src, const BayerParams& params,
                     int y) {
  if (src.Empty() || y < 0 || y >= src.Height()) return false;
  return DemosaicTo([out](int) { return out; }, dstBits, src, params, y, y + 1);
}

bool Demosaic(CDibImage& dst, const CDibImage& src, const BayerParams& params, WorkerPool* pool) {
  if (dst.Empty() || src.Empty() || dst.Width() != src.Width() || dst.Height() != src.Height())
    return false;
  const int h = src.Height();
  const int bands = pool != nullptr ? pool->Bands(src.Width(), h) : 1;
  if (bands <= 1) return DemosaicRows(dst, src, params, 0, h);
  if (!DemosaicRows(dst, src, params, 0, 0)) return false;  // formats that do not go together
  pool->Run(bands, [&](int i) {
    DemosaicRows(dst, src, params, static_cast<int>(static_cast<long long>(h) * i / bands),
                 static_cast<int>(static_cast<long long>(h) * (i + 1) / bands));
  });
  return true;
}

bool AutoWhiteBalance(const CDibImage& src, BayerParams& params) {
  if (src.Empty()) return false;
  if (src.BitsPerPixel() == 8) return WhiteBalanceImpl<uint8_t>(src, params);
  if (src.BitsPerPixel() == 16) return WhiteBalanceImpl<uint16_t>(src, params);
  return false;
}

}  // namespace orvane::imaging
