#include "ui/preview_source.h"

#include <algorithm>
#include <cstring>

#include "imaging/pixel_routines.h"

namespace orvane::ui {

namespace {

using imaging::CDibImage;

// Makes `image` width x height x bits unless it is already.
bool EnsureFormat(CDibImage& image, int width, int height, int bits) {
  if (!image.Empty() && image.Width() == width && image.Height() == height &&
      image.BitsPerPixel() == bits) {
    return true;
  }
  image.Reset();
  return image.Create(width, height, bits);
}

inline uint16_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

inline uint8_t Top8(uint16_t sample, int shift) {
  return static_cast<uint8_t>(std::min<unsigned>(static_cast<unsigned>(sample) >> shift, 255u));
}

// 16-bit grey -> 8-bit grey, one row.
void Row16To8(uint8_t* d, const uint8_t* s, int n, int shift) {
  for (int x = 0; x < n; ++x) d[x] = Top8(Load16(s + 2 * x), shift);
}

// 48/64-bit colour -> 24-bit, one row; `words` is 3 or 4 words per pixel.
void RowWordsTo24(uint8_t* d, const uint8_t* s, int n, int words, int shift) {
  const int step = 2 * words;
  for (int x = 0; x < n; ++x, d += 3, s += step) {
    d[0] = Top8(Load16(s), shift);
    d[1] = Top8(Load16(s + 2), shift);
    d[2] = Top8(Load16(s + 4), shift);
  }
}

// 32-bit colour -> 24-bit, one row: the first three bytes of each pixel.
void Row32To24(uint8_t* d, const uint8_t* s, int n) {
  for (int x = 0; x < n; ++x, d += 3, s += 4) {
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
  }
}

}  // namespace

const CDibImage* DisplaySource(int colorMode, const CDibImage& output, CDibImage& grey8,
                               CDibImage& colour24, int sampleShift) {
  if (output.Empty()) return nullptr;
  constexpr int kOutputBits[] = {8, 16, 24, 32, 48, 64};
  if (colorMode < 0 || colorMode > 5 || output.BitsPerPixel() != kOutputBits[colorMode]) {
    return nullptr;
  }
  const int w = output.Width();
  const int h = output.Height();
  const int shift = std::clamp(sampleShift, 0, 8);
  switch (colorMode) {
    case 0:
    case 2:
      return &output;
    case 1:
      if (!EnsureFormat(grey8, w, h, 8)) return nullptr;
      for (int y = 0; y < h; ++y) Row16To8(grey8.Row(y), output.Row(y), w, shift);
      return &grey8;
    default:
      if (!EnsureFormat(colour24, w, h, 24)) return nullptr;
      for (int y = 0; y < h; ++y) {
        if (colorMode == 3) {
          Row32To24(colour24.Row(y), output.Row(y), w);
        } else {
          RowWordsTo24(colour24.Row(y), output.Row(y), w, colorMode == 4 ? 3 : 4, shift);
        }
      }
      return &colour24;
  }
}

const CDibImage* FitToClient(const CDibImage& source, CDibImage& previewImage, int width,
                             int height) {
  if (source.Empty() || width <= 0 || height <= 0) return nullptr;
  if (source.Width() == width && source.Height() == height) return &source;
  const int bits = source.BitsPerPixel();
  if (bits != 8 && bits != 24) return nullptr;
  if (!EnsureFormat(previewImage, width, height, bits)) return nullptr;
  const imaging::RoutineRect all{0, 0, width, height};
  const imaging::RoutineRect from{0, 0, source.Width(), source.Height()};
  imaging::ApplyScaledRoutine(previewImage, bits == 8 ? imaging::Scale8 : imaging::Scale24, source,
                              all, from, nullptr);
  return &previewImage;
}

FrameView ViewOf(const CDibImage& image) {
  FrameView v;
  v.bits = image.Bits();
  v.width = image.Width();
  v.height = image.Height();
  v.stride = image.Stride();
  v.bitsPerPixel = image.BitsPerPixel();
  return v;
}

}  // namespace orvane::ui
