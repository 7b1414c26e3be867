/*
 * Owns a bitmap's aligned pixel memory and its header and palette block. Create checks the size
 * and bit count, then allocates zeroed rows padded to 4 bytes and fills the header. CopyFormat
 * builds through Create and then copies the other image's header and palette. Every failed Create
 * leaves the empty state that Reset sets.
 */
#include "imaging/dib_image.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace orvane::imaging {

void CDibImage::AlignedFree::operator()(uint8_t* p) const { std::free(p); }

CDibImage::CDibImage() { Reset(); }

CDibImage::~CDibImage() = default;

void CDibImage::Reset() {
  bits_.reset();
  width_ = height_ = stride_ = 0;
  bitCount_ = 0;
  info_ = BitmapInfo{};
  info_.bmiHeader.biSize = sizeof(BitmapInfoHeader);
}

bool CDibImage::Create(int width, int height, int bits) {
  Reset();
  if (width <= 0 || height <= 0) return false;
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32 && bits != 48 && bits != 64) return false;
  // Guard the size arithmetic: a row or the whole image must fit in memory sizes.
  const long long rowBytes = (static_cast<long long>(width) * (bits / 8) + 3) & ~3LL;
  // A row over 2^31 - 1 bytes could not be held in the int stride.
  if (rowBytes > 0x7FFFFFFFLL) return false;
  const long long total = rowBytes * height;
  // Division check for overflow of the whole size; for example, width 1000 at 24 bits gives (3000
  // + 3) & ~3 = 3000 bytes per row.
  if (total / height != rowBytes) return false;
  // aligned_alloc needs a size that is a multiple of the alignment.
  const std::size_t allocBytes =
      (static_cast<std::size_t>(total) + kPixelAlignment - 1) & ~(kPixelAlignment - 1);
  // Example: 3000 bytes per row times 10 rows is 30000 bytes, rounded up to 30016, a multiple of
  // 64.
  auto* p = static_cast<uint8_t*>(std::aligned_alloc(kPixelAlignment, allocBytes));
  if (p == nullptr) return false;
  std::memset(p, 0, allocBytes);
  bits_.reset(p);
  width_ = width;
  height_ = height;
  stride_ = static_cast<int>(rowBytes);
  bitCount_ = static_cast<uint16_t>(bits);
  BitmapInfoHeader& h = info_.bmiHeader;
  h.biSize = sizeof(BitmapInfoHeader);
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = static_cast<uint16_t>(bits);
  h.biCompression = 0;
  if (bits == 8) SetPalette(kPaletteGrey);
  return true;
}

bool CDibImage::CopyFormat(const CDibImage& other) {
  // Copying from itself would let Create free the pixels being copied, so only report whether
  // there are any.
  if (&other == this) return !Empty();
  if (other.Empty()) return false;
  if (!Create(other.width_, other.height_, other.bitCount_)) return false;
  info_ = other.info_;
  return true;
}

bool CDibImage::SetPalette(int mode, int first, int count, const RgbQuad* entries) {
  if (mode == kPaletteGrey) {
    for (int i = 0; i < 256; ++i) {
      const auto v = static_cast<uint8_t>(i);
      info_.bmiColors[i] = RgbQuad{v, v, v, 0};
    }
    return true;
  }
  if (mode == kPaletteCustom) {
    if (entries == nullptr || first < 0 || count < 0 || first >= 256) return false;
    // Example: first 250 and count 10 clip to 6 entries, filling indices 250 to 255.
    if (count > 256 - first) count = 256 - first;
    for (int i = 0; i < count; ++i) info_.bmiColors[first + i] = entries[i];
    return true;
  }
  return false;
}

}  // namespace orvane::imaging
