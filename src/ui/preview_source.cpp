#include "ui/preview_source.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "imaging/cpu_features.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define ORVANE_PREVIEW_AVX2 1
#include <immintrin.h>
#endif

namespace orvane::ui {

namespace {

using imaging::CDibImage;
using Pixel = uint32_t;

inline uint16_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The top eight significant bits of a 16-bit sample, saturated.
inline Pixel Top8(uint32_t sample, int shift) { return std::min(sample >> shift, 255u); }

// One reader per source depth: the pixel at p as 0x00RRGGBB.
struct Grey8 {
  static constexpr int kBytes = 1;
  static Pixel Read(const uint8_t* p, int) { return p[0] * 0x010101u; }
};
struct Grey16 {
  static constexpr int kBytes = 2;
  static Pixel Read(const uint8_t* p, int shift) { return Top8(Load16(p), shift) * 0x010101u; }
};
struct Bgr24 {
  static constexpr int kBytes = 3;
  static Pixel Read(const uint8_t* p, int) {
    return static_cast<Pixel>(p[0]) | static_cast<Pixel>(p[1]) << 8 |
           static_cast<Pixel>(p[2]) << 16;
  }
};
struct Bgrx32 {
  static constexpr int kBytes = 4;
  static Pixel Read(const uint8_t* p, int) { return Load32(p) & 0xFFFFFFu; }
};
template <int Words>
struct BgrWords {
  static constexpr int kBytes = 2 * Words;
  static Pixel Read(const uint8_t* p, int shift) {
    return Top8(Load16(p), shift) | Top8(Load16(p + 2), shift) << 8 |
           Top8(Load16(p + 4), shift) << 16;
  }
};

template <class F>
ORVANE_VECTOR_CLONES void DirectRow(Pixel* __restrict d, const uint8_t* __restrict s, int n,
                                    int shift) {
  for (int x = 0; x < n; ++x) d[x] = F::Read(s + x * F::kBytes, shift);
}

#ifdef ORVANE_PREVIEW_AVX2
// 24-bit rows with byte shuffles, eight pixels from 24 bytes per step: the
// compiler's form of Bgr24 gathers the three bytes of a pixel with several
// permutations and is between two and three times slower. Each step reads
// 32 bytes, so the last pixels, whose read would pass the row's end, are
// left to Bgr24.
__attribute__((target("avx2"))) void DirectRow24Avx2(Pixel* __restrict d,
                                                     const uint8_t* __restrict s, int n, int) {
  // Lane 0 gets bytes 0..15 (pixels 0..3 in its first 12), lane 1 bytes
  // 12..27 (pixels 4..7); within each lane, pixel i is bytes 3i..3i+2.
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6);
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                          0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  int x = 0;
  for (; x + 11 <= n; x += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 3 * x));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + x),
                        _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(v, lanes), spread));
  }
  for (; x < n; ++x) d[x] = Bgr24::Read(s + 3 * x, 0);
}
#endif

template <class F>
ORVANE_VECTOR_CLONES void GatherRow(Pixel* __restrict d, const uint8_t* __restrict s,
                                    const int32_t* __restrict offsets, int n, int shift) {
  for (int x = 0; x < n; ++x) d[x] = F::Read(s + offsets[x], shift);
}

template <int K>
ORVANE_VECTOR_CLONES void RepeatRow(Pixel* __restrict d, const Pixel* __restrict s, int n) {
  for (int x = 0; x < n; ++x) {
    for (int k = 0; k < K; ++k) d[x * K + k] = s[x];
  }
}

ORVANE_VECTOR_CLONES void PickRow(Pixel* __restrict d, const Pixel* __restrict s,
                                  const int32_t* __restrict index, int n) {
  for (int x = 0; x < n; ++x) d[x] = s[index[x]];
}

struct DepthRoutines {
  int bitsPerPixel;
  void (*direct)(Pixel*, const uint8_t*, int, int);
  void (*gather)(Pixel*, const uint8_t*, const int32_t*, int, int);
};

const DepthRoutines kDepths[] = {
    {8, DirectRow<Grey8>, GatherRow<Grey8>},
    {16, DirectRow<Grey16>, GatherRow<Grey16>},
    {24, DirectRow<Bgr24>, GatherRow<Bgr24>},
    {32, DirectRow<Bgrx32>, GatherRow<Bgrx32>},
    {48, DirectRow<BgrWords<3>>, GatherRow<BgrWords<3>>},
    {64, DirectRow<BgrWords<4>>, GatherRow<BgrWords<4>>},
};

}  // namespace

FrameView DisplayView(int colorMode, const CDibImage& output, int sampleShift) {
  constexpr int kOutputBits[] = {8, 16, 24, 32, 48, 64};
  FrameView v;
  if (output.Empty() || colorMode < 0 || colorMode > 5 ||
      output.BitsPerPixel() != kOutputBits[colorMode]) {
    return v;
  }
  v.bits = output.Bits();
  v.width = output.Width();
  v.height = output.Height();
  v.stride = output.Stride();
  v.bitsPerPixel = output.BitsPerPixel();
  v.sampleShift = std::clamp(sampleShift, 0, 8);
  return v;
}

bool DisplayScaler::Prepare(const FrameView& source, int width, int height) {
  if (source.width <= 0 || source.height <= 0 || width <= 0 || height <= 0) return false;
  if (source.width == sourceWidth_ && source.height == sourceHeight_ &&
      source.bitsPerPixel == bitsPerPixel_ && width == width_ && height == height_) {
    return true;
  }
  const auto depth = std::find_if(std::begin(kDepths), std::end(kDepths), [&](const auto& d) {
    return d.bitsPerPixel == source.bitsPerPixel;
  });
  if (depth == std::end(kDepths)) return false;
  sourceWidth_ = bitsPerPixel_ = 0;  // unusable until the tables are made
  direct_ = depth->direct;
  gather_ = depth->gather;
#ifdef ORVANE_PREVIEW_AVX2
  if (source.bitsPerPixel == 24 && imaging::cpu::HasAvx2()) direct_ = DirectRow24Avx2;
#endif

  const int sw = source.width, sh = source.height;
  const auto columnOf = [&](int x) {
    return static_cast<int32_t>(static_cast<long long>(x) * sw / width);
  };
  columnTable_.clear();
  repeat_ = 1;
  if (width == sw) {
    columns_ = Columns::kSame;
  } else if (width % sw == 0 && width / sw <= 4) {
    columns_ = Columns::kRepeat;
    repeat_ = width / sw;
  } else {
    // Enlarging reads every source pixel at least once: converting the row
    // first and picking from it reads each only once. Reducing skips pixels:
    // reading just the ones shown costs less.
    columns_ = width > sw ? Columns::kPick : Columns::kGather;
    const int32_t unit = columns_ == Columns::kPick ? 1 : source.bitsPerPixel / 8;
    columnTable_.resize(static_cast<size_t>(width));
    for (int x = 0; x < width; ++x) columnTable_[static_cast<size_t>(x)] = columnOf(x) * unit;
  }
  rowTable_.resize(static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    rowTable_[static_cast<size_t>(y)] =
        static_cast<int32_t>(static_cast<long long>(y) * sh / height);
  }
  sourceWidth_ = sw;
  sourceHeight_ = sh;
  bitsPerPixel_ = source.bitsPerPixel;
  width_ = width;
  height_ = height;
  return true;
}

void DisplayScaler::Row(const uint8_t* s, Pixel* out, Pixel* sourceRow, int shift) const {
  switch (columns_) {
    case Columns::kSame:
      direct_(out, s, width_, shift);
      break;
    case Columns::kGather:
      gather_(out, s, columnTable_.data(), width_, shift);
      break;
    case Columns::kPick:
      direct_(sourceRow, s, sourceWidth_, shift);
      PickRow(out, sourceRow, columnTable_.data(), width_);
      break;
    case Columns::kRepeat:
      direct_(sourceRow, s, sourceWidth_, shift);
      switch (repeat_) {
        case 2:
          RepeatRow<2>(out, sourceRow, sourceWidth_);
          break;
        case 3:
          RepeatRow<3>(out, sourceRow, sourceWidth_);
          break;
        default:
          RepeatRow<4>(out, sourceRow, sourceWidth_);
          break;
      }
      break;
  }
}

bool DisplayScaler::Rows(const FrameView& source, uint8_t* target, std::ptrdiff_t stride, int y0,
                         int y1) const {
  if (y0 < 0 || y1 > height_ || source.bits == nullptr || source.width != sourceWidth_ ||
      source.height != sourceHeight_ || source.bitsPerPixel != bitsPerPixel_) {
    return false;
  }
  // The enlarging cases convert the source row into this first.
  std::unique_ptr<Pixel[]> sourceRow;
  if (columns_ == Columns::kRepeat || columns_ == Columns::kPick) {
    sourceRow.reset(new (std::nothrow) Pixel[static_cast<size_t>(sourceWidth_)]);
    if (!sourceRow) return false;
  }
  const size_t rowBytes = static_cast<size_t>(width_) * sizeof(Pixel);
  const Pixel* last = nullptr;  // the target row made last
  for (int y = y0; y < y1; ++y) {
    const int sy = rowTable_[static_cast<size_t>(y)];
    auto* d = reinterpret_cast<Pixel*>(target + (y - y0) * stride);
    // Enlarging repeats source rows: a repeated one is a copy of the row
    // just made (in this call: rows before y0 may not be made yet).
    if (last != nullptr && sy == rowTable_[static_cast<size_t>(y - 1)]) {
      if (d != last) std::memcpy(d, last, rowBytes);
      last = d;
      continue;
    }
    Row(source.bits + static_cast<std::ptrdiff_t>(sy) * source.stride, d, sourceRow.get(),
        source.sampleShift);
    last = d;
  }
  return true;
}

}  // namespace orvane::ui
