// The session's preview window on a private X server: where it appears, what
// it shows, what hiding and closing it do, and how its failures end a start.
#include <gtest/gtest.h>
#include <orvane/orvane.h>
#include <orvane/platform.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "emu/virtual_camera.h"
#include "sdk/session.h"

// Xlib last: its macros (None, Bool, Status) clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "xvfb.h"

namespace orvane::test {
namespace {

struct WindowDeleter {
  void operator()(OrvaneWindow* w) const { OrvanePlatform_DestroyWindow(w); }
};
using MessageWindow = std::unique_ptr<OrvaneWindow, WindowDeleter>;

constexpr int kWidth = 320;
constexpr int kHeight = 256;

class PreviewWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!x_.ok()) GTEST_SKIP() << "Xvfb could not be started";
    ASSERT_NE(host_.Attach(emu::CameraConfig{}), nullptr);
    session_ = std::make_unique<sdk::COrvane>();
    ASSERT_EQ(session_->Initialize(nullptr), 1);
    // 8 bits unless a test says otherwise (an earlier test in this process
    // may have stored another depth for the camera slot).
    session_->colorMode = 0;
    frames_.reset(OrvanePlatform_CreateMessageWindow());
    ASSERT_NE(frames_, nullptr);
  }
  void TearDown() override { session_.reset(); }

  Display* d() const { return x_.display(); }
  sdk::COrvane& s() { return *session_; }
  int Start() { return s().CallBackPreview(frames_.get(), nullptr, 0, 0); }

  // Waits for `n` frame notices.
  bool Frames(int n) {
    OrvaneMessage m{};
    for (int got = 0; got < n;) {
      if (!OrvanePlatform_GetMessage(frames_.get(), &m, 5000)) return false;
      if (m.message == ORVANE_WM_FRAME && m.wParam != 0) ++got;
    }
    return true;
  }
  void DropNotices() {
    OrvaneMessage m{};
    while (OrvanePlatform_PeekMessage(frames_.get(), &m, 1)) {
    }
  }
  std::vector<int> Errors() {
    std::vector<int> codes;
    for (int c; (c = s().GetLastError()) != 0;) codes.push_back(c);
    return codes;
  }
  // The session's output image, rows from the top.
  std::vector<uint8_t> Output(int bytesPerPixel) {
    const size_t stride = static_cast<size_t>(kWidth * bytesPerPixel + 3) & ~size_t{3};
    std::vector<uint8_t> out(stride * kHeight);
    EXPECT_EQ(s().GetImage(out.data(), static_cast<int>(out.size()), 1), 1);
    return out;
  }

  Xvfb x_;  // first: outlives the session and its window
  emu::DeviceHost host_;
  std::unique_ptr<sdk::COrvane> session_;
  MessageWindow frames_;
};

// What the window must show for one output pixel, written from the colour
// modes' definitions: grey for 8 bits, the top eight of ten bits for 16 bits,
// blue-green-red bytes for 24 bits.
uint32_t Expected(int colorMode, const std::vector<uint8_t>& out, int x, int y) {
  switch (colorMode) {
    case 0: {
      const uint32_t v = out[static_cast<size_t>(y) * kWidth + x];
      return v << 16 | v << 8 | v;
    }
    case 1: {
      const size_t at = (static_cast<size_t>(y) * kWidth + x) * 2;
      const uint32_t sample = out[at] | out[at + 1] << 8;
      const uint32_t v = std::min<uint32_t>(sample >> 2, 255);
      return v << 16 | v << 8 | v;
    }
    default: {
      const size_t at = static_cast<size_t>(y) * kWidth * 3 + static_cast<size_t>(x) * 3;
      return static_cast<uint32_t>(out[at + 2]) << 16 | out[at + 1] << 8 | out[at];
    }
  }
}

TEST_F(PreviewWindowTest, DefaultPreviewIsACentredTopLevelWindowShowingTheConvertedFrame) {
  struct Case {
    int colorMode;
    int bytesPerPixel;
  };
  for (const Case c : {Case{0, 1}, Case{1, 2}, Case{2, 3}}) {
    SCOPED_TRACE(c.colorMode);
    s().colorMode = c.colorMode;
    ASSERT_EQ(Start(), 1);
    const auto windows = TopLevels(d(), "Active Window");
    ASSERT_EQ(windows.size(), 1u);
    XWindowAttributes a{};
    ASSERT_TRUE(Attributes(d(), windows[0], a));
    EXPECT_EQ(a.width, kWidth);
    EXPECT_EQ(a.height, kHeight);
    EXPECT_EQ(a.x, (1024 - kWidth) / 2);
    EXPECT_EQ(a.y, (768 - kHeight) / 2);
    ASSERT_TRUE(WaitFor([&] { return Viewable(d(), windows[0]); }, 5000));
    ASSERT_TRUE(Frames(3));
    // Stopped, the window keeps the last frame, which is the output image.
    ASSERT_EQ(s().StopPreview(), 1);
    const std::vector<uint8_t> out = Output(c.bytesPerPixel);
    const std::vector<uint32_t> shown = Pixels(d(), windows[0], kWidth, kHeight);
    ASSERT_EQ(shown.size(), static_cast<size_t>(kWidth * kHeight));
    int wrong = 0;
    uint32_t nonBlack = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const uint32_t want = Expected(c.colorMode, out, x, y);
        const uint32_t got = shown[static_cast<size_t>(y) * kWidth + x];
        nonBlack |= got;
        if (got != want && wrong++ == 0) ADD_FAILURE() << "first difference at " << x << "," << y;
      }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_NE(nonBlack, 0u);  // the scene is not all black
    ASSERT_EQ(s().Close(), 1);
    EXPECT_TRUE(TopLevels(d(), "Active Window").empty());
  }
}

TEST_F(PreviewWindowTest, ChildWindowShowsTheImageScaledByTwo) {
  const Window app = XCreateSimpleWindow(d(), DefaultRootWindow(d()), 0, 0, 700, 600, 0, 0, 0);
  XMapWindow(d(), app);
  XSync(d(), False);
  MessageWindow parent(OrvanePlatform_WrapNativeWindow(app));
  ASSERT_EQ(s().SetPreviewWindow(parent.get(), 10, 20, 2 * kWidth, 2 * kHeight), 1);
  ASSERT_EQ(Start(), 1);
  const auto children = Children(d(), app);
  ASSERT_EQ(children.size(), 1u);
  XWindowAttributes a{};
  ASSERT_TRUE(Attributes(d(), children[0], a));
  EXPECT_EQ(a.x, 10);
  EXPECT_EQ(a.y, 20);
  EXPECT_EQ(a.width, 2 * kWidth);
  EXPECT_EQ(a.height, 2 * kHeight);
  ASSERT_TRUE(WaitFor([&] { return Viewable(d(), children[0]); }, 5000));
  ASSERT_TRUE(Frames(3));
  ASSERT_EQ(s().StopPreview(), 1);
  const std::vector<uint8_t> out = Output(1);
  const std::vector<uint32_t> shown = Pixels(d(), children[0], 2 * kWidth, 2 * kHeight);
  ASSERT_EQ(shown.size(), static_cast<size_t>(4 * kWidth * kHeight));
  int wrong = 0;
  for (int y = 0; y < 2 * kHeight; ++y) {
    for (int x = 0; x < 2 * kWidth; ++x) {
      const uint32_t v = out[static_cast<size_t>(y / 2) * kWidth + x / 2];
      if (shown[static_cast<size_t>(y) * 2 * kWidth + x] != (v << 16 | v << 8 | v)) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0);
  ASSERT_EQ(s().Close(), 1);
  EXPECT_TRUE(Children(d(), app).empty());
  XDestroyWindow(d(), app);
}

bool HasDeleteProtocol(Display* d, Window w) {
  Atom* protocols = nullptr;
  int count = 0;
  bool found = false;
  if (XGetWMProtocols(d, w, &protocols, &count)) {
    const Atom del = XInternAtom(d, "WM_DELETE_WINDOW", False);
    found = std::find(protocols, protocols + count, del) != protocols + count;
    XFree(protocols);
  }
  return found;
}

void CloseLikeAWindowManager(Display* d, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &e);
  XFlush(d);
}

TEST_F(PreviewWindowTest, HiddenOrClosedWindowLeavesAcquisitionRunningAndComesBackAtTheNextStart) {
  for (const bool byWindowManager : {false, true}) {
    SCOPED_TRACE(byWindowManager ? "closed through WM_DELETE_WINDOW" : "unmapped");
    ASSERT_EQ(Start(), 1);
    const auto windows = TopLevels(d(), "Active Window");
    ASSERT_EQ(windows.size(), 1u);
    const Window w = windows[0];
    ASSERT_TRUE(WaitFor([&] { return Viewable(d(), w); }, 5000));
    if (byWindowManager) {
      // The window answers the protocol itself, so no window manager ever
      // has to kill its connection (which would end the process).
      EXPECT_TRUE(HasDeleteProtocol(d(), w));
      CloseLikeAWindowManager(d(), w);
    } else {
      XUnmapWindow(d(), w);
    }
    ASSERT_TRUE(WaitFor([&] { return !Viewable(d(), w); }, 5000));
    DropNotices();
    EXPECT_TRUE(Frames(5));  // frames keep coming while nothing is shown
    EXPECT_EQ(s().mode.load(), sdk::kModePreview);

    // A start after a stop shows the same window again instead of another.
    ASSERT_EQ(s().StopPreview(), 1);
    ASSERT_EQ(Start(), 1);
    EXPECT_EQ(TopLevels(d(), "Active Window"), std::vector<Window>{w});
    EXPECT_TRUE(WaitFor([&] { return Viewable(d(), w); }, 5000));
    ASSERT_EQ(s().Close(), 1);
    XWindowAttributes a{};
    EXPECT_FALSE(Attributes(d(), w, a));  // destroyed
  }
}

TEST_F(PreviewWindowTest, NewPlacementReplacesTheEarlierWindow) {
  ASSERT_EQ(Start(), 1);
  const auto first = TopLevels(d(), "Active Window");
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(s().StopPreview(), 1);
  const Window app = XCreateSimpleWindow(d(), DefaultRootWindow(d()), 0, 0, 400, 300, 0, 0, 0);
  XMapWindow(d(), app);
  XSync(d(), False);  // the window exists on the server before the SDK looks
  MessageWindow parent(OrvanePlatform_WrapNativeWindow(app));
  ASSERT_EQ(s().SetPreviewWindow(parent.get(), 5, 5, 100, 80), 1);
  ASSERT_EQ(Start(), 1);
  EXPECT_TRUE(TopLevels(d(), "Active Window").empty());  // the earlier one is gone
  const auto children = Children(d(), app);
  ASSERT_EQ(children.size(), 1u);
  XWindowAttributes a{};
  ASSERT_TRUE(Attributes(d(), children[0], a));
  EXPECT_EQ(a.width, 100);
  EXPECT_EQ(a.height, 80);
  ASSERT_EQ(s().Close(), 1);
  XDestroyWindow(d(), app);
}

TEST_F(PreviewWindowTest, WindowFailureEndsTheStartWithError4AndHeadlessStartStillWorks) {
  MessageWindow messageOnly(OrvanePlatform_CreateMessageWindow());
  struct Case {
    const char* what;
    bool noDisplay;
    OrvaneHwnd parent;
    int width;
  };
  const Case cases[] = {
      {"no DISPLAY", true, nullptr, kWidth},
      {"parent without a native window", false, messageOnly.get(), kWidth},
      {"child without width", false, nullptr, 0},
  };
  const Window app = XCreateSimpleWindow(d(), DefaultRootWindow(d()), 0, 0, 400, 300, 0, 0, 0);
  XSync(d(), False);
  MessageWindow wrapped(OrvanePlatform_WrapNativeWindow(app));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Errors();
    if (c.noDisplay) unsetenv("DISPLAY");
    OrvaneHwnd parent = c.parent != nullptr ? c.parent : (c.width == 0 ? wrapped.get() : nullptr);
    ASSERT_EQ(s().SetPreviewWindow(parent, 0, 0, c.width, kHeight), 1);
    EXPECT_EQ(Start(), 0);
    EXPECT_EQ(Errors(), std::vector<int>{sdk::kErrWindow});
    EXPECT_EQ(s().mode.load(), sdk::kModeIdle);
    EXPECT_TRUE(TopLevels(d(), "Active Window").empty());

    // All zeros: no window at all, and acquisition runs.
    ASSERT_EQ(s().SetPreviewWindow(nullptr, 0, 0, 0, 0), 1);
    ASSERT_EQ(Start(), 1);
    EXPECT_TRUE(Frames(3));
    EXPECT_TRUE(TopLevels(d(), "Active Window").empty());
    EXPECT_TRUE(Children(d(), app).empty());
    ASSERT_EQ(s().Close(), 1);
    setenv("DISPLAY", x_.name().c_str(), 1);
  }
  XDestroyWindow(d(), app);
}

TEST_F(PreviewWindowTest, UncoveredWindowIsRepaintedFromTheLastFrame) {
  ASSERT_EQ(Start(), 1);
  const auto windows = TopLevels(d(), "Active Window");
  ASSERT_EQ(windows.size(), 1u);
  ASSERT_TRUE(WaitFor([&] { return Viewable(d(), windows[0]); }, 5000));
  ASSERT_TRUE(Frames(3));
  ASSERT_EQ(s().StopPreview(), 1);  // no new frame will come to repaint it
  const std::vector<uint32_t> before = Pixels(d(), windows[0], kWidth, kHeight);

  // A white window over it wipes the pixels; taking it away exposes them.
  XSetWindowAttributes a{};
  a.override_redirect = True;
  a.background_pixel = WhitePixel(d(), DefaultScreen(d()));
  const Window cover =
      XCreateWindow(d(), DefaultRootWindow(d()), 0, 0, 1024, 768, 0, CopyFromParent, InputOutput,
                    CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
  XMapRaised(d(), cover);
  XSync(d(), False);
  XDestroyWindow(d(), cover);
  XSync(d(), False);
  EXPECT_TRUE(WaitFor([&] { return Pixels(d(), windows[0], kWidth, kHeight) == before; }, 5000));
  ASSERT_EQ(s().Close(), 1);
}

TEST_F(PreviewWindowTest, LosingTheXServerEndsNeitherTheProcessNorTheAcquisition) {
#if defined(__SANITIZE_THREAD__)
  // When the server dies in the middle of a request, Xlib's own recovery
  // unlocks its display lock twice, which ThreadSanitizer rightly reports.
  GTEST_SKIP() << "Xlib's recovery from a lost connection is not clean under ThreadSanitizer";
#endif
  ASSERT_EQ(Start(), 1);
  const auto windows = TopLevels(d(), "Active Window");
  ASSERT_EQ(windows.size(), 1u);
  ASSERT_TRUE(WaitFor([&] { return Viewable(d(), windows[0]); }, 5000));
  ASSERT_TRUE(Frames(2));
  // Xlib's default answer to a lost connection is to end the process.
  x_.Kill();
  DropNotices();
  EXPECT_TRUE(Frames(5));
  EXPECT_EQ(s().StopPreview(), 1);
  EXPECT_EQ(s().Close(), 1);
}

TEST(PreviewWindowSetting, RefusedWithoutACamera) {
  sdk::COrvane uninitialised;
  EXPECT_EQ(uninitialised.SetPreviewWindow(nullptr, 0, 0, 320, 256), 0);
  EXPECT_EQ(uninitialised.GetLastError(), sdk::kErrNoCamera);
}

}  // namespace
}  // namespace orvane::test
