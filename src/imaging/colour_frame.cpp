/*
 * Applies the red and blue white-balance gains to frames of three samples per pixel, row by row,
 * and derives those gains from channel sums. ColourFrameRows and ColourFrameRowInto check the
 * images and pick a row function for the two depths through RowFor. They turn the hundredths gains
 * into multipliers over 128 with ScaledGain and run that function on each requested row.
 * ColourFrameWhiteBalance picks the sample type and lets WhiteBalance write new gains into the
 * BayerParams that the row functions later read.
 */
#include "imaging/colour_frame.h"

#include <algorithm>
#include <limits>

#include "imaging/cpu_features.h"

namespace orvane::imaging {

namespace {

// 100 -> 128, as the demosaic scales its gains (at most 400).
uint32_t ScaledGain(int gain) {
  // Gains outside 0..400 are clamped first; 150 gives 150 * 128 / 100 = 192, so a sample of 100
  // becomes (100 * 192) >> 7 = 150.
  return static_cast<uint32_t>(std::clamp(gain, 0, 400) * 128 / 100);
}

// One row: blue and red times their scaled gain, green as it is. The source
// has three samples per pixel, the destination Channels (3 or 4).
template <class S, int Channels>
ORVANE_VECTOR_CLONES void GainRow(S* __restrict d, const S* __restrict s, int n, uint32_t gainBlue,
                                  uint32_t gainRed) {
  constexpr uint32_t kMax = std::numeric_limits<S>::max();
  for (int x = 0; x < n; ++x) {
    // At most 65535 * 512, so the product fits in 32 bits, but it can pass the sample maximum: an
    // 8-bit blue of 200 with multiplier 192 gives 300, which the next lines limit to 255.
    const uint32_t b = (s[3 * x] * gainBlue) >> 7, r = (s[3 * x + 2] * gainRed) >> 7;
    d[Channels * x] = static_cast<S>(b < kMax ? b : kMax);
    d[Channels * x + 1] = s[3 * x + 1];
    d[Channels * x + 2] = static_cast<S>(r < kMax ? r : kMax);
  }
}

using RowFn = void (*)(uint8_t*, const uint8_t*, int, uint32_t, uint32_t);

// Wraps the typed row in one byte-pointer signature so that RowFor can return every combination as
// the same RowFn.
template <class S, int Channels>
void GainRowBytes(uint8_t* d, const uint8_t* s, int n, uint32_t gb, uint32_t gr) {
  GainRow<S, Channels>(reinterpret_cast<S*>(d), reinterpret_cast<const S*>(s), n, gb, gr);
}

// The row function for a source and destination depth; null when they do
// not go together.
RowFn RowFor(int srcBits, int dstBits) {
  if (srcBits == 24 && dstBits == 24) return GainRowBytes<uint8_t, 3>;
  if (srcBits == 24 && dstBits == 32) return GainRowBytes<uint8_t, 4>;
  if (srcBits == 48 && dstBits == 48) return GainRowBytes<uint16_t, 3>;
  if (srcBits == 48 && dstBits == 64) return GainRowBytes<uint16_t, 4>;
  return nullptr;
}

template <class S>
bool WhiteBalance(const CDibImage& src, BayerParams& p) {
  unsigned long long sum[3] = {0, 0, 0};
  const int w = src.Width();
  for (int y = 0; y < src.Height(); ++y) {
    const S* s = reinterpret_cast<const S*>(src.Row(y));
    unsigned long long row[3] = {0, 0, 0};
    for (int x = 0; x < w; ++x) {
      row[0] += s[3 * x];
      row[1] += s[3 * x + 1];
      row[2] += s[3 * x + 2];
    }
    for (int c = 0; c < 3; ++c) sum[c] += row[c];
  }
  // A green channel that sums to zero returns here without touching any gain.
  if (sum[1] == 0) return false;
  // Every channel has the same count, so the sums stand for the means.
  const double green = static_cast<double>(sum[1]);
  auto gainFor = [&](unsigned long long channel, int previous) {
    if (channel == 0) return previous;  // no usable sample: keep what we had
    // E.g. a green sum of 2000 over a red sum of 1000 gives 200; the cast truncates, and the ratio
    // cannot be negative, so only the top needs a limit.
    const double g = green / static_cast<double>(channel) * 100.0;
    return g >= 400.0 ? 400 : static_cast<int>(g);
  };
  p.gainRed = gainFor(sum[2], p.gainRed);
  p.gainBlue = gainFor(sum[0], p.gainBlue);
  p.gainGreen = 100;
  return true;
}

}  // namespace

bool ColourFrameRows(CDibImage& dst, const CDibImage& src, const BayerParams& gains, int firstRow,
                     int endRow) {
  if (dst.Empty() || src.Empty() || dst.Width() != src.Width() || dst.Height() != src.Height())
    return false;
  const RowFn fn = RowFor(src.BitsPerPixel(), dst.BitsPerPixel());
  if (fn == nullptr) return false;
  const uint32_t gb = ScaledGain(gains.gainBlue), gr = ScaledGain(gains.gainRed);
  // The range is clamped to the image rows; an empty range writes nothing yet still returns true.
  const int end = std::min(endRow, src.Height());
  for (int y = std::max(firstRow, 0); y < end; ++y) fn(dst.Row(y), src.Row(y), src.Width(), gb, gr);
  return true;
}

bool ColourFrameRowInto(uint8_t* out, int dstBits, const CDibImage& src, const BayerParams& gains,
                        int y) {
  if (src.Empty() || y < 0 || y >= src.Height()) return false;
  const RowFn fn = RowFor(src.BitsPerPixel(), dstBits);
  if (fn == nullptr) return false;
  fn(out, src.Row(y), src.Width(), ScaledGain(gains.gainBlue), ScaledGain(gains.gainRed));
  return true;
}

bool ColourFrameWhiteBalance(const CDibImage& src, BayerParams& params) {
  if (src.Empty()) return false;
  if (src.BitsPerPixel() == 24) return WhiteBalance<uint8_t>(src, params);
  if (src.BitsPerPixel() == 48) return WhiteBalance<uint16_t>(src, params);
  return false;
}

}  // namespace orvane::imaging
