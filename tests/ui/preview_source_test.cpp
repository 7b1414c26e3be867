// The display source of every colour mode and the scaling to the client
// size, checked against pixel values written out here.
#include "ui/preview_source.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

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

TEST(PreviewSource, EveryColourModeShowsItsTopEightBits) {
  for (const SourceCase& c : kSourceCases) {
    SCOPED_TRACE(c.colorMode);
    CDibImage output, grey8, colour24;
    ASSERT_TRUE(output.Create(5, 3, c.bits));
    // One marked pixel at (3, 2); every other pixel stays 0.
    if (c.bits == 16 || c.bits >= 48) {
      for (size_t w = 0; w < c.pixel.size(); ++w)
        Put16(output, 3, 2, static_cast<int>(w), c.pixel[w]);
    } else {
      for (size_t b = 0; b < c.pixel.size(); ++b)
        output.Row(2)[3 * output.BytesPerPixel() + b] = static_cast<uint8_t>(c.pixel[b]);
    }
    const CDibImage* shown = DisplaySource(c.colorMode, output, grey8, colour24, 2);
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(shown->BitsPerPixel(), c.shown.size() == 1 ? 8 : 24);
    ASSERT_EQ(shown->Width(), 5);
    ASSERT_EQ(shown->Height(), 3);
    const int bpp = shown->BytesPerPixel();
    for (size_t b = 0; b < c.shown.size(); ++b) EXPECT_EQ(shown->Row(2)[3 * bpp + b], c.shown[b]);
    for (int b = 0; b < bpp; ++b) EXPECT_EQ(shown->Row(1)[3 * bpp + b], 0);
  }
}

TEST(PreviewSource, OutputOfAnotherDepthThanTheModeIsRefused) {
  CDibImage output, grey8, colour24;
  ASSERT_TRUE(output.Create(4, 4, 8));
  EXPECT_EQ(DisplaySource(1, output, grey8, colour24, 2), nullptr);
  EXPECT_EQ(DisplaySource(6, output, grey8, colour24, 2), nullptr);
  CDibImage empty;
  EXPECT_EQ(DisplaySource(0, empty, grey8, colour24, 2), nullptr);
}

TEST(PreviewSource, ClientOfTheImageSizeUsesTheImageItself) {
  CDibImage source, preview;
  ASSERT_TRUE(source.Create(8, 6, 8));
  EXPECT_EQ(FitToClient(source, preview, 8, 6), &source);
  EXPECT_TRUE(preview.Empty());
  EXPECT_EQ(FitToClient(source, preview, 0, 6), nullptr);
}

struct ScaleCase {
  int bits;
  int width, height;  // client size for a 4 x 2 source
};

TEST(PreviewSource, OtherClientSizesAreScaledNearestNeighbour) {
  for (const ScaleCase& c :
       {ScaleCase{8, 8, 4}, ScaleCase{24, 8, 4}, ScaleCase{8, 2, 1}, ScaleCase{24, 6, 3}}) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.width << " x " << c.height);
    CDibImage source, preview;
    ASSERT_TRUE(source.Create(4, 2, c.bits));
    const int bpp = c.bits / 8;
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 4; ++x)
        for (int b = 0; b < bpp; ++b)
          source.Row(y)[x * bpp + b] = static_cast<uint8_t>(16 * y + 4 * x + b);
    const CDibImage* shown = FitToClient(source, preview, c.width, c.height);
    ASSERT_EQ(shown, &preview);
    ASSERT_EQ(preview.Width(), c.width);
    ASSERT_EQ(preview.Height(), c.height);
    ASSERT_EQ(preview.BitsPerPixel(), c.bits);
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        const int sx = x * 4 / c.width, sy = y * 2 / c.height;
        for (int b = 0; b < bpp; ++b)
          ASSERT_EQ(preview.Row(y)[x * bpp + b], 16 * sy + 4 * sx + b) << x << "," << y;
      }
    }
  }
}

TEST(PreviewSource, PreviewImageIsMadeAgainOnlyWhenTheClientSizeChanges) {
  CDibImage source, preview;
  ASSERT_TRUE(source.Create(4, 4, 8));
  ASSERT_NE(FitToClient(source, preview, 8, 8), nullptr);
  const uint8_t* first = preview.Bits();
  ASSERT_NE(FitToClient(source, preview, 8, 8), nullptr);
  EXPECT_EQ(preview.Bits(), first);
  ASSERT_NE(FitToClient(source, preview, 12, 8), nullptr);
  EXPECT_EQ(preview.Width(), 12);
}

}  // namespace
}  // namespace orvane::ui
