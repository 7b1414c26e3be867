#include "emu/scene.h"

#include <gtest/gtest.h>

namespace orvane::emu {
namespace {

bool IsDefect(const SceneParams& p, uint32_t x, uint32_t y) {
  for (const auto& d : SceneDefects(p.width, p.height))
    if (d.x == x && d.y == y) return true;
  return false;
}

TEST(SceneTest, WholeFrameMatchesPixelFunctionInBothDepths) {
  for (uint32_t bpp : {1u, 2u}) {
    SceneParams p;
    p.width = 64;
    p.height = 48;
    p.bytesPerPixel = bpp;
    p.noiseAmplitude = 5;
    const auto frame = RenderFrame(p, 7);
    ASSERT_EQ(frame.size(), 64u * 48u * bpp);
    for (uint32_t y = 0; y < p.height; ++y)
      for (uint32_t x = 0; x < p.width; ++x) {
        const size_t i = (size_t{y} * p.width + x) * bpp;
        const uint16_t got = bpp == 2 ? uint16_t(frame[i] | frame[i + 1] << 8) : frame[i];
        ASSERT_EQ(got, SceneSample(p, x, y, 7)) << x << "," << y;
        if (bpp == 2) {
          ASSERT_LE(got, 1023);
        }
      }
  }
}

TEST(SceneTest, GainAndExposureScaleTheSignal) {
  SceneParams base;
  SceneParams brighter = base;
  brighter.gain = 128;
  SceneParams longer = base;
  longer.exposureCounts = 2 * 62499;
  const uint32_t x = 150, y = 120;  // centre, far from defects, below saturation
  const int v = ScenePixel(base, x, y, 0);
  ASSERT_GT(v, 100);
  EXPECT_NEAR(ScenePixel(brighter, x, y, 0), 2 * v, 2);
  EXPECT_NEAR(ScenePixel(longer, x, y, 0), 2 * v, 2);
}

TEST(SceneTest, PatternMovesWithTheFrameNumber) {
  SceneParams p;
  int differing = 0;
  for (uint32_t x = 0; x < p.width; ++x)
    differing += ScenePixel(p, x, 100, 0) != ScenePixel(p, x, 100, 1);
  EXPECT_GT(differing, 0);
  EXPECT_EQ(ScenePixel(p, 10, 100, 3),
            ScenePixel(p, 10, 100, 3 + 16));  // 64-pixel period, 4 per frame
}

TEST(SceneTest, DefectsAreHotOrDeadUnlessCorrected) {
  SceneParams p;
  const auto defects = SceneDefects(p.width, p.height);
  ASSERT_FALSE(defects.empty());
  for (const auto& d : defects) {
    EXPECT_EQ(ScenePixel(p, d.x, d.y, 0), d.hot ? 1023 : 0);
    SceneParams corrected = p;
    corrected.defects = false;
    const uint16_t v = ScenePixel(corrected, d.x, d.y, 0);
    EXPECT_GT(v, 0);
    EXPECT_LT(v, 1023);
  }
  EXPECT_FALSE(IsDefect(p, 1, 1));
}

TEST(SceneTest, VignettingDarkensCornersAndNoiseIsSeeded) {
  SceneParams p;
  p.exposureCounts = 62500;  // unity exposure and gain: the corner's base level is 100
  // Frame 2 keeps the moving bar away from column 0; the corner keeps 3/4.
  EXPECT_EQ(ScenePixel(p, 0, 0, 2), 75);
  SceneParams a = p, b = p;
  a.noiseAmplitude = b.noiseAmplitude = 8;
  b.noiseSeed = 99;
  EXPECT_EQ(RenderFrame(a, 3), RenderFrame(a, 3));
  EXPECT_NE(RenderFrame(a, 3), RenderFrame(b, 3));
}

}  // namespace
}  // namespace orvane::emu
