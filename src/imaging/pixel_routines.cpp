/*
 * Pixel routines on CDibImage bitmaps. ApplyPixelRoutine and ApplyScaledRoutine clip the caller's
 * rectangles, which count rows from the top, to both images. They turn them into row ranges in
 * memory order, which runs from the bottom, and call a routine with raw pointers, bytes per pixel
 * and strides. Per-pixel routines run through ForRows and RowWalk, which map each rectangle row to
 * a destination row at dstX/dstY and to a source row, mirrored within the rectangle when flipped.
 * The routines change bit depth by shifts, swap, drop or fill channels, weight luminance in
 * integer arithmetic, and average windows. The scaled routines pick nearest neighbours. RepackRows
 * spreads tightly packed rows out to the image stride in place.
 */
#include "imaging/pixel_routines.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/cpu_features.h"

namespace orvane::imaging {

namespace {

// Row pointers for the destination and source row of rectangle row y.
struct RowWalk {
  uint8_t* dst;
  const uint8_t* src;
  const RoutineRect& r;
  int dstX, dstY, dbpp, sbpp, dstStride, srcStride;
  bool flip;

  // Rectangle row y lands on destination row dstY + (y - r.top), starting at column dstX; with
  // r.top 95 and dstY 10, row 97 goes to row 12.
  uint8_t* DstRow(int y) const {
    return dst + static_cast<std::ptrdiff_t>(dstY + y - r.top) * dstStride +
           static_cast<std::ptrdiff_t>(dstX) * dbpp;
  }
  // With flip, rows are mirrored inside the rectangle only: for top 2 and bottom 6, row 2 reads
  // row 5 and row 5 reads row 2.
  const uint8_t* SrcRow(int y) const {
    const int sy = flip ? r.top + r.bottom - 1 - y : y;
    return src + static_cast<std::ptrdiff_t>(sy) * srcStride +
           static_cast<std::ptrdiff_t>(r.left) * sbpp;
  }
};

// Applies `rowFn(dstRow, srcRow, count, dbpp, sbpp)` to every row.
template <bool Flip, class RowFn>
int ForRows(uint8_t* dst, const uint8_t* src, const RoutineRect& r, int dstX, int dstY, int dbpp,
            int sbpp, int dstStride, int srcStride, RowFn rowFn) {
  // Flip comes from the template, so each instantiation decides at compile time whether source
  // rows are mirrored.
  const RowWalk w{dst, src, r, dstX, dstY, dbpp, sbpp, dstStride, srcStride, Flip};
  const int n = r.right - r.left;
  for (int y = r.top; y < r.bottom; ++y) rowFn(w.DstRow(y), w.SrcRow(y), n, dbpp, sbpp);
  // Always 1: the callers have already rejected empty rectangles.
  return 1;
}

// memcpy makes unaligned 16-bit reads and writes well defined; bytes keep the machine's native
// order.
inline uint16_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void Store16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

// 16 -> 8 with a fixed shift, rows flipped or not.
template <int Shift, bool Flip>
int Convert16To8(uint8_t* dst, const uint8_t* src, const RoutineRect& r, int dstX, int dstY,
                 int dbpp, int sbpp, int dstStride, int srcStride, void*) {
  // The cast keeps the low 8 bits after the shift: with Shift 2, 1023 becomes 255, but 1024
  // becomes 0.
  return ForRows<Flip>(dst, src, r, dstX, dstY, dbpp, sbpp, dstStride, srcStride,
                       [](uint8_t* d, const uint8_t* s, int n, int, int) {
                         for (int x = 0; x < n; ++x)
                           d[x] = static_cast<uint8_t>(Load16(s + 2 * x) >> Shift);
                       });
}

// Left shift in place of a wider format; bits pushed past 16 are lost in the uint16_t cast, so
// Shift 4 suits samples of at most 12 bits.
template <int Shift>
int Convert16To16(uint8_t* dst, const uint8_t* src, const RoutineRect& r, int dstX, int dstY,
                  int dbpp, int sbpp, int dstStride, int srcStride, void*) {
  return ForRows<false>(dst, src, r, dstX, dstY, dbpp, sbpp, dstStride, srcStride,
                        [](uint8_t* d, const uint8_t* s, int n, int, int) {
                          for (int x = 0; x < n; ++x)
                            Store16(d + 2 * x, static_cast<uint16_t>(Load16(s + 2 * x) << Shift));
                        });
}

// Three-word colour conversions; the source pixel may be 6 or 8 bytes.
template <int Shift, bool Swap, bool Four>
int ConvertWords(uint8_t* dst, const uint8_t* src, const RoutineRect& r, int dstX, int dstY,
                 int dbpp, int sbpp, int dstStride, int srcStride, void*) {
  // Only the first three words of each source pixel are read, so an 8-byte source pixel's fourth
  // word is ignored; the pointers step by db and sb.
  return ForRows<false>(dst, src, r, dstX, dstY, dbpp, sbpp, dstStride, srcStride,
                        [](uint8_t* d, const uint8_t* s, int n, int db, int sb) {
                          for (int x = 0; x < n; ++x, d += db, s += sb) {
                            const uint16_t c0 = static_cast<uint16_t>(Load16(s) << Shift);
                            const uint16_t c1 = static_cast<uint16_t>(Load16(s + 2) << Shift);
                            const uint16_t c2 = static_cast<uint16_t>(Load16(s + 4) << Shift);
                            // Swap exchanges the first and third words, the blue and red order;
                            // the middle word stays in place.
                            Store16(d, Swap ? c2 : c0);
                            Store16(d + 2, c1);
                            Store16(d + 4, Swap ? c0 : c2);
                            // A four-word destination gets 0xFFFF in its fourth word, whatever the
                            // source held there.
                            if (Four) Store16(d + 6, 0xFFFF);
                          }
                        });
}

template <bool Flip>
int WordsTo24High(uint8_t* dst, const uint8_t* src, const RoutineRect& r, int dstX, int dstY,
                  int dbpp, int sbpp, int dstStride, int srcStride, void*) {
  // Keeps the second byte of each word, which is its high byte on a little-endian machine, turning
  // three 16-bit channels into three 8-bit ones.
  return ForRows<Flip>(dst, src, r, dstX, dstY, dbpp, sbpp, dstStride, srcStride,
                       [](uint8_t* d, const uint8_t* s, int n, int db, int sb) {
                         for (int x = 0; x < n; ++x, d += db, s += sb) {
                           d[0] = s[1];
                           d[1] = s[3];
                           d[2] = s[5];
                         }
                       });
}

// (30 R + 59 G + 11 B) / 100 of one pixel of 8-bit blue, green, red;
// x / 100 for x < 25600 equals (x * 5243) >> 19.
inline uint8_t Luminance8(const uint8_t* s) {
  // The largest sum is 100 × 255 = 25500, inside the range the multiply-shift allows; for B 10, G
  // 200, R 100 the sum 14910 gives 149.
  const unsigned v = 30u * s[2] + 59u * s[1] + 11u * s[0];
  return static_cast<uint8_t>((v * 5243u) >> 19);
}

// A row of packed 24-bit pixels, at a fixed step so that it vectorises.
ORVANE_VECTOR_CLONES void Luminance24To8Row(uint8_t* __restrict d, const uint8_t* __restrict s,
                                            int n) {
  // The fixed 3-byte step and the restrict pointers let the compiler vectorise the loop;
  // Luminance24To8 only takes this path for packed 24-bit rows.
  for (int x = 0; x < n; ++x) d[x] = Luminance8(s + 3 * x);
}

// A row of 48-bit pixels (words blue, green, red) to 16-bit luminance.
// x / 100 for x < 2^30 equals (x * 42949673) >> 32; the weighted sum stays
// below 100 x 65536.
ORVANE_VECTOR_CLONES void Luminance48To16Row(uint8_t* __restrict d, const uint8_t* __restrict s,
                                             int n) {
  // Reads the source as packed 6-byte pixels and writes packed 16-bit samples, whatever bytes per
  // pixel the image has.
  for (int x = 0; x < n; ++x) {
    const uint32_t v =
        30u * Load16(s + 6 * x + 4) + 59u * Load16(s + 6 * x + 2) + 11u * Load16(s + 6 * x);
    // The 64-bit product keeps v × 42949673 from overflowing before the shift; 6553500 at most
    // maps to 65535.
    Store16(d + 2 * x, static_cast<uint16_t>((uint64_t{v} * 42949673u) >> 32));
  }
}

// The result is the truncated mean of the samples; an empty or inverted rectangle gives 0 rather
// than dividing by zero.
template <class T>
int WindowMean(const uint8_t* src, const RoutineRect& r, int sbpp, int srcStride, T sample) {
  const long long count =
      static_cast<long long>(r.right - r.left) * static_cast<long long>(r.bottom - r.top);
  if (count <= 0) return 0;
  unsigned long long sum = 0;
  for (int y = r.top; y < r.bottom; ++y) {
    const uint8_t* s = src + static_cast<std::ptrdiff_t>(y) * srcStride +
                       static_cast<std::ptrdiff_t>(r.left) * sbpp;
    // Each row is summed in 32 bits, then added to the 64-bit total, so only one row's samples
    // must fit in unsigned.
    unsigned rowSum = 0;
    for (int x = 0; x < r.right - r.left; ++x) rowSum += sample(s + x * sbpp);
    sum += rowSum;
  }
  return static_cast<int>(sum / static_cast<unsigned long long>(count));
}

// Nearest-neighbour scaling of dr from sr, copying Channels bytes per pixel; returns 0 when either
// rectangle is empty.
template <int Channels>
int ScaleNearest(uint8_t* dst, const uint8_t* src, const RoutineRect& dr, const RoutineRect& sr,
                 int dbpp, int sbpp, int dstStride, int srcStride) {
  const int dw = dr.right - dr.left, dh = dr.bottom - dr.top;
  const int sw = sr.right - sr.left, sh = sr.bottom - sr.top;
  if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return 0;
  // Column map computed once per call, so the row loop has no division.
  std::vector<int> cols(static_cast<std::size_t>(dw));
  // Source column = sr.left + x × sw / dw, in bytes; for sw 2 and dw 4 the columns are 0, 0, 1, 1.
  for (int x = 0; x < dw; ++x)
    cols[static_cast<std::size_t>(x)] =
        (sr.left + static_cast<int>(static_cast<long long>(x) * sw / dw)) * sbpp;
  const std::size_t rowBytes = static_cast<std::size_t>(dw) * dbpp;
  int previousSy = -1;
  for (int y = 0; y < dh; ++y) {
    // Same mapping for rows; for sh 2 and dh 4 the rows are 0, 0, 1, 1, so destination rows 1 and
    // 3 are copies of the rows above them.
    const int sy = sr.top + static_cast<int>(static_cast<long long>(y) * sh / dh);
    const uint8_t* s = src + static_cast<std::ptrdiff_t>(sy) * srcStride;
    uint8_t* d = dst + static_cast<std::ptrdiff_t>(dr.top + y) * dstStride +
                 static_cast<std::ptrdiff_t>(dr.left) * dbpp;
    // Enlarging repeats source rows: a repeated row is a copy of the row
    // just made. (dst and src never overlap here.)
    const bool repeat = sy == previousSy && dst != src;
    previousSy = sy;
    if (repeat) {
      // d - dstStride is the previous destination row because rows are written in order from
      // dr.top.
      std::memcpy(d, d - dstStride, rowBytes);
      continue;
    }
    for (int x = 0; x < dw; ++x, d += dbpp) {
      const uint8_t* p = s + cols[static_cast<std::size_t>(x)];
      for (int c = 0; c < Channels; ++c) d[c] = p[c];
    }
  }
  return 1;
}

// Clips a rectangle to [0, w) x [0, h).
RoutineRect Clip(RoutineRect r, int w, int h) {
  r.left = std::max(r.left, 0);
  r.top = std::max(r.top, 0);
  r.right = std::min(r.right, w);
  r.bottom = std::min(r.bottom, h);
  return r;
}

bool IsEmpty(const RoutineRect& r) { return r.right <= r.left || r.bottom <= r.top; }

}  // namespace

int ApplyPixelRoutine(CDibImage& dst, PixelRoutine routine, const CDibImage& src,
                      const RoutineRect* rect, int dstX, int dstY, void* params) {
  // Returns 0 when nothing is drawn, or else the routine's own result.
  if (routine == nullptr || dst.Empty() || src.Empty()) return 0;
  // Without a rect, the whole source is used.
  RoutineRect r = rect ? *rect : RoutineRect{0, 0, src.Width(), src.Height()};
  if (IsEmpty(r)) return 0;
  // Clip the destination rectangle (r moved to dstX, dstY) to dst, shrinking r.
  int dl = dstX, dt = dstY;
  // A negative destination origin cuts the same amount off the source's left or top: dstX -3 with
  // rect left 0 gives left 3 and dstX 0.
  if (dl < 0) { r.left -= dl; dl = 0; }
  if (dt < 0) { r.top -= dt; dt = 0; }
  // Then r is shortened so it fits dst: with dstX 0, rect 3..10 and dst width 5, right becomes 8.
  if (dl + (r.right - r.left) > dst.Width()) r.right = r.left + (dst.Width() - dl);
  if (dt + (r.bottom - r.top) > dst.Height()) r.bottom = r.top + (dst.Height() - dt);
  if (IsEmpty(r)) return 0;
  // Then clip the source rectangle to src, moving the destination with it.
  if (r.left < 0) { dl -= r.left; r.left = 0; }
  if (r.top < 0) { dt -= r.top; r.top = 0; }
  r.right = std::min(r.right, src.Width());
  r.bottom = std::min(r.bottom, src.Height());
  if (IsEmpty(r)) return 0;
  // Bitmap rows count from the last memory row.
  const int h = r.bottom - r.top;
  const RoutineRect mem{r.left, src.Height() - r.bottom, r.right, src.Height() - r.top};
  // The destination row is flipped the same way, so the block's last memory row is its top row as
  // the caller sees it.
  const int memDstY = dst.Height() - dt - h;
  return routine(dst.Bits(), src.Bits(), mem, dl, memDstY, dst.BytesPerPixel(),
                 src.BytesPerPixel(), dst.Stride(), src.Stride(), params);
}

// Each rectangle is clipped to its own image only, so clipping one side changes the scale ratio
// instead of moving the other side.
int ApplyScaledRoutine(CDibImage& dst, ScaledRoutine routine, const CDibImage& src,
                       const RoutineRect& dstRect, const RoutineRect& srcRect, void* params) {
  if (routine == nullptr || dst.Empty() || src.Empty()) return 0;
  const RoutineRect d = Clip(dstRect, dst.Width(), dst.Height());
  const RoutineRect s = Clip(srcRect, src.Width(), src.Height());
  if (IsEmpty(d) || IsEmpty(s)) return 0;
  const RoutineRect dm{d.left, dst.Height() - d.bottom, d.right, dst.Height() - d.top};
  const RoutineRect sm{s.left, src.Height() - s.bottom, s.right, src.Height() - s.top};
  return routine(dst.Bits(), src.Bits(), dm, sm, dst.BytesPerPixel(), src.BytesPerPixel(),
                 dst.Stride(), src.Stride(), params);
}

// Rows lie packed at Width × bits/8 bytes each and are moved out to the stride; the padding after
// each row is zeroed.
void RepackRows(CDibImage& raw, int bits) {
  if (raw.Empty() || bits <= 0) return;
  const std::size_t rowBytes = static_cast<std::size_t>(raw.Width()) * (bits / 8);
  const std::size_t stride = static_cast<std::size_t>(raw.Stride());
  // Nothing is moved when the rows already fill the stride or would not fit in it.
  if (rowBytes == stride || rowBytes > stride) return;
  uint8_t* base = raw.Bits();
  // From the last row backwards: every row moves to a higher address, and the
  // rows still packed below it are never overwritten before they move.
  for (int y = raw.Height() - 1; y >= 0; --y) {
    // Row 0 is moved onto itself, and memmove allows the overlap of each row with its packed copy.
    uint8_t* d = base + y * stride;
    std::memmove(d, base + y * rowBytes, rowBytes);
    std::memset(d + rowBytes, 0, stride - rowBytes);
  }
}

// Mean of the first byte of each pixel in r; the destination, offsets and params are not used.
int WindowMean8(uint8_t*, const uint8_t* src, const RoutineRect& r, int, int, int, int sbpp, int,
                int srcStride, void*) {
  return WindowMean(src, r, sbpp, srcStride, [](const uint8_t* p) -> unsigned { return *p; });
}

int WindowMean16(uint8_t*, const uint8_t* src, const RoutineRect& r, int, int, int, int sbpp, int,
                 int srcStride, void*) {
  // Bits 2..9 of each 16-bit sample, so the mean is on the same 0..255 scale as WindowMean8.
  return WindowMean(src, r, sbpp, srcStride,
                    [](const uint8_t* p) -> unsigned { return (Load16(p) >> 2) & 0xFFu; });
}

int Luminance24To8(uint8_t* dst, const uint8_t* src, const RoutineRect& r, int dstX, int dstY,
                   int dbpp, int sbpp, int dstStride, int srcStride, void*) {
  return ForRows<false>(dst, src, r, dstX, dstY, dbpp, sbpp, dstStride, srcStride,
                        [](uint8_t* d, const uint8_t* s, int n, int, int sb) {
                          // Pixels that are not 3 bytes, such as 32-bit ones, take the scalar loop
                          // stepping by sb; the first three bytes are read as blue, green, red.
                          if (sb == 3) return Luminance24To8Row(d, s, n);
                          for (int x = 0; x < n; ++x, s += sb) d[x] = Luminance8(s);
                        });
}

int Luminance48To16(uint8_t* dst, const uint8_t* src, const RoutineRect& r, int dstX, int dstY,
                    int dbpp, int sbpp, int dstStride, int srcStride, void*) {
  return ForRows<false>(dst, src, r, dstX, dstY, dbpp, sbpp, dstStride, srcStride,
                        [](uint8_t* d, const uint8_t* s, int n, int, int) {
                          Luminance48To16Row(d, s, n);
                        });
}

// Fixed instances of the templates, with the shift and flip chosen at compile time, so each can be
// passed where a routine pointer is expected.
int Convert16To8Shift2(uint8_t* d, const uint8_t* s, const RoutineRect& r, int dx, int dy, int db,
                       int sb, int ds, int ss, void* p) {
  return Convert16To8<2, false>(d, s, r, dx, dy, db, sb, ds, ss, p);
}
int Convert16To8Shift2Flip(uint8_t* d, const uint8_t* s, const RoutineRect& r, int dx, int dy,
                           int db, int sb, int ds, int ss, void* p) {
  return Convert16To8<2, true>(d, s, r, dx, dy, db, sb, ds, ss, p);
}
int Convert16To8Shift4Flip(uint8_t* d, const uint8_t* s, const RoutineRect& r, int dx, int dy,
                           int db, int sb, int ds, int ss, void* p) {
  return Convert16To8<4, true>(d, s, r, dx, dy, db, sb, ds, ss, p);
}
// Shift 8 keeps the high byte of each 16-bit sample.
int Convert16To8High(uint8_t* d, const uint8_t* s, const RoutineRect& r, int dx, int dy, int db,
                     int sb, int ds, int ss, void* p) {
  return Convert16To8<8, false>(d, s, r, dx, dy, db, sb, ds, ss, p);
}
int Convert16To8HighFlip(uint8_t* d, const uint8_t* s, const RoutineRect& r, int dx, int dy,
                         int db, int sb, int ds, int ss, void* p) {
  return Convert16To8<8, true>(d, s, r, dx, dy, db, sb, ds, ss, p);
}
int Convert16To16Shl4(uint8_t* d, const uint8_t* s, const RoutineRect& r, int dx, int dy, int db,
                      int sb, int ds, int ss, void* p) {
  return Convert16To16<4>(d, s, r, dx, dy, db, sb, ds, ss, p);
}
int Convert16To16Shl6(uint8_t* d, const uint8_t* s, const RoutineRect& r, int dx, int dy, int db,
                      int sb, int ds, int ss, void* p) {
  return Convert16To16<6>(d, s, r, dx, dy, db, sb, ds, ss, p);
}
int Convert48To48Shl4(uint8_t* d, const uint8_t* s, const RoutineRect& r, int dx, int dy, int db,
                      int sb, int ds, int ss, void* p) {
  return ConvertWords<4, false, false>(d, s, r, dx, dy, db, sb, ds, ss, p);
}
int Convert48To48Shl6(uint8_t* d, const uint8_t* s, const RoutineRect& r, int dx, int dy, int db,
                      int sb, int ds, int ss, void* p) {
  return ConvertWords<6, false, false>(d, s, r, dx, dy, db, sb, ds, ss, p);
}
int Convert48To48Shl4Swap(uint8_t* d, const uint8_t* s, const RoutineRect& r, int dx, int dy,
                          int db, int sb, int ds, int ss, void* p) {
  return ConvertWords<4, true, false>(d, s, r, dx, dy, db, sb, ds, ss, p);
}
int Convert48To48Shl6Swap(uint8_t* d, const uint8_t* s, const RoutineRect& r, int dx, int dy,
                          int db, int sb, int ds, int ss, void* p) {
  return ConvertWords<6, true, false>(d, s, r, dx, dy, db, sb, ds, ss, p);
}
int Convert48To64Shl4(uint8_t* d, const uint8_t* s, const RoutineRect& r, int dx, int dy, int db,
                      int sb, int ds, int ss, void* p) {
  return ConvertWords<4, false, true>(d, s, r, dx, dy, db, sb, ds, ss, p);
}
int Convert48To64Shl6(uint8_t* d, const uint8_t* s, const RoutineRect& r, int dx, int dy, int db,
                      int sb, int ds, int ss, void* p) {
  return ConvertWords<6, false, true>(d, s, r, dx, dy, db, sb, ds, ss, p);
}
int Convert48To64Shl4Swap(uint8_t* d, const uint8_t* s, const RoutineRect& r, int dx, int dy,
                          int db, int sb, int ds, int ss, void* p) {
  return ConvertWords<4, true, true>(d, s, r, dx, dy, db, sb, ds, ss, p);
}
int Convert48To64Shl6Swap(uint8_t* d, const uint8_t* s, const RoutineRect& r, int dx, int dy,
                          int db, int sb, int ds, int ss, void* p) {
  return ConvertWords<6, true, true>(d, s, r, dx, dy, db, sb, ds, ss, p);
}
int Convert48To24High(uint8_t* d, const uint8_t* s, const RoutineRect& r, int dx, int dy, int db,
                      int sb, int ds, int ss, void* p) {
  return WordsTo24High<false>(d, s, r, dx, dy, db, sb, ds, ss, p);
}
int Convert48To24HighFlip(uint8_t* d, const uint8_t* s, const RoutineRect& r, int dx, int dy,
                          int db, int sb, int ds, int ss, void* p) {
  return WordsTo24High<true>(d, s, r, dx, dy, db, sb, ds, ss, p);
}

// Copies the first three bytes of each pixel, stepping by each image's own bytes per pixel, so a
// fourth byte is dropped.
int Convert32To24(uint8_t* dst, const uint8_t* src, const RoutineRect& r, int dstX, int dstY,
                  int dbpp, int sbpp, int dstStride, int srcStride, void*) {
  return ForRows<false>(dst, src, r, dstX, dstY, dbpp, sbpp, dstStride, srcStride,
                        [](uint8_t* d, const uint8_t* s, int n, int db, int sb) {
                          for (int x = 0; x < n; ++x, d += db, s += sb) {
                            d[0] = s[0];
                            d[1] = s[1];
                            d[2] = s[2];
                          }
                        });
}

int Copy24Flip(uint8_t* dst, const uint8_t* src, const RoutineRect& r, int dstX, int dstY,
               int dbpp, int sbpp, int dstStride, int srcStride, void*) {
  return ForRows<true>(dst, src, r, dstX, dstY, dbpp, sbpp, dstStride, srcStride,
                       [](uint8_t* d, const uint8_t* s, int n, int, int) {
                         // Whole rectangle rows are copied as bytes; only the row order is
                         // mirrored.
                         std::memmove(d, s, static_cast<std::size_t>(n) * 3);
                       });
}

// dstX, dstY and the columns are ignored: rectangle row y is written to destination row y from the
// mirrored source row.
int RowCopyFlip(uint8_t* dst, const uint8_t* src, const RoutineRect& r, int, int, int, int,
                int dstStride, int srcStride, void*) {
  // Whole rows: the rectangle's rows only select which rows are copied.
  const std::size_t n = static_cast<std::size_t>(std::min(dstStride, srcStride));
  for (int y = r.top; y < r.bottom; ++y) {
    const int sy = r.top + r.bottom - 1 - y;
    std::memmove(dst + static_cast<std::ptrdiff_t>(y) * dstStride,
                 src + static_cast<std::ptrdiff_t>(sy) * srcStride, n);
  }
  return 1;
}

int Swap24(uint8_t* dst, const uint8_t* src, const RoutineRect& r, int dstX, int dstY, int dbpp,
           int sbpp, int dstStride, int srcStride, void*) {
  return ForRows<false>(dst, src, r, dstX, dstY, dbpp, sbpp, dstStride, srcStride,
                        [](uint8_t* d, const uint8_t* s, int n, int, int) {
                          // The step is a fixed 3 bytes for both images, whatever their bytes per
                          // pixel; the pixel is read whole before it is written, so dst may equal
                          // src.
                          for (int x = 0; x < n; ++x, d += 3, s += 3) {
                            const uint8_t b = s[0], g = s[1], red = s[2];
                            d[0] = red;
                            d[1] = g;
                            d[2] = b;
                          }
                        });
}

int Convert32To32(uint8_t* dst, const uint8_t* src, const RoutineRect& r, int dstX, int dstY,
                  int dbpp, int sbpp, int dstStride, int srcStride, void*) {
  return ForRows<false>(dst, src, r, dstX, dstY, dbpp, sbpp, dstStride, srcStride,
                        [](uint8_t* d, const uint8_t* s, int n, int, int) {
                          for (int x = 0; x < n; ++x) {
                            d[4 * x + 0] = s[4 * x + 0];
                            d[4 * x + 1] = s[4 * x + 1];
                            d[4 * x + 2] = s[4 * x + 2];
                            // The fourth byte is inverted: 0 becomes 255 and 255 becomes 0; the
                            // first three are copied.
                            d[4 * x + 3] = static_cast<uint8_t>(~s[4 * x + 3]);
                          }
                        });
}

// One byte per pixel; the byte steps come from the images' bytes per pixel.
int Scale8(uint8_t* dst, const uint8_t* src, const RoutineRect& dr, const RoutineRect& sr,
           int dbpp, int sbpp, int dstStride, int srcStride, void*) {
  return ScaleNearest<1>(dst, src, dr, sr, dbpp, sbpp, dstStride, srcStride);
}

// Three bytes per pixel; a 32-bit image's fourth byte is left as it was.
int Scale24(uint8_t* dst, const uint8_t* src, const RoutineRect& dr, const RoutineRect& sr,
            int dbpp, int sbpp, int dstStride, int srcStride, void*) {
  return ScaleNearest<3>(dst, src, dr, sr, dbpp, sbpp, dstStride, srcStride);
}

}  // namespace orvane::imaging
