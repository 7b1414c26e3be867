/*
 * Checks the Bayer demosaic and the automatic white balance on small images built with Fill and
 * read back with At. In these tests channel 0 is blue, 1 green and 2 red, and BayerParams is
 * written as {mode, red gain, green gain, blue gain}, with 100 meaning unity. Uniform grey must
 * stay grey up to the borders at every depth, and a linear ramp fixes the interior interpolation
 * for all four modes. Gains must scale and saturate, mode 3 must swap red and blue, mismatched
 * images must be refused, and white balance must derive red and blue gains from the class means.
 */
#include <gtest/gtest.h>

#include "imaging/bayer.h"
#include "test_helpers.h"

namespace orvane::imaging {
namespace {
using test::At;
using test::Fill;

TEST(Demosaic, UniformGreyStaysGreyIncludingBordersAllDepths) {
  // 8-bit raw goes into 24- and 32-bit output and 16-bit raw into 48- and 64-bit output. Heights 6
  // and 7 cover both an even and an odd last row.
  struct Case { int src, dst, value; } cases[] = {{8, 24, 90}, {8, 32, 90}, {16, 48, 1000}, {16, 64, 1000}};
  for (const auto& c : cases)
    for (int h : {6, 7}) {
      CDibImage raw, out;
      Fill(raw, 10, h, c.src, [&](int, int, int) { return c.value; });
      // The fourth channel is filled with 0x5A beforehand so the check below can show that
      // Demosaic writes only the three colour channels.
      Fill(out, 10, h, c.dst, [](int, int, int ch) { return ch == 3 ? 0x5A : 0; });
      ASSERT_TRUE(Demosaic(out, raw, BayerParams{}));
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < 10; ++x) {
          for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(At(out, x, y, ch), c.value) << c.dst << " " << x << "," << y;
          if (c.dst == 32 || c.dst == 64) { ASSERT_EQ(At(out, x, y, 3), 0x5A); }  // fourth channel untouched
        }
    }
}

// On a linear ramp every interior pixel is the ramp at its block centre,
// truncated, whatever the phase: this pins the neighbour offsets and weights.
TEST(Demosaic, InteriorInterpolatesBlockCentreForEveryMode) {
  for (int mode = 0; mode < 4; ++mode) {
    CDibImage raw, out;
    Fill(raw, 12, 9, 8, [](int x, int y, int) { return x + 10 * y; });
    ASSERT_TRUE(out.Create(12, 9, 24));
    BayerParams p;
    p.bayerMode = mode;
    ASSERT_TRUE(Demosaic(out, raw, p));
    // The loops skip a two-pixel border, where the neighbours the interior formula needs are
    // missing.
    for (int y = 2; y < 7; ++y)
      for (int x = 2; x < 10; ++x)
        for (int ch = 0; ch < 3; ++ch)
          ASSERT_EQ(At(out, x, y, ch), x + 10 * y - 6) << mode << " " << x << "," << y << " " << ch;
  }
}

TEST(Demosaic, GainsScaleAndSaturate) {
  CDibImage raw, out;
  Fill(raw, 8, 8, 8, [](int, int, int) { return 200; });
  ASSERT_TRUE(out.Create(8, 8, 24));
  // Raw 200 everywhere. Red at 400 gives 800, which clips to 255. Green at 100 keeps 200. Blue at
  // 50 gives 100, written as (64 * 3200) >> 11 = 204800 >> 11 = 100.
  ASSERT_TRUE(Demosaic(out, raw, BayerParams{0, 400, 100, 50}));
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      ASSERT_EQ(At(out, x, y, 2), 255);
      ASSERT_EQ(At(out, x, y, 1), 200);
      ASSERT_EQ(At(out, x, y, 0), (64 * 3200) >> 11);
    }
  CDibImage raw16, out16;
  Fill(raw16, 8, 8, 16, [](int, int, int) { return 60000; });
  ASSERT_TRUE(out16.Create(8, 8, 48));
  // 60000 at twice the gain clips to 65535, both at the centre pixel and at the corner pixel.
  ASSERT_TRUE(Demosaic(out16, raw16, BayerParams{0, 200, 100, 100}));
  EXPECT_EQ(At(out16, 4, 4, 2), 65535);
  EXPECT_EQ(At(out16, 0, 0, 2), 65535);
}

TEST(Demosaic, ModeThreeSwapsRedAndBlue) {
  // Class-uniform frame of mode 0: green 100, blue 40, red 180.
  CDibImage raw, out0, out3;
  Fill(raw, 10, 8, 8, [](int x, int y, int) {
    // Mode-0 layout: green on even columns of even rows, blue on odd ones; red on even columns of
    // odd rows, green on odd ones.
    const int table[2][2] = {{100, 40}, {180, 100}};
    return table[y & 1][x & 1];
  });
  ASSERT_TRUE(out0.Create(10, 8, 24));
  ASSERT_TRUE(out3.Create(10, 8, 24));
  ASSERT_TRUE(Demosaic(out0, raw, BayerParams{0, 100, 100, 100}));
  ASSERT_TRUE(Demosaic(out3, raw, BayerParams{3, 100, 100, 100}));
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 10; ++x) {
      ASSERT_EQ(At(out0, x, y, 0), 40);
      ASSERT_EQ(At(out0, x, y, 2), 180);
      ASSERT_EQ(At(out3, x, y, 0), 180);
      ASSERT_EQ(At(out3, x, y, 1), 100);
      ASSERT_EQ(At(out3, x, y, 2), 40);
    }
}

TEST(Demosaic, RefusesMismatchedFormats) {
  CDibImage raw, out;
  ASSERT_TRUE(raw.Create(8, 8, 8));
  ASSERT_TRUE(out.Create(8, 8, 48));
  EXPECT_FALSE(Demosaic(out, raw, BayerParams{}));
  // The second refusal comes from a height of 7 against a raw height of 8, with otherwise matching
  // depths.
  ASSERT_TRUE(out.Create(8, 7, 24));
  EXPECT_FALSE(Demosaic(out, raw, BayerParams{}));
}

TEST(WhiteBalance, GainsFromClassMeansAndKeepsGainOfEmptyClass) {
  // The first case has green 100 and red 50, giving a red gain of 100 * 100 / 50 = 200. The third
  // case has no red signal, so the starting red gain of 77 is kept.
  struct Case { int g, r, b, bits, gainR, gainB; } cases[] = {
      {100, 50, 100, 8, 200, 100}, {100, 200, 25, 16, 50, 400}, {100, 0, 50, 8, 77, 200}};
  for (const auto& c : cases) {
    CDibImage raw;
    Fill(raw, 6, 4, c.bits, [&](int x, int y, int) {
      const int table[2][2] = {{c.g, c.b}, {c.r, c.g}};
      return table[y & 1][x & 1];
    });
    BayerParams p{0, 77, 55, 66};
    ASSERT_TRUE(AutoWhiteBalance(raw, p));
    EXPECT_EQ(p.gainRed, c.gainR);
    EXPECT_EQ(p.gainGreen, 100);
    EXPECT_EQ(p.gainBlue, c.gainB);
  }
  CDibImage dark;
  Fill(dark, 4, 4, 8, [](int, int, int) { return 0; });
  BayerParams p{0, 77, 55, 66};
  // An all-zero frame gives no class means, so the call fails and leaves the gains untouched.
  EXPECT_FALSE(AutoWhiteBalance(dark, p));
  EXPECT_EQ(p.gainRed, 77);
}

}  // namespace
}  // namespace orvane::imaging
