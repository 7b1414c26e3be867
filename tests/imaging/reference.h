// Plain per-pixel implementations of the demosaic, hue/saturation and
// sharpness formulas, written for clarity and not for speed. The fast row
// routines of the library must give exactly the same samples.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "imaging/bayer.h"
#include "imaging/dib_image.h"

namespace orvane::imaging::reference {

inline int Sample(const CDibImage& img, int x, int y, int c = 0) {
  const int bits = img.BitsPerPixel();
  const int ch = bits == 8 || bits == 16 ? 1 : (bits == 32 || bits == 64 ? 4 : 3);
  const int i = x * ch + c;
  if (bits == 8 || bits == 24 || bits == 32) return img.Row(y)[i];
  return reinterpret_cast<const uint16_t*>(img.Row(y))[i];
}

inline void SetSample(CDibImage& img, int x, int y, int c, int v) {
  const int bits = img.BitsPerPixel();
  const int ch = bits == 8 || bits == 16 ? 1 : (bits == 32 || bits == 64 ? 4 : 3);
  const int i = x * ch + c;
  if (bits == 8 || bits == 24 || bits == 32) img.Row(y)[i] = static_cast<uint8_t>(v);
  else reinterpret_cast<uint16_t*>(img.Row(y))[i] = static_cast<uint16_t>(v);
}

// Every pixel from its four nearest samples of each class (weights 9/3/3/1),
// neighbours outside the image moved by 4 towards the inside.
inline void Demosaic(CDibImage& dst, const CDibImage& src, const BayerParams& p) {
  const int w = src.Width(), h = src.Height();
  const int m = p.bayerMode & 3;
  const int row0 = (m == 1 || m == 3) ? 1 : 0, col0 = (m == 2 || m == 3) ? 1 : 0;
  const int64_t maxv = src.BitsPerPixel() == 8 ? 255 : 65535;
  const int64_t gr = static_cast<int>(std::clamp(p.gainRed, 0, 400) * 1.28);
  const int64_t gb = static_cast<int>(std::clamp(p.gainBlue, 0, 400) * 1.28);
  auto fold = [](int c, int n) {
    if (c < 0) c += 4;
    else if (c >= n) c -= 4;
    return std::clamp(c, 0, n - 1);
  };
  auto at = [&](int x, int y) { return int64_t{Sample(src, fold(x, w), fold(y, h))}; };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool rowRed = ((y + row0) & 1) == 1, colRed = ((x + col0) & 1) == 0;
      const int rr = rowRed ? y : y - 1, rr2 = rowRed ? y - 2 : y + 1;
      const int br = rowRed ? y - 1 : y, br2 = rowRed ? y + 1 : y - 2;
      const int rc = colRed ? x : x - 1, rc2 = colRed ? x - 2 : x + 1;
      const int bc = colRed ? x - 1 : x, bc2 = colRed ? x + 1 : x - 2;
      const int64_t sr = 9 * at(rc, rr) + 3 * at(rc2, rr) + 3 * at(rc, rr2) + at(rc2, rr2);
      const int64_t sb = 9 * at(bc, br) + 3 * at(bc2, br) + 3 * at(bc, br2) + at(bc2, br2);
      SetSample(dst, x, y, 0, static_cast<int>(std::min((gb * sb) >> 11, maxv)));
      SetSample(dst, x, y, 1, static_cast<int>((at(bc, rr) + at(rc, br)) >> 1));
      SetSample(dst, x, y, 2, static_cast<int>(std::min((gr * sr) >> 11, maxv)));
    }
}

// Hue shift in 1530ths of a turn.
inline int HueShift(int hue) {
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

// One pixel of the six-sextant hue/saturation model; returns 0x00RRGGBB.
inline uint32_t HueSatPixel(int b, int g, int r, int hue, int saturation) {
  static const uint32_t kMask[6] = {0x00FF00FF, 0x00FF0000, 0x00FFFF00,
                                    0x0000FF00, 0x0000FFFF, 0x000000FF};
  static const uint32_t kMult[6] = {0xFFFFFFFF, 0x00000100, 0xFFFF0000,
                                    0x00000001, 0xFFFFFF00, 0x00010000};
  const int a = HueShift(hue);
  const int mx = std::max({b, g, r}), mn = std::min({b, g, r});
  const int c = mx - mn, L = mx + mn;
  int sext, l;
  if (r >= g && r >= b) { sext = 1; l = g - b; }
  else if (g > r && g >= b) { sext = 3; l = b - r; }
  else { sext = 5; l = r - g; }
  if (l < 0) { --sext; l += c; }
  const long long S = static_cast<long long>(saturation + 256) * 256;
  const int scaled = static_cast<int>((S * c + 0x8000) >> 16);
  const int c2 = std::min(L < 256 ? L : 511 - L, scaled);
  const int m2 = (L - c2) >> 1;
  const int span = ((L + c2) >> 1) - m2;
  uint32_t result = static_cast<uint32_t>(m2) * 0x010101u;
  if (c != 0) {
    const uint32_t recip = 0xFF0000u / static_cast<uint32_t>(c);
    const int v = static_cast<int>((static_cast<uint32_t>(l) * recip + 0x8000u) >> 16) + a % 255;
    const int idx = ((v > 254 ? 1 : 0) + sext + a / 255) % 6;
    const int A = v < 255 ? v : v - 255;
    result += ((static_cast<uint32_t>(span) * 0x010101u) & kMask[idx]) +
              static_cast<uint32_t>((span * A + 128) >> 8) * kMult[idx];
  }
  return result;
}

// Hue/saturation over a colour image (16-bit channels keep their high byte,
// a 64-bit image's fourth word becomes 0). No shift and no saturation change
// leave the image alone.
inline void HueSaturation(CDibImage& img, int hue, int saturation) {
  if (HueShift(hue) == 0 && saturation == 0) return;
  const bool wide = img.BitsPerPixel() >= 48;
  const int shift = wide ? 8 : 0;
  for (int y = 0; y < img.Height(); ++y)
    for (int x = 0; x < img.Width(); ++x) {
      const uint32_t v = HueSatPixel(Sample(img, x, y, 0) >> shift, Sample(img, x, y, 1) >> shift,
                                     Sample(img, x, y, 2) >> shift, hue, saturation);
      for (int c = 0; c < 3; ++c) SetSample(img, x, y, c, static_cast<int>((v >> (8 * c)) & 0xFF) << shift);
      if (img.BitsPerPixel() == 64) SetSample(img, x, y, 3, 0);
    }
}

// Unsharp mask: blur = mean of the 4 x 4 block x-2..x+1, y-2..y+1 of the
// source; new = clamp(v + (v - blur) * s / 10); two outer rows/columns kept.
inline void Sharpness(CDibImage& img, const CDibImage& src, int s) {
  const int w = img.Width(), h = img.Height();
  if (w < 5 || h < 5) return;
  const int bits = img.BitsPerPixel();
  const int channels = bits == 8 || bits == 16 ? 1 : 3;
  const int top = bits == 8 || bits == 24 || bits == 32 ? 255 : 65535;
  for (int y = 2; y < h - 2; ++y)
    for (int x = 2; x < w - 2; ++x)
      for (int c = 0; c < channels; ++c) {
        int sum = 0;
        for (int j = -2; j < 2; ++j)
          for (int i = -2; i < 2; ++i) sum += Sample(src, x + i, y + j, c);
        const int v = Sample(src, x, y, c);
        const int d = v - (sum >> 4);
        SetSample(img, x, y, c, std::clamp(v + d * s / 10, 0, top));
      }
}

// Brightness of one sample: v x factor truncated, limited to 0..top.
inline int Brightness(int v, int top, int brightness) {
  const float f = brightness > 0 ? 1.0f + static_cast<float>(brightness * 10) / 255.0f
                                 : 1.0f - static_cast<float>(-brightness) / 255.0f;
  const float r = std::trunc(static_cast<float>(v) * f);
  return static_cast<int>(std::clamp(r, 0.0f, static_cast<float>(top)));
}

}  // namespace orvane::imaging::reference
