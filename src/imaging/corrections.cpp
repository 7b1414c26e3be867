/*
 * Corrects raw single-sample images of 8 or 16 bits: defect maps from references, flat-field
 * correction, a dot filter for outlier and mapped pixels, and a per-phase grey gain and offset
 * with automatic gains. The image functions check the depth, and where two images meet their
 * layout, then run a template on uint8_t or uint16_t samples. Flat fielding divides through
 * reciprocal tables built on first use. The grey correction and its automatic gains share
 * PhaseOfRow and kPhaseSlot, so both assign each pixel to the same gain slot.
 */
#include "imaging/corrections.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace orvane::imaging {

namespace {

// Exact truncating division by a divisor known only per pixel, through
// per-process reciprocal tables: for n < 2^16 and d < 2^8,
// n / d == (n * ceil(2^32 / d)) >> 32; for n < 2^32 and d < 2^16,
// n / d == (n * ceil(2^64 / d)) >> 64. d = 1 is handled by the caller.
const std::array<uint64_t, 256>& Reciprocals8() {
  static const std::array<uint64_t, 256> table = [] {
    std::array<uint64_t, 256> t{};
    // Example d = 3: entry 1431655766; 768 times it, shifted right by 32, gives 256 = 768 / 3.
    // Entries 0 and 1 stay 0, so d = 0 must never reach Div8.
    for (uint64_t d = 2; d < 256; ++d) t[d] = ((uint64_t{1} << 32) + d - 1) / d;
    return t;
  }();
  return table;
}

const std::vector<uint64_t>& Reciprocals16() {
  static const std::vector<uint64_t> table = [] {
    std::vector<uint64_t> t(65536, 0);
    // 2^64 does not fit in 64 bits, so the ceiling is taken as floor((2^64 - 1) / d) + 1; the
    // 65536 entries are built once, on the first call.
    for (uint64_t d = 2; d < 65536; ++d) t[d] = ~uint64_t{0} / d + 1;  // ceil(2^64 / d)
    return t;
  }();
  return table;
}

inline uint32_t Div8(uint32_t n, uint32_t d, const std::array<uint64_t, 256>& rec) {
  return d == 1 ? n : static_cast<uint32_t>((n * rec[d]) >> 32);
}

inline uint64_t Div16(uint64_t n, uint64_t d, const std::vector<uint64_t>& rec) {
  // A dividend below 2^32 times a reciprocal below 2^64 needs 128 bits before the shift.
  return d == 1 ? n
                : static_cast<uint64_t>((static_cast<unsigned __int128>(n) * rec[d]) >> 64);
}

bool SameLayout(const CDibImage& a, const CDibImage& b) {
  return !a.Empty() && !b.Empty() && a.Width() == b.Width() && a.Height() == b.Height() &&
         a.BitsPerPixel() == b.BitsPerPixel();
}

template <class T>
void DefectMapImpl(const CDibImage& ref, bool black, CDibImage& map) {
  const T blackLimit = sizeof(T) == 1 ? 192 : 12288;
  const T whiteLimit = sizeof(T) == 1 ? 64 : 4096;
  // Interior entries are written as 0 or 1, so a rebuild clears earlier flags there; the two-pixel
  // border keeps its old entries.
  for (int y = 2; y < ref.Height() - 2; ++y) {
    const T* r = reinterpret_cast<const T*>(ref.Row(y));
    T* m = reinterpret_cast<T*>(map.Row(y));
    for (int x = 2; x < ref.Width() - 2; ++x)
      m[x] = black ? static_cast<T>(r[x] > blackLimit) : static_cast<T>(r[x] < whiteLimit);
  }
}

// Gain/offset slot (0 R, 1 G1, 2 G2, 3 B) by [row phase][column phase].
constexpr int kPhaseSlot[2][2] = {{1, 0}, {3, 2}};

// Starting phases of memory row y: the row phase toggles every row; the
// column phase runs on through the row ends (so it also toggles per row for
// odd widths).
struct RowPhase {
  int row;
  int col;
};
RowPhase PhaseOfRow(int bayerMode, int y, int width) {
  // Only the low two bits of the mode count. Example: width 5, mode 0, row 1 gives row phase 1 and
  // column phase (0 + 5) & 1 = 1, so its first pixel uses slot kPhaseSlot[1][1] = 2.
  const int m = bayerMode & 3;
  const int r0 = (m == 1 || m == 3) ? 1 : 0;
  const int c0 = (m == 2 || m == 3) ? 1 : 0;
  const long long pixelsBefore = static_cast<long long>(y) * width;
  return {(y + r0) & 1, static_cast<int>((c0 + pixelsBefore) & 1)};
}

template <class T>
void FlatFieldImpl(CDibImage& raw, const CDibImage& black, const CDibImage& white, int border,
                   int originX, int originY) {
  const int w = raw.Width(), h = raw.Height();
  // Only pixels whose reference pixel exists are corrected.
  const int x0 = std::max(border, -originX);
  const int x1 = std::min(w - border, black.Width() - originX);
  const int y0 = std::max(border, -originY);
  const int y1 = std::min(h - border, black.Height() - originY);
  if (x0 >= x1 || y0 >= y1) return;
  for (int y = y0; y < y1; ++y) {
    T* p = reinterpret_cast<T*>(raw.Row(y));
    // Shifted by originX so that d[x] and wt[x] are the reference pixels for raw column x.
    const T* d = reinterpret_cast<const T*>(black.Row(y + originY)) + originX;
    const T* wt = reinterpret_cast<const T*>(white.Row(y + originY)) + originX;
    if constexpr (sizeof(T) == 1) {
      const auto& rec = Reciprocals8();
      for (int x = x0; x < x1; ++x) {
        const int diff = int{wt[x]} - int{d[x]};
        if (diff == 0) continue;
        // new = (raw - black) * 256 / (white - black), clamped: raw 100, black 20, white 180 give
        // 80 * 256 / 160 = 128, and a pixel at the white level reaches 256, clamped to 255.
        const int num = (int{p[x]} - int{d[x]}) * 256;
        // Truncation toward zero: divide magnitudes, then restore the sign.
        const auto q = static_cast<int>(Div8(static_cast<uint32_t>(std::abs(num)),
                                             static_cast<uint32_t>(std::abs(diff)), rec));
        const int v = ((num < 0) != (diff < 0)) ? -q : q;
        p[x] = static_cast<T>(std::clamp(v, 0, 255));
      }
    } else {
      const auto& rec = Reciprocals16();
      for (int x = x0; x < x1; ++x) {
        // Pixels whose white level is not above black are left alone, so the divisor is at least
        // 1; the scale here is 65536.
        if (d[x] >= wt[x]) continue;
        const int64_t num = (int64_t{p[x]} - int64_t{d[x]}) * 65536;
        const auto q = static_cast<int64_t>(
            Div16(static_cast<uint64_t>(num < 0 ? -num : num), uint64_t{wt[x]} - d[x], rec));
        const int64_t v = num < 0 ? -q : q;
        p[x] = static_cast<T>(std::clamp<int64_t>(v, 0, 65535));
      }
    }
  }
}

template <class T>
bool MapFlags(const CDibImage* map, int x, int y) {
  // A map is used only when its samples have the raw image's size; positions past its width or
  // height read as unflagged.
  if (map == nullptr || map->Empty() || map->BytesPerPixel() != sizeof(T)) return false;
  if (x >= map->Width() || y >= map->Height()) return false;
  return reinterpret_cast<const T*>(map->Row(y))[x] != 0;
}

template <class T>
void DotFilterImpl(CDibImage& raw, const CDibImage* defectBlack, const CDibImage* defectWhite,
                   CDibImage& work, int threshold) {
  const int w = raw.Width(), h = raw.Height();
  // Clearing work first leaves the outer rows and columns unmarked, which the repair searches rely
  // on.
  std::fill(work.Bits(), work.Bits() + work.SizeBytes(), uint8_t{0});
  if (w < 3 || h < 3) return;
  auto at = [&](int x, int y) -> int { return reinterpret_cast<const T*>(raw.Row(y))[x]; };
  auto mark = [&](int x, int y) -> T& { return reinterpret_cast<T*>(work.Row(y))[x]; };
  for (int y = 1; y <= h - 2; ++y) {
    const T* up = reinterpret_cast<const T*>(raw.Row(y - 1));
    const T* row = reinterpret_cast<const T*>(raw.Row(y));
    const T* down = reinterpret_cast<const T*>(raw.Row(y + 1));
    T* m = reinterpret_cast<T*>(work.Row(y));
    for (int x = 1; x <= w - 2; ++x) {
      // Truncating mean; e.g. 8-bit neighbours 100, 100, 100, 104 give 101, so a centre of 131
      // differs by 30 and is marked.
      const int mean = (int{row[x - 1]} + row[x + 1] + up[x] + down[x]) >> 2;
      m[x] = static_cast<T>(std::abs(int{row[x]} - mean) >= threshold);
    }
    for (int x = 1; x <= w - 2; ++x)
      if (MapFlags<T>(defectBlack, x, y) || MapFlags<T>(defectWhite, x, y)) m[x] = 1;
  }
  // Marked pixels are never used as sources, so the repair order does not matter.
  for (int y = 1; y <= h - 2; ++y) {
    for (int x = 1; x <= w - 2; ++x) {
      if (!mark(x, y)) continue;
      int sum = 0, n = 0;
      // Each search stops at the first unmarked pixel in its direction and at the latest reaches
      // the unmarked outer column or row, so every repair averages four values.
      for (int i = x - 1; i >= 0; --i)
        if (!mark(i, y)) { sum += at(i, y); ++n; break; }
      for (int i = x + 1; i < w; ++i)
        if (!mark(i, y)) { sum += at(i, y); ++n; break; }
      for (int j = y - 1; j >= 0; --j)
        if (!mark(x, j)) { sum += at(x, j); ++n; break; }
      for (int j = y + 1; j < h; ++j)
        if (!mark(x, j)) { sum += at(x, j); ++n; break; }
      if (n > 0) reinterpret_cast<T*>(raw.Row(y))[x] = static_cast<T>(sum / n);
    }
  }
}

template <class T>
void GreyCorrectImpl(CDibImage& raw, const GreyParams& p) {
  const int w = raw.Width();
  const int maxv = sizeof(T) == 1 ? 255 : 65535;
  for (int y = 0; y < raw.Height(); ++y) {
    const RowPhase ph = PhaseOfRow(p.bayerMode, y, w);
    // Pixel x has column phase ph.col ^ (x & 1), so the row's even and odd slots are looked up
    // once.
    const int sEven = kPhaseSlot[ph.row][ph.col], sOdd = kPhaseSlot[ph.row][ph.col ^ 1];
    const int gE = p.gain[sEven], gO = p.gain[sOdd], oE = p.offset[sEven], oO = p.offset[sOdd];
    T* s = reinterpret_cast<T*>(raw.Row(y));
    for (int x = 0; x < w; ++x) {
      const bool odd = (x & 1) != 0;
      const int g = odd ? gO : gE, o = odd ? oO : oE;
      // Gains are 0..255, so the product is never negative: the shift truncates like / 128.
      const int v = o + ((int{s[x]} * g) >> 7);
      // Example with offset 0: an 8-bit sample of 100 and gain 192 give (100 * 192) >> 7 = 150;
      // results beyond 0..maxv are clamped.
      s[x] = static_cast<T>(std::clamp(v, 0, maxv));
    }
  }
}

// A 16-bit sample carries 10 significant bits; the gains are measured on
// them scaled to one byte (its low byte alone would be noise). Samples above
// the range count as saturated.
constexpr unsigned kSixteenBitToByteShift = 2;
inline unsigned SampleAsByte(uint8_t v) { return v; }
inline unsigned SampleAsByte(uint16_t v) {
  // With a shift of 2, 16-bit samples of 1020 and more map to 255 and so count as saturated.
  return std::min(static_cast<unsigned>(v) >> kSixteenBitToByteShift, 255u);
}

template <class T>
bool GreyAutoImpl(const CDibImage& raw, GreyParams& p) {
  unsigned long long sum[4] = {0, 0, 0, 0}, count[4] = {0, 0, 0, 0};
  const int w = raw.Width();
  for (int y = 0; y < raw.Height(); ++y) {
    const RowPhase ph = PhaseOfRow(p.bayerMode, y, w);
    const int slot[2] = {kPhaseSlot[ph.row][ph.col], kPhaseSlot[ph.row][ph.col ^ 1]};
    const T* s = reinterpret_cast<const T*>(raw.Row(y));
    for (int x = 0; x < w; ++x) {
      const unsigned v = SampleAsByte(s[x]);
      if (v == 0 || v == 255) continue;
      const int k = slot[x & 1];
      sum[k] += v;
      ++count[k];
    }
  }
  if (count[1] == 0 || sum[1] == 0) return false;
  const float meanG1 = static_cast<float>(sum[1]) / static_cast<float>(count[1]);
  for (int k : {0, 2, 3}) {
    if (count[k] == 0 || sum[k] == 0) continue;  // no usable sample: keep the previous gain
    const float mean = static_cast<float>(sum[k]) / static_cast<float>(count[k]);
    // gain = 128 x mean G1 / mean of the slot, truncated and not limited; e.g. means 120 and 80
    // give 192. Offsets are left unchanged.
    p.gain[k] = static_cast<int>(meanG1 / mean * 128.0f);
  }
  p.gain[1] = 128;
  return true;
}

}  // namespace

bool BuildDefectMap(const CDibImage& reference, bool blackReference, CDibImage& map) {
  // The map must already have the reference's size and depth; it is not created here.
  if (!SameLayout(reference, map)) return false;
  if (reference.BitsPerPixel() == 8) DefectMapImpl<uint8_t>(reference, blackReference, map);
  else if (reference.BitsPerPixel() == 16) DefectMapImpl<uint16_t>(reference, blackReference, map);
  else return false;
  return true;
}

void FlatFieldCorrect(CDibImage& raw, const CDibImage& black, const CDibImage& white, int border,
                      int originX, int originY) {
  // The references must match each other and the raw depth, but the raw image may have any size;
  // other depths are ignored.
  if (raw.Empty() || !SameLayout(black, white) || black.BitsPerPixel() != raw.BitsPerPixel())
    return;
  if (raw.BitsPerPixel() == 8) FlatFieldImpl<uint8_t>(raw, black, white, border, originX, originY);
  else if (raw.BitsPerPixel() == 16)
    FlatFieldImpl<uint16_t>(raw, black, white, border, originX, originY);
}

void DotFilter(CDibImage& raw, const CDibImage* defectBlack, const CDibImage* defectWhite,
               CDibImage& work) {
  const int bits = raw.BitsPerPixel();
  if (raw.Empty() || (bits != 8 && bits != 16)) return;
  // A work image of another layout is re-created; if that fails nothing is filtered.
  if (!SameLayout(raw, work) && !work.Create(raw.Width(), raw.Height(), bits)) return;
  if (bits == 8) DotFilterImpl<uint8_t>(raw, defectBlack, defectWhite, work, 30);
  else DotFilterImpl<uint16_t>(raw, defectBlack, defectWhite, work, 480);
}

bool GreyIsNeutral(const GreyParams& p) {
  for (int i = 0; i < 4; ++i)
    if (p.gain[i] != 128 || p.offset[i] != 128) return false;
  return true;
}

void GreyCorrect(CDibImage& raw, const GreyParams& p) {
  if (raw.BitsPerPixel() == 8) GreyCorrectImpl<uint8_t>(raw, p);
  else if (raw.BitsPerPixel() == 16) GreyCorrectImpl<uint16_t>(raw, p);
}

bool GreyAutoGains(const CDibImage& raw, GreyParams& p) {
  if (raw.BitsPerPixel() == 8) return GreyAutoImpl<uint8_t>(raw, p);
  if (raw.BitsPerPixel() == 16) return GreyAutoImpl<uint16_t>(raw, p);
  return false;
}

}  // namespace orvane::imaging
