/*
 * Checks what CSensorBase does for a driver that overrides nothing: optional operations fail
 * without touching the camera, the parameter record starts zeroed, field getters return the
 * support flag, and the shared helpers for firmware version, stream reset and serial reset drive
 * the controller. FakeController records every register access, and the injected sleep and tick
 * functions let the timed helpers run without real waiting.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "fake_controller.h"
#include "sensors/sensor_base.h"

namespace orvane::sensors {
namespace {

// A driver that overrides nothing: every optional operation must fail.
class BareSensor : public CSensorBase {
 public:
  using CSensorBase::CSensorBase;
  // Exposes the protected params_ so that tests can seed the fields the getters read.
  SensorParameters& Record() { return params_; }
};

TEST(SensorBaseTest, DriverOverridingNothingFailsEveryOptionalOperation) {
  test::FakeController controller;
  BareSensor sensor(&controller, 108);
  int32_t v = 7;
  uint32_t u = 7;
  double d = 7.0;
  char label[16] = {};
  const int results[] = {
      sensor.IsSensorReady(), sensor.Initialize(), sensor.Handshake(), sensor.ForceRestart(),
      sensor.SetWindow(0, 320, 0, 256, 0), sensor.GetWindow(&v, &v, &v, &v, &v),
      sensor.SetReadoutOption(1), sensor.GetReadoutOption(&v), sensor.SetBitDepth(1),
      sensor.SetExposureCounts(5), sensor.GetExposureCounts(&u), sensor.SetGain(5),
      sensor.GetGain(&v), sensor.SetColorGainRed(1), sensor.GetColorGainBlue(&v),
      sensor.GetExposureCountsMin(&v), sensor.GetGainMax(&v), sensor.GetColorGainDefault(&v),
      sensor.SetChannelGain(1, 1), sensor.GetChannelOffset(1, &v), sensor.SetBlackLevel(1),
      sensor.SetAnalogGain(1), sensor.GetAnalogGain(&v), sensor.GetAnalogGainLabel(1, label, 16),
      sensor.SetExposureTime(100), sensor.GetExposureTime(&v), sensor.GetExposureTimeMax(&v),
      sensor.SetMirrorV(1), sensor.GetMirrorH(&v), sensor.SetSamplingRate(0, &v),
      sensor.WriteRegister(1, 1), sensor.ReadRegister(1, &u), sensor.WriteChipRegister(1, 1),
      sensor.ReadChipRegister(1, &u), sensor.SetClockMode(2), sensor.GetClockMode(&v),
      sensor.SetSensorMode(1), sensor.IsCoolingSupported(), sensor.GetPeltier(&v),
      sensor.SetPeltier(1), sensor.IsTemperatureSupported(), sensor.GetTemperature(&d),
      sensor.SetRealExposure(0.1), sensor.SendText("n\r\n"), sensor.SetControlSwitch(1),
      sensor.DriverOp12(), sensor.DriverOp100(), sensor.DriverOp129()};
  // The index in the message is the call's position in results, which names the call that returned
  // non-zero.
  for (size_t i = 0; i < std::size(results); ++i) EXPECT_EQ(results[i], 0) << "operation " << i;
  // These two report absence as -1 rather than 0.
  EXPECT_EQ(sensor.GetControlSwitch(), -1);
  EXPECT_EQ(sensor.DriverOp128(), -1);
  // Nothing of this may reach the camera.
  EXPECT_TRUE(controller.log.empty());
}

TEST(SensorBaseTest, ConstructionZeroesRecordAndKeepsBusAddress) {
  BareSensor sensor(nullptr, 108);
  SensorParameters zero;
  std::memset(&zero, 0, sizeof(zero));
  // The record is compared byte by byte, so any padding inside it must be zero as well.
  EXPECT_EQ(std::memcmp(&sensor.Parameters(), &zero, sizeof(zero)), 0);
  EXPECT_EQ(sensor.GetBusAddress(), 108);
  EXPECT_EQ(sensor.GetModeWord(), 0);
  sensor.SetModeWord(0x10000);
  sensor.SetVariant(109);
  EXPECT_EQ(sensor.GetModeWord(), 0x10000);
  EXPECT_EQ(sensor.GetVariant(), 109);
}

TEST(SensorBaseTest, FieldAccessorsReturnTheSupportFlagButAlwaysWriteTheValue) {
  BareSensor sensor(nullptr, 0);
  sensor.Record().blackLevel = {1, 1023, 40, 10, 0};
  sensor.Record().realExposureMin = 0.0001;
  int32_t value = 0;
  // With the support flag clear the getters return 0 but still write the stored current value 40
  // and maximum 1023; the real-exposure minimum returns its flag as a double.
  EXPECT_EQ(sensor.GetBlackLevel(&value), 0);
  EXPECT_EQ(value, 40);
  EXPECT_EQ(sensor.GetBlackLevelMax(&value), 0);
  EXPECT_EQ(value, 1023);
  double seconds = 0;
  EXPECT_EQ(sensor.GetRealExposureMin(&seconds), 0.0);
  EXPECT_DOUBLE_EQ(seconds, 0.0001);

  sensor.Record().blackLevel.supported = 1;
  sensor.Record().realExposureSupported = 1;
  EXPECT_EQ(sensor.IsBlackLevelSupported(), 1);
  // Setting only the flags turns the same getters to 1, and the stored numbers stay as they were.
  EXPECT_EQ(sensor.GetBlackLevelDefault(&value), 1);
  EXPECT_EQ(value, 10);
  EXPECT_EQ(sensor.GetRealExposureMin(&seconds), 1.0);
}

TEST(SensorBaseTest, CopyParametersCopiesWholeRecordAndRefusesNull) {
  BareSensor sensor(nullptr, 0);
  sensor.Record().maxWidth = 320;
  sensor.Record().reservedWord = 0x5A5A;
  sensor.Record().realExposureExtra = 2.5;
  // Four guard bytes filled with 0xEE follow the record's size, so an overrun would change them.
  unsigned char buffer[kSensorParametersSize + 4];
  std::memset(buffer, 0xEE, sizeof(buffer));
  EXPECT_EQ(sensor.CopyParameters(nullptr), 0);
  ASSERT_EQ(sensor.CopyParameters(buffer), 1);
  EXPECT_EQ(std::memcmp(buffer, &sensor.Parameters(), kSensorParametersSize), 0);
  EXPECT_EQ(buffer[kSensorParametersSize], 0xEE);  // not one byte more
}

TEST(SensorBaseTest, FirmwareVersionIsFetchedOnceThroughTheController) {
  test::FakeController controller;
  controller.version = 0x0123;
  BareSensor sensor(&controller, 0);
  // The first call reads the version through the controller and keeps it, so changing the
  // controller's version afterwards has no effect; with no controller the version is 0.
  EXPECT_EQ(sensor.GetFirmwareVersion(), 0x0123);
  controller.version = 0x0456;
  EXPECT_EQ(sensor.GetFirmwareVersion(), 0x0123);
  EXPECT_EQ(BareSensor(nullptr, 0).GetFirmwareVersion(), 0);
}

TEST(SensorBaseTest, StreamResetPulsesRegister6CUpAndDown) {
  test::FakeController controller;
  BareSensor sensor(&controller, 0);
  std::vector<uint32_t> sleeps;
  sensor.SetSleepFunction([&](uint32_t ms) { sleeps.push_back(ms); });
  // Register 0x6C is written 1 and then 0, with one 1 ms sleep; when the writes fail, the pulse
  // returns 0.
  EXPECT_EQ(sensor.PulseStreamReset(), 1);
  EXPECT_EQ(controller.FpgaWrites(),
            (std::vector<std::pair<uint32_t, uint32_t>>{{0x6C, 1}, {0x6C, 0}}));
  EXPECT_EQ(sleeps, std::vector<uint32_t>{1});
  controller.failFpgaWrites = true;
  EXPECT_EQ(sensor.PulseStreamReset(), 0);
}

TEST(SensorBaseTest, SerialResetReturnsAtOnceWhenLinkIsUpAndGivesUpAfterFiveSeconds) {
  test::FakeController controller;
  BareSensor sensor(&controller, 0);
  uint32_t now = 0;
  // Each tick adds 1 ms and each sleep adds its length, so the five-second limit is reached
  // without waiting in real time.
  sensor.SetSleepFunction([&](uint32_t ms) { now += ms; });
  sensor.SetTickFunction([&] { return now += 1; });  // every look at the clock costs 1 ms

  controller.fpga[0x81] = 0x02;
  // When register 0x81 reads 0x02, the reset returns 1 at once and writes nothing.
  EXPECT_EQ(sensor.SerialReset(), 1);
  EXPECT_TRUE(controller.FpgaWrites().empty());

  controller.fpga[0x81] = 0x00;
  // When 0x81 reads 0, the reset writes 1 and then 0 to 0x81 and keeps polling until at least 5000
  // ms of ticks and sleeps have passed, then returns 0.
  EXPECT_EQ(sensor.SerialReset(), 0);
  EXPECT_GE(now, 5000u);
  EXPECT_EQ(controller.FpgaWrites(),
            (std::vector<std::pair<uint32_t, uint32_t>>{{0x81, 1}, {0x81, 0}}));
}

}  // namespace
}  // namespace orvane::sensors
