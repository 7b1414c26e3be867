// Frames of three samples per pixel (blue, green, red): their luminance for
// grey images, and their samples with the white-balance gains for colour
// images. Expected values are worked out by hand.
#include "imaging/colour_frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include "imaging/pixel_routines.h"
#include "test_helpers.h"

namespace orvane::imaging {
namespace {
using test::At;
using test::Fill;

// One source pixel's blue, green and red samples, and the grey value expected from them.
struct LuminanceCase {
  int b, g, r, grey;
};

// One pixel per case in a single row (odd widths, so rows are padded).
void CheckLuminance(int srcBits, PixelRoutine routine, const std::vector<LuminanceCase>& cases) {
  // The frame is one pixel per case wide, so case x sits in column x and every column checks a
  // different pixel.
  const int w = static_cast<int>(cases.size());
  CDibImage src, dst;
  // Each list runs once as a single row and once as three identical rows, so rows after the first
  // are converted too.
  for (int rows : {1, 3}) {
    // Fill asks for the sample at (x, row, channel), where channel 0 is blue, 1 green and 2 red.
    // The row is ignored, so every row repeats the case list.
    Fill(src, w, rows, srcBits, [&](int x, int, int c) {
      const LuminanceCase& k = cases[static_cast<size_t>(x)];
      return c == 0 ? k.b : c == 1 ? k.g : k.r;
    });
    // A 24-bit source gives an 8-bit grey frame and a 48-bit source a 16-bit one.
    ASSERT_TRUE(dst.Create(w, rows, srcBits == 24 ? 8 : 16));
    // A null rectangle at (0, 0) converts the whole frame, and the routine's own result, 1 here,
    // is passed back.
    EXPECT_EQ(ApplyPixelRoutine(dst, routine, src, nullptr, 0, 0, nullptr), 1);
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < w; ++x) {
        const LuminanceCase& k = cases[static_cast<size_t>(x)];
        EXPECT_EQ(At(dst, x, y), k.grey) << "b " << k.b << " g " << k.g << " r " << k.r;
      }
  }
}

// Worked case: blue 200, green 10 and red 3 give (11 * 200 + 59 * 10 + 30 * 3) / 100 = 2880 / 100
// = 28. Red 255 alone gives 7650 / 100 = 76, with the half dropped.
TEST(ThreeSampleFrames, LuminanceIsThirtyFiftyNineElevenHundredthsRoundedDown) {
  CheckLuminance(24, Luminance24To8,
                 {{0, 0, 0, 0},
                  {255, 255, 255, 255},
                  {100, 0, 0, 11},
                  {0, 1, 0, 0},
                  {0, 2, 0, 1},
                  {200, 10, 3, 28},
                  {0, 0, 255, 76},
                  {7, 255, 9, 153}});
  // The same weights apply over 16-bit samples. Green 65535 alone gives 59 * 65535 / 100 = 38665,
  // and blue plus red at 65535 give 41 * 65535 / 100 = 26869.
  CheckLuminance(48, Luminance48To16,
                 {{0, 0, 0, 0},
                  {1023, 1023, 1023, 1023},
                  {0, 0, 1000, 300},
                  {7, 500, 33, 305},
                  {0, 65535, 0, 38665},
                  {65535, 65535, 65535, 65535},
                  {65535, 0, 65535, 26869},
                  {1, 1, 1, 1},
                  {0, 1, 0, 0}});
}

// Red and blue gains in hundredths, then one source pixel and the pixel expected for it; green
// takes no gain in any case.
struct GainCase {
  int gainRed, gainBlue;
  int b, g, r;           // source samples
  int outB, outG, outR;  // expected
};

// Worked cases: gains 130 and 100 turn red 77 into 77 * 166 / 128 = 99 and leave blue 77 and green
// 5 as they are. Gains of 400 turn blue 200 into 800 and red 70 into 280, both limited to 255.
TEST(ThreeSampleFrames, ColourRowsTakeTheSamplesWithRedAndBlueGains) {
  // Gains in hundredths become 1/128 (truncated): 100 -> 128, 150 -> 192,
  // 50 -> 64, 130 -> 166, 400 -> 512; the result is limited to the
  // largest sample.
  const GainCase narrow[] = {{100, 100, 10, 20, 30, 10, 20, 30},
                             {150, 50, 100, 77, 100, 50, 77, 150},
                             {130, 100, 77, 5, 77, 77, 5, 99},
                             {400, 400, 200, 255, 70, 255, 255, 255},
                             {0, 0, 255, 255, 255, 0, 255, 0}};
  // Wide samples are limited only at 65535. Red 20000 at gain 400 becomes 65535, while 1023 at
  // gain 130 becomes 1023 * 166 / 128 = 1326, above the 10-bit range.
  const GainCase wide[] = {{100, 100, 1000, 2000, 3000, 1000, 2000, 3000},
                           {150, 50, 1000, 77, 1000, 500, 77, 1500},
                           {400, 400, 1000, 5, 20000, 4000, 5, 65535},
                           {130, 100, 1023, 1023, 1023, 1023, 1023, 1326}};
  // Each format pairs a source depth with a destination depth and its case table; 32 and 64 bits
  // add a fourth channel.
  struct Format {
    int srcBits, dstBits;
    const GainCase* cases;
    size_t count;
  } const formats[] = {{24, 24, narrow, std::size(narrow)},
                       {24, 32, narrow, std::size(narrow)},
                       {48, 48, wide, std::size(wide)},
                       {48, 64, wide, std::size(wide)}};
  for (const Format& f : formats) {
    for (size_t i = 0; i < f.count; ++i) {
      const GainCase& k = f.cases[i];
      // Failure messages carry both depths and the case index.
      SCOPED_TRACE(::testing::Message() << f.srcBits << " -> " << f.dstBits << " case " << i);
      CDibImage src, dst;
      // A 5 x 3 source in which every pixel is the case's pixel.
      Fill(src, 5, 3, f.srcBits, [&](int, int, int c) {
        return c == 0 ? k.b : c == 1 ? k.g : k.r;
      });
      // The fourth channel is left alone.
      Fill(dst, 5, 3, f.dstBits, [](int, int, int) { return 90; });
      // Only the red and blue gains are set; every other field keeps its default.
      BayerParams gains;
      gains.gainRed = k.gainRed;
      gains.gainBlue = k.gainBlue;
      // Rows 1 and 2 are converted, and row 0 must keep the fill value 90.
      ASSERT_TRUE(ColourFrameRows(dst, src, gains, 1, 3));
      for (int x = 0; x < 5; ++x) {
        EXPECT_EQ(At(dst, x, 0, 0), 90);  // row 0 not asked for
        for (int y = 1; y < 3; ++y) {
          EXPECT_EQ(At(dst, x, y, 0), k.outB);
          EXPECT_EQ(At(dst, x, y, 1), k.outG);
          EXPECT_EQ(At(dst, x, y, 2), k.outR);
          if (f.dstBits == 32 || f.dstBits == 64) {
            EXPECT_EQ(At(dst, x, y, 3), 90);
          }
        }
      }
      // One row into a buffer (starting as the untouched row 0) is the same row.
      std::vector<uint8_t> row(dst.Row(0), dst.Row(0) + dst.Stride());
      // Source row 2 is converted straight into the buffer. Any pixel byte the call skips keeps
      // row 0's value 90 and fails the compare.
      ASSERT_TRUE(ColourFrameRowInto(row.data(), f.dstBits, src, gains, 2));
      // Only pixel bytes are compared (5 * 24 / 8 = 15 at 24 bits), so row padding is ignored.
      EXPECT_EQ(0, std::memcmp(row.data(), dst.Row(2), static_cast<size_t>(5 * f.dstBits / 8)));
    }
  }
}

TEST(ThreeSampleFrames, ColourRowsRefuseFormatsThatDoNotGoTogether) {
  CDibImage src24, src48, dst48, dst24, small24;
  ASSERT_TRUE(src24.Create(4, 2, 24));
  ASSERT_TRUE(src48.Create(4, 2, 48));
  ASSERT_TRUE(dst48.Create(4, 2, 48));
  ASSERT_TRUE(dst24.Create(4, 2, 24));
  ASSERT_TRUE(small24.Create(3, 2, 24));
  const BayerParams gains;
  // A 24-bit source into a 48-bit destination is refused, as are the reverse and a destination 3
  // wide against a 4-wide source.
  EXPECT_FALSE(ColourFrameRows(dst48, src24, gains, 0, 2));
  EXPECT_FALSE(ColourFrameRows(dst24, src48, gains, 0, 2));
  EXPECT_FALSE(ColourFrameRows(small24, src24, gains, 0, 2));
  std::vector<uint8_t> row(64);
  // A 16-bit destination format is refused for a single row, as is row 2 of a two-row source.
  EXPECT_FALSE(ColourFrameRowInto(row.data(), 16, src48, gains, 0));
  EXPECT_FALSE(ColourFrameRowInto(row.data(), 24, src24, gains, 2));
}

// Each gain is 100 times the green mean over that channel's mean. Means of green 100, red 25 and
// blue 50 give 400 and 200, and red's 900 over 100 comes out as 400.
TEST(ThreeSampleFrames, WhiteBalanceFromTheChannelMeans) {
  struct Case {
    int bits;
    int pixels[2][3];  // two pixels: blue, green, red
    bool computed;
    int red, blue;  // gains afterwards (previous: 123 and 77)
  } const cases[] = {
      {24, {{50, 100, 25}, {50, 100, 25}}, true, 400, 200},
      {24, {{100, 60, 30}, {100, 60, 90}}, true, 100, 60},
      {48, {{300, 900, 100}, {300, 900, 100}}, true, 400, 300},
      {48, {{1000, 700, 600}, {0, 700, 800}}, true, 100, 140},
      {24, {{0, 50, 0}, {0, 50, 0}}, true, 123, 77},  // no red, no blue: kept
      {48, {{10, 0, 10}, {10, 0, 10}}, false, 123, 77},
  };
  for (const Case& k : cases) {
    CDibImage img;
    Fill(img, 2, 1, k.bits, [&](int x, int, int c) { return k.pixels[x][c]; });
    BayerParams p;
    p.gainRed = 123;
    p.gainBlue = 77;
    p.gainGreen = 90;
    // A zero red or blue mean keeps that gain yet still counts as computed. A zero green mean
    // computes nothing and leaves all three gains alone.
    EXPECT_EQ(ColourFrameWhiteBalance(img, p), k.computed);
    EXPECT_EQ(p.gainRed, k.red);
    EXPECT_EQ(p.gainBlue, k.blue);
    // Green is set to 100 only when gains were computed.
    EXPECT_EQ(p.gainGreen, k.computed ? 100 : 90);
  }
  // An 8-bit grey image has no channels to balance and is refused.
  CDibImage grey;
  ASSERT_TRUE(grey.Create(2, 1, 8));
  BayerParams p;
  EXPECT_FALSE(ColourFrameWhiteBalance(grey, p));
}

}  // namespace
}  // namespace orvane::imaging
