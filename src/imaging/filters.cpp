#include "imaging/filters.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace orvane::imaging {

namespace {

// Row routines are cloned for AVX2 where the processor has it (wider
// vectors and gathers for table look-ups).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_ADDRESS__)
#define ORVANE_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ORVANE_VECTOR_CLONES
#endif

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

// Applies a look-up table to the grey sample or to the three colour channels
// of every pixel; a fourth channel is left alone.
template <class T>
void ApplyTable(CDibImage& img, const int32_t* table) {
  const int perPixel = img.BytesPerPixel() / static_cast<int>(sizeof(T));
  const int w = img.Width();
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

template <class T, int Channels>
void HueSatImpl(CDibImage& img, const HueSat& hs) {
  const int w = img.Width();
  std::vector<int32_t> planes(3 * static_cast<std::size_t>(w));
  int32_t* b = planes.data();
  int32_t* g = b + w;
  int32_t* r = g + w;
  for (int y = 0; y < img.Height(); ++y) {
    T* p = reinterpret_cast<T*>(img.Row(y));
    LoadChannels<T, Channels>(p, b, g, r, w);
    HueSatRow(b, g, r, w, hs.t.reciprocal, hs.satScale, hs.aMod, hs.aDiv);
    StoreChannels<T, Channels>(p, b, g, r, w);
  }
}

// ---- sharpness ----

// One row of the unsharp mask over samples k0..k1-1: blur = mean of the
// 4 x 4 block (columns x-2..x+1 of the vertical sums), new = v + (v - blur)
// x s / 10 limited to 0..top. With four samples per pixel the fourth keeps
// its value.
template <class T, int P>
ORVANE_VECTOR_CLONES void SharpRow(T* __restrict out, const T* __restrict cur,
                                   const uint32_t* __restrict v, int k0, int k1, int s, int top) {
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

template <class T>
ORVANE_VECTOR_CLONES void VerticalSums(uint32_t* __restrict v, const T* __restrict r0,
                                       const T* __restrict r1, const T* __restrict r2,
                                       const T* __restrict r3, int n) {
  for (int k = 0; k < n; ++k) v[k] = uint32_t{r0[k]} + r1[k] + r2[k] + r3[k];
}

template <class T, int P>
void SharpImpl(CDibImage& img, const CDibImage& src, int s) {
  constexpr int top = sizeof(T) == 1 ? 255 : 65535;
  const int w = img.Width(), h = img.Height();
  if (w < 5 || h < 5) return;
  const int n = w * P;
  std::vector<uint32_t> vsum(static_cast<std::size_t>(n));
  for (int y = 2; y < h - 2; ++y) {
    auto row = [&](int r) { return reinterpret_cast<const T*>(src.Row(r)); };
    VerticalSums<T>(vsum.data(), row(y - 2), row(y - 1), row(y), row(y + 1), n);
    SharpRow<T, P>(reinterpret_cast<T*>(img.Row(y)), row(y), vsum.data(), 2 * P, (w - 2) * P, s, top);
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

void ApplyBrightness(CDibImage& img, int brightness) {
  const float f = brightness > 0 ? 1.0f + static_cast<float>(brightness * 10) / 255.0f
                                 : 1.0f - static_cast<float>(-brightness) / 255.0f;
  // The table holds exactly what the per-sample multiplication gives.
  ApplyFunction(img, [f](int i, int top) {
    const float v = std::trunc(static_cast<float>(i) * f);
    return static_cast<int>(std::clamp(v, 0.0f, static_cast<float>(top)));
  });
}

}  // namespace orvane::imaging
