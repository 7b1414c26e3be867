// The preview window's own drawing, without a session: frames drawn back to
// back while the server may still be taking earlier ones, repaints after
// such a run, on servers with and without shared memory.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/dib_image.h"
#include "ui/preview_source.h"
#include "ui/x11/x11_preview_window.h"

// Xlib last: its macros (None, Bool, Status) clash with names in the headers above.
#include <X11/Xlib.h>

#include "xvfb.h"

namespace orvane::test {
namespace {

using imaging::CDibImage;

constexpr int kFrames = 24;

// Frame k of a run: every pixel differs from the one before it in the run.
uint8_t Sample(int x, int y, int k, int channel) {
  return static_cast<uint8_t>(7 * x + 13 * y + 29 * k + 85 * channel);
}

void MakeFrame(CDibImage& image, int k) {
  const int channels = image.BytesPerPixel();
  for (int y = 0; y < image.Height(); ++y)
    for (int x = 0; x < image.Width(); ++x)
      for (int c = 0; c < channels; ++c) image.Row(y)[x * channels + c] = Sample(x, y, k, c);
}

// What the window shows of frame k at (x, y) of a `scale` times larger window.
uint32_t Expected(int bits, int k, int x, int y, int scale) {
  const int sx = x / scale, sy = y / scale;
  if (bits == 8) return Sample(sx, sy, k, 0) * 0x010101u;
  return static_cast<uint32_t>(Sample(sx, sy, k, 2)) << 16 |
         static_cast<uint32_t>(Sample(sx, sy, k, 1)) << 8 | Sample(sx, sy, k, 0);
}

int Differences(const std::vector<uint32_t>& shown, int bits, int k, int width, int height,
                int scale) {
  if (shown.size() != static_cast<size_t>(width) * height) return width * height;
  int wrong = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (shown[static_cast<size_t>(y) * width + x] != Expected(bits, k, x, y, scale)) ++wrong;
  return wrong;
}

struct Size {
  int width, height, scale, bits;
};

// Small frames drawn 1:1 and enlarged, in one or a few bands; a window wide
// and tall enough to take more bands than the ring has slots, so that slots
// are written again within one frame.
const Size kSizes[] = {
    {320, 256, 1, 8},
    {320, 256, 2, 24},
    {640, 512, 2, 8},
};

class WindowDrawingTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    x_ = std::make_unique<Xvfb>(GetParam(), "1400x1100x24");
    if (!x_->ok()) GTEST_SKIP() << "Xvfb could not be started";
  }

  std::unique_ptr<ui::PreviewWindow> Open(int width, int height) {
    ui::PreviewPlacement placement;
    placement.width = width;
    placement.height = height;
    placement.title = "drawing test";
    std::unique_ptr<ui::PreviewWindow> window = ui::x11::CreatePreviewWindow(placement);
    if (window) {
      EXPECT_TRUE(WaitFor([&] { return Viewable(x_->display(), window->NativeId()); }, 5000));
    }
    return window;
  }

  std::unique_ptr<Xvfb> x_;
};

TEST_P(WindowDrawingTest, FramesDrawnBackToBackEndWithTheLastOneExactlyOnScreen) {
  for (const Size& s : kSizes) {
    SCOPED_TRACE(testing::Message()
                 << s.width << " x " << s.height << " x" << s.scale << ", " << s.bits << " bits");
    const int width = s.width * s.scale, height = s.height * s.scale;
    const std::unique_ptr<ui::PreviewWindow> window = Open(width, height);
    ASSERT_NE(window, nullptr);
    std::vector<CDibImage> frames(kFrames);
    for (int k = 0; k < kFrames; ++k) {
      ASSERT_TRUE(frames[k].Create(s.width, s.height, s.bits));
      MakeFrame(frames[k], k);
    }
    // No wait between the frames: each is written while the server may
    // still be taking the ones before it.
    for (int k = 0; k < kFrames; ++k) {
      EXPECT_TRUE(window->Draw(ui::DisplayView(s.bits == 8 ? 0 : 2, frames[k], 2)));
    }
    ASSERT_TRUE(window->WaitDrawn(5000));
    EXPECT_EQ(ui::x11::UsesSharedMemory(*window), GetParam());
    const std::vector<uint32_t> shown = Pixels(x_->display(), window->NativeId(), width, height);
    EXPECT_EQ(Differences(shown, s.bits, kFrames - 1, width, height, s.scale), 0);
  }
}

// The window asks its owner for the picture when it is uncovered; the owner
// draws its last frame again, and that frame is what shows, exactly.
TEST_P(WindowDrawingTest, UncoveredAfterAQuickRunTheWindowShowsTheLastFrameAgain) {
  constexpr int kWidth = 320, kHeight = 256;
  // Made before the window, so they outlive its thread.
  std::vector<CDibImage> frames(kFrames);
  std::atomic<int> repaints{0};
  const std::unique_ptr<ui::PreviewWindow> window = Open(2 * kWidth, 2 * kHeight);
  ASSERT_NE(window, nullptr);
  for (int k = 0; k < kFrames; ++k) {
    ASSERT_TRUE(frames[k].Create(kWidth, kHeight, 24));
    MakeFrame(frames[k], k);
    EXPECT_TRUE(window->Draw(ui::DisplayView(2, frames[k], 2)));
  }
  ASSERT_TRUE(window->WaitDrawn(5000));
  window->SetRepaint([&] {
    ++repaints;
    window->Draw(ui::DisplayView(2, frames[kFrames - 1], 2));
  });

  Display* d = x_->display();
  const auto lastFrameShown = [&] {
    return Differences(Pixels(d, window->NativeId(), 2 * kWidth, 2 * kHeight), 24, kFrames - 1,
                       2 * kWidth, 2 * kHeight, 2) == 0;
  };
  XSetWindowAttributes a{};
  a.override_redirect = True;
  a.background_pixel = WhitePixel(d, DefaultScreen(d));
  const Window cover =
      XCreateWindow(d, DefaultRootWindow(d), 0, 0, 1400, 1100, 0, CopyFromParent, InputOutput,
                    CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
  XMapRaised(d, cover);
  XSync(d, False);
  EXPECT_FALSE(lastFrameShown());  // really wiped by the cover
  XDestroyWindow(d, cover);
  XSync(d, False);
  EXPECT_TRUE(WaitFor(lastFrameShown, 5000));
  EXPECT_GE(repaints.load(), 1);
}

// A screen of 16 bits per pixel (red 5, green 6, blue 5 bits): the window
// places each channel's top bits under its mask.
TEST(WindowDrawingOtherVisual, SixteenBitScreenShowsEachChannelsTopBits) {
  Xvfb x(true, "640x480x16");
  if (!x.ok()) GTEST_SKIP() << "Xvfb could not be started";
  ui::PreviewPlacement placement;
  placement.width = 2 * 64;
  placement.height = 2 * 48;
  placement.title = "drawing test";
  const std::unique_ptr<ui::PreviewWindow> window = ui::x11::CreatePreviewWindow(placement);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(WaitFor([&] { return Viewable(x.display(), window->NativeId()); }, 5000));
  CDibImage frame;
  ASSERT_TRUE(frame.Create(64, 48, 24));
  MakeFrame(frame, 3);
  ASSERT_TRUE(window->Draw(ui::DisplayView(2, frame, 2)));
  ASSERT_TRUE(window->WaitDrawn(5000));
  const std::vector<uint32_t> shown = Pixels(x.display(), window->NativeId(), 128, 96);
  ASSERT_EQ(shown.size(), 128u * 96u);
  int wrong = 0;
  for (int y = 0; y < 96; ++y) {
    for (int x = 0; x < 128; ++x) {
      const uint32_t want = static_cast<uint32_t>(Sample(x / 2, y / 2, 3, 2) >> 3) << 11 |
                            static_cast<uint32_t>(Sample(x / 2, y / 2, 3, 1) >> 2) << 5 |
                            static_cast<uint32_t>(Sample(x / 2, y / 2, 3, 0) >> 3);
      if (shown[static_cast<size_t>(y) * 128 + x] != want) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Servers, WindowDrawingTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "SharedMemory" : "PlainRequests";
                         });

}  // namespace
}  // namespace orvane::test
