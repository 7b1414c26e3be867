/*
 * Checks the imaging filters against exact samples on small filled images. It covers the table
 * filters (gamma, contrast, brightness) at several depths, neutral settings, hue and saturation at
 * 24 and 64 bits, and the unsharp-mask sharpness. Each test builds images with test::Fill, applies
 * filters in place and reads samples back with test::At. Hue is measured with the local
 * HuePosition, which splits the colour wheel into 1530 steps.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "imaging/filters.h"
#include "test_helpers.h"

namespace orvane::imaging {
namespace {
using test::At;
using test::Fill;

// Gives neighbouring samples well-spread values that wrap at 256, for example Px(1, 1, 2) = (37 +
// 91 + 106) % 256 = 234.
int Px(int x, int y, int c) { return (37 * x + 91 * y + 53 * c) % 256; }

TEST(Filters, TableFiltersFollowTheirFormulas) {
  struct Case { const char* name; void (*apply)(CDibImage&, int); int value, in, out; } cases[] = {
      {"gamma 50", ApplyGamma, 50, 128, 64},       // 255 (128/255)^2 = 64.25
      {"gamma 0", ApplyGamma, 0, 254, 0},
      {"gamma 0 top", ApplyGamma, 0, 255, 255},
      {"gamma 200", ApplyGamma, 200, 64, 127},     // 255 sqrt(64/255) = 127.75
      {"contrast 64 low", ApplyContrast, 64, 63, 0},
      {"contrast 64 mid", ApplyContrast, 64, 100, 72},
      {"contrast 64 high", ApplyContrast, 64, 192, 255},
      {"contrast -127", ApplyContrast, -127, 255, 191},
      {"brightness 255", ApplyBrightness, 255, 20, 220},
      {"brightness 255 clamps", ApplyBrightness, 255, 30, 255},
      {"brightness -255", ApplyBrightness, -255, 200, 0},
      {"brightness -51", ApplyBrightness, -51, 100, 80},
  };
  for (const auto& c : cases) {
    CDibImage grey, colour;
    Fill(grey, 3, 2, 8, [&](int, int, int) { return c.in; });
    // The fourth byte of every colour pixel is 9, a value no case uses as input, so a filter that
    // touched it would show.
    Fill(colour, 3, 2, 32, [&](int, int, int ch) { return ch == 3 ? 9 : c.in; });
    c.apply(grey, c.value);
    c.apply(colour, c.value);
    EXPECT_EQ(At(grey, 1, 1), c.out) << c.name;
    EXPECT_EQ(At(colour, 2, 1, 2), c.out) << c.name;
    EXPECT_EQ(At(colour, 2, 1, 3), 9) << c.name;  // fourth byte left alone
  }
}

TEST(Filters, SixteenBitTables) {
  CDibImage img;
  Fill(img, 2, 1, 48, [](int x, int, int) { return x == 0 ? 1000 : 65535; });
  ApplyContrast(img, 64);  // K = 16384: below it 0
  EXPECT_EQ(At(img, 0, 0, 0), 0);
  EXPECT_EQ(At(img, 1, 0, 0), 65535);
  // Fill re-creates img as a 1 x 1 16-bit grey image. Under the reference Brightness formula the
  // factor at 255 is 1 + 2550 / 255 = 11, so 6000 gives 66000, which is limited to 65535.
  Fill(img, 1, 1, 16, [](int, int, int) { return 6000; });
  ApplyBrightness(img, 255);
  EXPECT_EQ(At(img, 0, 0), 65535);
}

TEST(Filters, NeutralValuesLeaveColoursAlone) {
  CDibImage img, ref;
  Fill(img, 9, 7, 24, Px);
  Fill(ref, 9, 7, 24, Px);
  ApplyGamma(img, 100);
  ApplyContrast(img, 0);
  ApplyBrightness(img, 0);
  // Hue 360 is a whole turn: in the reference HueShift it maps to (360 x 65536 / 360) & 0xFFFF =
  // 0, so with saturation 0 nothing changes.
  ApplyHueSaturation(img, 360, 0);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(At(img, x, y, c), At(ref, x, y, c)) << x << "," << y;
}

TEST(Filters, SaturationMinusFullLeavesChromaZeroOrOne) {
  CDibImage img, ref;
  Fill(img, 16, 16, 24, Px);
  Fill(ref, 16, 16, 24, Px);
  ApplyHueSaturation(img, 0, -255);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      auto chroma = [&](const CDibImage& i) {
        const int b = At(i, x, y, 0), g = At(i, x, y, 1), r = At(i, x, y, 2);
        return std::max({b, g, r}) - std::min({b, g, r});
      };
      // With saturation -255 the scaled chroma is (256 x c + 0x8000) >> 16, which is 0 for c below
      // 128 and 1 for 128 up to 255.
      ASSERT_EQ(chroma(img), chroma(ref) < 128 ? 0 : 1) << x << "," << y;
    }
}

// Hue position in 1530ths of a turn: sextant x 255 plus the position inside it.
int HuePosition(int b, int g, int r) {
  const int mx = std::max({b, g, r}), c = mx - std::min({b, g, r});
  int base, l;
  if (r == mx && g >= b) { base = 0; l = g - b; }
  else if (g == mx && r > b) { base = 255; l = c - (r - b); }
  else if (g == mx) { base = 510; l = b - r; }
  else if (b == mx && g > r) { base = 765; l = c - (g - r); }
  else if (b == mx) { base = 1020; l = r - g; }
  else { base = 1275; l = c - (b - g); }
  // For b, g, r = 30, 200, 120, green is largest and red exceeds blue, so base 255 and l = 170 -
  // 90 = 80, giving 255 + 80 x 255 / 170 = 375.
  return base + l * 255 / c;
}

TEST(Filters, HueHalfTurnShiftsBy764Steps) {
  const int colours[][3] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {30, 200, 120}, {250, 10, 90}};
  // In the reference HueShift 180 degrees gives q = 32768, s = 768 and n = 2, so r = 256 - 512 =
  // -256 and the shift is 1020 - 256 = 764, one step short of half of 1530.
  for (int hue : {180, -180}) {
    for (const auto& bgr : colours) {
      CDibImage img;
      Fill(img, 1, 1, 24, [&](int, int, int c) { return bgr[c]; });
      ApplyHueSaturation(img, hue, 0);
      const int before = HuePosition(bgr[0], bgr[1], bgr[2]);
      const int after = HuePosition(At(img, 0, 0, 0), At(img, 0, 0, 1), At(img, 0, 0, 2));
      const int shift = ((after - before) % 1530 + 1530) % 1530;
      const int expected = 764;  // -180 degrees wraps to the same 16-bit angle
      EXPECT_NEAR(shift, expected, 2) << hue << " " << bgr[0] << "," << bgr[1] << "," << bgr[2];
    }
  }
  CDibImage red;
  Fill(red, 1, 1, 24, [](int, int, int c) { return c == 2 ? 255 : 0; });
  ApplyHueSaturation(red, 180, 0);
  // Red lands one step short of pure cyan: HuePosition(253, 255, 0) is 763.
  EXPECT_EQ(At(red, 0, 0, 0), 253);
  EXPECT_EQ(At(red, 0, 0, 1), 255);
  EXPECT_EQ(At(red, 0, 0, 2), 0);
}

TEST(Filters, HueOnWideImagesDropsLowByteAndClearsFourthWord) {
  CDibImage img;
  Fill(img, 1, 1, 64, [](int, int, int c) { return c == 3 ? 0x1234 : 0x40FF; });
  ApplyHueSaturation(img, 90, 0);
  // A grey pixel has no chroma, so only the high byte 0x40 comes back, shifted up again.
  for (int c = 0; c < 3; ++c) EXPECT_EQ(At(img, 0, 0, c), 0x4000);  // grey stays grey
  EXPECT_EQ(At(img, 0, 0, 3), 0);
}

TEST(Filters, SharpnessUnsharpMaskKeepsTwoPixelBorder) {
  CDibImage img, src;
  auto f = [](int x, int y, int) { return x == 5 && y == 5 ? 200 : (x == 0 && y == 5 ? 50 : 100); };
  Fill(img, 10, 10, 8, f);
  Fill(src, 10, 10, 8, f);
  // With strength 10 the result is 2v - blur. The blur reads src, which is why src is kept as a
  // separate unfiltered copy.
  ApplySharpness(img, src, 10);
  EXPECT_EQ(At(img, 5, 5), 255);  // 200 + (200 - 106)
  EXPECT_EQ(At(img, 4, 4), 94);   // 100 + (100 - 106)
  EXPECT_EQ(At(img, 6, 6), 94);   // block x-2..x+1 still holds (5, 5)
  EXPECT_EQ(At(img, 7, 2), 100);
  EXPECT_EQ(At(img, 0, 5), 50);
  EXPECT_EQ(At(img, 2, 5), 104);  // block holds the 50 at (0, 5): blur 96
}

}  // namespace
}  // namespace orvane::imaging
