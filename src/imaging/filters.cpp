#include "imaging/filters.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace orvane::imaging {

namespace {

// Applies a look-up table to the grey sample or to the three colour channels
// of every pixel; a fourth channel is left alone.
template <class T>
void ApplyTable(CDibImage& img, const T* table) {
  const int perPixel = img.BytesPerPixel() / static_cast<int>(sizeof(T));
  const int w = img.Width();
  for (int y = 0; y < img.Height(); ++y) {
    T* s = reinterpret_cast<T*>(img.Row(y));
    if (perPixel == 1 || perPixel == 3) {
      const int n = w * perPixel;
      for (int i = 0; i < n; ++i) s[i] = table[s[i]];
    } else {
      for (int x = 0; x < w; ++x, s += perPixel) {
        s[0] = table[s[0]];
        s[1] = table[s[1]];
        s[2] = table[s[2]];
      }
    }
  }
}

bool IsWide(const CDibImage& img) {
  // 16-bit samples: grey 16, colour 48 and 64.
  const int b = img.BitsPerPixel();
  return b == 16 || b == 48 || b == 64;
}

// Builds a table of top + 1 entries from f(i) and applies it.
template <class F>
void ApplyFunction(CDibImage& img, F f) {
  if (img.Empty()) return;
  if (IsWide(img)) {
    std::vector<uint16_t> t(65536);
    for (int i = 0; i < 65536; ++i) t[static_cast<std::size_t>(i)] = static_cast<uint16_t>(f(i, 65535));
    ApplyTable<uint16_t>(img, t.data());
  } else {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) t[static_cast<std::size_t>(i)] = static_cast<uint8_t>(f(i, 255));
    ApplyTable<uint8_t>(img, t.data());
  }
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

// Row routines are cloned for AVX2 where the processor has it (wider
// vectors and gathers for the reciprocal table).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_ADDRESS__)
#define ORVANE_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ORVANE_VECTOR_CLONES
#endif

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

template <class T>
void SharpImpl(CDibImage& img, const CDibImage& src, int s) {
  constexpr int top = sizeof(T) == 1 ? 255 : 65535;
  const int w = img.Width(), h = img.Height();
  if (w < 5 || h < 5) return;
  const int P = img.BytesPerPixel() / static_cast<int>(sizeof(T));  // samples per pixel
  const int channels = P == 1 ? 1 : 3;
  // Difference table: (d * s) / 10 for d = -top..top, indexed by d + top.
  std::vector<int32_t> diff(2 * static_cast<std::size_t>(top) + 2);
  for (int i = 0; i <= 2 * top + 1; ++i) diff[static_cast<std::size_t>(i)] = (i - top) * s / 10;
  const int n = w * P;
  std::vector<uint32_t> vsum(static_cast<std::size_t>(n));
  std::vector<uint32_t> box(static_cast<std::size_t>(n));
  for (int y = 2; y < h - 2; ++y) {
    const T* r0 = reinterpret_cast<const T*>(src.Row(y - 2));
    const T* r1 = reinterpret_cast<const T*>(src.Row(y - 1));
    const T* r2 = reinterpret_cast<const T*>(src.Row(y));
    const T* r3 = reinterpret_cast<const T*>(src.Row(y + 1));
    for (int k = 0; k < n; ++k) vsum[static_cast<std::size_t>(k)] = uint32_t{r0[k]} + r1[k] + r2[k] + r3[k];
    // Block of columns x-2..x+1 for every sample of pixels 2..w-3.
    const uint32_t* v = vsum.data();
    for (int k = 2 * P; k < (w - 2) * P; ++k)
      box[static_cast<std::size_t>(k)] = (v[k - 2 * P] + v[k - P] + v[k] + v[k + P]) >> 4;
    T* out = reinterpret_cast<T*>(img.Row(y));
    const T* cur = r2;
    for (int x = 2; x < w - 2; ++x) {
      for (int c = 0; c < channels; ++c) {
        const int k = x * P + c;
        const int sv = cur[k];
        const int nv = sv + diff[static_cast<std::size_t>(sv - static_cast<int>(box[static_cast<std::size_t>(k)]) + top)];
        out[k] = static_cast<T>(std::clamp(nv, 0, top));
      }
    }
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

void ApplyGamma(CDibImage& img, int gamma) {
  const double exponent =
      gamma <= 0 ? std::numeric_limits<double>::infinity() : 100.0 / static_cast<double>(gamma);
  ApplyFunction(img, [exponent](int i, int top) {
    if (i == 0) return 0;
    const double v = std::trunc(top * std::pow(static_cast<double>(i) / top, exponent));
    return static_cast<int>(std::min(static_cast<double>(top), v));
  });
}

void ApplyContrast(CDibImage& img, int contrast) {
  ApplyFunction(img, [contrast](int i, int top) {
    const int k = top == 255 ? contrast : 256 * contrast;
    const double range = top == 255 ? 256.0 - 2.0 * contrast : 65536.0 - 512.0 * contrast;
    if (i < k) return 0;
    if (i > top - k) return top;
    const double v = std::trunc((top + 1.0) / range * (i - k));
    return static_cast<int>(std::clamp(v, 0.0, static_cast<double>(top)));
  });
}

void ApplySharpness(CDibImage& img, const CDibImage& source, int sharpness) {
  if (img.Empty() || source.Width() != img.Width() || source.Height() != img.Height() ||
      source.BitsPerPixel() != img.BitsPerPixel())
    return;
  if (IsWide(img)) SharpImpl<uint16_t>(img, source, sharpness);
  else SharpImpl<uint8_t>(img, source, sharpness);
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
