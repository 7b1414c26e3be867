// Read-only view of one image as the pipeline keeps it: memory row 0 is the
// top of the picture, rows `stride` bytes apart (padding included), pixels
// one byte (grey), one little-endian 16-bit sample (grey), or blue, green,
// red (and a fourth channel) of 8 or 16 bits.
//
// Storage knows nothing of the session's image class: the session fills this
// view from its image and keeps the pixels unchanged (under its frame lock)
// for as long as a storage call uses them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvane::storage {

struct ImageView {
  int width = 0;
  int height = 0;
  int bitsPerPixel = 0;         // 8, 16, 24, 32, 48 or 64
  std::ptrdiff_t stride = 0;    // bytes from one memory row to the next
  const uint8_t* bits = nullptr;  // first byte of memory row 0
  // 256 entries of blue, green, red, 0 for 8-bit images; null means the grey
  // ramp (i, i, i, 0).
  const uint8_t* palette = nullptr;

  bool Valid() const;
  std::size_t SizeBytes() const { return static_cast<std::size_t>(height) * static_cast<std::size_t>(stride); }
  const uint8_t* Row(int memoryRow) const { return bits + static_cast<std::ptrdiff_t>(memoryRow) * stride; }
};

// Bytes per row for a width and bit count: rows are padded to 4 bytes.
constexpr std::ptrdiff_t PaddedStride(int width, int bits) {
  return (static_cast<std::ptrdiff_t>(width) * (bits / 8) + 3) & ~std::ptrdiff_t{3};
}

}  // namespace orvane::storage
