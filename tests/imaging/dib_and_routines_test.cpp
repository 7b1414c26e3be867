/*
 * Checks the bitmap image class and the row-routine helpers built on it. The image tests cover
 * Create's header fields, its stride rounded up to 4 bytes, aligned zeroed memory, refusal of bad
 * sizes, the grey palette, CopyFormat and Reset. The routine tests cover RepackRows spreading
 * back-to-back rows out to their strides, ApplyPixelRoutine turning bottom-up bitmap coordinates
 * into memory rows with clipping and passing back the routine's result, and several 16-to-8 and
 * 48-bit sample conversions. Nearest-neighbour scaling is checked as well. Images are built
 * through Create or the shared Fill helper and read back sample by sample with At.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "imaging/dib_image.h"
#include "imaging/pixel_routines.h"
#include "test_helpers.h"

namespace orvane::imaging {
namespace {
using test::At;
using test::Fill;

// Strides are the row bytes rounded up to a multiple of 4. For example, 321 bytes become 324, 3 *
// 6 = 18 become 20, and 5 * 2 = 10 become 12.
TEST(DibImage, CreateSetsHeaderStrideAndAlignment) {
  struct Case { int w, bits, stride; } cases[] = {{320, 8, 320}, {321, 8, 324}, {322, 24, 968},
                                                  {5, 16, 12}, {3, 48, 20}, {3, 64, 24}, {1, 32, 4}};
  for (const auto& c : cases) {
    CDibImage img;
    ASSERT_TRUE(img.Create(c.w, 7, c.bits));
    EXPECT_EQ(img.Stride(), c.stride) << c.w << "x" << c.bits;
    EXPECT_EQ(img.Header().biSize, 40u);
    EXPECT_EQ(img.Header().biHeight, 7);
    EXPECT_EQ(img.Header().biBitCount, c.bits);
    EXPECT_EQ(img.Header().biPlanes, 1);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(img.Bits()) % kPixelAlignment, 0u);
    // Every byte starts at zero, padding included.
    for (std::size_t i = 0; i < img.SizeBytes(); ++i) ASSERT_EQ(img.Bits()[i], 0);
  }
}

TEST(DibImage, RefusesBadSizesAndResets) {
  CDibImage img;
  // Zero width, negative height and zero bits per pixel are each refused, and the image stays
  // empty.
  EXPECT_FALSE(img.Create(0, 5, 8));
  EXPECT_FALSE(img.Create(5, -1, 8));
  EXPECT_FALSE(img.Create(5, 5, 0));
  EXPECT_TRUE(img.Empty());
  ASSERT_TRUE(img.Create(4, 4, 8));
  // An 8-bit image gets a grey palette: entry 200 has red 200 and reserved 0.
  EXPECT_EQ(img.Palette()[200].rgbRed, 200);
  EXPECT_EQ(img.Palette()[200].rgbReserved, 0);
  CDibImage copy;
  // CopyFormat takes over size and header, giving the same stride and a byte-identical BitmapInfo.
  ASSERT_TRUE(copy.CopyFormat(img));
  EXPECT_EQ(copy.Stride(), img.Stride());
  EXPECT_EQ(std::memcmp(&copy.Info(), &img.Info(), sizeof(BitmapInfo)), 0);
  // Reset empties the image but leaves a header of size 40 with width 0, and an empty image is
  // refused as a CopyFormat source.
  img.Reset();
  EXPECT_TRUE(img.Empty());
  EXPECT_EQ(img.Header().biSize, 40u);
  EXPECT_EQ(img.Header().biWidth, 0);
  EXPECT_FALSE(copy.CopyFormat(img));
}

TEST(PixelRoutines, RepackRowsSpreadsPackedRows) {
  CDibImage img;
  // The bytes 1..24 are written back to back as if rows had no padding. After RepackRows each row
  // y begins at its stride and holds bytes y * 6 + 1 to y * 6 + 6.
  ASSERT_TRUE(img.Create(3, 4, 16));  // 6 bytes per row, stride 8
  for (int i = 0; i < 24; ++i) img.Bits()[i] = static_cast<uint8_t>(i + 1);
  RepackRows(img, 16);
  for (int y = 0; y < 4; ++y)
    for (int b = 0; b < 6; ++b) EXPECT_EQ(img.Row(y)[b], y * 6 + b + 1);
  CDibImage aligned;
  // With 4 bytes per row the stride equals the row size, so repacking leaves every byte where it
  // is.
  ASSERT_TRUE(aligned.Create(4, 2, 8));
  for (int i = 0; i < 8; ++i) aligned.Bits()[i] = static_cast<uint8_t>(i);
  RepackRows(aligned, 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(aligned.Bits()[i], i);
}

// Bitmap rows count from the last memory row; clipping shrinks both rectangles.
TEST(PixelRoutines, ApplyConvertsBottomUpCoordinatesAndClips) {
  CDibImage src, dst;
  Fill(src, 4, 4, 24, [](int x, int y, int) { return 10 * y + x; });
  ASSERT_TRUE(dst.Create(4, 4, 24));
  // Bitmap rows 0..1 of the source = memory rows 3 and 2; placed at bitmap (3, 3):
  // only one column and one row survive, landing in memory row 0, column 3.
  const RoutineRect r{0, 0, 2, 2};
  // A routine receives destination and source memory, a source rectangle in memory rows, the
  // destination corner, bytes per pixel and stride of each, and a user pointer. This one copies
  // three bytes per pixel and returns 7, so the test can see the result passed back.
  auto copy = [](uint8_t* d, const uint8_t* s, const RoutineRect& rc, int dx, int dy, int db, int sb,
                 int ds, int ss, void*) {
    for (int y = rc.top; y < rc.bottom; ++y)
      for (int x = rc.left; x < rc.right; ++x)
        std::memcpy(d + (dy + y - rc.top) * ds + (dx + x - rc.left) * db, s + y * ss + x * sb, 3);
    return 7;
  };
  EXPECT_EQ(ApplyPixelRoutine(dst, copy, src, &r, 3, 3, nullptr), 7);
  EXPECT_EQ(At(dst, 3, 0), 30);  // source memory row 3, column 0
  EXPECT_EQ(At(dst, 2, 0), 0);
  EXPECT_EQ(At(dst, 3, 1), 0);
  // At (4, 0) the rectangle falls wholly outside the 4-wide destination, so 0 comes back.
  EXPECT_EQ(ApplyPixelRoutine(dst, copy, src, &r, 4, 0, nullptr), 0);  // nothing left
  // A null routine also gives 0.
  EXPECT_EQ(ApplyPixelRoutine(dst, nullptr, src, nullptr, 0, 0, nullptr), 0);
}

TEST(PixelRoutines, SixteenToEightShiftsMasksAndFlips) {
  CDibImage src, dst;
  // Row 0 holds 0x3FF and 0x3FE, and row 1 holds 0x404 and 0x405.
  Fill(src, 2, 2, 16, [](int x, int y, int) { return y == 0 ? 0x3FF - x : 0x0404 + x; });
  ASSERT_TRUE(dst.Create(2, 2, 8));
  ASSERT_EQ(ApplyPixelRoutine(dst, Convert16To8Shift2Flip, src, nullptr, 0, 0, nullptr), 1);
  EXPECT_EQ(At(dst, 0, 1), 0xFF);  // 0x3FF >> 2, from memory row 0 to row 1
  EXPECT_EQ(At(dst, 1, 1), 0xFF);  // 0x3FE >> 2
  EXPECT_EQ(At(dst, 0, 0), 0x01);  // (0x404 >> 2) mod 256
  // The high-byte form keeps rows in place: 0x3FF gives 0x03 and 0x404 gives 0x04.
  ASSERT_EQ(ApplyPixelRoutine(dst, Convert16To8High, src, nullptr, 0, 0, nullptr), 1);
  EXPECT_EQ(At(dst, 0, 0), 0x03);
  EXPECT_EQ(At(dst, 0, 1), 0x04);
  ASSERT_EQ(ApplyPixelRoutine(dst, Convert16To8Shift2, src, nullptr, 0, 0, nullptr), 1);
  EXPECT_EQ(At(dst, 0, 0), 0xFF);  // rows stay where they are
  EXPECT_EQ(At(dst, 1, 0), 0xFF);
  EXPECT_EQ(At(dst, 0, 1), 0x01);
  EXPECT_EQ(At(dst, 1, 1), 0x01);  // (0x405 >> 2) mod 256
}

TEST(PixelRoutines, NearestNeighbourScale) {
  CDibImage src, dst;
  Fill(src, 2, 2, 8, [](int x, int y, int) { return 1 + x + 2 * y; });
  ASSERT_TRUE(dst.Create(4, 4, 8));
  // The destination rectangle comes first, then the source, so each of the four source pixels
  // fills a 2 x 2 block.
  ASSERT_EQ(ApplyScaledRoutine(dst, Scale8, src, {0, 0, 4, 4}, {0, 0, 2, 2}, nullptr), 1);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(At(dst, x, y), 1 + x / 2 + 2 * (y / 2)) << x << "," << y;
}

TEST(PixelRoutines, ColourWordConversions) {
  CDibImage src, d64, d24;
  // Channels 0, 1 and 2 hold 0x100, 0x201 and 0x302.
  Fill(src, 1, 1, 48, [](int, int, int c) { return 0x100 * (c + 1) + c; });
  ASSERT_TRUE(d64.Create(1, 1, 64));
  ASSERT_TRUE(d24.Create(1, 1, 24));
  // Samples shift left by 6 within 16 bits, channels 0 and 2 trade places, and the fourth channel
  // becomes 0xFFFF.
  ApplyPixelRoutine(d64, Convert48To64Shl6Swap, src, nullptr, 0, 0, nullptr);
  EXPECT_EQ(At(d64, 0, 0, 0), (0x302 << 6) & 0xFFFF);
  EXPECT_EQ(At(d64, 0, 0, 2), 0x100 << 6);
  EXPECT_EQ(At(d64, 0, 0, 3), 0xFFFF);
  // The 24-bit form keeps each sample's high byte in the same channel order.
  ApplyPixelRoutine(d24, Convert48To24High, src, nullptr, 0, 0, nullptr);
  EXPECT_EQ(At(d24, 0, 0, 0), 1);
  EXPECT_EQ(At(d24, 0, 0, 2), 3);
}

}  // namespace
}  // namespace orvane::imaging
