#include "imaging/filters.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <type_traits>
#include <vector>

#include "imaging/cpu_features.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define ORVANE_FILTERS_AVX2 1
#endif

namespace orvane::imaging {

namespace {


// Table entries are 32-bit so that the look-up is a vector gather.
template <class T>
ORVANE_VECTOR_CLONES void TableRun(T* __restrict s, const int32_t* __restrict table, int n) {
  for (int i = 0; i < n; ++i) s[i] = static_cast<T>(table[s[i]]);
}

template <class T, int PerPixel>
ORVANE_VECTOR_CLONES void TablePixels(T* __restrict s, const int32_t* __restrict table, int w) {
  for (int x = 0; x < w; ++x) {
    T* p = s + PerPixel * x;
    p[0] = static_cast<T>(table[p[0]]);
    p[1] = static_cast<T>(table[p[1]]);
    p[2] = static_cast<T>(table[p[2]]);
  }
}

#ifdef ORVANE_FILTERS_AVX2
// 8-bit table look-ups with AVX-512 VBMI where the processor has it: a byte
// permute of two 64-byte registers is a 128-entry table, so two permutes and
// a select on the top bit look up 64 samples, where the gather of the generic
// loop fetches 8. Bytes set in `keep` (the fourth byte of 32-bit pixels) are
// copied unchanged. In place when src == dst.
#define ORVANE_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))
ORVANE_VBMI void LookUpBytesVbmi(const uint8_t* src, uint8_t* dst, const uint8_t* table, int n,
                                 uint64_t keep) {
  const __m512i t0 = _mm512_loadu_si512(table), t1 = _mm512_loadu_si512(table + 64);
  const __m512i t2 = _mm512_loadu_si512(table + 128), t3 = _mm512_loadu_si512(table + 192);
  for (int i = 0; i < n; i += 64) {
    const __mmask64 m = n - i >= 64 ? ~uint64_t{0} : (uint64_t{1} << (n - i)) - 1;
    const __m512i x = _mm512_maskz_loadu_epi8(m, src + i);
    const __m512i lo = _mm512_permutex2var_epi8(t0, x, t1);  // entries 0..127 by the low 7 bits
    const __m512i hi = _mm512_permutex2var_epi8(t2, x, t3);  // entries 128..255
    const __m512i r = _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), lo, hi);
    _mm512_mask_storeu_epi8(dst + i, m, _mm512_mask_blend_epi8(keep, r, x));
  }
}

bool HasVbmi() { return cpu::HasAvx512Vbmi(); }
#endif

// An 8-bit table as bytes for the byte look-up.
struct ByteTable {
  uint8_t v[256];
  explicit ByteTable(const int32_t* table) {
    for (int i = 0; i < 256; ++i) v[i] = static_cast<uint8_t>(table[i]);
  }
};

// One row of 8-bit samples (perPixel 1, 3 or 4; the fourth of 4 is kept)
// from src through the table into dst (src == dst: in place). False when the
// fast look-up is not available.
bool LookUpRow8(const uint8_t* src, uint8_t* dst, const ByteTable& t, int w, int perPixel) {
#ifdef ORVANE_FILTERS_AVX2
  if (HasVbmi()) {
    LookUpBytesVbmi(src, dst, t.v, w * perPixel, perPixel == 4 ? 0x8888888888888888ull : 0);
    return true;
  }
#endif
  (void)src; (void)dst; (void)t; (void)w; (void)perPixel;
  return false;
}

// Applies a look-up table to the grey sample or to the three colour channels
// of every pixel; a fourth channel is left alone.
template <class T>
void ApplyTable(CDibImage& img, const int32_t* table) {
  const int perPixel = img.BytesPerPixel() / static_cast<int>(sizeof(T));
  const int w = img.Width();
  if constexpr (sizeof(T) == 1) {
    const ByteTable bytes(table);
    if (LookUpRow8(img.Row(0), img.Row(0), bytes, w, perPixel)) {
      for (int y = 1; y < img.Height(); ++y) LookUpRow8(img.Row(y), img.Row(y), bytes, w, perPixel);
      return;
    }
  }
  for (int y = 0; y < img.Height(); ++y) {
    T* s = reinterpret_cast<T*>(img.Row(y));
    if (perPixel == 1 || perPixel == 3) TableRun<T>(s, table, w * perPixel);
    else TablePixels<T, 4>(s, table, w);
  }
}

bool IsWide(const CDibImage& img) {
  // 16-bit samples: grey 16, colour 48 and 64.
  const int b = img.BitsPerPixel();
  return b == 16 || b == 48 || b == 64;
}

// A table of top + 1 entries from f(i, top).
template <class F>
std::vector<int32_t> MakeTable(bool wide, F f) {
  const int top = wide ? 65535 : 255;
  std::vector<int32_t> t(static_cast<std::size_t>(top) + 1);
  for (int i = 0; i <= top; ++i) t[static_cast<std::size_t>(i)] = f(i, top);
  return t;
}

void ApplyTableTo(CDibImage& img, const std::vector<int32_t>& t) {
  if (IsWide(img)) ApplyTable<uint16_t>(img, t.data());
  else ApplyTable<uint8_t>(img, t.data());
}

// Builds a table from f(i, top) and applies it.
template <class F>
void ApplyFunction(CDibImage& img, F f) {
  if (img.Empty()) return;
  ApplyTableTo(img, MakeTable(IsWide(img), f));
}

// ---- hue and saturation ----

struct HueTables {
  uint32_t grey[256];
  uint32_t reciprocal[256];
  int chromaLimit[511];  // by lightness L = max + min (lightness adjustment is always 0)
  uint32_t mask[6];
  uint32_t multiplier[6];
};

// Built once per process; the function-local static makes the first use safe
// when two sessions start converting at the same moment.
const HueTables& Tables() {
  static const HueTables tables = [] {
    HueTables t{};
    for (uint32_t k = 0; k < 256; ++k) {
      t.grey[k] = k * 0x010101u;
      t.reciprocal[k] = k == 0 ? 0 : 0xFF0000u / k;
    }
    for (int l = 0; l <= 510; ++l) t.chromaLimit[l] = l < 256 ? l : 511 - l;
    const uint32_t masks[6] = {0x00FF00FF, 0x00FF0000, 0x00FFFF00, 0x0000FF00, 0x0000FFFF, 0x000000FF};
    const uint32_t mults[6] = {0xFFFFFFFF, 0x00000100, 0xFFFF0000, 0x00000001, 0xFFFFFF00, 0x00010000};
    for (int i = 0; i < 6; ++i) {
      t.mask[i] = masks[i];
      t.multiplier[i] = mults[i];
    }
    return t;
  }();
  return tables;
}

// Hue shift in 1530ths of a turn, 0..1529.
int HueShift(int hue) {
  const int q = (hue * 65536 / 360) & 0xFFFF;
  const int s = (q * 6) >> 8;
  const int n = (s + 256) >> 9;
  int r = s & 511;
  if (r >= 256) r -= 512;
  int a = r + 510 * (n % 3);
  if (a < 0) a += 1530;
  else if (a >= 1530) a -= 1530;
  return a;
}

struct HueSat {
  const HueTables& t;
  int32_t satScale;  // chroma scale in 1/65536: (saturation + 256) x 256
  int32_t aMod, aDiv;

  HueSat(int hue, int saturation) : t(Tables()) {
    satScale = (saturation + 256) * 256;
    const int a = HueShift(hue);
    aMod = a % 255;
    aDiv = a / 255;
  }
};

// Hue/saturation of one row of planar channels, in place, without branches.
// The packed-word model (grey level in every channel, the sextant's mask
// adding the span to one or two channels, its multiplier adding or taking
// the interpolated part from one) never carries between channels, so it is
// computed per channel: channel k of sextant index i receives
// Part((i + 2k) mod 6) on top of the new minimum.
ORVANE_VECTOR_CLONES void HueSatRow(int32_t* __restrict b, int32_t* __restrict g,
                                    int32_t* __restrict r, int n,
                                    const uint32_t* __restrict reciprocal, int32_t satScale,
                                    int32_t aMod, int32_t aDiv) {
  for (int x = 0; x < n; ++x) {
    const int32_t B = b[x], G = g[x], R = r[x];
    const int32_t mx = std::max(B, std::max(G, R)), mn = std::min(B, std::min(G, R));
    const int32_t c = mx - mn, L = mx + mn;
    const bool isR = R >= G && R >= B;
    const bool isG = G > R && G >= B;
    int32_t sext = isR ? 1 : (isG ? 3 : 5);
    int32_t l = isR ? G - B : (isG ? B - R : R - G);
    const bool neg = l < 0;
    sext = neg ? sext - 1 : sext;
    l = neg ? l + c : l;
    const int32_t limit = L < 256 ? L : 511 - L;
    const int32_t c2 = std::min(limit, (satScale * c + 0x8000) >> 16);
    const int32_t m2 = (L - c2) >> 1;
    const int32_t span = ((L + c2) >> 1) - m2;
    // Grey pixels (c = 0) have span 0 and get the minimum alone.
    const int32_t v =
        static_cast<int32_t>((static_cast<uint32_t>(l) * reciprocal[c] + 0x8000u) >> 16) + aMod;
    const bool wrap = v > 254;
    const int32_t t = (wrap ? 1 : 0) + sext + aDiv;
    const int32_t idx = t >= 6 ? t - 6 : t;
    const int32_t q = (span * (wrap ? v - 255 : v) + 128) >> 8;
    auto part = [span, q](int32_t k) {
      k = k >= 6 ? k - 6 : k;
      return k == 0 ? span - q : (k < 3 ? 0 : (k == 3 ? q : span));
    };
    b[x] = m2 + part(idx);
    g[x] = m2 + part(idx + 2);
    r[x] = m2 + part(idx + 4);
  }
}

template <class T, int Channels>
ORVANE_VECTOR_CLONES void LoadChannels(const T* __restrict p, int32_t* __restrict b,
                                       int32_t* __restrict g, int32_t* __restrict r, int n) {
  constexpr int shift = sizeof(T) == 2 ? 8 : 0;
  for (int x = 0; x < n; ++x) {
    b[x] = p[Channels * x] >> shift;
    g[x] = p[Channels * x + 1] >> shift;
    r[x] = p[Channels * x + 2] >> shift;
  }
}

template <class T, int Channels>
ORVANE_VECTOR_CLONES void StoreChannels(T* __restrict p, const int32_t* __restrict b,
                                        const int32_t* __restrict g, const int32_t* __restrict r,
                                        int n) {
  constexpr int shift = sizeof(T) == 2 ? 8 : 0;
  for (int x = 0; x < n; ++x) {
    p[Channels * x] = static_cast<T>(b[x] << shift);
    p[Channels * x + 1] = static_cast<T>(g[x] << shift);
    p[Channels * x + 2] = static_cast<T>(r[x] << shift);
    if constexpr (sizeof(T) == 2 && Channels == 4) p[Channels * x + 3] = 0;
  }
}

#ifdef ORVANE_FILTERS_AVX2
// Hue/saturation of 8-bit pixels written out with 256-bit vectors in 16-bit
// lanes: every intermediate of HueSatRow fits 16 bits except the reciprocal
// product, which alone goes through 32-bit lanes (the reciprocal is a table
// gather). The compiler keeps the whole of HueSatRow in 32-bit lanes, half
// as many samples per instruction, and needs the planar load and store
// passes around it; here pixels are split into channels and put back with
// byte shuffles in the same loop. Same arithmetic as HueSatRow, step by step.
#define ORVANE_AVX2 __attribute__((target("avx2")))
using V256 = __m256i;

// Per-call values as plain integers (built outside the AVX2 code).
struct HueSatValues {
  int a64, aMod, aDiv;
  const uint32_t* reciprocal;
};

struct HueSatAvx2 {
  ORVANE_AVX2 explicit HueSatAvx2(const HueSatValues& v)
      : a64(_mm256_set1_epi16(static_cast<short>(v.a64))),
        aMod(_mm256_set1_epi16(static_cast<short>(v.aMod))),
        aDiv(_mm256_set1_epi16(static_cast<short>(v.aDiv))),
        reciprocal(v.reciprocal) {}
  V256 a64;   // (saturation + 256) x 64: chroma (2c x a64 + 2^14) >> 15 = (c x (sat + 256) + 128) >> 8
  V256 aMod;  // hue shift mod 255
  V256 aDiv;  // hue shift / 255
  const uint32_t* reciprocal;
};

ORVANE_AVX2 inline V256 Set16(int v) { return _mm256_set1_epi16(static_cast<short>(v)); }

// Channels b, g, r (16-bit lanes, 0..255) in place.
ORVANE_AVX2 inline void HueSat16(V256& b, V256& g, V256& r, const HueSatAvx2& k) {
  const V256 zero = _mm256_setzero_si256();
  const V256 mx = _mm256_max_epi16(b, _mm256_max_epi16(g, r));
  const V256 mn = _mm256_min_epi16(b, _mm256_min_epi16(g, r));
  const V256 c = _mm256_sub_epi16(mx, mn), L = _mm256_add_epi16(mx, mn);
  const V256 isR = _mm256_cmpeq_epi16(r, mx);                          // R >= G and R >= B
  const V256 isG = _mm256_andnot_si256(isR, _mm256_cmpeq_epi16(g, mx));  // G > R and G >= B
  V256 sext = _mm256_blendv_epi8(_mm256_blendv_epi8(Set16(5), Set16(3), isG), Set16(1), isR);
  V256 l = _mm256_blendv_epi8(_mm256_blendv_epi8(_mm256_sub_epi16(r, g), _mm256_sub_epi16(b, r), isG),
                              _mm256_sub_epi16(g, b), isR);
  const V256 neg = _mm256_cmpgt_epi16(zero, l);  // all ones: -1
  sext = _mm256_add_epi16(sext, neg);
  l = _mm256_add_epi16(l, _mm256_and_si256(neg, c));
  // L < 256 ? L : 511 - L is the smaller of the two.
  const V256 limit = _mm256_min_epi16(L, _mm256_sub_epi16(Set16(511), L));
  const V256 c2 = _mm256_min_epi16(limit, _mm256_mulhrs_epi16(_mm256_add_epi16(c, c), k.a64));
  const V256 m2 = _mm256_srli_epi16(_mm256_sub_epi16(L, c2), 1);
  const V256 span = _mm256_sub_epi16(_mm256_srli_epi16(_mm256_add_epi16(L, c2), 1), m2);
  // (l x reciprocal[c] + 0x8000) >> 16 in 32-bit lanes; the pack undoes the
  // in-half order of the unpacks.
  const V256 cLo = _mm256_unpacklo_epi16(c, zero), cHi = _mm256_unpackhi_epi16(c, zero);
  const V256 lLo = _mm256_unpacklo_epi16(l, zero), lHi = _mm256_unpackhi_epi16(l, zero);
  const int* recip = reinterpret_cast<const int*>(k.reciprocal);
  const V256 round32 = _mm256_set1_epi32(0x8000);
  const V256 pLo = _mm256_srli_epi32(
      _mm256_add_epi32(_mm256_mullo_epi32(lLo, _mm256_i32gather_epi32(recip, cLo, 4)), round32), 16);
  const V256 pHi = _mm256_srli_epi32(
      _mm256_add_epi32(_mm256_mullo_epi32(lHi, _mm256_i32gather_epi32(recip, cHi, 4)), round32), 16);
  const V256 v = _mm256_add_epi16(_mm256_packus_epi32(pLo, pHi), k.aMod);
  const V256 wrap = _mm256_cmpgt_epi16(v, Set16(254));  // all ones: -1
  V256 idx = _mm256_add_epi16(_mm256_sub_epi16(sext, wrap), k.aDiv);
  idx = _mm256_sub_epi16(idx, _mm256_and_si256(_mm256_cmpgt_epi16(idx, Set16(5)), Set16(6)));
  const V256 vw = _mm256_sub_epi16(v, _mm256_and_si256(wrap, Set16(255)));
  // span x vw < 65536: exact in the low half.
  const V256 q = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(span, vw), Set16(128)), 8);
  const V256 spanLessQ = _mm256_sub_epi16(span, q);
  auto part = [&](V256 kk) ORVANE_AVX2 {
    kk = _mm256_sub_epi16(kk, _mm256_and_si256(_mm256_cmpgt_epi16(kk, Set16(5)), Set16(6)));
    V256 p = _mm256_blendv_epi8(span, q, _mm256_cmpeq_epi16(kk, Set16(3)));
    p = _mm256_andnot_si256(_mm256_cmpgt_epi16(Set16(3), kk), p);
    p = _mm256_blendv_epi8(p, spanLessQ, _mm256_cmpeq_epi16(kk, zero));
    return _mm256_add_epi16(m2, p);
  };
  b = part(idx);
  g = part(_mm256_add_epi16(idx, Set16(2)));
  r = part(_mm256_add_epi16(idx, Set16(4)));
}

struct Split3 {
  // Byte masks taking input chunk k (bytes 16k.. of a 48-byte run
  // b,g,r,b,g,r,...) to the bytes of plane c it holds, and back.
  alignas(32) uint8_t in[3][3][32];
  alignas(32) uint8_t out[3][3][32];
  Split3() {
    for (int k = 0; k < 3; ++k)
      for (int c = 0; c < 3; ++c)
        for (int t = 0; t < 32; ++t) {
          const int src = 3 * (t % 16) + c;  // byte of pixel t, channel c
          in[k][c][t] = src / 16 == k ? static_cast<uint8_t>(src % 16) : 0x80;
          const int i = 16 * k + t % 16;     // output byte i: pixel i / 3, channel i % 3
          out[k][c][t] = i % 3 == c ? static_cast<uint8_t>(i / 3) : 0x80;
        }
  }
};

ORVANE_AVX2 inline V256 Mask(const uint8_t* m) { return _mm256_load_si256(reinterpret_cast<const V256*>(m)); }

// The blue, green and red byte planes of the 32 pixels of 3 bytes at q:
// half 0 of each plane holds pixels 0..15, half 1 pixels 16..31.
ORVANE_AVX2 inline void SplitPlanes(const uint8_t* q, const Split3& split, V256 plane[3]) {
  V256 chunk[3];
  for (int i = 0; i < 3; ++i)
    chunk[i] = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16 * i))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 48 + 16 * i)), 1);
  for (int c = 0; c < 3; ++c)
    plane[c] = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(chunk[0], Mask(split.in[0][c])),
                                               _mm256_shuffle_epi8(chunk[1], Mask(split.in[1][c]))),
                               _mm256_shuffle_epi8(chunk[2], Mask(split.in[2][c])));
}

// The planes back into the 32 pixels at q.
ORVANE_AVX2 inline void JoinPlanes(uint8_t* q, const Split3& split, const V256 plane[3]) {
  for (int i = 0; i < 3; ++i) {
    const V256 v = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(plane[0], Mask(split.out[i][0])),
                                                    _mm256_shuffle_epi8(plane[1], Mask(split.out[i][1]))),
                                   _mm256_shuffle_epi8(plane[2], Mask(split.out[i][2])));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q + 16 * i), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q + 48 + 16 * i), _mm256_extracti128_si256(v, 1));
  }
}

// 32 pixels of 3 bytes per step: half 0 of every vector holds pixels 0..15,
// half 1 pixels 16..31. Returns the pixels done.
ORVANE_AVX2 int HueSatPixels3(uint8_t* p, int w, const HueSatValues& values) {
  const HueSatAvx2 k(values);
  static const Split3 split;
  const V256 zero = _mm256_setzero_si256();
  int x = 0;
  for (; x + 32 <= w; x += 32) {
    uint8_t* q = p + 3 * x;
    V256 plane[3];
    SplitPlanes(q, split, plane);
    V256 bLo = _mm256_unpacklo_epi8(plane[0], zero), bHi = _mm256_unpackhi_epi8(plane[0], zero);
    V256 gLo = _mm256_unpacklo_epi8(plane[1], zero), gHi = _mm256_unpackhi_epi8(plane[1], zero);
    V256 rLo = _mm256_unpacklo_epi8(plane[2], zero), rHi = _mm256_unpackhi_epi8(plane[2], zero);
    HueSat16(bLo, gLo, rLo, k);
    HueSat16(bHi, gHi, rHi, k);
    plane[0] = _mm256_packus_epi16(bLo, bHi);
    plane[1] = _mm256_packus_epi16(gLo, gHi);
    plane[2] = _mm256_packus_epi16(rLo, rHi);
    JoinPlanes(q, split, plane);
  }
  return x;
}

// The same with AVX-512 (BW) where the processor has it: 32 pixels in the
// 16-bit lanes of one 512-bit vector, selects through mask registers, and
// enough registers to keep every constant. The split and join of the
// channels are the 256-bit ones above; widening and narrowing keep the
// pixel order.
#define ORVANE_AVX512 __attribute__((target("avx2,avx512f,avx512bw")))
using V512 = __m512i;
// GCC 12's own narrowing and widening intrinsics start from an "undefined"
// vector and warn about it inside their headers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

ORVANE_AVX512 inline V512 Set16x32(int v) { return _mm512_set1_epi16(static_cast<short>(v)); }

// The values before the reciprocal product, and the rest after it, apart so
// that the product itself can be a gather (AVX-512 BW) or byte permutes
// (VBMI) around the same code.
struct HueSatMid {
  V512 c, l, sext, m2, span;
};

ORVANE_AVX512 inline HueSatMid HueSat32Front(V512 b, V512 g, V512 r, const HueSatValues& k) {
  const V512 zero = _mm512_setzero_si512();
  const V512 mx = _mm512_max_epi16(b, _mm512_max_epi16(g, r));
  const V512 mn = _mm512_min_epi16(b, _mm512_min_epi16(g, r));
  const V512 c = _mm512_sub_epi16(mx, mn), L = _mm512_add_epi16(mx, mn);
  const __mmask32 isR = _mm512_cmpeq_epi16_mask(r, mx);                 // R >= G and R >= B
  const __mmask32 isG = _kandn_mask32(isR, _mm512_cmpeq_epi16_mask(g, mx));  // G > R and G >= B
  V512 sext = _mm512_mask_blend_epi16(isR, _mm512_mask_blend_epi16(isG, Set16x32(5), Set16x32(3)), Set16x32(1));
  V512 l = _mm512_mask_blend_epi16(
      isR, _mm512_mask_blend_epi16(isG, _mm512_sub_epi16(r, g), _mm512_sub_epi16(b, r)), _mm512_sub_epi16(g, b));
  const __mmask32 neg = _mm512_cmplt_epi16_mask(l, zero);
  sext = _mm512_mask_sub_epi16(sext, neg, sext, Set16x32(1));
  l = _mm512_mask_add_epi16(l, neg, l, c);
  const V512 limit = _mm512_min_epi16(L, _mm512_sub_epi16(Set16x32(511), L));
  const V512 c2 = _mm512_min_epi16(limit, _mm512_mulhrs_epi16(_mm512_add_epi16(c, c), Set16x32(k.a64)));
  const V512 m2 = _mm512_srli_epi16(_mm512_sub_epi16(L, c2), 1);
  const V512 span = _mm512_sub_epi16(_mm512_srli_epi16(_mm512_add_epi16(L, c2), 1), m2);
  return {c, l, sext, m2, span};
}

// (l x reciprocal[c] + 0x8000) >> 16 in 32-bit lanes, 16 at a time.
ORVANE_AVX512 inline V512 ReciprocalProductGather(V512 c, V512 l, const HueSatValues& k) {
  const int* recip = reinterpret_cast<const int*>(k.reciprocal);
  const V512 round32 = _mm512_set1_epi32(0x8000);
  auto half = [&](int h) ORVANE_AVX512 {
    const V512 cc = _mm512_cvtepu16_epi32(h == 0 ? _mm512_castsi512_si256(c) : _mm512_extracti64x4_epi64(c, 1));
    const V512 ll = _mm512_cvtepu16_epi32(h == 0 ? _mm512_castsi512_si256(l) : _mm512_extracti64x4_epi64(l, 1));
    const V512 p = _mm512_add_epi32(_mm512_mullo_epi32(ll, _mm512_i32gather_epi32(cc, recip, 4)), round32);
    return _mm512_cvtepi32_epi16(_mm512_srli_epi32(p, 16));
  };
  return _mm512_inserti64x4(_mm512_castsi256_si512(half(0)), half(1), 1);
}

ORVANE_AVX512 inline void HueSat32Back(const HueSatMid& m, V512 v0, V512& b, V512& g, V512& r,
                                       const HueSatValues& k) {
  const V512 zero = _mm512_setzero_si512();
  const V512 v = _mm512_add_epi16(v0, Set16x32(k.aMod));
  const __mmask32 wrap = _mm512_cmpgt_epi16_mask(v, Set16x32(254));
  V512 idx = _mm512_add_epi16(_mm512_mask_add_epi16(m.sext, wrap, m.sext, Set16x32(1)), Set16x32(k.aDiv));
  idx = _mm512_mask_sub_epi16(idx, _mm512_cmpgt_epi16_mask(idx, Set16x32(5)), idx, Set16x32(6));
  const V512 vw = _mm512_mask_sub_epi16(v, wrap, v, Set16x32(255));
  const V512 q = _mm512_srli_epi16(_mm512_add_epi16(_mm512_mullo_epi16(m.span, vw), Set16x32(128)), 8);
  const V512 spanLessQ = _mm512_sub_epi16(m.span, q);
  auto part = [&](V512 kk) ORVANE_AVX512 {
    kk = _mm512_mask_sub_epi16(kk, _mm512_cmpgt_epi16_mask(kk, Set16x32(5)), kk, Set16x32(6));
    V512 p = _mm512_mask_blend_epi16(_mm512_cmpeq_epi16_mask(kk, Set16x32(3)), m.span, q);
    p = _mm512_maskz_mov_epi16(_mm512_cmpge_epi16_mask(kk, Set16x32(3)), p);
    p = _mm512_mask_blend_epi16(_mm512_cmpeq_epi16_mask(kk, zero), p, spanLessQ);
    return _mm512_add_epi16(m.m2, p);
  };
  b = part(idx);
  g = part(_mm512_add_epi16(idx, Set16x32(2)));
  r = part(_mm512_add_epi16(idx, Set16x32(4)));
}

ORVANE_AVX512 inline void HueSat32(V512& b, V512& g, V512& r, const HueSatValues& k) {
  const HueSatMid m = HueSat32Front(b, g, r, k);
  HueSat32Back(m, ReciprocalProductGather(m.c, m.l, k), b, g, r, k);
}

ORVANE_AVX512 int HueSatPixels3Avx512(uint8_t* p, int w, const HueSatValues& k) {
  static const Split3 split;
  int x = 0;
  for (; x + 32 <= w; x += 32) {
    uint8_t* q = p + 3 * x;
    V256 bytes[3];
    SplitPlanes(q, split, bytes);
    // Planes in pixel order 0..15 (half 0), 16..31 (half 1).
    V512 plane[3];
    for (int c = 0; c < 3; ++c) plane[c] = _mm512_cvtepu8_epi16(bytes[c]);
    HueSat32(plane[0], plane[1], plane[2], k);
    for (int c = 0; c < 3; ++c) bytes[c] = _mm512_cvtepi16_epi8(plane[c]);
    JoinPlanes(q, split, bytes);
  }
  return x;
}

// With VBMI the channel split and join are byte permutes across two
// registers: the 96 bytes of 32 pixels sit in one 512-bit and one 256-bit
// register, and each plane is one permute; the join is two permutes from
// (blue | green) and red. Five permutes instead of thirty shuffles and ors.
#define ORVANE_VBMI_HUE __attribute__((target("avx2,avx512f,avx512bw,avx512vbmi")))
struct SplitVbmi {
  alignas(64) uint8_t in[3][64];   // plane c: byte 3t + c of the 96
  alignas(64) uint8_t out[2][64];  // output bytes 64k..: from blue (0..31), green (32..63), red (64..95)
  SplitVbmi() {
    for (int c = 0; c < 3; ++c)
      for (int t = 0; t < 64; ++t) in[c][t] = static_cast<uint8_t>(t < 32 ? 3 * t + c : 0);
    for (int k = 0; k < 2; ++k)
      for (int t = 0; t < 64; ++t) {
        const int i = 64 * k + t;  // output byte: pixel i / 3, channel i % 3
        out[k][t] = static_cast<uint8_t>(i < 96 ? 32 * (i % 3) + i / 3 : 0);
      }
  }
};

// The reciprocal R = 0xFF0000 / c as three byte tables (bits 16..23, 8..15,
// 0..7), so that it is looked up with byte permutes instead of a gather:
// with Rh = R >> 16 and Rl = R & 0xFFFF, (l x R + 0x8000) >> 16 is
// l x Rh + the high half of l x Rl + the carry of 0x8000 into it (bit 15 of
// the low half), all in 16-bit lanes.
struct ReciprocalBytes {
  alignas(64) uint8_t t[3][256];
  explicit ReciprocalBytes(const uint32_t* reciprocal) {
    for (int c = 0; c < 256; ++c)
      for (int i = 0; i < 3; ++i) t[i][c] = static_cast<uint8_t>(reciprocal[c] >> (16 - 8 * i));
  }
};

// 64 bytes through a 256-entry byte table: two 128-entry permutes and a
// select on the top bit.
ORVANE_VBMI_HUE inline V512 LookUp256(V512 idx, const uint8_t* table) {
  const V512 lo = _mm512_permutex2var_epi8(_mm512_load_si512(table), idx, _mm512_load_si512(table + 64));
  const V512 hi = _mm512_permutex2var_epi8(_mm512_load_si512(table + 128), idx, _mm512_load_si512(table + 192));
  return _mm512_mask_blend_epi8(_mm512_movepi8_mask(idx), lo, hi);
}

ORVANE_VBMI_HUE inline V512 ReciprocalProductVbmi(V512 c, V512 l, const ReciprocalBytes& rb) {
  const V512 idx = _mm512_castsi256_si512(_mm512_cvtepi16_epi8(c));
  auto table = [&](int i) ORVANE_VBMI_HUE { return _mm512_cvtepu8_epi16(_mm512_castsi512_si256(LookUp256(idx, rb.t[i]))); };
  const V512 rh = table(0);
  const V512 rl = _mm512_or_si512(_mm512_slli_epi16(table(1), 8), table(2));
  const V512 carry = _mm512_srli_epi16(_mm512_mullo_epi16(l, rl), 15);
  return _mm512_add_epi16(_mm512_add_epi16(_mm512_mullo_epi16(l, rh), _mm512_mulhi_epu16(l, rl)), carry);
}

ORVANE_VBMI_HUE int HueSatPixels3Vbmi(uint8_t* p, int w, const HueSatValues& k) {
  static const SplitVbmi split;
  static const ReciprocalBytes reciprocal(k.reciprocal);  // the process-wide table, as bytes
  int x = 0;
  for (; x + 32 <= w; x += 32) {
    uint8_t* q = p + 3 * x;
    const V512 lo = _mm512_loadu_si512(q);
    const V512 hi = _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const V256*>(q + 64)));
    V512 plane[3];
    for (int c = 0; c < 3; ++c)
      plane[c] = _mm512_cvtepu8_epi16(_mm512_castsi512_si256(
          _mm512_permutex2var_epi8(lo, _mm512_load_si512(split.in[c]), hi)));
    const HueSatMid m = HueSat32Front(plane[0], plane[1], plane[2], k);
    HueSat32Back(m, ReciprocalProductVbmi(m.c, m.l, reciprocal), plane[0], plane[1], plane[2], k);
    const V512 bg = _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtepi16_epi8(plane[0])),
                                       _mm512_cvtepi16_epi8(plane[1]), 1);
    const V512 r = _mm512_castsi256_si512(_mm512_cvtepi16_epi8(plane[2]));
    _mm512_storeu_si512(q, _mm512_permutex2var_epi8(bg, _mm512_load_si512(split.out[0]), r));
    _mm256_storeu_si256(reinterpret_cast<V256*>(q + 64),
                        _mm512_castsi512_si256(_mm512_permutex2var_epi8(bg, _mm512_load_si512(split.out[1]), r)));
  }
  return x;
}

#pragma GCC diagnostic pop

bool HasAvx512() { return cpu::HasAvx512(); }

// 16 pixels of 4 bytes per step; the fourth byte keeps its value. The
// channels are taken out of 32-bit lanes and packed to 16-bit lanes (any
// order serves, the unpacks at the end undo it). Returns the pixels done.
ORVANE_AVX2 int HueSatPixels4(uint8_t* p, int w, const HueSatValues& values) {
  const HueSatAvx2 k(values);
  const V256 zero = _mm256_setzero_si256();
  const V256 byte = _mm256_set1_epi32(0xFF);
  int x = 0;
  for (; x + 16 <= w; x += 16) {
    V256* q = reinterpret_cast<V256*>(p + 4 * x);
    const V256 p0 = _mm256_loadu_si256(q), p1 = _mm256_loadu_si256(q + 1);
    auto channel = [&](int shift) ORVANE_AVX2 {
      return _mm256_packus_epi32(_mm256_and_si256(_mm256_srli_epi32(p0, shift), byte),
                                 _mm256_and_si256(_mm256_srli_epi32(p1, shift), byte));
    };
    V256 b = channel(0), g = channel(8), r = channel(16);
    HueSat16(b, g, r, k);
    const V256 keep = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    auto pixels = [&](V256 bb, V256 gg, V256 rr, V256 old) ORVANE_AVX2 {
      return _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(old, keep), bb),
                             _mm256_or_si256(_mm256_slli_epi32(gg, 8), _mm256_slli_epi32(rr, 16)));
    };
    _mm256_storeu_si256(q, pixels(_mm256_unpacklo_epi16(b, zero), _mm256_unpacklo_epi16(g, zero),
                                  _mm256_unpacklo_epi16(r, zero), p0));
    _mm256_storeu_si256(q + 1, pixels(_mm256_unpackhi_epi16(b, zero), _mm256_unpackhi_epi16(g, zero),
                                      _mm256_unpackhi_epi16(r, zero), p1));
  }
  return x;
}

bool HasAvx2() { return cpu::HasAvx2(); }
#endif

// Hue/saturation row by row (the planar rows are scratch for the part of a
// row the vector code does not take).
template <class T, int Channels>
class HueSatRows {
 public:
  HueSatRows(const HueSat& hs, int w)
      : hs_(hs), w_(w), planes_(3 * static_cast<std::size_t>(w))
#ifdef ORVANE_FILTERS_AVX2
        ,
        // The 16-bit lane chroma product needs the saturation inside its range.
        vec_(sizeof(T) == 1 && HasAvx2() && hs.satScale >= 256 && hs.satScale <= 511 * 256),
        values_{hs.satScale / 4, hs.aMod, hs.aDiv, hs.t.reciprocal}
#endif
  {
  }

  void Row(T* p) {
    int done = 0;
#ifdef ORVANE_FILTERS_AVX2
    if constexpr (sizeof(T) == 1) {
      if (vec_) {
        uint8_t* row = reinterpret_cast<uint8_t*>(p);
        if (Channels == 3) {
          if (HasVbmi()) done = HueSatPixels3Vbmi(row, w_, values_);
          else if (HasAvx512()) done = HueSatPixels3Avx512(row, w_, values_);
          else done = HueSatPixels3(row, w_, values_);
        }
        else done = HueSatPixels4(row, w_, values_);
      }
    }
#endif
    // The rest of the row (or all of it) through planar 32-bit rows.
    int32_t* b = planes_.data();
    int32_t* g = b + w_;
    int32_t* r = g + w_;
    T* rest = p + Channels * done;
    const int n = w_ - done;
    LoadChannels<T, Channels>(rest, b, g, r, n);
    HueSatRow(b, g, r, n, hs_.t.reciprocal, hs_.satScale, hs_.aMod, hs_.aDiv);
    StoreChannels<T, Channels>(rest, b, g, r, n);
  }

 private:
  const HueSat& hs_;
  int w_;
  std::vector<int32_t> planes_;
#ifdef ORVANE_FILTERS_AVX2
  bool vec_;
  HueSatValues values_;
#endif
};

template <class T, int Channels>
void HueSatImpl(CDibImage& img, const HueSat& hs) {
  HueSatRows<T, Channels> rows(hs, img.Width());
  for (int y = 0; y < img.Height(); ++y) rows.Row(reinterpret_cast<T*>(img.Row(y)));
}

// ---- sharpness ----

// One row of the unsharp mask over samples k0..k1-1: blur = mean of the
// 4 x 4 block (columns x-2..x+1 of the vertical sums), new = v + (v - blur)
// x s / 10 limited to 0..top. With four samples per pixel the fourth keeps
// its value.
template <class T, int P, class U>
ORVANE_VECTOR_CLONES void SharpRow(T* __restrict out, const T* __restrict cur,
                                   const U* __restrict v, int k0, int k1, int s, int top) {
  for (int k = k0; k < k1; ++k) {
    const int box = static_cast<int>((v[k - 2 * P] + v[k - P] + v[k] + v[k + P]) >> 4);
    const int sv = cur[k];
    const int nv = std::clamp(sv + (sv - box) * s / 10, 0, top);
    if constexpr (P == 4) {
      const T keep = out[k];
      out[k] = (k & 3) == 3 ? keep : static_cast<T>(nv);
    } else {
      out[k] = static_cast<T>(nv);
    }
  }
}

// Sums of four rows; 8-bit samples sum to at most 1020, so U may be 16-bit.
template <class T, class U>
ORVANE_VECTOR_CLONES void VerticalSums(U* __restrict v, const T* __restrict r0,
                                       const T* __restrict r1, const T* __restrict r2,
                                       const T* __restrict r3, int n) {
  for (int k = 0; k < n; ++k) v[k] = static_cast<U>(U{r0[k]} + r1[k] + r2[k] + r3[k]);
}

#ifdef ORVANE_FILTERS_AVX2
// One row of the 8-bit unsharp mask, 32 samples per step in 16-bit lanes:
// the box sum is at most 4080, (v - box) x s at most 7650 in size for s up to
// 30, and for those products the signed high half of x 6554 plus one for
// negatives is exactly the truncating division by 10 (6554 / 65536 exceeds
// 1/10 by less than 0.1 / 7650). The unsigned pack is the limit to 0..255.
// With four samples per pixel the fourth keeps its value. Returns the first
// sample not done.
template <int P>
ORVANE_AVX2 int SharpRow8(uint8_t* __restrict out, const uint8_t* __restrict cur,
                          const uint16_t* __restrict v, int k0, int k1, int s) {
  const V256 factor = _mm256_set1_epi16(static_cast<short>(s));
  const V256 tenth = _mm256_set1_epi16(6554);
  // Bytes 3, 7, 11, ... (the fourth channel) of a 32-byte step.
  const V256 keep = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  auto sums = [v](int k) ORVANE_AVX2 { return _mm256_loadu_si256(reinterpret_cast<const V256*>(v + k)); };
  auto half = [&](int k) ORVANE_AVX2 {
    const V256 box = _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_add_epi16(sums(k - 2 * P), sums(k - P)), _mm256_add_epi16(sums(k), sums(k + P))), 4);
    const V256 sv = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + k)));
    const V256 prod = _mm256_mullo_epi16(_mm256_sub_epi16(sv, box), factor);
    const V256 q = _mm256_sub_epi16(_mm256_mulhi_epi16(prod, tenth), _mm256_srai_epi16(prod, 15));
    return _mm256_add_epi16(sv, q);
  };
  int k = k0;
  for (; k + 32 <= k1; k += 32) {
    // The pack interleaves the 128-bit halves; the permute puts them back.
    V256 r = _mm256_permute4x64_epi64(_mm256_packus_epi16(half(k), half(k + 16)), 0xD8);
    V256* dst = reinterpret_cast<V256*>(out + k);
    if constexpr (P == 4) {
      // k0 = 8 and steps of 32 keep the fourth bytes at 3, 7, ... of the step.
      r = _mm256_blendv_epi8(r, _mm256_loadu_si256(dst), keep);
    }
    _mm256_storeu_si256(dst, r);
  }
  return k;
}
#endif

#ifdef ORVANE_FILTERS_AVX2
// One row of the 16-bit unsharp mask, 16 samples per step in 32-bit lanes.
// (v - box) x s reaches 30 x 65535 in size; its quotient by 10 is taken on
// the magnitude as the top of a 32 x 32-bit product (x 0xCCCCCCCD >> 35, exact
// for every 32-bit value) and given the sign back, which is the truncating
// division. With four samples per pixel the fourth keeps its value. Returns
// the first sample not done.
template <int P>
ORVANE_AVX2 int SharpRow16(uint16_t* __restrict out, const uint16_t* __restrict cur,
                           const uint32_t* __restrict v, int k0, int k1, int s) {
  const V256 factor = _mm256_set1_epi32(s);
  const V256 magic = _mm256_set1_epi32(static_cast<int>(0xCCCCCCCDu));
  const V256 top = _mm256_set1_epi32(65535), zero = _mm256_setzero_si256();
  auto sums = [v](int k)
                  ORVANE_AVX2 { return _mm256_loadu_si256(reinterpret_cast<const V256*>(v + k)); };
  auto eight = [&](int k) ORVANE_AVX2 {
    const V256 box =
        _mm256_srli_epi32(_mm256_add_epi32(_mm256_add_epi32(sums(k - 2 * P), sums(k - P)),
                                           _mm256_add_epi32(sums(k), sums(k + P))),
                          4);
    const V256 sv =
        _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + k)));
    const V256 prod = _mm256_mullo_epi32(_mm256_sub_epi32(sv, box), factor);
    const V256 a = _mm256_abs_epi32(prod);
    const V256 qe = _mm256_srli_epi64(_mm256_mul_epu32(a, magic), 35);
    const V256 qo = _mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(a, 32), magic), 35);
    const V256 q = _mm256_sign_epi32(_mm256_or_si256(qe, _mm256_slli_epi64(qo, 32)), prod);
    return _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(sv, q), zero), top);
  };
  int k = k0;
  for (; k + 16 <= k1; k += 16) {
    V256 r = _mm256_permute4x64_epi64(_mm256_packus_epi32(eight(k), eight(k + 8)), 0xD8);
    V256* dst = reinterpret_cast<V256*>(out + k);
    if constexpr (P == 4) {
      // k0 = 8 and steps of 16 keep the fourth words at 3, 7, ... of the step.
      r = _mm256_blend_epi16(r, _mm256_loadu_si256(dst), 0x88);
    }
    _mm256_storeu_si256(dst, r);
  }
  return k;
}
#endif

// The unsharp mask of one row from the four source rows y - 2 .. y + 1
// (rows[0..3]) into out, interior samples only; vsum is scratch of w x P.
template <int P>
void SharpRowOf(uint8_t* out, const uint8_t* const rows[4], int w, int s, uint16_t* vsum) {
  const int n = w * P;
  VerticalSums<uint8_t, uint16_t>(vsum, rows[0], rows[1], rows[2], rows[3], n);
  int k = 2 * P;
#ifdef ORVANE_FILTERS_AVX2
  if (s > 0 && s <= 30 && HasAvx2()) k = SharpRow8<P>(out, rows[2], vsum, k, (w - 2) * P, s);
#endif
  SharpRow<uint8_t, P>(out, rows[2], vsum, k, (w - 2) * P, s, 255);
}

#ifdef ORVANE_FILTERS_AVX2
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// The 16-bit unsharp mask with AVX-512: the vertical sums and SharpRow16's
// arithmetic in 512-bit vectors, 16 samples a step. Returns the first sample
// not done.
ORVANE_AVX512 inline V512 Wide16(const uint16_t* p) {
  return _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

ORVANE_AVX512 int VerticalSums16Avx512(uint32_t* v, const uint16_t* r0, const uint16_t* r1,
                                       const uint16_t* r2, const uint16_t* r3, int n) {
  int k = 0;
  for (; k + 16 <= n; k += 16)
    _mm512_storeu_si512(v + k, _mm512_add_epi32(_mm512_add_epi32(Wide16(r0 + k), Wide16(r1 + k)),
                                                _mm512_add_epi32(Wide16(r2 + k), Wide16(r3 + k))));
  return k;
}

template <int P>
ORVANE_AVX512 int SharpRow16Avx512(uint16_t* __restrict out, const uint16_t* __restrict cur,
                                   const uint32_t* __restrict v, int k0, int k1, int s) {
  const V512 factor = _mm512_set1_epi32(s);
  const V512 magic = _mm512_set1_epi32(static_cast<int>(0xCCCCCCCDu));
  const V512 top = _mm512_set1_epi32(65535), zero = _mm512_setzero_si512();
  auto sums = [v](int k) ORVANE_AVX512 { return _mm512_loadu_si512(v + k); };
  int k = k0;
  for (; k + 16 <= k1; k += 16) {
    const V512 box =
        _mm512_srli_epi32(_mm512_add_epi32(_mm512_add_epi32(sums(k - 2 * P), sums(k - P)),
                                           _mm512_add_epi32(sums(k), sums(k + P))),
                          4);
    const V512 sv =
        _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(cur + k)));
    const V512 prod = _mm512_mullo_epi32(_mm512_sub_epi32(sv, box), factor);
    const V512 a = _mm512_abs_epi32(prod);
    const V512 qe = _mm512_srli_epi64(_mm512_mul_epu32(a, magic), 35);
    const V512 qo = _mm512_srli_epi64(_mm512_mul_epu32(_mm512_srli_epi64(a, 32), magic), 35);
    V512 q = _mm512_or_si512(qe, _mm512_slli_epi64(qo, 32));
    q = _mm512_mask_sub_epi32(q, _mm512_cmplt_epi32_mask(prod, zero), zero, q);
    const V512 nv = _mm512_min_epi32(_mm512_max_epi32(_mm512_add_epi32(sv, q), zero), top);
    __m256i* dst = reinterpret_cast<__m256i*>(out + k);
    __m256i r = _mm512_cvtepi32_epi16(nv);
    // k0 = 8 and steps of 16 keep the fourth words at 3, 7, ... of the step.
    if constexpr (P == 4) r = _mm256_blend_epi16(r, _mm256_loadu_si256(dst), 0x88);
    _mm256_storeu_si256(dst, r);
  }
  return k;
}
#pragma GCC diagnostic pop
#endif

template <int P>
void SharpRowOf(uint16_t* out, const uint16_t* const rows[4], int w, int s, uint32_t* vsum) {
  const int n = w * P;
  int k = 0;
#ifdef ORVANE_FILTERS_AVX2
  if (HasAvx512()) k = VerticalSums16Avx512(vsum, rows[0], rows[1], rows[2], rows[3], n);
#endif
  VerticalSums<uint16_t, uint32_t>(vsum + k, rows[0] + k, rows[1] + k, rows[2] + k, rows[3] + k,
                                   n - k);
  k = 2 * P;
#ifdef ORVANE_FILTERS_AVX2
  if (s > 0 && s <= 30 && HasAvx512())
    k = SharpRow16Avx512<P>(out, rows[2], vsum, k, (w - 2) * P, s);
  else if (s > 0 && s <= 30 && HasAvx2())
    k = SharpRow16<P>(out, rows[2], vsum, k, (w - 2) * P, s);
#endif
  SharpRow<uint16_t, P>(out, rows[2], vsum, k, (w - 2) * P, s, 65535);
}

// Scratch sums of the unsharp mask: 16-bit for 8-bit samples, 32-bit for 16-bit ones.
template <class T>
using SumOf = std::conditional_t<sizeof(T) == 1, uint16_t, uint32_t>;

template <class T, int P>
void SharpImpl(CDibImage& img, const CDibImage& src, int s) {
  const int w = img.Width(), h = img.Height();
  if (w < 5 || h < 5) return;
  std::vector<SumOf<T>> vsum(static_cast<std::size_t>(w) * P);
  auto row = [&](int r) { return reinterpret_cast<const T*>(src.Row(r)); };
  for (int y = 2; y < h - 2; ++y) {
    const T* const rows[4] = {row(y - 2), row(y - 1), row(y), row(y + 1)};
    SharpRowOf<P>(reinterpret_cast<T*>(img.Row(y)), rows, w, s, vsum.data());
  }
}

}  // namespace

void ApplyHueSaturation(CDibImage& img, int hue, int saturation) {
  // A whole turn is no shift: skip, so that hue 360 gives exactly what hue 0 gives.
  if (img.Empty() || (HueShift(hue) == 0 && saturation == 0)) return;
  const HueSat hs(hue, saturation);
  switch (img.BitsPerPixel()) {
    case 24: HueSatImpl<uint8_t, 3>(img, hs); break;
    case 32: HueSatImpl<uint8_t, 4>(img, hs); break;
    case 48: HueSatImpl<uint16_t, 3>(img, hs); break;
    case 64: HueSatImpl<uint16_t, 4>(img, hs); break;
    default: break;  // grey images have no hue
  }
}

namespace {

auto GammaFunction(int gamma) {
  const double exponent =
      gamma <= 0 ? std::numeric_limits<double>::infinity() : 100.0 / static_cast<double>(gamma);
  return [exponent](int i, int top) {
    if (i == 0) return 0;
    const double v = std::trunc(top * std::pow(static_cast<double>(i) / top, exponent));
    return static_cast<int>(std::min(static_cast<double>(top), v));
  };
}

auto ContrastFunction(int contrast) {
  return [contrast](int i, int top) {
    const int k = top == 255 ? contrast : 256 * contrast;
    const double range = top == 255 ? 256.0 - 2.0 * contrast : 65536.0 - 512.0 * contrast;
    if (i < k) return 0;
    if (i > top - k) return top;
    const double v = std::trunc((top + 1.0) / range * (i - k));
    return static_cast<int>(std::clamp(v, 0.0, static_cast<double>(top)));
  };
}

auto BrightnessFunction(int brightness) {
  const float f = brightness > 0 ? 1.0f + static_cast<float>(brightness * 10) / 255.0f
                                 : 1.0f - static_cast<float>(-brightness) / 255.0f;
  // The table holds exactly what the per-sample multiplication gives.
  return [f](int i, int top) {
    const float v = std::trunc(static_cast<float>(i) * f);
    return static_cast<int>(std::clamp(v, 0.0f, static_cast<float>(top)));
  };
}

}  // namespace

void ApplyGamma(CDibImage& img, int gamma) { ApplyFunction(img, GammaFunction(gamma)); }

void ApplyContrast(CDibImage& img, int contrast) { ApplyFunction(img, ContrastFunction(contrast)); }

void ApplyGammaContrast(CDibImage& img, int gamma, int contrast) {
  // Both are per-sample tables: one composed table gives the same samples in one pass.
  auto g = GammaFunction(gamma);
  auto c = ContrastFunction(contrast);
  ApplyFunction(img, [&](int i, int top) { return c(g(i, top), top); });
}

void ApplySharpness(CDibImage& img, const CDibImage& source, int sharpness) {
  if (img.Empty() || source.Width() != img.Width() || source.Height() != img.Height() ||
      source.BitsPerPixel() != img.BitsPerPixel())
    return;
  switch (img.BitsPerPixel()) {
    case 8: SharpImpl<uint8_t, 1>(img, source, sharpness); break;
    case 16: SharpImpl<uint16_t, 1>(img, source, sharpness); break;
    case 24: SharpImpl<uint8_t, 3>(img, source, sharpness); break;
    case 32: SharpImpl<uint8_t, 4>(img, source, sharpness); break;
    case 48: SharpImpl<uint16_t, 3>(img, source, sharpness); break;
    case 64: SharpImpl<uint16_t, 4>(img, source, sharpness); break;
    default: break;
  }
}

void ApplyBrightness(CDibImage& img, int brightness) { ApplyFunction(img, BrightnessFunction(brightness)); }

namespace {

// ---- 16-bit rows ----

// The high byte of every sample: the 8-bit channels the hue model works on.
ORVANE_VECTOR_CLONES void HighBytes(const uint16_t* __restrict src, uint8_t* __restrict dst,
                                    int n) {
  for (int k = 0; k < n; ++k) dst[k] = static_cast<uint8_t>(src[k] >> 8);
}

// 8-bit channels back into 16-bit samples through a 256-entry table (the
// sample << 8, or the tone table at that sample); a fourth word becomes 0.
template <int P>
ORVANE_VECTOR_CLONES void WidenThrough(const uint8_t* __restrict src, uint16_t* __restrict dst,
                                       const int32_t* __restrict table, int w) {
  if constexpr (P == 3) {
    for (int k = 0; k < 3 * w; ++k) dst[k] = static_cast<uint16_t>(table[src[k]]);
  } else {
    for (int x = 0; x < w; ++x) {
      dst[4 * x] = static_cast<uint16_t>(table[src[4 * x]]);
      dst[4 * x + 1] = static_cast<uint16_t>(table[src[4 * x + 1]]);
      dst[4 * x + 2] = static_cast<uint16_t>(table[src[4 * x + 2]]);
      dst[4 * x + 3] = 0;
    }
  }
}

// Table look-up of 16-bit samples from src into dst (or in place); with
// four samples per pixel the fourth is copied.
template <int P>
ORVANE_VECTOR_CLONES void LookUp16(const uint16_t* src, uint16_t* dst,
                                   const int32_t* __restrict table, int k0, int n) {
  for (int k = k0; k < n; ++k) {
    const uint16_t v = src[k];
    dst[k] = P == 4 && (k & 3) == 3 ? v : static_cast<uint16_t>(table[v]);
  }
}

// Brightness of 16-bit samples: the one float multiplication per sample the
// 8-bit table holds (f >= 0, so the truncating conversion is the trunc).
template <int P>
ORVANE_VECTOR_CLONES void BrightRow16(uint16_t* __restrict p, float f, int n) {
  for (int k = 0; k < n; ++k) {
    const uint16_t v = p[k];
    const int b = std::min(static_cast<int>(static_cast<float>(v) * f), 65535);
    p[k] = P == 4 && (k & 3) == 3 ? v : static_cast<uint16_t>(b);
  }
}

float BrightnessFactor(int brightness) {
  return brightness > 0 ? 1.0f + static_cast<float>(brightness * 10) / 255.0f
                        : 1.0f - static_cast<float>(-brightness) / 255.0f;
}

#ifdef ORVANE_FILTERS_AVX2
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// The same 32 samples at a time with AVX-512 gathers, which fetch twice as
// many entries per instruction as the AVX2 ones. Returns the samples done.
ORVANE_AVX512 int LookUp16Avx512(const uint16_t* src, uint16_t* dst, const int32_t* table, int n,
                                 bool keepFourth) {
  const __mmask32 keep = keepFourth ? 0x88888888u : 0u;  // steps start at multiples of 4
  int k = 0;
  for (; k + 32 <= n; k += 32) {
    const V512 x = _mm512_loadu_si512(src + k);
    const V512 lo =
        _mm512_i32gather_epi32(_mm512_cvtepu16_epi32(_mm512_castsi512_si256(x)), table, 4);
    const V512 hi =
        _mm512_i32gather_epi32(_mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(x, 1)), table, 4);
    const V512 r = _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtepi32_epi16(lo)),
                                      _mm512_cvtepi32_epi16(hi), 1);
    _mm512_storeu_si512(dst + k, _mm512_mask_blend_epi16(keep, r, x));
  }
  return k;
}

// 8-bit channels through a 256-entry 16-bit table, 32 samples a step: the
// table sits in eight registers and four word permutes of 64 entries and a
// select on index bits 6 and 7 look a step up. With zeroFourth every
// fourth word becomes 0. Returns the samples done.
ORVANE_AVX512 int WidenAvx512(const uint8_t* src, uint16_t* dst, const uint16_t* table, int n,
                              bool zeroFourth) {
  V512 t[8];
  for (int i = 0; i < 8; ++i) t[i] = _mm512_loadu_si512(table + 32 * i);
  const __mmask32 keep = zeroFourth ? ~0x88888888u : ~0u;
  const V512 bit6 = _mm512_set1_epi16(64), bit7 = _mm512_set1_epi16(128);
  int k = 0;
  for (; k + 32 <= n; k += 32) {
    const V512 idx =
        _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const V256*>(src + k)));
    const __mmask32 hi6 = _mm512_test_epi16_mask(idx, bit6),
                    hi7 = _mm512_test_epi16_mask(idx, bit7);
    const V512 ab = _mm512_mask_blend_epi16(hi6, _mm512_permutex2var_epi16(t[0], idx, t[1]),
                                            _mm512_permutex2var_epi16(t[2], idx, t[3]));
    const V512 cd = _mm512_mask_blend_epi16(hi6, _mm512_permutex2var_epi16(t[4], idx, t[5]),
                                            _mm512_permutex2var_epi16(t[6], idx, t[7]));
    _mm512_storeu_si512(dst + k,
                        _mm512_maskz_mov_epi16(keep, _mm512_mask_blend_epi16(hi7, ab, cd)));
  }
  return k;
}

// Brightness of 16-bit samples as BrightRow16 below, 32 a step in float
// lanes (the same single-precision product and truncation). Returns the
// samples done.
ORVANE_AVX512 int BrightAvx512(uint16_t* p, float f, int n, bool keepFourth) {
  const __m512 factor = _mm512_set1_ps(f);
  const V512 top = _mm512_set1_epi32(65535);
  const __mmask32 keep = keepFourth ? 0x88888888u : 0u;
  auto sixteen = [&](__m256i v) ORVANE_AVX512 {
    const V512 b =
        _mm512_cvttps_epi32(_mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_cvtepu16_epi32(v)), factor));
    return _mm512_cvtepi32_epi16(_mm512_min_epi32(b, top));
  };
  int k = 0;
  for (; k + 32 <= n; k += 32) {
    const V512 x = _mm512_loadu_si512(p + k);
    const V512 r = _mm512_inserti64x4(_mm512_castsi256_si512(sixteen(_mm512_castsi512_si256(x))),
                                      sixteen(_mm512_extracti64x4_epi64(x, 1)), 1);
    _mm512_storeu_si512(p + k, _mm512_mask_blend_epi16(keep, r, x));
  }
  return k;
}

// The same with AVX2, 16 samples a step.
ORVANE_AVX2 int BrightAvx2(uint16_t* p, float f, int n, bool keepFourth) {
  const __m256 factor = _mm256_set1_ps(f);
  const V256 top = _mm256_set1_epi32(65535);
  auto eight = [&](__m128i v) ORVANE_AVX2 {
    const V256 b =
        _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(v)), factor));
    return _mm256_min_epi32(b, top);
  };
  int k = 0;
  for (; k + 16 <= n; k += 16) {
    V256* q = reinterpret_cast<V256*>(p + k);
    const V256 x = _mm256_loadu_si256(q);
    V256 r = _mm256_permute4x64_epi64(_mm256_packus_epi32(eight(_mm256_castsi256_si128(x)),
                                                          eight(_mm256_extracti128_si256(x, 1))),
                                      0xD8);
    if (keepFourth) r = _mm256_blend_epi16(r, x, 0x88);
    _mm256_storeu_si256(q, r);
  }
  return k;
}

// Widening through the table with AVX2 gathers, 16 samples a step.
ORVANE_AVX2 int WidenAvx2(const uint8_t* src, uint16_t* dst, const int32_t* table, int n,
                          bool zeroFourth) {
  auto eight = [&](int k) ORVANE_AVX2 {
    const V256 idx =
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + k)));
    return _mm256_i32gather_epi32(table, idx, 4);
  };
  int k = 0;
  for (; k + 16 <= n; k += 16) {
    V256 r = _mm256_permute4x64_epi64(_mm256_packus_epi32(eight(k), eight(k + 8)), 0xD8);
    if (zeroFourth) r = _mm256_blend_epi16(r, _mm256_setzero_si256(), 0x88);
    _mm256_storeu_si256(reinterpret_cast<V256*>(dst + k), r);
  }
  return k;
}
#pragma GCC diagnostic pop
#endif

template <int P>
void WidenRow(const uint8_t* src, uint16_t* dst, const int32_t* table, const uint16_t* table16,
              int w) {
  int k = 0;
#ifdef ORVANE_FILTERS_AVX2
  if (HasAvx512())
    k = WidenAvx512(src, dst, table16, w * P, P == 4);
  else if (HasAvx2())
    k = WidenAvx2(src, dst, table, w * P, P == 4);
#endif
  (void)table16;
  // Steps end on whole pixels (32 and 16 samples are whole pixels of 4, and 3 x 16 of 3).
  if (P == 3 && k % 3 != 0) k -= k % 3;
  WidenThrough<P>(src + k, dst + k, table, w - k / P);
}

template <int P>
void BrightRow(uint16_t* p, float f, int n) {
  int k = 0;
#ifdef ORVANE_FILTERS_AVX2
  if (HasAvx512())
    k = BrightAvx512(p, f, n, P == 4);
  else if (HasAvx2())
    k = BrightAvx2(p, f, n, P == 4);
#endif
  BrightRow16<P>(p + k, f, n - k);
}

template <int P>
void LookUpRow16(const uint16_t* src, uint16_t* dst, const int32_t* table, int n) {
  int k = 0;
#ifdef ORVANE_FILTERS_AVX2
  if (HasAvx512()) k = LookUp16Avx512(src, dst, table, n, P == 4);
#endif
  LookUp16<P>(src, dst, table, k, n);
}

// ---- every filter, a row at a time ----

// What the filters of one frame need, built once and shared read-only by
// every band: the hue values, the tone table (gamma and contrast composed)
// and the brightness.
template <class T, int P>
struct FilterPlan {
  static constexpr bool kWide = sizeof(T) == 2;
  int w = 0, h = 0;
  std::size_t rowBytes = 0, stride = 0;
  bool hueOn = false;
  std::optional<HueSat> hs;
  std::vector<int32_t> tone;  // empty: gamma and contrast neutral
  std::optional<ByteTable> toneBytes;
  std::vector<int32_t> hueTone;     // 16-bit with hue: 8-bit channel -> 16-bit sample after tone
  std::vector<uint16_t> hueTone16;  // the same as 16-bit entries
  std::vector<int32_t> bright;      // 8-bit brightness table
  std::optional<ByteTable> brightBytes;
  bool brightOn = false;
  float brightFactor = 1.0f;
  bool sharpOn = false, sharpRows = false;
  int sharpness = 0;

  FilterPlan(const CDibImage& img, bool sharp, const FilterValues& f)
      : w(img.Width()),
        h(img.Height()),
        rowBytes(static_cast<std::size_t>(w) * P * sizeof(T)),
        stride(static_cast<std::size_t>(img.Stride())) {
    hueOn = P >= 3 && (HueShift(f.hue) != 0 || f.saturation != 0);
    if (hueOn) hs.emplace(f.hue, f.saturation);
    const auto g = GammaFunction(f.gamma);
    const auto c = ContrastFunction(f.contrast);
    auto toneOf = [&](int i, int top) {
      const int v = f.gamma != 100 ? g(i, top) : i;
      return f.contrast != 0 ? c(v, top) : v;
    };
    if (kWide && hueOn) {
      // After the hue model every channel is a multiple of 256: the tone
      // table is needed at those 256 samples only.
      hueTone.resize(256);
      for (int v = 0; v < 256; ++v) hueTone[v] = toneOf(v << 8, 65535);
      hueTone16.assign(hueTone.begin(), hueTone.end());
    } else if (f.gamma != 100 || f.contrast != 0) {
      tone = MakeTable(kWide, toneOf);
    }
    if (!kWide && !tone.empty()) toneBytes.emplace(tone.data());
    brightOn = f.brightness != 0;
    brightFactor = BrightnessFactor(f.brightness);
    if (!kWide && brightOn) {
      bright = MakeTable(false, BrightnessFunction(f.brightness));
      brightBytes.emplace(bright.data());
    }
    sharpOn = sharp && f.sharpness != 0;
    sharpRows = sharpOn && w >= 5 && h >= 5;
    sharpness = f.sharpness;
  }
};

// The rows of the frame, for a band that needs rows of its neighbours before
// their owners have changed them.
class RowSource {
 public:
  virtual ~RowSource() = default;
  // Row y as the filters first see it, into dst (stride bytes).
  virtual void RowInto(int y, uint8_t* dst) const = 0;
};

// The filters of the rows first..end-1 (see ApplyFilters). Row y goes through
// hue/saturation and the tone table into the work row (the copy the unsharp
// mask reads), and as soon as the work rows y - 2 .. y + 1 exist, output row
// y - 1 is sharpened from them and brightened, while those rows are still in
// cache: the image is read and written about once instead of once per
// filter. The work rows just outside the band come from `outside` into
// rows of the band's own, so that bands can run at the same time.
template <class T, int P>
class BandFilters {
 public:
  using Sum = SumOf<T>;
  BandFilters(const FilterPlan<T, P>& plan, CDibImage& img, CDibImage* work)
      : p_(plan),
        img_(img),
        work_(work),
        vsum_(plan.sharpRows ? static_cast<std::size_t>(plan.w) * P : 0) {
    if (p_.hueOn) {
      hueRows_.emplace(*p_.hs, p_.w);
      if constexpr (FilterPlan<T, P>::kWide) narrow_.resize(static_cast<std::size_t>(p_.w) * P);
    }
  }

  void Run(int first, int end, const std::function<void(int, int)>& produceRows,
           const RowSource* outside) {
    const int h = p_.h;
    if (p_.sharpOn && outside != nullptr) {
      for (int y : {first - 2, first - 1, end}) {
        if (y < 0 || y >= h || (y >= first && y < end)) continue;
        auto& slot = halo_[y < first ? y - first + 2 : 2];
        slot.y = y;
        slot.row.assign(p_.stride, 0);
        slot.work.assign(p_.stride, 0);
        outside->RowInto(y, slot.row.data());
        First(slot.row.data(), slot.work.data());
      }
    }
    first_ = first;
    end_ = end;
    // Bands of produced rows small enough to stay in the second-level cache
    // with the work rows.
    const int band =
        std::max(1, static_cast<int>(64 * 1024 / std::max<std::size_t>(p_.rowBytes, 1)));
    int produced = first;
    for (int y = first; y < end; ++y) {
      if (produceRows && y >= produced) {
        const int stop = std::min(end, y + band);
        produceRows(y, stop);
        produced = stop;
      }
      uint8_t* row = img_.Row(y);
      First(row, p_.sharpOn ? work_->Row(y) : row);
      if (y > first) Second(y - 1);
    }
    if (end > first) Second(end - 1);
  }

 private:
  struct Halo {
    int y = -1;
    std::vector<uint8_t> row, work;
  };

  // Hue/saturation in place on row, then the tone table into dst (== row or
  // the work row; the padding comes along so that the work image is a whole
  // copy).
  void First(uint8_t* row, uint8_t* dst) {
    if constexpr (FilterPlan<T, P>::kWide) {
      uint16_t* s = reinterpret_cast<uint16_t*>(row);
      uint16_t* d = reinterpret_cast<uint16_t*>(dst);
      if (p_.hueOn) {
        if constexpr (P >= 3) {
          HighBytes(s, narrow_.data(), p_.w * P);
          hueRows_->Row(narrow_.data());
          WidenRow<P>(narrow_.data(), d, p_.hueTone.data(), p_.hueTone16.data(), p_.w);
          // The hue model clears the fourth word, which the unsharp mask keeps.
          if (P == 4 && d != s)
            for (int x = 0; x < p_.w; ++x) s[4 * x + 3] = 0;
        }
      } else if (!p_.tone.empty()) {
        LookUpRow16<P>(s, d, p_.tone.data(), p_.w * P);
      } else if (dst != row) {
        std::memcpy(dst, row, p_.rowBytes);
      }
      if (dst != row) std::memcpy(dst + p_.rowBytes, row + p_.rowBytes, p_.stride - p_.rowBytes);
    } else {
      if (p_.hueOn) {
        if constexpr (P >= 3) hueRows_->Row(row);
      }
      if (p_.toneBytes)
        Table8(row, dst, p_.tone, *p_.toneBytes);
      else if (dst != row)
        std::memcpy(dst, row, p_.stride);
    }
  }

  // In place, or from src to dst with the padding.
  void Table8(const uint8_t* src, uint8_t* dst, const std::vector<int32_t>& t,
              const ByteTable& bytes) {
    if (LookUpRow8(src, dst, bytes, p_.w, P)) {
      if (src != dst) std::memcpy(dst + p_.rowBytes, src + p_.rowBytes, p_.stride - p_.rowBytes);
      return;
    }
    if (src != dst) std::memcpy(dst, src, p_.stride);
    if (P == 4)
      TablePixels<uint8_t, 4>(dst, t.data(), p_.w);
    else
      TableRun<uint8_t>(dst, t.data(), static_cast<int>(p_.rowBytes));
  }

  const T* WorkRow(int y) const {
    if (y >= first_ && y < end_) return reinterpret_cast<const T*>(work_->Row(y));
    for (const Halo& hl : halo_)
      if (hl.y == y && !hl.work.empty()) return reinterpret_cast<const T*>(hl.work.data());
    return reinterpret_cast<const T*>(work_->Row(y));  // a single band owns every row
  }

  // Sharpness from the work rows, then brightness.
  void Second(int y) {
    T* row = reinterpret_cast<T*>(img_.Row(y));
    const int n = p_.w * P;
    if (p_.sharpOn) {
      const T* copy = WorkRow(y);
      if (p_.sharpRows && y >= 2 && y < p_.h - 2) {
        std::copy(copy, copy + 2 * P, row);
        std::copy(copy + n - 2 * P, copy + n, row + n - 2 * P);
        const T* const rows[4] = {WorkRow(y - 2), WorkRow(y - 1), copy, WorkRow(y + 1)};
        SharpRowOf<P>(row, rows, p_.w, p_.sharpness, vsum_.data());
      } else {
        std::copy(copy, copy + n, row);
      }
    }
    if (!p_.brightOn) return;
    if constexpr (FilterPlan<T, P>::kWide) {
      BrightRow<P>(row, p_.brightFactor, n);
    } else {
      Table8(row, row, p_.bright, *p_.brightBytes);
    }
  }

  const FilterPlan<T, P>& p_;
  CDibImage& img_;
  CDibImage* work_;
  std::optional<HueSatRows<uint8_t, P == 1 ? 3 : P>> hueRows_;
  std::vector<uint8_t> narrow_;  // 16-bit rows: the 8-bit channels of the hue model
  std::vector<Sum> vsum_;
  Halo halo_[3];  // rows first - 2, first - 1 and end
  int first_ = 0, end_ = 0;
};

// The original rows around band edges of an image filtered in place, saved
// before any band starts.
class SavedRows final : public RowSource {
 public:
  SavedRows(const CDibImage& img, const std::vector<int>& edges)
      : stride_(static_cast<std::size_t>(img.Stride())) {
    for (std::size_t i = 1; i + 1 < edges.size(); ++i)
      for (int y = edges[i] - 2; y <= edges[i] + 1; ++y)
        if (y >= 0 && y < img.Height() && (rows_.empty() || rows_.back().first < y))
          rows_.emplace_back(y, std::vector<uint8_t>(img.Row(y), img.Row(y) + stride_));
  }
  void RowInto(int y, uint8_t* dst) const override {
    for (const auto& r : rows_)
      if (r.first == y) std::memcpy(dst, r.second.data(), stride_);
  }

 private:
  std::size_t stride_;
  std::vector<std::pair<int, std::vector<uint8_t>>> rows_;
};

class ProducerRows final : public RowSource {
 public:
  explicit ProducerRows(const RowProducer& p) : p_(p) {}
  void RowInto(int y, uint8_t* dst) const override { p_.RowInto(y, dst); }

 private:
  const RowProducer& p_;
};

template <class T, int P>
void FilterRows(CDibImage& img, CDibImage* work, const FilterValues& f, RowProducer* producer,
                WorkerPool* pool) {
  const FilterPlan<T, P> plan(img, work != nullptr, f);
  const int h = img.Height();
  std::function<void(int, int)> produce;
  if (producer != nullptr) produce = [producer](int first, int end) { producer->Rows(first, end); };
  const int bands = FilterBands(img, pool);
  if (bands <= 1) {
    BandFilters<T, P>(plan, img, work).Run(0, h, produce, nullptr);
    return;
  }
  std::vector<int> edges(static_cast<std::size_t>(bands) + 1);
  for (int i = 0; i <= bands; ++i)
    edges[i] = static_cast<int>(static_cast<long long>(h) * i / bands);
  std::optional<SavedRows> saved;
  std::optional<ProducerRows> fromProducer;
  const RowSource* outside = nullptr;
  if (plan.sharpOn) {
    if (producer != nullptr)
      outside = &fromProducer.emplace(*producer);
    else
      outside = &saved.emplace(img, edges);
  }
  pool->Run(bands, [&](int i) {
    BandFilters<T, P>(plan, img, work).Run(edges[i], edges[i + 1], produce, outside);
  });
}

}  // namespace

int FilterBands(const CDibImage& img, const WorkerPool* pool) {
  return pool != nullptr ? pool->Bands(img.Width(), img.Height()) : 1;
}

void ApplyFilters(CDibImage& img, CDibImage* work, const FilterValues& f, RowProducer* producer,
                  WorkerPool* pool) {
  if (img.Empty()) return;
  // A work image of another format cannot hold the copy: no sharpening then.
  if (work != nullptr && (work->Width() != img.Width() || work->Height() != img.Height() ||
                          work->BitsPerPixel() != img.BitsPerPixel() || work->Stride() != img.Stride()))
    work = nullptr;
  switch (img.BitsPerPixel()) {
    case 8:
      FilterRows<uint8_t, 1>(img, work, f, producer, pool);
      return;
    case 16:
      FilterRows<uint16_t, 1>(img, work, f, producer, pool);
      return;
    case 24:
      FilterRows<uint8_t, 3>(img, work, f, producer, pool);
      return;
    case 32:
      FilterRows<uint8_t, 4>(img, work, f, producer, pool);
      return;
    case 48:
      FilterRows<uint16_t, 3>(img, work, f, producer, pool);
      return;
    case 64:
      FilterRows<uint16_t, 4>(img, work, f, producer, pool);
      return;
    default:
      return;
  }
}

}  // namespace orvane::imaging
