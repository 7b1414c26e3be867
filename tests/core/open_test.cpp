// Opening, re-opening and closing a camera, seen from the camera's side.
#include <algorithm>
#include <cstring>
#include <string>

#include "core_test_support.h"
#include "sensors/sensor_base.h"

namespace orvane::core::test {
namespace {

using Open = CoreOnCamera;

TEST_F(Open, WithoutProductIdSendsNothing) {
  emu::VirtualCamera& cam = Attach();
  COrvaneV3U2Base& core = MakeCore(-1);
  cam.ClearLog();
  EXPECT_EQ(core.OpenDevice(0), 0);
  EXPECT_TRUE(cam.Log().empty());
  EXPECT_EQ(core.GetSensor(), nullptr);
}

TEST_F(Open, ListedButUnopenableCameraFailsAtPresenceTest) {
  emu::VirtualCamera& cam = Attach();
  COrvaneV3U2Base& core = MakeCore(0x3170);
  ASSERT_EQ(core.GetEntryProductId(0), 0x3170);  // listed by the first scan
  cam.RefuseOpens(true);
  cam.ClearLog();
  EXPECT_EQ(core.OpenDevice(0), 0);
  EXPECT_EQ(core.GetSensor(), nullptr);
  for (const auto& r : cam.Log()) EXPECT_NE(r.ioctl, kControlIoctl) << "request " << int(r.request);
}

TEST_F(Open, Vk7aSequenceOnTheWire) {
  emu::VirtualCamera& cam = Attach();
  COrvaneV3U2Base& core = MakeCore(0x3170);
  cam.ClearLog();
  ASSERT_EQ(core.OpenDevice(0), 1);

  // Expected landmarks in order: port reset, device information, ready
  // register, exposure read-back (0xE2..0xE4), gain 64 to 0x92.
  const auto log = cam.Log();
  std::vector<std::function<bool(const emu::LoggedRequest&)>> steps = {
      [](const auto& r) { return r.ioctl == kPortResetIoctl; },
      [](const auto& r) { return r.ioctl == kControlIoctl && r.request == 0xB0; },
      [](const auto& r) { return IsFpgaRead(r, 0x16); },
      [](const auto& r) { return IsFpgaRead(r, 0xE2); },
      [](const auto& r) { return IsFpgaRead(r, 0xE3); },
      [](const auto& r) { return IsFpgaRead(r, 0xE4); },
      [](const auto& r) { return emu::FpgaWriteOf(r) == std::make_pair<uint8_t, uint8_t>(0x92, 64); },
  };
  size_t step = 0;
  for (const auto& r : log) {
    if (step < steps.size() && steps[step](r)) ++step;
  }
  EXPECT_EQ(step, steps.size()) << "missing step " << step;

  int x = -1, y = -1, w = -1, h = -1, m = -1;
  ASSERT_EQ(core.GetCaptureWindow(&x, &y, &w, &h, &m), 1);
  EXPECT_EQ(std::vector<int>({x, y, w, h, m}), std::vector<int>({0, 0, 320, 256, 0}));
  EXPECT_TRUE(core.IsReconfigurePending());
}

TEST_F(Open, SecondOpenReplacesTheDriver) {
  OpenCamera();
  ASSERT_EQ(core_->SetMirrorV(3), 1);
  ASSERT_EQ(core_->GetMirrorV(), 3);
  ASSERT_EQ(core_->OpenDevice(0), 1);
  EXPECT_EQ(core_->GetMirrorV(), 0);  // a fresh driver with its defaults
}

TEST_F(Open, ReopenAnswersMinusOneOnFailure) {
  emu::VirtualCamera& cam = OpenCamera();
  EXPECT_EQ(core_->ReopenDevice(0), 0);
  host_->Detach(cam);
  EXPECT_EQ(core_->ReopenDevice(0), -1);
}

TEST_F(Open, UnknownProductOpensWithTheFallbackDriver) {
  Attach({.productId = 0x3999});
  COrvaneV3U2Base& core = MakeCore(0x3999);
  core.OpenDevice(0);  // whether the fallback chip initialises is its own business
  ASSERT_NE(core.GetSensor(), nullptr);
  EXPECT_STREQ(core.GetSensor()->GetClassName(), "CSensorMT9F001");
}

// The camera that never reports ready is waited for and still opens.
TEST_F(Open, CameraThatNeverReportsReadyStillOpens) {
  emu::VirtualCamera& cam = Attach({.readyDelayMs = 3600 * 1000});
  COrvaneV3U2Base& core = MakeCore(0x3170);
  EXPECT_EQ(core.OpenDevice(0), 1);
  const auto log = cam.Log();
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const auto& r) { return IsFpgaRead(r, 0x16); }), 10);
}

TEST_F(Open, CloseForgetsSensorAndController) {
  OpenCamera();
  EXPECT_EQ(core_->CloseDevice(), 1);
  EXPECT_EQ(core_->GetSensor(), nullptr);
  EXPECT_EQ(core_->GetGain(), 0);
  EXPECT_EQ(core_->WriteFpgaRegister(7, 1), 0);
  EXPECT_EQ(core_->GetEntryInstance(0), -1);
}

}  // namespace
}  // namespace orvane::core::test
