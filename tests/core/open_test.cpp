// Opening, re-opening and closing a camera, seen from the camera's side.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "core_test_support.h"
#include "sensors/sensor_base.h"
#include "transport/kes_cy3_cam.h"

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

struct ChipCase {
  uint8_t id[2];  // what the chip answers at its register 0
  const char* driver;
};

class ChipTest : public CoreOnCamera, public ::testing::WithParamInterface<ChipCase> {};

TEST_P(ChipTest, Product3020PicksMt9f002ExactlyForItsIdentifier) {
  const ChipCase c = GetParam();
  emu::VirtualCamera& cam = Attach({.productId = 0x3020});
  COrvaneV3U2Base& core = MakeCore(0x3020);
  // Give the chip its identifier: register address 0x0000, then two bytes
  // (through the controller, which reaches only a selected camera).
  const uint8_t poke[4] = {0x00, 0x00, c.id[0], c.id[1]};
  ASSERT_EQ(core.GetController()->SelectDevice(0), 1);
  ASSERT_EQ(core.GetController()->I2cWrite(0x20, poke, 4), 1);
  cam.ClearLog();
  core.OpenDevice(0);  // whether the chip initialises is the driver's business
  ASSERT_NE(core.GetSensor(), nullptr);
  EXPECT_STREQ(core.GetSensor()->GetClassName(), c.driver);

  // The question on the wire: address 0x0000 to 0x20, two bytes from 0x21.
  const auto log = cam.Log();
  const auto ask = std::find_if(log.begin(), log.end(), [](const emu::LoggedRequest& r) {
    return r.ioctl == kControlIoctl && r.request == 0x30 && r.index == 0x20 && r.value == 2 &&
           r.data.size() >= 2 && r.data[0] == 0 && r.data[1] == 0;
  });
  ASSERT_NE(ask, log.end());
  EXPECT_NE(std::find_if(ask, log.end(), [](const emu::LoggedRequest& r) {
              return r.ioctl == kControlIoctl && r.request == 0x31 && r.index == 0x21 && r.value == 2;
            }),
            log.end());
}

INSTANTIATE_TEST_SUITE_P(
    Identifiers, ChipTest,
    ::testing::Values(ChipCase{{0x2E, 0x01}, "CSensorMT9F002"}, ChipCase{{0x01, 0x2E}, "CSensorMT9F001"},
                      ChipCase{{0x2E, 0x00}, "CSensorMT9F001"}, ChipCase{{0x2F, 0x01}, "CSensorMT9F001"}),
    [](const ::testing::TestParamInfo<ChipCase>& info) {
      char name[16];
      std::snprintf(name, sizeof name, "Id%02X%02X", info.param.id[0], info.param.id[1]);
      return std::string(name);
    });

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
