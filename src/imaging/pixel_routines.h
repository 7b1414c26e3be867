// Pixel routines and the operation that applies them to images.
//
// Every routine has one shape (PixelRoutine): it walks a rectangle of source
// pixels in memory coordinates (row y is the y-th row in memory) and writes
// the destination pixel (dstX + x - left, dstY + y - top). Routines work on
// whole rows through row pointers; "Flip" routines read source row
// (top + bottom - 1 - y) for destination row y, i.e. mirror the rectangle
// vertically (for whole images: height - 1 - y).
#pragma once

#include <cstdint>

#include "imaging/dib_image.h"

namespace orvane::imaging {

// left, top inclusive; right, bottom exclusive.
struct RoutineRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

using PixelRoutine = int (*)(uint8_t* dst, const uint8_t* src, const RoutineRect& rect, int dstX,
                             int dstY, int dstBytesPerPixel, int srcBytesPerPixel, int dstStride,
                             int srcStride, void* params);

// Scaled form: destination and source rectangles, both in memory coordinates.
using ScaledRoutine = int (*)(uint8_t* dst, const uint8_t* src, const RoutineRect& dstRect,
                              const RoutineRect& srcRect, int dstBytesPerPixel,
                              int srcBytesPerPixel, int dstStride, int srcStride, void* params);

// Applies `routine` from `src` to `dst`. The rectangle (default: all of src)
// and the destination position are in bitmap coordinates, y = 0 being the
// last memory row. The destination rectangle is clipped to dst, the source
// rectangle shrunk to match and clipped to src; rows are converted to memory
// rows. Returns 0 without calling the routine when nothing is left or no
// routine is given, else the routine's result. dst and src may be the same.
int ApplyPixelRoutine(CDibImage& dst, PixelRoutine routine, const CDibImage& src,
                      const RoutineRect* rect, int dstX, int dstY, void* params);

// Two-rectangle form (bitmap coordinates, both clipped to their images).
int ApplyScaledRoutine(CDibImage& dst, ScaledRoutine routine, const CDibImage& src,
                       const RoutineRect& dstRect, const RoutineRect& srcRect, void* params);

// Spreads packed rows (width x bits/8 bytes each, from the first byte) to
// their stride positions in place. Does nothing when rows need no padding.
void RepackRows(CDibImage& raw, int bits);

// ---- Routine table -------------------------------------------------------
// Window means (auto iris): return the mean, 0 for an empty window.
int WindowMean8(uint8_t*, const uint8_t*, const RoutineRect&, int, int, int, int, int, int, void*);
// Mean of ((sample >> 2) & 0xFF).
int WindowMean16(uint8_t*, const uint8_t*, const RoutineRect&, int, int, int, int, int, int, void*);

// Luminance 24 -> 8: (30 R + 59 G + 11 B) / 100.
int Luminance24To8(uint8_t*, const uint8_t*, const RoutineRect&, int, int, int, int, int, int, void*);
// Luminance 48 -> 16 (words blue, green, red; 6-byte source pixels only):
// (30 R + 59 G + 11 B) / 100.
int Luminance48To16(uint8_t*, const uint8_t*, const RoutineRect&, int, int, int, int, int, int, void*);

// 16 -> 8.
int Convert16To8Shift2(uint8_t*, const uint8_t*, const RoutineRect&, int, int, int, int, int, int, void*);  // 10 bits
int Convert16To8Shift2Flip(uint8_t*, const uint8_t*, const RoutineRect&, int, int, int, int, int, int, void*);  // 10 bits
int Convert16To8Shift4Flip(uint8_t*, const uint8_t*, const RoutineRect&, int, int, int, int, int, int, void*);  // 12 bits
int Convert16To8High(uint8_t*, const uint8_t*, const RoutineRect&, int, int, int, int, int, int, void*);
int Convert16To8HighFlip(uint8_t*, const uint8_t*, const RoutineRect&, int, int, int, int, int, int, void*);

// 16 -> 16: sample << 4 (12 -> 16 bits) or << 6 (10 -> 16 bits), truncated.
int Convert16To16Shl4(uint8_t*, const uint8_t*, const RoutineRect&, int, int, int, int, int, int, void*);
int Convert16To16Shl6(uint8_t*, const uint8_t*, const RoutineRect&, int, int, int, int, int, int, void*);

// 48 -> 48: each word shifted, order kept or blue/red swapped.
int Convert48To48Shl4(uint8_t*, const uint8_t*, const RoutineRect&, int, int, int, int, int, int, void*);
int Convert48To48Shl6(uint8_t*, const uint8_t*, const RoutineRect&, int, int, int, int, int, int, void*);
int Convert48To48Shl4Swap(uint8_t*, const uint8_t*, const RoutineRect&, int, int, int, int, int, int, void*);
int Convert48To48Shl6Swap(uint8_t*, const uint8_t*, const RoutineRect&, int, int, int, int, int, int, void*);
// 48/64 -> 64: three words shifted, fourth word 0xFFFF.
int Convert48To64Shl4(uint8_t*, const uint8_t*, const RoutineRect&, int, int, int, int, int, int, void*);
int Convert48To64Shl6(uint8_t*, const uint8_t*, const RoutineRect&, int, int, int, int, int, int, void*);
int Convert48To64Shl4Swap(uint8_t*, const uint8_t*, const RoutineRect&, int, int, int, int, int, int, void*);
int Convert48To64Shl6Swap(uint8_t*, const uint8_t*, const RoutineRect&, int, int, int, int, int, int, void*);

// 48/64 -> 24: high byte of each of the three words.
int Convert48To24High(uint8_t*, const uint8_t*, const RoutineRect&, int, int, int, int, int, int, void*);
int Convert48To24HighFlip(uint8_t*, const uint8_t*, const RoutineRect&, int, int, int, int, int, int, void*);
// 32 -> 24: first three bytes.
int Convert32To24(uint8_t*, const uint8_t*, const RoutineRect&, int, int, int, int, int, int, void*);
// 24 -> 24 copy, flipped.
int Copy24Flip(uint8_t*, const uint8_t*, const RoutineRect&, int, int, int, int, int, int, void*);
// Any depth: copies min(dstStride, srcStride) bytes per row, flipped.
int RowCopyFlip(uint8_t*, const uint8_t*, const RoutineRect&, int, int, int, int, int, int, void*);
// 24 -> 24 with blue and red exchanged.
int Swap24(uint8_t*, const uint8_t*, const RoutineRect&, int, int, int, int, int, int, void*);
// 32 -> 32: three bytes copied, fourth = ~source fourth byte.
int Convert32To32(uint8_t*, const uint8_t*, const RoutineRect&, int, int, int, int, int, int, void*);

// Nearest-neighbour resize between two rectangles, 8 -> 8 and 24 -> 24.
int Scale8(uint8_t*, const uint8_t*, const RoutineRect&, const RoutineRect&, int, int, int, int, void*);
int Scale24(uint8_t*, const uint8_t*, const RoutineRect&, const RoutineRect&, int, int, int, int, void*);

}  // namespace orvane::imaging
