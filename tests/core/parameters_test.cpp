// Parameter control through the core, checked on the camera's wire.
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "core_test_support.h"
#include "sensors/sensor_base.h"

namespace orvane::core::test {
namespace {

using Parameters = CoreOnCamera;

// Returns every FPGA write the camera has recorded; it covers only the step under test because
// each caller clears the log just before that step.
std::vector<std::pair<uint8_t, uint8_t>> WritesSince(emu::VirtualCamera& cam) {
  return cam.FpgaWrites();
}

// The three bytes go out low byte first, 0xE2, 0xE3, then 0xE4: 0x71 + 0x02 × 256 gives 625 counts
// for one unit, and the core reads the exposure back as 1.
TEST_F(Parameters, ExposureOfOneUnitWritesThreeCountBytes) {
  emu::VirtualCamera& cam = OpenCamera();
  cam.ClearLog();
  core_->SetExposure(1);
  const std::vector<std::pair<uint8_t, uint8_t>> expected = {{0xE2, 0x71}, {0xE3, 0x02}, {0xE4, 0x00}};
  EXPECT_EQ(WritesSince(cam), expected);
  EXPECT_EQ(core_->GetExposureTime(), 1);
}

// SetGain still reports success for 300; only the low byte reaches register 0x92, and 300 & 0xFF =
// 44 is also what GetGain then returns.
TEST_F(Parameters, GainIsMaskedToOneByte) {
  emu::VirtualCamera& cam = OpenCamera();
  cam.ClearLog();
  EXPECT_EQ(core_->SetGain(300), 1);
  const std::vector<std::pair<uint8_t, uint8_t>> expected = {{0x92, 44}};
  EXPECT_EQ(WritesSince(cam), expected);
  EXPECT_EQ(core_->GetGain(), 44);
}

// Writes of the 0x3200 sensor's exposure counts (FPGA 0x85, 0x86, 0x9B).
std::vector<std::pair<uint8_t, uint8_t>> ExposureCountWrites(emu::VirtualCamera& cam) {
  // Keeps the three count registers' writes in log order and drops every other FPGA write, so the
  // triples can be compared whole.
  std::vector<std::pair<uint8_t, uint8_t>> out;
  for (const auto& w : cam.FpgaWrites()) {
    if (w.first == 0x85 || w.first == 0x86 || w.first == 0x9B) out.push_back(w);
  }
  return out;
}

// Splits `counts` into low, middle and high bytes in the register order the driver writes them;
// for example 0x010203 gives {0x85, 0x03}, {0x86, 0x02}, {0x9B, 0x01}.
std::vector<std::pair<uint8_t, uint8_t>> CountBytes(int counts) {
  return {{0x85, counts & 0xFF}, {0x86, (counts >> 8) & 0xFF}, {0x9B, (counts >> 16) & 0xFF}};
}

// On product 0x3200, SetExposure only publishes the value: nothing is logged and GetExposureTime
// keeps the old value until the transfer thread applies it. At 2000 units the frame timeout stays
// at 5000 ms.
TEST_F(Parameters, PendingExposureIsAppliedByTheTransferThreadBeforeTheNextFrame) {
  emu::VirtualCamera& cam = OpenCamera({.productId = 0x3200});
  ASSERT_EQ(core_->SetPixelDepth(0), 1);
  const int before = core_->GetExposureTime();
  cam.ClearLog();
  ASSERT_EQ(core_->SetExposure(2000), 1);
  EXPECT_TRUE(cam.Log().empty()) << "the caller's thread sends nothing";
  EXPECT_EQ(core_->GetExposureTime(), before);
  EXPECT_EQ(core_->GetFrameTimeout(), 5000u);

  ASSERT_EQ(core_->StartStream(kTransferContinuous), 1);
  ASSERT_EQ(core_->WaitFrame(5000), kWaitNewFrame);
  EXPECT_EQ(core_->GetExposureTime(), 2000);
  const int counts = core_->GetSensor()->Parameters().exposureCounts.current;
  ASSERT_GT(counts, 0);
  // Applied once, ahead of the first frame's arm request.
  const auto log = cam.Log();
  const auto arm = std::find_if(log.begin(), log.end(),
                                [](const emu::LoggedRequest& r) { return r.request == 0xC2; });
  ASSERT_NE(arm, log.end());
  EXPECT_TRUE(std::any_of(log.begin(), arm, [](const emu::LoggedRequest& r) {
    const auto w = emu::FpgaWriteOf(r);
    return w && w->first == 0x85;
  }));
  // Comparing the whole filtered list with one triple fails on a second application as well as on
  // a partial one.
  EXPECT_EQ(ExposureCountWrites(cam), CountBytes(counts));

  // A value published while frames flow reaches the camera between frames.
  cam.ClearLog();
  ASSERT_EQ(core_->SetExposure(4000), 1);
  EXPECT_TRUE(WaitUntil([&] { return core_->GetExposureTime() == 4000; }));
  // The three count bytes are written by the transfer thread, so they are polled for. After
  // StopStream, the log must hold exactly one triple carrying the counts the sensor ended with.
  EXPECT_TRUE(WaitUntil([&] { return ExposureCountWrites(cam).size() >= 3; }));
  EXPECT_EQ(core_->StopStream(), 1);
  EXPECT_EQ(ExposureCountWrites(cam), CountBytes(core_->GetSensor()->Parameters().exposureCounts.current));
}

// The transfer thread applies pending exposures while an application thread
// sets exposure counts: each three-byte count write reaches the camera whole.
TEST_F(Parameters, ExposureWritesOfTheTransferThreadAndCallersDoNotInterleave) {
  emu::VirtualCamera& cam = OpenCamera({.productId = 0x3200});
  ASSERT_EQ(core_->SetPixelDepth(0), 1);
  ASSERT_EQ(core_->StartStream(kTransferContinuous), 1);
  ASSERT_EQ(core_->WaitFrame(5000), kWaitNewFrame);
  cam.ClearLog();
  std::atomic<bool> done{false};
  // This thread alternates two count values as fast as it can until `done`. The main loop
  // alternates two exposures and waits for a frame after each, which gives the transfer thread up
  // to 40 pending values to apply meanwhile.
  std::thread caller([&] {
    for (int i = 0; !done.load(); ++i) core_->SetExposureCounts(i % 2 ? 0x010203 : 0x000405);
  });
  for (int i = 0; i < 40; ++i) {
    core_->SetExposure(i % 2 ? 2000 : 3000);
    core_->WaitFrame(1000);
  }
  done.store(true);
  caller.join();
  EXPECT_EQ(core_->StopStream(), 1);
  const auto writes = ExposureCountWrites(cam);
  ASSERT_GE(writes.size(), 6u);
  // A write from the other thread landing inside a triple would shift the 0x85, 0x86, 0x9B order.
  // The loop stops when fewer than three writes remain, so a trailing partial group is not
  // checked.
  for (size_t i = 0; i + 2 < writes.size(); i += 3) {
    ASSERT_EQ(writes[i].first, 0x85) << "write " << i;
    ASSERT_EQ(writes[i + 1].first, 0x86) << "write " << i;
    ASSERT_EQ(writes[i + 2].first, 0x9B) << "write " << i;
  }
}

// An exposure in units and the frame timeout in milliseconds that SetExposure must leave behind.
struct TimeoutCase {
  uint32_t units;
  uint32_t timeoutMs;
};

class ExposureTimeout : public CoreOnCamera, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(ExposureTimeout, FollowsTheExposure) {
  OpenCamera();
  // The hand-set 777 ms is there to show that SetExposure replaces the timeout, even for the
  // smallest exposure.
  core_->SetFrameTimeout(777);
  core_->SetExposure(GetParam().units);
  EXPECT_EQ(core_->GetFrameTimeout(), GetParam().timeoutMs);
}

// Up to 50000 units the timeout is 5000 ms; above that it is units / 5 with truncation: 50001
// gives 10000, 60000 gives 12000, 250000 gives 50000.
INSTANTIATE_TEST_SUITE_P(Units, ExposureTimeout,
                         ::testing::Values(TimeoutCase{1, 5000}, TimeoutCase{50000, 5000},
                                           TimeoutCase{50001, 10000}, TimeoutCase{60000, 12000},
                                           TimeoutCase{250000, 50000}));

// At exactly 2.0 s the hand-set timeout survives; at 2.5 s it becomes 3500 ms.
TEST_F(Parameters, ExposureSecondsMovesTheTimeoutOnlyAboveTwoSeconds) {
  OpenCamera();
  core_->SetFrameTimeout(777);
  core_->SetExposureSeconds(2.0);
  EXPECT_EQ(core_->GetFrameTimeout(), 777u);
  core_->SetExposureSeconds(2.5);
  EXPECT_EQ(core_->GetFrameTimeout(), 3500u);
}

// The core is scanned but never opened, so there is no sensor: setters answer 0, the timeout keeps
// its default, and the driver operations answer -1.
TEST_F(Parameters, WithoutSensorNothingChanges) {
  Attach();
  COrvaneV3U2Base& core = MakeCore(0x3170);
  EXPECT_EQ(core.SetExposure(60000), 0);
  EXPECT_EQ(core.GetFrameTimeout(), kDefaultFrameTimeoutMs);
  EXPECT_EQ(core.SetCaptureWindow(0, 0, 320, 256, 0), 0);
  EXPECT_EQ(core.DriverSwitchGet(), -1);
  EXPECT_EQ(core.DriverOp128(), -1);
}

TEST_F(Parameters, UnchangedWindowDoesNotReconfigure) {
  OpenCamera();
  // SetPixelDepth clears the pending flag, so the checks below see only what SetCaptureWindow does
  // to it.
  ASSERT_EQ(core_->SetPixelDepth(1), 1);  // runs the frame set-up
  ASSERT_FALSE(core_->IsReconfigurePending());
  EXPECT_EQ(core_->SetCaptureWindow(0, 0, 320, 256, 0), 1);
  EXPECT_FALSE(core_->IsReconfigurePending());

  // A window the driver rounds is stored as the driver accepted it.
  EXPECT_EQ(core_->SetCaptureWindow(2, 1, 315, 253, 0), 1);
  EXPECT_TRUE(core_->IsReconfigurePending());
  int x, y, w, h, m;
  core_->GetCaptureWindow(&x, &y, &w, &h, &m);
  // The request (2, 1, 315, 253) is stored as (4, 2, 316, 254), and a changed window sets the
  // reconfigure flag again.
  EXPECT_EQ(std::vector<int>({x, y, w, h}), std::vector<int>({4, 2, 316, 254}));
  EXPECT_EQ(core_->SetCaptureWindow(1, 0, 320, 256, 0), 0);  // does not fit after rounding
}

// Neither a write nor a read reaches the camera on 0x3042. The read reports its failure through
// `ok` = 0 as well as by returning 0.
TEST_F(Parameters, FpgaAccessIsRefusedOnTheAuxStreamModel) {
  emu::VirtualCamera& cam = Attach({.productId = 0x3042});
  COrvaneV3U2Base& core = MakeCore(0x3042);
  cam.ClearLog();
  int ok = -1;
  EXPECT_EQ(core.WriteFpgaRegister(7, 1), 0);
  EXPECT_EQ(core.ReadFpgaRegister(7, &ok), 0);
  EXPECT_EQ(ok, 0);
  EXPECT_TRUE(cam.Log().empty());
}

// The address 0x155 and the value 0x1A5 are cut to 0x55 and 0xA5. Reading register 0x55 back
// returns 0xA5 with `ok` = 1, and the read itself does not appear among the writes.
TEST_F(Parameters, FpgaAccessUsesTheLowBytes) {
  emu::VirtualCamera& cam = OpenCamera();
  cam.ClearLog();
  EXPECT_EQ(core_->WriteFpgaRegister(0x155, 0x1A5), 1);
  int ok = 0;
  EXPECT_EQ(core_->ReadFpgaRegister(0x55, &ok), 0xA5);
  EXPECT_EQ(ok, 1);
  const std::vector<std::pair<uint8_t, uint8_t>> expected = {{0x55, 0xA5}};
  EXPECT_EQ(cam.FpgaWrites(), expected);
}

TEST_F(Parameters, InternalCorrectionWritesFifteenAndEight) {
  emu::VirtualCamera& cam = OpenCamera();
  // Register 0x90 starts at 8. Enabling writes 15, a second enable writes nothing, and disabling
  // writes 8 again.
  cam.SetFpgaRegister(0x90, 8);
  cam.ClearLog();
  EXPECT_EQ(core_->IsInternalCorrectionSupported(), 1);
  EXPECT_EQ(core_->SetInternalCorrection(1), 1);
  EXPECT_EQ(core_->GetInternalCorrection(), 1);
  EXPECT_EQ(core_->SetInternalCorrection(1), 1);  // already on: no write
  EXPECT_EQ(core_->SetInternalCorrection(0), 1);
  const std::vector<std::pair<uint8_t, uint8_t>> expected = {{0x90, 15}, {0x90, 8}};
  EXPECT_EQ(cam.FpgaWrites(), expected);
  EXPECT_EQ(core_->IsRegisterPairSupported(), 0);
  EXPECT_EQ(core_->GetRegisterPairMax(), 0);
}

// The identifier goes to EEPROM byte 0x1080, and ReadRomId reads the same byte back.
TEST_F(Parameters, RomIdentifierLivesAt0x1080) {
  emu::VirtualCamera& cam = OpenCamera();
  EXPECT_EQ(core_->WriteRomId(0x5C), 1);
  EXPECT_EQ(cam.EepromByte(0x1080), 0x5C);
  uint8_t v = 0;
  EXPECT_EQ(core_->ReadRomId(&v), 1);
  EXPECT_EQ(v, 0x5C);
}

// The default model is not the text head, so both text calls answer 0.
TEST_F(Parameters, SerialTextOnlyForTheTextHead) {
  OpenCamera();
  char buffer[8] = {};
  EXPECT_EQ(core_->SendText("ABC", 3), 0);
  EXPECT_EQ(core_->ReceiveText(buffer, sizeof buffer), 0);
}

}  // namespace
}  // namespace orvane::core::test
