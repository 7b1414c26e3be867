/*
 * Exercises CSensorVK7A constructed directly on a fake controller, with a fixture that records
 * every sleep the driver requests. Start-up polls the ready flag at 0x16, adopts the camera's
 * 24-bit exposure, writes gain 64 and resets the window and mirrors. Window changes are only
 * rounded and recorded, while exposure, gain and register access go to single FPGA bytes. Features
 * the sensor lacks report 0.
 */
#include <gtest/gtest.h>

#include <vector>

#include "fake_controller.h"
#include "sensors/sensor_vk7a.h"

namespace orvane::sensors {
namespace {

using Writes = std::vector<std::pair<uint32_t, uint32_t>>;

// sleeps collects each delay the driver asks for, so tests can count ready polls without waiting.
class Vk7aTest : public ::testing::Test {
 protected:
  Vk7aTest() : sensor(&controller, 108) {
    sensor.SetSleepFunction([this](uint32_t ms) { sleeps.push_back(ms); });
  }
  test::FakeController controller;
  CSensorVK7A sensor;
  std::vector<uint32_t> sleeps;
};

// Ready at once, so no sleep occurs. The exposure in 0xE2..0xE4 (0x011234) becomes both the
// current and the default counts, and the only FPGA write is gain 64 to 0x92. The earlier window
// and mirror settings are reset to the full 320 × 256 with no mirror.
TEST_F(Vk7aTest, InitializeAdoptsCameraExposureAndProgramsDefaults) {
  controller.fpga[0x16] = 1;
  controller.fpga[0xE2] = 0x34;
  controller.fpga[0xE3] = 0x12;
  controller.fpga[0xE4] = 0x01;
  sensor.SetWindow(4, 100, 2, 50, 0);
  sensor.SetMirrorH(1);

  EXPECT_EQ(sensor.Initialize(), 1);
  EXPECT_TRUE(sleeps.empty());
  EXPECT_EQ(controller.FpgaWrites(), (Writes{{0x92, 64}}));
  const SensorParameters& p = sensor.Parameters();
  EXPECT_EQ(p.exposureCounts.current, 0x011234);
  EXPECT_EQ(p.exposureCounts.defaultValue, 0x011234);
  EXPECT_EQ(p.gain.current, 64);
  EXPECT_EQ(p.mirrorH, 0);
  EXPECT_EQ(p.windowX, 0);
  EXPECT_EQ(p.windowWidth, 320);
  EXPECT_EQ(p.windowHeight, 256);
}

// The flag is never set: 0x16 is read 10 times with a 1000 ms sleep each, and start-up still
// succeeds.
TEST_F(Vk7aTest, CameraThatNeverReportsReadyStillOpensAfterTenPolls) {
  EXPECT_EQ(sensor.Initialize(), 1);
  int readyReads = 0;
  for (const auto& op : controller.log) readyReads += op.kind == "fpga-r" && op.address == 0x16;
  EXPECT_EQ(readyReads, 10);
  EXPECT_EQ(sleeps, std::vector<uint32_t>(10, 1000));
}

TEST_F(Vk7aTest, ReadyPollStopsAtFirstNonZeroRead) {
  // The flag comes up while the driver waits.
  sensor.SetSleepFunction([this](uint32_t ms) {
    sleeps.push_back(ms);
    if (sleeps.size() == 3) controller.fpga[0x16] = 0x80;
  });
  EXPECT_EQ(sensor.Initialize(), 1);
  EXPECT_EQ(sleeps.size(), 3u);
}

// Without a controller, every register operation fails and gain keeps its default 64. Start-up
// still succeeds and leaves 0 counts.
TEST(Vk7aNoControllerTest, EveryRegisterOperationFailsButInitializeSucceeds) {
  CSensorVK7A sensor(nullptr, 108);
  sensor.SetSleepFunction([](uint32_t) {});
  uint32_t counts = 99;
  uint32_t value = 0;
  int32_t gain = 0;
  EXPECT_EQ(sensor.WriteRegister(0x92, 1), 0);
  EXPECT_EQ(sensor.ReadRegister(0x92, &value), 0);
  EXPECT_EQ(sensor.SetGain(10), 0);
  EXPECT_EQ(sensor.GetGain(&gain), 0);
  EXPECT_EQ(sensor.Parameters().gain.current, 64);
  EXPECT_EQ(sensor.Initialize(), 1);
  EXPECT_EQ(sensor.GetExposureCounts(&counts), 1);
  EXPECT_EQ(counts, 0u);
}

// The requested window, the expected return value and the window expected back from GetWindow.
struct WindowCase {
  int32_t x, width, y, height;
  int result;
  int32_t rx, rwidth, ry, rheight;
};

// x and width round up to multiples of 4, y and height to multiples of 2. The result must then fit
// 320 × 256, and mode 3 is recorded as 0. A refused call leaves the full window.
TEST_F(Vk7aTest, WindowIsRoundedUpAndMustFitAfterRounding) {
  const WindowCase cases[] = {
      {1, 320, 0, 256, 0, 0, 320, 0, 256},     // x rounds to 4: 4 + 320 > 320
      {2, 315, 1, 253, 1, 4, 316, 2, 254},     // exactly fills the sensor after rounding
      {0, 320, 0, 256, 1, 0, 320, 0, 256},
      {0, 317, 0, 255, 1, 0, 320, 0, 256},     // both sizes round up to the full sensor
      {8, 100, 10, 101, 1, 8, 100, 10, 102},
      {0, 320, 1, 255, 0, 0, 320, 0, 256},     // y 2 + height 256 > 256
      {-4, 100, 0, 100, 0, 0, 320, 0, 256},    // negative position
      {0, 0, 0, 100, 0, 0, 320, 0, 256},       // empty window
      {0x7FFFFFFF, 4, 0, 2, 0, 0, 320, 0, 256},  // rounding must not overflow
  };
  for (const WindowCase& c : cases) {
    CSensorVK7A fresh(&controller, 108);
    EXPECT_EQ(fresh.SetWindow(c.x, c.width, c.y, c.height, 3), c.result)
        << c.x << "," << c.width << "," << c.y << "," << c.height;
    int32_t x, w, y, h, mode;
    ASSERT_EQ(fresh.GetWindow(&x, &w, &y, &h, &mode), 1);
    EXPECT_EQ((std::vector<int32_t>{x, w, y, h, mode}),
              (std::vector<int32_t>{c.rx, c.rwidth, c.ry, c.rheight, 0}))
        << c.x << "," << c.width;
  }
  EXPECT_TRUE(controller.log.empty());  // the window is only recorded
}

// Each unit is 625 counts (3 gives 1875), written low byte first into 0xE2..0xE4.
TEST_F(Vk7aTest, ExposureTimeBecomesCountsInThreeRegisters) {
  struct {
    int32_t units;
    Writes writes;
  } const cases[] = {
      {1, {{0xE2, 0x71}, {0xE3, 0x02}, {0xE4, 0x00}}},          // 625 counts
      {100, {{0xE2, 0x24}, {0xE3, 0xF4}, {0xE4, 0x00}}},        // 62500
      {10000, {{0xE2, 0x10}, {0xE3, 0x5E}, {0xE4, 0x5F}}},      // 6,250,000 = 0x5F5E10
      {3, {{0xE2, 0x53}, {0xE3, 0x07}, {0xE4, 0x00}}},          // 1875
  };
  for (const auto& c : cases) {
    // Clearing the log per case limits the comparison to this call's writes.
    controller.log.clear();
    EXPECT_EQ(sensor.SetExposureTime(c.units), 1);
    EXPECT_EQ(controller.FpgaWrites(), c.writes) << c.units;
    EXPECT_EQ(sensor.Parameters().exposureTime.current, c.units);
  }
}

// Only the low 24 bits reach the registers. The stored counts stay 62499, while GetExposureCounts
// returns the written 0xABCDEF.
TEST_F(Vk7aTest, ExposureCountsLoseBitsAboveTwentyFourAndLeaveRecord) {
  EXPECT_EQ(sensor.SetExposureCounts(0x12ABCDEF), 1);
  EXPECT_EQ(controller.FpgaWrites(), (Writes{{0xE2, 0xEF}, {0xE3, 0xCD}, {0xE4, 0xAB}}));
  EXPECT_EQ(sensor.Parameters().exposureCounts.current, 62499);
  uint32_t counts = 0;
  EXPECT_EQ(sensor.GetExposureCounts(&counts), 1);
  EXPECT_EQ(counts, 0xABCDEFu);
}

// 300 masked to one byte is 44. A failed write keeps the old record, and GetGain refreshes the
// record from 0x92.
TEST_F(Vk7aTest, GainIsMaskedToOneByteAndStoredOnlyOnSuccess) {
  EXPECT_EQ(sensor.SetGain(300), 1);
  EXPECT_EQ(controller.FpgaWrites(), (Writes{{0x92, 44}}));
  EXPECT_EQ(sensor.Parameters().gain.current, 44);

  controller.failFpgaWrites = true;
  EXPECT_EQ(sensor.SetGain(7), 0);
  EXPECT_EQ(sensor.Parameters().gain.current, 44);

  controller.fpga[0x92] = 200;
  int32_t gain = 0;
  EXPECT_EQ(sensor.GetGain(&gain), 1);
  EXPECT_EQ(gain, 200);
  EXPECT_EQ(sensor.Parameters().gain.current, 200);
  controller.failFpgaReads = true;
  EXPECT_EQ(sensor.GetGain(&gain), 0);
}

// Values are masked to one byte (0x183 becomes 0x83). Addresses above 0xFF are refused without any
// access.
TEST_F(Vk7aTest, RegisterAccessIsOneFpgaByteAndRefusesWiderAddresses) {
  EXPECT_EQ(sensor.WriteRegister(0x24, 0x183), 1);
  uint32_t value = 0;
  EXPECT_EQ(sensor.ReadRegister(0x24, &value), 1);
  EXPECT_EQ(value, 0x83u);
  EXPECT_EQ(sensor.WriteRegister(0x124, 1), 0);
  EXPECT_EQ(sensor.ReadRegister(0x124, &value), 0);
  EXPECT_EQ(controller.FpgaWrites(), (Writes{{0x24, 0x83}}));
}

// Mirrors change only the record. SetBitDepth and SetSamplingRate return 1, while the unsupported
// features return 0.
TEST_F(Vk7aTest, MirrorsAreOnlyRecordedAndUnsupportedFeaturesFail) {
  EXPECT_EQ(sensor.SetMirrorV(1), 1);
  EXPECT_EQ(sensor.SetMirrorH(1), 1);
  int32_t v = 0;
  EXPECT_EQ(sensor.GetMirrorV(&v), 1);
  EXPECT_EQ(v, 1);
  EXPECT_TRUE(controller.log.empty());
  double d = 0;
  EXPECT_EQ(sensor.IsCoolingSupported(), 0);
  EXPECT_EQ(sensor.IsTemperatureSupported(), 0);
  EXPECT_EQ(sensor.IsRealExposureSupported(), 0);
  EXPECT_EQ(sensor.IsBlackLevelSupported(), 0);
  EXPECT_EQ(sensor.IsAnalogGainSupported(), 0);
  EXPECT_EQ(sensor.SetRealExposure(0.01), 0);
  EXPECT_EQ(sensor.GetTemperature(&d), 0);
  EXPECT_EQ(sensor.SetBitDepth(1), 1);
  EXPECT_EQ(sensor.SetSamplingRate(0, &v), 1);
}

}  // namespace
}  // namespace orvane::sensors
