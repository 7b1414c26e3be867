/*
 * Reads and writes single samples of a CDibImage by pixel, memory row and channel, for all six
 * depths. 8-, 24- and 32-bit images are addressed in bytes, and 16-, 48- and 64-bit images in
 * 16-bit words, with channels interleaved within each row.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "imaging/dib_image.h"

namespace orvane::imaging::test {

// Makes an image and fills every sample (bytes for 8/24/32, words for
// 16/48/64) from f(x, memory row, channel).
inline void Fill(CDibImage& img, int w, int h, int bits, const std::function<int(int, int, int)>& f) {
  // A failed Create makes this fatal assertion return from Fill only; the caller keeps running.
  ASSERT_TRUE(img.Create(w, h, bits));
  const int ch = bits == 16 || bits == 8 ? 1 : (bits == 32 || bits == 64 ? 4 : 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < ch; ++c) {
        if (bits == 8 || bits == 24 || bits == 32)
          img.Row(y)[x * ch + c] = static_cast<uint8_t>(f(x, y, c));
        else
          reinterpret_cast<uint16_t*>(img.Row(y))[x * ch + c] = static_cast<uint16_t>(f(x, y, c));
      }
}

inline int At(const CDibImage& img, int x, int y, int c = 0) {
  const int bits = img.BitsPerPixel();
  const int ch = bits == 16 || bits == 8 ? 1 : (bits == 32 || bits == 64 ? 4 : 3);
  if (bits == 8 || bits == 24 || bits == 32) return img.Row(y)[x * ch + c];
  return reinterpret_cast<const uint16_t*>(img.Row(y))[x * ch + c];
}

}  // namespace orvane::imaging::test
