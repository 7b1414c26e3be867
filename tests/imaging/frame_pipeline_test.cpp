/*
 * Checks ConvertFrame, which converts one raw frame in place and, in colour modes, into an output
 * image. It reads its options from FrameSettings and writes automatic results back into them.
 * Session owns one image of each depth and passes pointers to them through FrameImages. Tests fill
 * the raw frame, create the output where the mode has one, convert, and compare samples. The
 * returned FrameUpdates flags say which settings changed, and FakeIris records what auto iris
 * asked of the camera.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "imaging/bayer.h"
#include "imaging/frame_pipeline.h"
#include "test_helpers.h"

namespace orvane::imaging {
namespace {
using test::At;
using test::Fill;

// Reports a fixed gain and exposure with limits 1..64 and 1..1200, and records each value set, so
// a case can compare the exact requests.
class FakeIris : public IrisControl {
 public:
  int gain = 4, exposure = 1000;
  std::vector<int> gainsSet, exposuresSet;
  bool GetGain(int& g) override { g = gain; return true; }
  bool GetGainLimits(int& lo, int& hi) override { lo = 1; hi = 64; return true; }
  bool SetGain(int g) override { gainsSet.push_back(g); return true; }
  bool GetExposure(int& e) override { e = exposure; return true; }
  bool GetExposureLimits(int& lo, int& hi) override { lo = 1; hi = 1200; return true; }
  bool SetExposure(int e) override { exposuresSet.push_back(e); return true; }
};

struct Session {
  CDibImage raw8, raw16, rgb24, rgb32, rgb48, rgb64, work;
  std::mutex maskMutex;
  // Declared after maskMutex so the mutex exists when the lock wrapper is constructed.
  LockRef<std::mutex> maskLock{maskMutex};
  FrameImages Images() {
    FrameImages im;
    im.raw8 = &raw8; im.raw16 = &raw16; im.rgb24 = &rgb24; im.rgb32 = &rgb32;
    im.rgb48 = &rgb48; im.rgb64 = &rgb64; im.work = &work;
    return im;
  }
  FrameUpdates Convert(FrameSettings& s, IrisControl* iris = nullptr) {
    return ConvertFrame(s, Images(), iris, maskLock);
  }
};

// 13x + 7y differs for every pixel of the 5 x 4 frame used below, so any wrong flip changes some
// sample.
int Pattern(int x, int y, int) { return (13 * x + 7 * y) & 0xFF; }

TEST(ConvertFrame, MirroringAndRowOrder) {
  // In these cases a horizontal mirror always reverses columns, and rows end up reversed only
  // where mirrorV and sensorFrameTopDown are both false.
  struct Case { bool h, v, topDown; bool flipRows, flipCols; } cases[] = {
      {false, false, false, true, false}, {false, true, false, false, false},
      {false, false, true, false, false}, {true, false, false, true, true},
      {true, true, false, false, true},   {true, false, true, false, true}};
  for (int bits : {8, 16}) {
    for (const auto& c : cases) {
      Session s;
      CDibImage& raw = bits == 8 ? s.raw8 : s.raw16;
      Fill(raw, 5, 4, bits, Pattern);
      FrameSettings fs;
      fs.colorMode = bits == 8 ? 0 : 1;
      fs.mirrorH = c.h;
      fs.mirrorV = c.v;
      fs.sensorFrameTopDown = c.topDown;
      s.Convert(fs);
      // The raw frame is mirrored in place, so it is read back directly.
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
          ASSERT_EQ(At(raw, x, y), Pattern(c.flipCols ? 4 - x : x, c.flipRows ? 3 - y : y, 0))
              << bits << " h" << c.h << " v" << c.v << " td" << c.topDown;
    }
  }
}

TEST(ConvertFrame, GreyCorrectionRunsBeforeMirroring) {
  Session s;
  Fill(s.raw8, 4, 4, 8, [](int, int, int) { return 40; });
  FrameSettings fs;
  fs.greyMode = 1;
  fs.greyGain[kGreyR] = 64;  // R: memory row 0, odd columns, before the flip
  s.Convert(fs);
  // Without sensorFrameTopDown rows are reversed after the correction, so the corrected R site
  // from memory row 0 is read at (1, 3), while (1, 0) now holds the sample from memory row 3.
  EXPECT_EQ(At(s.raw8, 1, 3), 148);
  EXPECT_EQ(At(s.raw8, 1, 0), 168);
}

TEST(ConvertFrame, OneShotGreyGainsAreWrittenBackOnce) {
  Session s;
  Fill(s.raw8, 4, 4, 8, [](int x, int y, int) { return (x & 1) && !(y & 1) ? 50 : 100; });
  FrameSettings fs;
  fs.greyMode = 1;
  fs.greyAutoOneShot = 1;
  // Top-down keeps rows in place, so (1, 0) is still an R site after conversion.
  fs.sensorFrameTopDown = true;
  const FrameUpdates up = s.Convert(fs);
  EXPECT_TRUE(up.greyGainsChanged);
  EXPECT_EQ(fs.greyAutoOneShot, 0);
  EXPECT_EQ(fs.greyGain[kGreyR], 256);
  EXPECT_EQ(At(s.raw8, 1, 0), 128 + 100);  // corrected with the new gains: 50 x 256 / 128
}

TEST(ConvertFrame, GreyModeTwoDeliversLuminanceInModeZeroOnly) {
  Session s;
  Fill(s.raw8, 8, 6, 8, [](int x, int y, int) { const int t[2][2] = {{100, 40}, {180, 100}}; return t[y & 1][x & 1]; });
  ASSERT_TRUE(s.rgb24.Create(8, 6, 24));
  FrameSettings fs;
  fs.greyMode = 2;
  fs.sensorFrameTopDown = true;
  s.Convert(fs);
  EXPECT_EQ(At(s.raw8, 3, 3), (30 * 180 + 59 * 100 + 11 * 40) / 100);
  // In colour mode 1 the 16-bit frame comes back unchanged under grey mode 2.
  Fill(s.raw16, 8, 6, 16, [](int x, int, int) { return 1000 + x; });
  fs.colorMode = 1;
  s.Convert(fs);
  EXPECT_EQ(At(s.raw16, 3, 3), 1003);
}

TEST(ConvertFrame, ColourModesDemosaicThenFilter) {
  struct Case { int mode, rawBits; CDibImage Session::*out; } cases[] = {
      {2, 8, &Session::rgb24}, {3, 8, &Session::rgb32}, {4, 16, &Session::rgb48}, {5, 16, &Session::rgb64}};
  for (const auto& c : cases) {
    Session s;
    CDibImage& raw = c.rawBits == 8 ? s.raw8 : s.raw16;
    Fill(raw, 8, 6, c.rawBits, [](int, int, int) { return 90; });
    CDibImage& out = s.*(c.out);
    ASSERT_TRUE(out.Create(8, 6, ColorModeBits(c.mode)));
    FrameSettings fs;
    fs.colorMode = c.mode;
    // On a flat frame of 90 the demosaic weights 9 + 3 + 3 + 1 = 16 give 1440 per red sample. In
    // the reference formula gain 200 x 1.28 = 256, and 256 x 1440 >> 11 = 180.
    fs.bayerGainRed = 200;
    fs.brightness = -51;  // x 0.8
    s.Convert(fs);
    EXPECT_EQ(At(out, 0, 0, 2), 144) << c.mode;  // 90 x 2 x 0.8
    // Green has no gain, so it is only scaled by brightness.
    EXPECT_EQ(At(out, 7, 5, 1), 72) << c.mode;
    if (c.mode == 3 || c.mode == 5) {
      // The fourth channel of 32- and 64-bit output ends as 0.
      EXPECT_EQ(At(out, 3, 3, 3), 0) << c.mode;
    }
  }
}

// Default settings with a top-down frame must give exactly what Demosaic gives with default
// BayerParams, so no later filter step may alter the demosaic result.
TEST(ConvertFrame, NeutralFiltersOnlyDemosaic) {
  Session s, ref;
  Fill(s.raw8, 12, 8, 8, Pattern);
  Fill(ref.raw8, 12, 8, 8, Pattern);
  ASSERT_TRUE(s.rgb24.Create(12, 8, 24));
  ASSERT_TRUE(ref.rgb24.Create(12, 8, 24));
  FrameSettings fs;
  fs.colorMode = 2;
  fs.sensorFrameTopDown = true;
  s.Convert(fs);
  ASSERT_TRUE(Demosaic(ref.rgb24, ref.raw8, BayerParams{}));
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 12; ++x)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(At(s.rgb24, x, y, c), At(ref.rgb24, x, y, c));
}

TEST(ConvertFrame, WhiteBalanceGainsAreWrittenBack) {
  Session s;
  // Red sites (odd rows, even columns) hold 50 against 100 elsewhere, so balancing doubles red and
  // leaves blue alone.
  Fill(s.raw8, 8, 6, 8, [](int x, int y, int) { const int t[2][2] = {{100, 100}, {50, 100}}; return t[y & 1][x & 1]; });
  ASSERT_TRUE(s.rgb24.Create(8, 6, 24));
  FrameSettings fs;
  fs.colorMode = 2;
  fs.bayerAutoWhiteBalance = true;
  fs.sensorFrameTopDown = true;
  const FrameUpdates up = s.Convert(fs);
  EXPECT_TRUE(up.bayerGainsChanged);
  EXPECT_EQ(fs.bayerGainRed, 200);
  EXPECT_EQ(fs.bayerGainBlue, 100);
  // (4, 3) is a red site; after the doubling it matches green.
  EXPECT_EQ(At(s.rgb24, 4, 3, 2), 100);
}

TEST(ConvertFrame, AutoIrisFactorRules) {
  struct Case { int mode, level, gain, exposure; std::vector<int> gains, exposures; } cases[] = {
      {2, 130, 4, 1000, {}, {}},          // every window 100..160: factor 1.0
      {2, 50, 4, 1000, {5}, {}},          // all dark: 1.25, 4 -> 5
      {2, 50, 60, 1000, {64}, {}},        // capped at the maximum
      {2, 250, 10, 1000, {2}, {}},        // 0.85 - 4 x 0.15 = 0.25: trunc(2.5)
      {1, 50, 4, 1000, {}, {1200}},       // 1250 capped at 1200
      {1, 250, 4, 1000, {}, {249}},       // the factor sums to 0.2499... in doubles
  };
  for (const auto& c : cases) {
    Session s;
    // A flat 40 x 40 frame puts every measuring window at the same level.
    Fill(s.raw8, 40, 40, 8, [&](int, int, int) { return c.level; });
    FakeIris iris;
    iris.gain = c.gain;
    iris.exposure = c.exposure;
    FrameSettings fs;
    fs.autoIrisMode = c.mode;
    const FrameUpdates up = s.Convert(fs, &iris);
    EXPECT_EQ(iris.gainsSet, c.gains) << c.mode << " " << c.level;
    EXPECT_EQ(iris.exposuresSet, c.exposures) << c.mode << " " << c.level;
    // gainChanged is expected only in cases where a gain was set.
    EXPECT_EQ(up.gainChanged, !c.gains.empty());
    if (!c.gains.empty()) {
      EXPECT_EQ(up.gain, c.gains[0]);
    }
  }
}

TEST(ConvertFrame, MaskAndDotFiltersRunUnderTheMaskLock) {
  Session s;
  CDibImage black, white, work;
  Fill(black, 320, 256, 8, [](int, int, int) { return 0; });
  Fill(white, 320, 256, 8, [](int, int, int) { return 0xFF; });
  // A single hot pixel at (100, 100) in a flat frame of 100.
  Fill(s.raw8, 320, 256, 8, [](int x, int y, int) { return x == 100 && y == 100 ? 255 : 100; });
  FrameImages im = s.Images();
  im.maskBlack8 = &black;
  im.maskWhite8 = &white;
  im.defectWork8 = &work;
  FrameSettings fs;
  fs.maskFilter = true;
  fs.dotFilter = true;
  fs.configuredWidth = 320;
  fs.configuredHeight = 256;
  fs.sensorFrameTopDown = true;
  // Counts lock calls and tracks how many are held, so the test sees one lock for both filters and
  // that it was released.
  struct CountingLock : MaskLock {
    int locks = 0, held = 0;
    void lock() override { ++locks; ++held; }
    void unlock() override { --held; }
  } lock;
  ConvertFrame(fs, im, nullptr, lock);
  EXPECT_EQ(lock.locks, 1);
  EXPECT_EQ(lock.held, 0);
  EXPECT_EQ(At(s.raw8, 100, 100), 100);  // 100 x 256 / 255 = 100, hot pixel repaired
  EXPECT_EQ(At(s.raw8, 1, 1), 100);
  EXPECT_EQ(At(s.raw8, 0, 0), 100);
}

}  // namespace
}  // namespace orvane::imaging
