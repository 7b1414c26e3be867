#include "imaging/bayer.h"

#include <algorithm>
#include <cstdint>

namespace orvane::imaging {

namespace {

// Row-kernel clones: the vector-friendly loops below gain a lot from wider
// vectors and byte shuffles, so an AVX2 variant is picked at load time where
// the processor has it.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_ADDRESS__)
#define ORVANE_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ORVANE_VECTOR_CLONES
#endif

struct Phases {
  int row0;  // row phase of memory row 0
  int col0;  // column phase of column 0
};

Phases PhasesOf(int bayerMode) {
  const int m = bayerMode & 3;
  return {(m == 1 || m == 3) ? 1 : 0, (m == 2 || m == 3) ? 1 : 0};
}

int ScaledGain(int gain) {
  // 100 -> 128; gains are limited so that gain x 16 x max sample stays in 32 bits.
  const int g = std::clamp(gain, 0, 400);
  return static_cast<int>(g * 1.28);
}

// One interior row. The pixel x stands for the 2 x 2 block (x-1..x, y-1..y);
// rr/rr2 are the red row inside the block and the other red row nearest to
// it, br/br2 likewise for blue. Both column phases are computed and the
// right one selected, so the loop has no data-dependent branch and
// vectorises; C is the destination channel count (3 or 4; the fourth
// channel is rewritten with its own value so stores stay whole pixels).
template <class S, class D, int C>
ORVANE_VECTOR_CLONES void InteriorRow(D* __restrict out, const S* __restrict rr,
                                      const S* __restrict rr2, const S* __restrict br,
                                      const S* __restrict br2, int xBegin, int xEnd, int col0,
                                      uint32_t gr, uint32_t gb, uint32_t maxv) {
  for (int x = xBegin; x < xEnd; ++x) {
    const bool redCol = ((x + col0) & 1) == 0;  // column x holds the red samples
    const uint32_t vrm2 = 3u * rr[x - 2] + rr2[x - 2];
    const uint32_t vrm1 = 3u * rr[x - 1] + rr2[x - 1];
    const uint32_t vr0 = 3u * rr[x] + rr2[x];
    const uint32_t vrp1 = 3u * rr[x + 1] + rr2[x + 1];
    const uint32_t vbm2 = 3u * br[x - 2] + br2[x - 2];
    const uint32_t vbm1 = 3u * br[x - 1] + br2[x - 1];
    const uint32_t vb0 = 3u * br[x] + br2[x];
    const uint32_t vbp1 = 3u * br[x + 1] + br2[x + 1];
    const uint32_t sr = redCol ? 3u * vr0 + vrm2 : 3u * vrm1 + vrp1;
    const uint32_t sb = redCol ? 3u * vbm1 + vbp1 : 3u * vb0 + vbm2;
    // Greens: red row at the blue column, blue row at the red column.
    const uint32_t g = redCol ? (uint32_t{rr[x - 1]} + br[x]) >> 1 : (uint32_t{rr[x]} + br[x - 1]) >> 1;
    const uint32_t red = std::min((gr * sr) >> 11, maxv);
    const uint32_t blue = std::min((gb * sb) >> 11, maxv);
    D* o = out + static_cast<std::ptrdiff_t>(x) * C;
    o[0] = static_cast<D>(blue);
    o[1] = static_cast<D>(g);
    o[2] = static_cast<D>(red);
    if constexpr (C == 4) o[3] = o[3];
  }
}

// The generic pixel: any position, neighbours outside the image moved by 4
// towards the inside (which keeps their class).
template <class S, class D, int C>
struct BorderPass {
  const uint8_t* src;
  int srcStride;
  uint8_t* dst;
  int dstStride;
  int w, h;
  Phases ph;
  uint32_t gr, gb, maxv;

  static int Fold(int c, int n) {
    if (c < 0) c += 4;
    else if (c >= n) c -= 4;
    // Images narrower than 4 pixels: keep the index inside at least.
    return std::clamp(c, 0, n - 1);
  }
  uint32_t At(int x, int y) const {
    const S* row = reinterpret_cast<const S*>(src + static_cast<std::ptrdiff_t>(Fold(y, h)) * srcStride);
    return row[Fold(x, w)];
  }
  void Pixel(int x, int y) const {
    const bool rowRed = ((y + ph.row0) & 1) == 1;  // row y holds red samples
    const bool colRed = ((x + ph.col0) & 1) == 0;  // column x holds red samples
    const int rr = rowRed ? y : y - 1, rr2 = rowRed ? y - 2 : y + 1;
    const int brw = rowRed ? y - 1 : y, br2 = rowRed ? y + 1 : y - 2;
    const int rc = colRed ? x : x - 1, rc2 = colRed ? x - 2 : x + 1;
    const int bc = colRed ? x - 1 : x, bc2 = colRed ? x + 1 : x - 2;
    const uint32_t sr = 9u * At(rc, rr) + 3u * At(rc2, rr) + 3u * At(rc, rr2) + At(rc2, rr2);
    const uint32_t sb = 9u * At(bc, brw) + 3u * At(bc2, brw) + 3u * At(bc, br2) + At(bc2, br2);
    const uint32_t g = (At(bc, rr) + At(rc, brw)) >> 1;
    D* o = reinterpret_cast<D*>(dst + static_cast<std::ptrdiff_t>(y) * dstStride) +
           static_cast<std::ptrdiff_t>(x) * C;
    o[0] = static_cast<D>(std::min((gb * sb) >> 11, maxv));
    o[1] = static_cast<D>(g);
    o[2] = static_cast<D>(std::min((gr * sr) >> 11, maxv));
  }
};

template <class S, class D, int C>
void DemosaicImpl(CDibImage& dst, const CDibImage& src, const BayerParams& p, uint32_t maxv) {
  const int w = src.Width(), h = src.Height();
  const Phases ph = PhasesOf(p.bayerMode);
  const auto gr = static_cast<uint32_t>(ScaledGain(p.gainRed));
  const auto gb = static_cast<uint32_t>(ScaledGain(p.gainBlue));
  auto row = [&](int y) { return reinterpret_cast<const S*>(src.Row(y)); };
  if (w > 4) {
    for (int y = 2; y < h - 2; ++y) {
      const bool rowRed = ((y + ph.row0) & 1) == 1;
      const S* rr = rowRed ? row(y) : row(y - 1);
      const S* rr2 = rowRed ? row(y - 2) : row(y + 1);
      const S* br = rowRed ? row(y - 1) : row(y);
      const S* br2 = rowRed ? row(y + 1) : row(y - 2);
      InteriorRow<S, D, C>(reinterpret_cast<D*>(dst.Row(y)), rr, rr2, br, br2, 2, w - 2, ph.col0,
                           gr, gb, maxv);
    }
  }
  const BorderPass<S, D, C> border{src.Bits(), src.Stride(), dst.Bits(), dst.Stride(), w, h, ph,
                                   gr, gb, maxv};
  for (int y = 0; y < h; ++y) {
    if (y < 2 || y >= h - 2) {
      for (int x = 0; x < w; ++x) border.Pixel(x, y);
    } else {
      for (int x = 0; x < std::min(2, w); ++x) border.Pixel(x, y);
      for (int x = std::max(2, w - 2); x < w; ++x) border.Pixel(x, y);
    }
  }
}

template <class S>
bool WhiteBalanceImpl(const CDibImage& src, BayerParams& p) {
  const Phases ph = PhasesOf(p.bayerMode);
  // Sums by [row phase][column phase].
  unsigned long long sum[2][2] = {{0, 0}, {0, 0}};
  unsigned long long count[2][2] = {{0, 0}, {0, 0}};
  const int w = src.Width();
  for (int y = 0; y < src.Height(); ++y) {
    const S* s = reinterpret_cast<const S*>(src.Row(y));
    const int rp = (y + ph.row0) & 1;
    // Accumulate the two column phases of the row separately.
    unsigned long long even = 0, odd = 0;
    int x = 0;
    for (; x + 1 < w; x += 2) {
      even += s[x];
      odd += s[x + 1];
    }
    if (x < w) even += s[x];
    const unsigned long long nEven = static_cast<unsigned long long>((w + 1) / 2);
    const unsigned long long nOdd = static_cast<unsigned long long>(w / 2);
    const int cpEven = ph.col0 & 1;
    sum[rp][cpEven] += even;
    count[rp][cpEven] += nEven;
    sum[rp][cpEven ^ 1] += odd;
    count[rp][cpEven ^ 1] += nOdd;
  }
  const unsigned long long gCount = count[0][0] + count[1][1];
  if (gCount == 0) return false;
  const double mG = static_cast<double>(sum[0][0] + sum[1][1]) / static_cast<double>(gCount);
  if (mG <= 0.0) return false;
  const double mR = count[1][0] ? static_cast<double>(sum[1][0]) / static_cast<double>(count[1][0]) : 0.0;
  const double mB = count[0][1] ? static_cast<double>(sum[0][1]) / static_cast<double>(count[0][1]) : 0.0;
  const double s = mG + mR + mB;
  const double k = s / mG / 3.0;
  auto gainFor = [&](double m, int previous) {
    if (m <= 0.0) return previous;  // no usable sample: keep what we had
    const double g = s / m / 3.0 * 100.0 / k;
    return g >= 400.0 ? 400 : static_cast<int>(g);
  };
  p.gainRed = gainFor(mR, p.gainRed);
  p.gainBlue = gainFor(mB, p.gainBlue);
  p.gainGreen = 100;
  return true;
}

}  // namespace

bool Demosaic(CDibImage& dst, const CDibImage& src, const BayerParams& params) {
  if (dst.Empty() || src.Empty() || dst.Width() != src.Width() || dst.Height() != src.Height())
    return false;
  const int sb = src.BitsPerPixel(), db = dst.BitsPerPixel();
  if (sb == 8 && db == 24) DemosaicImpl<uint8_t, uint8_t, 3>(dst, src, params, 255);
  else if (sb == 8 && db == 32) DemosaicImpl<uint8_t, uint8_t, 4>(dst, src, params, 255);
  else if (sb == 16 && db == 48) DemosaicImpl<uint16_t, uint16_t, 3>(dst, src, params, 65535);
  else if (sb == 16 && db == 64) DemosaicImpl<uint16_t, uint16_t, 4>(dst, src, params, 65535);
  else return false;
  return true;
}

bool AutoWhiteBalance(const CDibImage& src, BayerParams& params) {
  if (src.Empty()) return false;
  if (src.BitsPerPixel() == 8) return WhiteBalanceImpl<uint8_t>(src, params);
  if (src.BitsPerPixel() == 16) return WhiteBalanceImpl<uint16_t>(src, params);
  return false;
}

}  // namespace orvane::imaging
