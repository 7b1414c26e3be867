// CDibImage: the one image class of the pipeline.
//
// A bottom-up device-independent bitmap as the preview, the file writers and
// the recorder expect it: a 40-byte header followed by a 256-entry palette,
// rows padded to a multiple of 4 bytes. Memory row 0 is the top of the
// picture (the header keeps a positive height, so a consumer that honours the
// header shows memory row 0 as the bottom line and must compensate).
//
// Pixel memory is aligned to 64 bytes so that row loops can use full vector
// loads from the first byte. The image owns its memory; it is neither
// copyable nor movable.
//
// Thread safety: none of its own. The session guards its images with its
// frame lock (mask references and defect maps with its mask lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace orvane::imaging {

#pragma pack(push, 1)
struct BitmapInfoHeader {
  uint32_t biSize = 40;
  int32_t biWidth = 0;
  int32_t biHeight = 0;  // positive: bottom-up
  uint16_t biPlanes = 0;
  uint16_t biBitCount = 0;
  uint32_t biCompression = 0;  // 0 = BI_RGB
  uint32_t biSizeImage = 0;
  int32_t biXPelsPerMeter = 0;
  int32_t biYPelsPerMeter = 0;
  uint32_t biClrUsed = 0;
  uint32_t biClrImportant = 0;
};

struct RgbQuad {
  uint8_t rgbBlue = 0;
  uint8_t rgbGreen = 0;
  uint8_t rgbRed = 0;
  uint8_t rgbReserved = 0;
};

// Header and palette as one block, in file order.
struct BitmapInfo {
  BitmapInfoHeader bmiHeader;
  RgbQuad bmiColors[256];
};
#pragma pack(pop)

static_assert(sizeof(BitmapInfoHeader) == 40);
static_assert(sizeof(BitmapInfo) == 40 + 1024);

inline constexpr std::size_t kPixelAlignment = 64;

// Bytes per row for a width and bit count: rows are padded to 4 bytes.
constexpr int DibStride(int width, int bits) { return (width * (bits / 8) + 3) & ~3; }

class CDibImage {
 public:
  // SetPalette modes.
  static constexpr int kPaletteGrey = 0;    // the 256-entry grey ramp
  static constexpr int kPaletteCustom = 2;  // caller entries from `first`

  CDibImage();
  ~CDibImage();
  CDibImage(const CDibImage&) = delete;
  CDibImage& operator=(const CDibImage&) = delete;

  // Makes a zero-filled image. Fails (false, image left empty) for width <= 0,
  // height <= 0, a bit count not in {8, 16, 24, 32, 48, 64}, or when memory
  // cannot be had. 8-bit images get the grey palette.
  bool Create(int width, int height, int bits);
  // Same width, height, stride, bits and header (and palette) as `other`;
  // pixels zero. Fails when `other` is empty.
  bool CopyFormat(const CDibImage& other);
  // Frees the pixels and clears the header (biSize stays 40).
  void Reset();
  // mode kPaletteGrey: grey ramp (i, i, i, 0); mode kPaletteCustom: `count`
  // entries from `entries` written from index `first` (clipped to 256).
  bool SetPalette(int mode, int first = 0, int count = 0, const RgbQuad* entries = nullptr);

  bool Empty() const { return bits_ == nullptr; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  int Stride() const { return stride_; }
  int BitsPerPixel() const { return bitCount_; }
  int BytesPerPixel() const { return bitCount_ / 8; }
  // height x stride: the size of the pixel memory.
  std::size_t SizeBytes() const { return static_cast<std::size_t>(height_) * stride_; }

  // First byte of memory row 0 (null when empty).
  uint8_t* Bits() { return bits_.get(); }
  const uint8_t* Bits() const { return bits_.get(); }
  uint8_t* Row(int memoryRow) { return bits_.get() + static_cast<std::ptrdiff_t>(memoryRow) * stride_; }
  const uint8_t* Row(int memoryRow) const {
    return bits_.get() + static_cast<std::ptrdiff_t>(memoryRow) * stride_;
  }

  const BitmapInfo& Info() const { return info_; }
  const BitmapInfoHeader& Header() const { return info_.bmiHeader; }
  const RgbQuad* Palette() const { return info_.bmiColors; }

 private:
  struct AlignedFree {
    void operator()(uint8_t* p) const;
  };

  BitmapInfo info_{};
  std::unique_ptr<uint8_t[], AlignedFree> bits_;
  int width_ = 0;
  int height_ = 0;
  int stride_ = 0;
  uint16_t bitCount_ = 0;
};

}  // namespace orvane::imaging
