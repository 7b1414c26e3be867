#include "emu/scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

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

namespace orvane::emu {
namespace {

TEST(SceneColourTest, RendererEqualsThePixelFunctionForEveryKindOfScene) {
  struct {
    uint32_t bpp, samples;
    int32_t bayer;
  } const cases[] = {{1, 1, -1}, {2, 1, -1}, {1, 1, 0}, {2, 1, 3}, {1, 3, -1}, {2, 3, -1}};
  SceneRenderer renderer;  // one renderer across scenes: it must notice each change
  for (const auto& c : cases) {
    SceneParams p;
    p.width = 70;
    p.height = 20;
    p.bytesPerPixel = c.bpp;
    p.samplesPerPixel = c.samples;
    p.bayerMode = c.bayer;
    for (uint32_t frame : {0u, 1u, 17u}) {
      std::vector<uint8_t> fast;
      renderer.Render(p, frame, fast);
      EXPECT_EQ(fast, RenderFrame(p, frame)) << c.bpp << " " << c.samples << " " << c.bayer;
    }
  }
}

TEST(SceneColourTest, MosaicSitesFollowTheBayerMode) {
  // Sites of the top-left 2 x 2 block, row by row: the sample each one sees
  // (0 blue, 1 green, 2 red).
  struct {
    int32_t mode;
    uint32_t sites[4];
  } const cases[] = {{0, {1, 0, 2, 1}}, {1, {2, 1, 1, 0}}, {2, {0, 1, 1, 2}}, {3, {1, 2, 0, 1}}};
  for (const auto& c : cases) {
    SceneParams mosaic;
    mosaic.width = 40;
    mosaic.height = 30;
    mosaic.defects = false;
    mosaic.bayerMode = c.mode;
    SceneParams colour = mosaic;
    colour.bayerMode = -1;
    colour.samplesPerPixel = 3;
    for (uint32_t i = 0; i < 4; ++i) {
      // Away from the corner, where the three samples differ.
      const uint32_t x = 20 + i % 2, y = 14 + i / 2;
      EXPECT_EQ(ScenePixel(mosaic, x, y, 0), ScenePixelChannel(colour, x, y, 0, c.sites[i]))
          << "mode " << c.mode << " site " << i;
    }
  }
}

TEST(SceneColourTest, ColouredSceneHasRedRisingRightAndBlueFallingDown) {
  SceneParams p;
  p.width = 100;
  p.height = 100;
  p.defects = false;
  p.samplesPerPixel = 3;
  // Same distance from the centre, so the vignetting is equal.
  EXPECT_GT(ScenePixelChannel(p, 70, 50, 0, 2) * 100 / ScenePixelChannel(p, 70, 50, 0, 1),
            ScenePixelChannel(p, 30, 50, 0, 2) * 100 / ScenePixelChannel(p, 30, 50, 0, 1));
  EXPECT_LT(ScenePixelChannel(p, 50, 70, 0, 0) * 100 / ScenePixelChannel(p, 50, 70, 0, 1),
            ScenePixelChannel(p, 50, 30, 0, 0) * 100 / ScenePixelChannel(p, 50, 30, 0, 1));
}

}  // namespace
}  // namespace orvane::emu

namespace orvane::emu {
namespace {

// A prepared scene hands out any byte range of any frame exactly as the
// pixel function renders it: the vignetting steps, both clips, every pixel
// size, noise, and pieces that start and end inside samples and rows.
TEST(PreparedSceneTest, AnyPieceOfAnyFrameEqualsTheRenderedFrame) {
  struct {
    uint32_t width, height, bpp, samples;
    int32_t bayer;
    uint32_t exposure, gain, noise;
  } const cases[] = {
      {1, 1, 2, 1, -1, 62499, 64, 0},         // a single pixel
      {333, 7, 2, 1, -1, 62499, 64, 0},       // odd width
      {130, 9, 1, 1, 2, 5 * 62499, 200, 0},   // overexposed mosaic: clipped at 1023
      {40, 4, 2, 1, -1, 0xFFFFFFFF, 255, 0},  // clipped before the vignetting
      {67, 5, 2, 3, -1, 30000, 64, 0},        // three samples of two bytes
      {90, 6, 2, 1, 1, 62499, 64, 7},         // noise: made as it is asked for
  };
  const size_t pieces[] = {1, 5, 13, 97, 4096};
  for (const auto& c : cases) {
    SceneParams p;
    p.width = c.width;
    p.height = c.height;
    p.bytesPerPixel = c.bpp;
    p.samplesPerPixel = c.samples;
    p.bayerMode = c.bayer;
    p.exposureCounts = c.exposure;
    p.gain = c.gain;
    p.noiseAmplitude = c.noise;
    const PreparedScene scene(p);
    for (uint32_t frame : {0u, 3u, 15u, 16u, 1000003u, 0xFFFFFFFFu}) {
      SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " frame " << frame);
      const std::vector<uint8_t> whole = RenderFrame(p, frame);
      ASSERT_EQ(scene.frameBytes(), whole.size());
      std::vector<uint8_t> assembled(whole.size(), 0xA5);
      size_t offset = 0;
      for (size_t i = 0; offset < whole.size(); ++i) {
        const size_t n = std::min(pieces[i % std::size(pieces)], whole.size() - offset);
        scene.CopyFrame(frame, offset, n, assembled.data() + offset);
        offset += n;
      }
      EXPECT_EQ(assembled, whole);
    }
  }
}

}  // namespace
}  // namespace orvane::emu
