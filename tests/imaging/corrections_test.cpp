#include <gtest/gtest.h>

#include <algorithm>

#include "imaging/corrections.h"
#include "imaging/frame_pipeline.h"
#include "test_helpers.h"

namespace orvane::imaging {
namespace {
using test::At;
using test::Fill;

struct References {
  CDibImage black, white;
  explicit References(int bits) {
    Fill(black, 320, 256, bits, [](int, int, int) { return 0; });
    Fill(white, 320, 256, bits, [](int, int, int) { return 0xFFFF; });
  }
};

TEST(FlatField, InitialReferencesScaleAndKeepTwoPixelBorder) {
  References ref(8);
  CDibImage raw;
  Fill(raw, 320, 256, 8, [](int x, int y, int) { return (x + y) & 0xFF; });
  FlatFieldCorrect(raw, ref.black, ref.white, 2, 0, 0);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 320; ++x) {
      const int v = (x + y) & 0xFF;
      const bool border = x < 2 || y < 2 || x >= 318 || y >= 254;
      ASSERT_EQ(At(raw, x, y), border ? v : std::min(255, v * 256 / 255)) << x << "," << y;
    }
}

TEST(FlatField, EqualOrInvertedReferencesLeavePixelsAlone) {
  CDibImage raw8, raw16, black8, white8, black16, white16;
  Fill(raw8, 8, 8, 8, [](int, int, int) { return 77; });
  Fill(black8, 320, 256, 8, [](int, int, int) { return 50; });
  Fill(white8, 320, 256, 8, [](int x, int, int) { return x == 4 ? 50 : 150; });
  FlatFieldCorrect(raw8, black8, white8, 0, 0, 0);
  EXPECT_EQ(At(raw8, 4, 4), 77);
  EXPECT_EQ(At(raw8, 3, 4), (77 - 50) * 256 / 100);
  // A darker pixel than the black reference goes to 0.
  Fill(raw8, 8, 8, 8, [](int, int, int) { return 20; });
  FlatFieldCorrect(raw8, black8, white8, 0, 0, 0);
  EXPECT_EQ(At(raw8, 3, 4), 0);

  Fill(raw16, 8, 8, 16, [](int, int, int) { return 3000; });
  Fill(black16, 320, 256, 16, [](int x, int, int) { return x == 2 ? 5000 : 1000; });
  Fill(white16, 320, 256, 16, [](int, int, int) { return 5000; });
  FlatFieldCorrect(raw16, black16, white16, 0, 0, 0);
  EXPECT_EQ(At(raw16, 2, 2), 3000);
  EXPECT_EQ(At(raw16, 3, 2), 2000LL * 65536 / 4000);
}

TEST(FlatField, OriginSelectsReferencePixelAndNeverReadsOutside) {
  CDibImage raw, black, white;
  Fill(raw, 16, 16, 8, [](int, int, int) { return 100; });
  Fill(black, 320, 256, 8, [](int x, int y, int) { return x == 310 && y == 250 ? 100 : 0; });
  Fill(white, 320, 256, 8, [](int, int, int) { return 200; });
  FlatFieldCorrect(raw, black, white, 0, 305, 245);  // image runs past the references
  EXPECT_EQ(At(raw, 5, 5), 0);                         // (100 - 100) * 256 / 100
  EXPECT_EQ(At(raw, 4, 5), 128);
  EXPECT_EQ(At(raw, 15, 15), 100);  // no reference pixel: untouched
}

TEST(DotFilter, HotPixelRepairedExceptInOutermostRow) {
  for (int bits : {8, 16}) {
    const int field = bits == 8 ? 100 : 1600, hot = bits == 8 ? 255 : 16000;
    CDibImage raw, work;
    Fill(raw, 12, 10, bits, [&](int x, int y, int) {
      return (x == 5 && y == 4) || (x == 7 && y == 0) || (x == 6 && y == 4) ? hot : field;
    });
    DotFilter(raw, nullptr, nullptr, work);
    EXPECT_EQ(At(raw, 5, 4), field) << bits;  // two adjacent hot pixels both repaired
    EXPECT_EQ(At(raw, 6, 4), field) << bits;
    EXPECT_EQ(At(raw, 7, 0), hot) << bits;
    // Next to the outer-row hot pixel: marked, and repaired from it among others.
    EXPECT_EQ(At(raw, 7, 1), (3 * field + hot) / 4) << bits;
  }
}

TEST(DotFilter, DefectMapMarksPixelsAndRepairUsesUnmarkedNeighbours) {
  CDibImage black, map, raw, work;
  Fill(black, 320, 256, 8, [](int x, int y, int) { return x == 3 && y == 3 ? 200 : (x == 1 ? 250 : 0); });
  Fill(map, 320, 256, 8, [](int, int, int) { return 0; });
  ASSERT_TRUE(BuildDefectMap(black, true, map));
  EXPECT_EQ(At(map, 3, 3), 1);
  EXPECT_EQ(At(map, 1, 5), 0);  // outside rows/columns 2..w-3
  // A gentle gradient: only the map marks (3, 3).
  Fill(raw, 8, 8, 8, [](int x, int y, int) { return x == 3 && y == 3 ? 35 : 10 * x + y; });
  DotFilter(raw, &map, nullptr, work);
  EXPECT_EQ(At(raw, 3, 3), (23 + 43 + 32 + 34) / 4);
  EXPECT_EQ(At(work, 3, 3), 1);
}

TEST(GreyCorrection, GainAndOffsetPerPhase) {
  struct Case { int bayerMode; int rx, ry; } cases[] = {{0, 1, 0}, {1, 1, 1}, {2, 0, 0}, {3, 0, 1}};
  for (const auto& c : cases) {
    CDibImage raw;
    Fill(raw, 4, 4, 8, [](int, int, int) { return 40; });
    GreyParams p;
    p.bayerMode = c.bayerMode;
    p.gain[kGreyR] = 64;
    EXPECT_FALSE(GreyIsNeutral(p));
    GreyCorrect(raw, p);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        const bool red = (x & 1) == c.rx && (y & 1) == c.ry;
        EXPECT_EQ(At(raw, x, y), red ? 148 : 168) << c.bayerMode << " " << x << "," << y;
      }
  }
  EXPECT_TRUE(GreyIsNeutral(GreyParams{}));
}

TEST(GreyCorrection, ColumnPhaseRunsOnAcrossOddWidthsAndClamps) {
  CDibImage raw;
  Fill(raw, 3, 2, 16, [](int, int, int) { return 60000; });
  GreyParams p;
  p.gain[kGreyG1] = 0;
  p.offset[kGreyG1] = 5;
  p.gain[kGreyG2] = 0;
  p.offset[kGreyG2] = 7;
  p.gain[kGreyR] = 255;
  GreyCorrect(raw, p);
  // Row 0: G1 R G1; row 1 starts on column phase 1 because the width is odd: G2 B G2.
  const int expected[2][3] = {{5, 65535, 5}, {7, 60128, 7}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(At(raw, x, y), expected[y][x]) << x << "," << y;
}

TEST(GreyCorrection, OneShotGainsFromPhaseMeans) {
  CDibImage raw;
  // Mode 0: G1 at (even x, even y), R at (odd, even), B at (even, odd), G2 at (odd, odd).
  Fill(raw, 4, 4, 8, [](int x, int y, int) {
    const int table[2][2] = {{100, 50}, {200, 255}};
    return table[y & 1][x & 1];
  });
  GreyParams p;
  p.gain[kGreyG2] = 99;
  ASSERT_TRUE(GreyAutoGains(raw, p));
  EXPECT_EQ(p.gain[kGreyR], 256);
  EXPECT_EQ(p.gain[kGreyG1], 128);
  EXPECT_EQ(p.gain[kGreyB], 64);
  EXPECT_EQ(p.gain[kGreyG2], 99);  // only 255 samples: kept
}

// The same scene at 16 bits (10 significant bits, the low two carrying
// noise) gives the gains of its 8-bit form within one step.
TEST(GreyCorrection, OneShotGainsAtSixteenBitsFollowTheSignificantBits) {
  const int phase[2][2] = {{100, 50}, {200, 160}};  // G1 R / B G2 as 8-bit values
  CDibImage raw8;
  CDibImage raw16;
  Fill(raw8, 8, 8, 8, [&](int x, int y, int) { return phase[y & 1][x & 1]; });
  Fill(raw16, 8, 8, 16,
       [&](int x, int y, int) { return phase[y & 1][x & 1] * 4 + (x + 3 * y) % 4; });
  GreyParams p8;
  GreyParams p16;
  ASSERT_TRUE(GreyAutoGains(raw8, p8));
  ASSERT_TRUE(GreyAutoGains(raw16, p16));
  // Written out: R = 100/50*128, B = 100/200*128, G2 = 100/160*128.
  EXPECT_EQ(p8.gain[kGreyR], 256);
  EXPECT_EQ(p8.gain[kGreyB], 64);
  EXPECT_EQ(p8.gain[kGreyG2], 80);
  for (int k : {kGreyR, kGreyG1, kGreyG2, kGreyB}) EXPECT_NEAR(p16.gain[k], p8.gain[k], 1) << k;

  // Samples at the top of the 10-bit range count as saturated, as 255 does.
  CDibImage full;
  Fill(full, 2, 2, 16, [](int x, int y, int) { return (x + y) % 2 == 0 ? 400 : 1023; });
  GreyParams kept;
  kept.gain[kGreyR] = 77;
  ASSERT_TRUE(GreyAutoGains(full, kept));
  EXPECT_EQ(kept.gain[kGreyR], 77);
}

}  // namespace
}  // namespace orvane::imaging
