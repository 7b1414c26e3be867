// The window pixels of every colour mode and the scaling to the client size,
// checked against pixel values written out here.
#include "ui/preview_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/cpu_features.h"
#include "imaging/dib_image.h"

namespace orvane::ui {
namespace {

using imaging::CDibImage;

void Put16(CDibImage& image, int x, int y, int word, uint16_t v) {
  std::memcpy(image.Row(y) + x * image.BytesPerPixel() + 2 * word, &v, 2);
}

struct SourceCase {
  int colorMode;
  int bits;                     // of the output image
  std::vector<uint16_t> pixel;  // the output pixel's samples (bytes for 8/24/32-bit)
  std::vector<uint8_t> shown;   // what the display source holds
};

// Shift 2: ten significant bits, the top eight shown, saturated beyond.
const SourceCase kSourceCases[] = {
    {0, 8, {0x7B}, {0x7B}},
    {1, 16, {0x3FF}, {0xFF}},
    {1, 16, {0x204}, {0x81}},
    {1, 16, {0x1234}, {0xFF}},  // beyond ten bits: saturated, not wrapped
    {2, 24, {0x10, 0x20, 0x30}, {0x10, 0x20, 0x30}},
    {3, 32, {0x11, 0x22, 0x33, 0x44}, {0x11, 0x22, 0x33}},
    {4, 48, {0x3FC, 0x100, 0x004}, {0xFF, 0x40, 0x01}},
    {5, 64, {0x3FC, 0x100, 0x004, 0xFFFF}, {0xFF, 0x40, 0x01}},
};

// The window pixel 0x00RRGGBB for the display bytes of a case: grey, or
// blue, green, red.
uint32_t WindowPixel(const std::vector<uint8_t>& shown) {
  if (shown.size() == 1) return shown[0] * 0x010101u;
  return static_cast<uint32_t>(shown[2]) << 16 | static_cast<uint32_t>(shown[1]) << 8 | shown[0];
}

// The target rows of `scaler` for `view`, row after row.
std::vector<uint32_t> Shown(const DisplayScaler& scaler, const FrameView& view) {
  std::vector<uint32_t> pixels(static_cast<size_t>(scaler.Width()) * scaler.Height(), 0xDEADBEEF);
  EXPECT_TRUE(scaler.Rows(view, reinterpret_cast<uint8_t*>(pixels.data()), 4L * scaler.Width(), 0,
                          scaler.Height()));
  return pixels;
}

TEST(PreviewSource, EveryColourModeShowsItsTopEightBits) {
  for (const SourceCase& c : kSourceCases) {
    SCOPED_TRACE(c.colorMode);
    CDibImage output;
    ASSERT_TRUE(output.Create(5, 3, c.bits));
    // One marked pixel at (3, 2); every other pixel stays 0.
    if (c.bits == 16 || c.bits >= 48) {
      for (size_t w = 0; w < c.pixel.size(); ++w)
        Put16(output, 3, 2, static_cast<int>(w), c.pixel[w]);
    } else {
      for (size_t b = 0; b < c.pixel.size(); ++b)
        output.Row(2)[3 * output.BytesPerPixel() + b] = static_cast<uint8_t>(c.pixel[b]);
    }
    const FrameView view = DisplayView(c.colorMode, output, 2);
    ASSERT_EQ(view.bits, output.Bits());
    ASSERT_EQ(view.width, 5);
    ASSERT_EQ(view.height, 3);
    DisplayScaler scaler;
    ASSERT_TRUE(scaler.Prepare(view, 5, 3));
    const std::vector<uint32_t> shown = Shown(scaler, view);
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 5; ++x) {
        const uint32_t want = x == 3 && y == 2 ? WindowPixel(c.shown) : 0u;
        EXPECT_EQ(shown[static_cast<size_t>(y) * 5 + x], want) << x << "," << y;
      }
    }
  }
}

TEST(PreviewSource, OutputOfAnotherDepthThanTheModeIsRefused) {
  CDibImage output;
  ASSERT_TRUE(output.Create(4, 4, 8));
  EXPECT_EQ(DisplayView(1, output, 2).bits, nullptr);
  EXPECT_EQ(DisplayView(6, output, 2).bits, nullptr);
  CDibImage empty;
  EXPECT_EQ(DisplayView(0, empty, 2).bits, nullptr);
  DisplayScaler scaler;
  FrameView odd = DisplayView(0, output, 2);
  odd.bitsPerPixel = 12;
  EXPECT_FALSE(scaler.Prepare(odd, 4, 4));
  EXPECT_FALSE(scaler.Prepare(DisplayView(0, output, 2), 0, 4));
}

struct ScaleCase {
  int bits;
  int width, height;  // client size for a 4 x 2 source
};

// Every way a row is made: 1:1, whole factors (repeated pixels), other
// enlargements and reductions; rows repeated and skipped.
const ScaleCase kScaleCases[] = {
    {8, 4, 2},  {24, 4, 2}, {8, 8, 4},  {24, 8, 4}, {16, 8, 4}, {8, 12, 2}, {24, 16, 6},
    {8, 20, 3}, {24, 7, 5}, {16, 6, 3}, {8, 2, 1},  {24, 3, 1}, {64, 6, 3}, {32, 1, 2},
};

// Source pixel (x, y) of the frames MarkPixels makes, as the window shows it:
// channel c holds 16 y + 4 x + c, which wraps in bytes and is saturated at
// 255 when shown from 16-bit samples.
uint32_t Marked(int bits, int x, int y) {
  const int v = 16 * y + 4 * x;
  const auto channel = [&](int c) -> uint32_t {
    return static_cast<uint32_t>(bits == 16 || bits >= 48 ? std::min(v + c, 255) : (v + c) & 0xFF);
  };
  if (bits <= 16) return channel(0) * 0x010101u;
  return channel(2) << 16 | channel(1) << 8 | channel(0);
}

void MarkPixels(CDibImage& source) {
  const int bits = source.BitsPerPixel();
  for (int y = 0; y < source.Height(); ++y) {
    for (int x = 0; x < source.Width(); ++x) {
      const int v = 16 * y + 4 * x;
      if (bits == 8) {
        source.Row(y)[x] = static_cast<uint8_t>(v);
      } else if (bits == 16) {
        Put16(source, x, y, 0, static_cast<uint16_t>(v << 2 | 3));
      } else if (bits <= 32) {
        for (int c = 0; c < bits / 8; ++c)
          source.Row(y)[x * bits / 8 + c] = static_cast<uint8_t>(v + c);
      } else {
        for (int c = 0; c < bits / 16; ++c)
          Put16(source, x, y, c, static_cast<uint16_t>((v + c) << 2));
      }
    }
  }
}

TEST(PreviewSource, OtherClientSizesAreScaledNearestNeighbour) {
  for (const ScaleCase& c : kScaleCases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.width << " x " << c.height);
    const int mode = c.bits == 8 ? 0 : c.bits == 16 ? 1 : c.bits / 16 + 1;
    CDibImage source;
    ASSERT_TRUE(source.Create(4, 2, c.bits));
    MarkPixels(source);
    const FrameView view = DisplayView(mode, source, 2);
    DisplayScaler scaler;
    ASSERT_TRUE(scaler.Prepare(view, c.width, c.height));
    ASSERT_EQ(scaler.Width(), c.width);
    ASSERT_EQ(scaler.Height(), c.height);
    const std::vector<uint32_t> shown = Shown(scaler, view);
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        const int sx = x * 4 / c.width, sy = y * 2 / c.height;
        ASSERT_EQ(shown[static_cast<size_t>(y) * c.width + x], Marked(c.bits, sx, sy))
            << x << "," << y;
      }
    }
  }
}

// The window sends frames in bands of rows: any cut into bands gives the same
// pixels as one pass, also where a band starts on a repeated source row.
TEST(PreviewSource, BandsGiveTheSamePixels) {
  struct Case {
    int width, height;  // for a 7 x 5 source
  };
  for (const Case c : {Case{7, 5}, Case{14, 10}, Case{21, 13}, Case{5, 3}}) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    CDibImage source;
    ASSERT_TRUE(source.Create(7, 5, 24));
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 21; ++x) source.Row(y)[x] = static_cast<uint8_t>(37 * y + 5 * x + 1);
    const FrameView view = DisplayView(2, source, 2);
    DisplayScaler scaler;
    ASSERT_TRUE(scaler.Prepare(view, c.width, c.height));
    const std::vector<uint32_t> whole = Shown(scaler, view);
    for (int cut = 1; cut < c.height; ++cut) {
      std::vector<uint32_t> banded(whole.size(), 0xDEADBEEF);
      auto* base = reinterpret_cast<uint8_t*>(banded.data());
      const std::ptrdiff_t stride = 4L * c.width;
      // The later band first: it cannot copy rows of the earlier one.
      ASSERT_TRUE(scaler.Rows(view, base + cut * stride, stride, cut, c.height));
      ASSERT_TRUE(scaler.Rows(view, base, stride, 0, cut));
      ASSERT_EQ(banded, whole) << "cut at row " << cut;
    }
  }
}

// Rows wide enough for the vector forms (and their ends), at every vector
// level the processor has.
TEST(PreviewSource, WideRowsGiveTheSamePixelsAtEveryVectorLevel) {
  constexpr int kWidth = 67;
  for (const imaging::cpu::Level level : {imaging::cpu::Level::kPlain, imaging::cpu::Level::kAvx2,
                                          imaging::cpu::Level::kAvx512Vbmi}) {
    imaging::cpu::LimitLevel(level);
    for (const int bits : {8, 16, 24, 32, 48, 64}) {
      SCOPED_TRACE(testing::Message() << "level " << static_cast<int>(level) << ", " << bits);
      const int mode = bits == 8 ? 0 : bits == 16 ? 1 : bits / 16 + 1;
      CDibImage source;
      ASSERT_TRUE(source.Create(kWidth, 2, bits));
      MarkPixels(source);
      const FrameView view = DisplayView(mode, source, 2);
      for (const int scale : {1, 2}) {
        DisplayScaler scaler;
        ASSERT_TRUE(scaler.Prepare(view, scale * kWidth, 2));
        const std::vector<uint32_t> shown = Shown(scaler, view);
        for (int y = 0; y < 2; ++y)
          for (int x = 0; x < scale * kWidth; ++x)
            ASSERT_EQ(shown[static_cast<size_t>(y) * scale * kWidth + x],
                      Marked(bits, x / scale, y))
                << x << "," << y << " x" << scale;
      }
    }
  }
  imaging::cpu::LimitLevel(imaging::cpu::Level::kAvx512Vbmi);
}

TEST(PreviewSource, ScalerFollowsTheClientSize) {
  CDibImage source;
  ASSERT_TRUE(source.Create(4, 2, 8));
  MarkPixels(source);
  const FrameView view = DisplayView(0, source, 2);
  DisplayScaler scaler;
  ASSERT_TRUE(scaler.Prepare(view, 8, 4));
  ASSERT_TRUE(scaler.Prepare(view, 12, 4));
  EXPECT_EQ(scaler.Width(), 12);
  const std::vector<uint32_t> shown = Shown(scaler, view);
  for (int x = 0; x < 12; ++x) EXPECT_EQ(shown[static_cast<size_t>(x)], Marked(8, x / 3, 0));
  // Rows of a frame of another size than the prepared one are refused.
  CDibImage other;
  ASSERT_TRUE(other.Create(5, 2, 8));
  std::vector<uint32_t> row(12);
  EXPECT_FALSE(
      scaler.Rows(DisplayView(0, other, 2), reinterpret_cast<uint8_t*>(row.data()), 48, 0, 1));
}

}  // namespace
}  // namespace orvane::ui
