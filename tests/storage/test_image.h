// Synthetic images for the storage tests: every byte a known function of its
// position, rows padded to 4 bytes with a marker in the padding.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "storage/image_view.h"

namespace orvane::storage::test {

// E.g. (2, 1, 1) gives 14 + 13 + 61 + 1 = 89; one step in x, y or byte index always changes the
// value, so a shifted or swapped byte shows.
inline uint8_t PatternByte(int x, int y, int byteInPixel) {
  return static_cast<uint8_t>(x * 7 + y * 13 + byteInPixel * 61 + 1);
}

struct TestImage {
  std::vector<uint8_t> pixels;
  ImageView view;

  // Each pixel gets bits / 8 pattern bytes at its stride-based address; every other byte, row
  // padding included, keeps the marker.
  TestImage(int width, int height, int bits) {
    view.width = width;
    view.height = height;
    view.bitsPerPixel = bits;
    view.stride = PaddedStride(width, bits);
    pixels.assign(view.SizeBytes(), 0xEE);  // padding bytes stay 0xEE
    const int bpp = bits / 8;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        for (int b = 0; b < bpp; ++b) At(x, y)[b] = PatternByte(x, y, b);
      }
    }
    view.bits = pixels.data();
  }
  // Row y starts at y * stride, then come x pixels of bitsPerPixel / 8 bytes; e.g. 24-bit with
  // stride 12 puts (1, 2) at 2 * 12 + 3 = 27.
  uint8_t* At(int x, int y) { return pixels.data() + y * view.stride + x * (view.bitsPerPixel / 8); }
  const uint8_t* At(int x, int y) const {
    return pixels.data() + y * view.stride + x * (view.bitsPerPixel / 8);
  }
};

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The top byte is widened to uint32_t before the shift by 24, as an int shift of a byte of 0x80 or
// more would overflow.
inline uint32_t Le32(const std::vector<uint8_t>& b, std::size_t off) {
  return b[off] | (b[off + 1] << 8) | (b[off + 2] << 16) | (static_cast<uint32_t>(b[off + 3]) << 24);
}
inline uint16_t Le16(const std::vector<uint8_t>& b, std::size_t off) {
  return static_cast<uint16_t>(b[off] | (b[off + 1] << 8));
}

}  // namespace orvane::storage::test
