// Without a display (or in a build without a window system) a start that
// asks for a preview window fails with error 4 and leaves the session
// usable; a start that asks for none runs.
#include <gtest/gtest.h>
#include <orvane/orvane.h>
#include <orvane/platform.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "emu/virtual_camera.h"
#include "sdk/session.h"

namespace orvane::sdk {
namespace {

struct WindowDeleter {
  void operator()(OrvaneWindow* w) const { OrvanePlatform_DestroyWindow(w); }
};

TEST(HeadlessStart, WindowStartsFailWithError4AndWindowlessStartsRun) {
  unsetenv("DISPLAY");
  emu::DeviceHost host;
  ASSERT_NE(host.Attach(emu::CameraConfig{}), nullptr);
  COrvane s;
  ASSERT_EQ(s.Initialize(nullptr), 1);
  std::unique_ptr<OrvaneWindow, WindowDeleter> frames(OrvanePlatform_CreateMessageWindow());
  auto errors = [&] {
    std::vector<int> codes;
    for (int c; (c = s.GetLastError()) != 0;) codes.push_back(c);
    return codes;
  };
  errors();

  // The default placement asks for a top-level window.
  EXPECT_EQ(s.Preview(), 0);
  EXPECT_EQ(errors(), std::vector<int>{kErrWindow});
  EXPECT_EQ(s.Trigger(frames.get(), nullptr, 0, 0), 0);
  EXPECT_EQ(errors(), std::vector<int>{kErrWindow});
  EXPECT_EQ(s.mode.load(), kModeIdle);

  ASSERT_EQ(s.SetPreviewWindow(nullptr, 0, 0, 0, 0), 1);
  ASSERT_EQ(s.CallBackPreview(frames.get(), nullptr, 0, 0), 1);
  OrvaneMessage m{};
  int got = 0;
  while (got < 3 && OrvanePlatform_GetMessage(frames.get(), &m, 5000))
    if (m.message == ORVANE_WM_FRAME && m.wParam != 0) ++got;
  EXPECT_EQ(got, 3);
  EXPECT_EQ(s.Close(), 1);
  EXPECT_EQ(errors(), std::vector<int>{});
}

}  // namespace
}  // namespace orvane::sdk
