#include "imaging/bayer.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define ORVANE_BAYER_SSSE3 1
#endif

namespace orvane::imaging {

namespace {

// Row-kernel clones: the vector-friendly loops below gain a lot from wider
// vectors and byte shuffles, so an AVX2 variant is picked at load time where
// the processor has it.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_ADDRESS__)
#define ORVANE_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ORVANE_VECTOR_CLONES
#endif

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
// green) for n steps starting at x = 2.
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

#ifdef ORVANE_BAYER_SSSE3
// The 8-bit interior written out with 128-bit vectors. The compiler turns the
// planar loop above plus the 3-channel interleave into long shuffle chains
// (stride-2 loads, stride-3 stores); here the stride-2 split is free instead:
// 16 loaded bytes are 8 even samples (low bytes) and 8 odd samples (high
// bytes) of 16-bit lanes, so each class is one mask or shift away, and the
// neighbour pairs are plain loads 2 bytes to the left or right. The sums and
// the gain are then exactly the 16-bit lane arithmetic of Arith<uint8_t>.
// Results are merged back into 16 whole blue, green and red samples and
// written as pixels with byte shuffles. 8 pairs (16 pixels) per step;
// returns the number of pairs done, the caller finishes the rest.
struct Shuffle3 {
  // Byte masks taking plane c of 16 pixels into output bytes 16k..16k+15 of
  // the 48-byte run b,g,r,b,g,r,...
  alignas(16) uint8_t m[3][3][16];
  Shuffle3() {
    for (int k = 0; k < 3; ++k)
      for (int c = 0; c < 3; ++c)
        for (int t = 0; t < 16; ++t) {
          const int i = 16 * k + t;
          m[k][c][t] = i % 3 == c ? static_cast<uint8_t>(i / 3) : 0x80;
        }
  }
};

template <int C>
__attribute__((target("ssse3"))) int InteriorBlocks8(uint8_t* __restrict out, const uint8_t* e,
                                                     const uint8_t* e2, const uint8_t* o,
                                                     const uint8_t* o2, int pairs, int w,
                                                     uint32_t scaledGainE, uint32_t scaledGainO,
                                                     bool eIsRed) {
  static const Shuffle3 shuffles;
  const __m128i low = _mm_set1_epi16(0x00FF);
  const __m128i gE = _mm_set1_epi16(static_cast<short>(Arith<uint8_t>::Gain(scaledGainE)));
  const __m128i gO = _mm_set1_epi16(static_cast<short>(Arith<uint8_t>::Gain(scaledGainO)));
  auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  auto even = [low](__m128i v) { return _mm_and_si128(v, low); };
  auto odd = [](__m128i v) { return _mm_srli_epi16(v, 8); };
  auto add = [](__m128i a, __m128i b) { return _mm_add_epi16(a, b); };
  auto times3 = [](__m128i v) { return _mm_add_epi16(_mm_add_epi16(v, v), v); };
  auto scale = [](__m128i sum, __m128i g) { return _mm_mulhi_epu16(_mm_slli_epi16(sum, 4), g); };
  // 8 even-column and 8 odd-column results (16-bit lanes, at most 1020) into
  // 16 samples in column order; the unsigned pack is the limit to 255.
  auto merge = [](__m128i ev, __m128i od) {
    const __m128i p = _mm_packus_epi16(ev, od);
    return _mm_unpacklo_epi8(p, _mm_srli_si128(p, 8));
  };
  auto mask = [](const uint8_t* m) { return _mm_load_si128(reinterpret_cast<const __m128i*>(m)); };
  int done = 0;
  // Pair j covers columns x = 2j, 2j + 1 (j from 1); the step reads columns
  // x - 2 .. x + 17 of every row.
  for (int x = 2; done + 8 <= pairs && x + 18 <= w; x += 16, done += 8) {
    const __m128i eL = load(e + x - 2), eC = load(e + x), eR = load(e + x + 2);
    const __m128i e2L = load(e2 + x - 2), e2C = load(e2 + x), e2R = load(e2 + x + 2);
    const __m128i oL = load(o + x - 2), oC = load(o + x);
    const __m128i o2L = load(o2 + x - 2), o2C = load(o2 + x);
    const __m128i ve = add(times3(even(eC)), even(e2C));
    const __m128i veL = add(times3(even(eL)), even(e2L));
    const __m128i veR = add(times3(even(eR)), even(e2R));
    const __m128i voL = add(times3(odd(oL)), odd(o2L));
    const __m128i voR = add(times3(odd(oC)), odd(o2C));
    const __m128i cE = merge(scale(add(times3(ve), veL), gE), scale(add(times3(ve), veR), gE));
    const __m128i cO = merge(scale(add(times3(voL), voR), gO), scale(add(times3(voR), voL), gO));
    const __m128i oE = even(oC);
    const __m128i g = merge(_mm_srli_epi16(add(odd(eL), oE), 1), _mm_srli_epi16(add(odd(eC), oE), 1));
    const __m128i b = eIsRed ? cO : cE;
    const __m128i r = eIsRed ? cE : cO;
    if constexpr (C == 3) {
      __m128i* dst = reinterpret_cast<__m128i*>(out + 3 * x);
      for (int k = 0; k < 3; ++k) {
        const __m128i v = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(b, mask(shuffles.m[k][0])),
                                                    _mm_shuffle_epi8(g, mask(shuffles.m[k][1]))),
                                       _mm_shuffle_epi8(r, mask(shuffles.m[k][2])));
        _mm_storeu_si128(dst + k, v);
      }
    } else {
      // Whole 32-bit pixels; the fourth byte keeps its value.
      __m128i* dst = reinterpret_cast<__m128i*>(out + 4 * x);
      const __m128i keep = _mm_set1_epi32(static_cast<int>(0xFF000000u));
      const __m128i zero = _mm_setzero_si128();
      const __m128i bgLo = _mm_unpacklo_epi8(b, g), bgHi = _mm_unpackhi_epi8(b, g);
      const __m128i rLo = _mm_unpacklo_epi8(r, zero), rHi = _mm_unpackhi_epi8(r, zero);
      const __m128i px[4] = {_mm_unpacklo_epi16(bgLo, rLo), _mm_unpackhi_epi16(bgLo, rLo),
                             _mm_unpacklo_epi16(bgHi, rHi), _mm_unpackhi_epi16(bgHi, rHi)};
      for (int k = 0; k < 4; ++k) {
        const __m128i old = _mm_loadu_si128(dst + k);
        _mm_storeu_si128(dst + k, _mm_or_si128(_mm_and_si128(old, keep), px[k]));
      }
    }
  }
  return done;
}

bool HasSsse3() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}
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

// One whole row: the vectorised interior, then the pixels whose column
// neighbours fold. The caller folds the row indices.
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
#ifdef ORVANE_BAYER_SSSE3
    if constexpr (sizeof(S) == 1 && sizeof(D) == 1) {
      if (pairs > 0 && HasSsse3()) {
        done = col0 == 0 ? InteriorBlocks8<C>(out, rr, rr2, br, br2, pairs, w, gr, gb, true)
                         : InteriorBlocks8<C>(out, br, br2, rr, rr2, pairs, w, gb, gr, false);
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

template <class S, class D, int C>
void DemosaicImpl(CDibImage& dst, const CDibImage& src, const BayerParams& p, uint32_t maxv) {
  const int w = src.Width(), h = src.Height();
  const Phases ph = PhasesOf(p.bayerMode);
  std::vector<D> planes(3 * static_cast<std::size_t>(w));
  const RowDemosaic<S, D, C> rowPass{w, ph.col0, static_cast<uint32_t>(ScaledGain(p.gainRed)),
                                     static_cast<uint32_t>(ScaledGain(p.gainBlue)), maxv,
                                     planes.data()};
  auto row = [&](int y) { return reinterpret_cast<const S*>(src.Row(Fold(y, h))); };
  for (int y = 0; y < h; ++y) {
    const bool rowRed = ((y + ph.row0) & 1) == 1;  // row y holds red samples
    const S* rr = rowRed ? row(y) : row(y - 1);
    const S* rr2 = rowRed ? row(y - 2) : row(y + 1);
    const S* br = rowRed ? row(y - 1) : row(y);
    const S* br2 = rowRed ? row(y + 1) : row(y - 2);
    rowPass.Run(reinterpret_cast<D*>(dst.Row(y)), rr, rr2, br, br2);
  }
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

bool Demosaic(CDibImage& dst, const CDibImage& src, const BayerParams& params) {
  if (dst.Empty() || src.Empty() || dst.Width() != src.Width() || dst.Height() != src.Height())
    return false;
  const int sb = src.BitsPerPixel(), db = dst.BitsPerPixel();
  if (sb == 8 && db == 24) DemosaicImpl<uint8_t, uint8_t, 3>(dst, src, params, 255);
  else if (sb == 8 && db == 32) DemosaicImpl<uint8_t, uint8_t, 4>(dst, src, params, 255);
  else if (sb == 16 && db == 48) DemosaicImpl<uint16_t, uint16_t, 3>(dst, src, params, 65535);
  else if (sb == 16 && db == 64) DemosaicImpl<uint16_t, uint16_t, 4>(dst, src, params, 65535);
  else return false;
  return true;
}

bool AutoWhiteBalance(const CDibImage& src, BayerParams& params) {
  if (src.Empty()) return false;
  if (src.BitsPerPixel() == 8) return WhiteBalanceImpl<uint8_t>(src, params);
  if (src.BitsPerPixel() == 16) return WhiteBalanceImpl<uint16_t>(src, params);
  return false;
}

}  // namespace orvane::imaging
