/*
 * Checks how each group of drivers reaches the hardware by inspecting the fake controller's
 * operation log. Register writes appear as FPGA writes, indirect writes, direct 16-bit writes or
 * I2C frames with each group's address and data widths. Reads assemble bytes the fake supplies,
 * while CCD reads come from a record of earlier writes. The remaining tests cover channel gains,
 * CCD line counting, chip-register idle polling and verification, MT9 colour gains, line-scan
 * windows, the controller switch and temperature reads.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "fake_controller.h"
#include "sensors/sensor_factory.h"

namespace orvane::sensors {
namespace {

using test::ControllerOp;
using test::FakeController;
using Writes = std::vector<std::pair<uint32_t, uint32_t>>;

// Factory-built driver with a no-op sleep, so retries and waits finish immediately.
std::unique_ptr<CSensorBase> Make(uint16_t productId, FakeController& controller) {
  auto sensor = CreateSensorDriver(productId, &controller);
  sensor->SetSleepFunction([](uint32_t) {});
  return sensor;
}

// Bus sensors send a 16-bit address and one data byte to device 0x48. MT9 sends a 16-bit address
// and a 16-bit value, high byte first, to 0x20. MT9P001 sends an 8-bit address with a 16-bit value
// to 0x90.
TEST(SensorGroupTest, RegisterWriteTakesEachGroupsWireForm) {
  struct {
    uint16_t productId;
    uint32_t address, value;
    ControllerOp expected;
  } const cases[] = {
      {0x3170, 0x92, 0x40, {"fpga-w", 0x92, 0x40, {}}},                           // FPGA register
      {0x3050, 0x8005, 0x3FF, {"ind-w", 0x8005, 0x3FF, {}}},                      // 32-bit register
      {0x3090, 0x0005, 0x123, {"ind-w", 0x0005, 0x123, {}}},                      // CCD
      {0x3100, 0x3012, 0x56, {"i2c-w", 0x48, 3, {0x30, 0x12, 0x56}}},             // bus
      {0x3040, 0x3012, 0x0456, {"i2c-w", 0x20, 4, {0x30, 0x12, 0x04, 0x56}}},     // MT9
      {0x3030, 0x09, 0x0456, {"i2c-w", 0x90, 3, {0x09, 0x04, 0x56}}},             // MT9P001
  };
  for (const auto& c : cases) {
    FakeController controller;
    auto sensor = Make(c.productId, controller);
    EXPECT_EQ(sensor->WriteRegister(c.address, c.value), 1) << std::hex << c.productId;
    ASSERT_EQ(controller.log.size(), 1u) << std::hex << c.productId;
    EXPECT_EQ(controller.log[0], c.expected) << std::hex << c.productId;
  }
  // The converter box and the controller-register cameras have no register path.
  for (uint16_t productId : {0x3130, 0x31E0, 0x32D0}) {
    FakeController controller;
    EXPECT_EQ(Make(productId, controller)->WriteRegister(1, 1), 0);
    EXPECT_TRUE(controller.log.empty());
  }
}

TEST(SensorGroupTest, RegisterReadsAssembleTheirAnswers) {
  FakeController controller;
  // i2cAnswer is the byte sequence the fake returns on I2C reads. Each read is preceded by a write
  // of the register address alone.
  controller.i2cAnswer = {0x12, 0x34};
  uint32_t value = 0;
  EXPECT_EQ(Make(0x3040, controller)->ReadRegister(0x3000, &value), 1);  // MT9
  EXPECT_EQ(value, 0x1234u);  // high byte first
  EXPECT_EQ(controller.log[0], (ControllerOp{"i2c-w", 0x20, 2, {0x30, 0x00}}));
  EXPECT_EQ(controller.log[1], (ControllerOp{"i2c-r", 0x20, 2, {}}));

  // Only the log is cleared; the same two answer bytes stay, and the bus read takes just the first
  // (0x12).
  controller.log.clear();
  EXPECT_EQ(Make(0x3100, controller)->ReadRegister(0x020E, &value), 1);  // bus
  EXPECT_EQ(value, 0x12u);
  EXPECT_EQ(controller.log[0], (ControllerOp{"i2c-w", 0x48, 2, {0x02, 0x0E}}));
  EXPECT_EQ(controller.log[1], (ControllerOp{"i2c-r", 0x48, 1, {}}));

  controller.failI2cRead = true;
  EXPECT_EQ(Make(0x3100, controller)->ReadRegister(0x020E, &value), 0);
}

// CCD reads never touch the hardware. A register never written is refused, and 0x8005 and 0x0005
// keep separate values.
TEST(SensorGroupTest, CcdReadsAnswerFromWhatWasWrittenOnly) {
  FakeController controller;
  auto sensor = Make(0x3090, controller);
  uint32_t value = 0;
  EXPECT_EQ(sensor->ReadRegister(0x0005, &value), 0);  // never written
  ASSERT_EQ(sensor->WriteRegister(0x8005, 0x111), 1);
  ASSERT_EQ(sensor->WriteRegister(0x0005, 0x222), 1);
  EXPECT_EQ(sensor->ReadRegister(0x8005, &value), 1);
  EXPECT_EQ(value, 0x111u);  // the two tables do not alias
  EXPECT_EQ(sensor->ReadRegister(0x0005, &value), 1);
  EXPECT_EQ(value, 0x222u);
  for (const ControllerOp& op : controller.log) EXPECT_NE(op.kind, "ind-r");
}

// Only channels 1–4 are valid, each written low byte first across two FPGA registers. Channel 3
// gain goes to 0x7C/0x7D and channel 1 offset to 0x70/0x71. Channels 0, 5 and -1 are refused, and
// the default gain reads 4096.
TEST(SensorGroupTest, CcdChannelGainSpansTwoRegistersForChannelsOneToFour) {
  FakeController controller;
  auto sensor = Make(0x30B0, controller);
  EXPECT_EQ(sensor->SetChannelGain(3, 0x1234), 1);
  EXPECT_EQ(sensor->SetChannelOffset(1, 0x0102), 1);
  EXPECT_EQ(controller.FpgaWrites(), (Writes{{0x7C, 0x34}, {0x7D, 0x12}, {0x70, 0x02}, {0x71, 0x01}}));
  int32_t value = 0;
  EXPECT_EQ(sensor->GetChannelGain(3, &value), 1);
  EXPECT_EQ(value, 0x1234);
  for (int32_t channel : {0, 5, -1}) {
    EXPECT_EQ(sensor->SetChannelGain(channel, 1), 0) << channel;
    EXPECT_EQ(sensor->GetChannelOffset(channel, &value), 0) << channel;
  }
  EXPECT_EQ(sensor->GetChannelGainDefault(&value), 1);
  EXPECT_EQ(value, 4096);
}

TEST(SensorGroupTest, CcdExposureRunsBackwardsInLines) {
  FakeController controller;
  auto sensor = Make(0x3090, controller);  // line time 15470 / 60000 units, 901 lines
  // A zero exposure is refused.
  EXPECT_EQ(sensor->SetExposureTime(0), 0);
  ASSERT_EQ(sensor->SetExposureTime(100), 1);
  // 902 - 100 / 0.257833 = 514.15 -> 514 = 0x202
  EXPECT_EQ(controller.FpgaWrites(), (Writes{{0xE2, 0x02}, {0xE3, 0x02}}));
  EXPECT_EQ(sensor->Parameters().exposureCounts.current, 514);
  EXPECT_EQ(sensor->Parameters().exposureTime.current, 100);
  // Too long an exposure is cut at the first line, and the time follows.
  ASSERT_EQ(sensor->SetExposureTime(8000), 1);
  EXPECT_EQ(sensor->Parameters().exposureCounts.current, 1);
  EXPECT_EQ(sensor->Parameters().exposureTime.current, 232);  // trunc(901 * 0.257833)
}

// A 0 in FPGA register 2 is the idle-bus value. chipIgnoresWrites keeps chip register 0x20E at
// 0x03, so the read-back check fails and the mirror record stays 0.
TEST(SensorGroupTest, ChipRegisterWaitsForIdleBusAndVerifies) {
  FakeController controller;
  auto sensor = Make(0x31B0, controller);  // IMX250
  controller.fpga[2] = 0;
  controller.chip[0x20E] = 0x03;
  controller.chipIgnoresWrites = true;
  EXPECT_EQ(sensor->SetMirrorV(1), 0);  // read-back 3 != 1: retried, then refused
  EXPECT_EQ(sensor->Parameters().mirrorV, 0);
  controller.chipIgnoresWrites = false;
  EXPECT_EQ(sensor->SetMirrorV(1), 1);
  EXPECT_EQ(sensor->Parameters().mirrorV, 1);
  EXPECT_EQ(controller.chip[0x20E], 0x01);
  controller.log.clear();
  // The second logged operation writes 0x03 to 0x20E, both mirror bits, so the horizontal bit is
  // combined with the vertical one already set.
  EXPECT_EQ(sensor->SetMirrorH(1), 1);  // keeps the vertical bit
  EXPECT_EQ(controller.log[1], (ControllerOp{"i2c-w", 0x48, 3, {0x02, 0x0E, 0x03}}));

  // With the bus always busy, the write gives up after exactly 100 FPGA status reads and sends
  // nothing over I2C.
  controller.fpga[2] = 1;  // bus never idle
  controller.log.clear();
  EXPECT_EQ(sensor->WriteChipRegister(0x20E, 0), 0);
  for (const ControllerOp& op : controller.log) EXPECT_EQ(op.kind, "fpga-r");
  EXPECT_EQ(controller.log.size(), 100u);
}

// MT9J001 with mode word 0x10000 goes through the direct 16-bit register path (r16-w) instead of
// I2C.
TEST(SensorGroupTest, Mt9ColourGainsAndDirectRegisterPath) {
  FakeController controller;
  auto sensor = Make(0x3040, controller);  // MT9J001
  sensor->SetModeWord(0x10000);
  EXPECT_EQ(sensor->WriteRegister(0x3012, 0x0456), 1);
  EXPECT_EQ(controller.log.back(), (ControllerOp{"r16-w", 0x3012, 0x0456, {}}));

  controller.i2cAnswer = {0x01, 0x00};
  // This sensor is made without Make, so it keeps its own sleep function.
  auto f001 = CreateSensorDriver(0x3020, &controller);
  controller.log.clear();
  // Green2 gain 0x1FF goes to register 0x305C as bytes 0x11 0x7F. The read-back below yields 0x1FF
  // even though the fake answers 0x01 0x00.
  EXPECT_EQ(f001->SetColorGainGreen2(0x1FF), 1);
  EXPECT_EQ(controller.log.back(), (ControllerOp{"i2c-w", 0x20, 4, {0x30, 0x5C, 0x11, 0x7F}}));
  int32_t value = 0;
  EXPECT_EQ(f001->GetColorGainGreen2(&value), 1);
  EXPECT_EQ(value, 0x1FF);
}

// Exposure is clamped to 10000 units (1 s) and written as three bytes from 0xE2. Real exposure and
// unit time stay in step: 0.05 s gives 500 units.
TEST(SensorGroupTest, Vk7bLimitsExposureAndKeepsRealExposureInStep) {
  FakeController controller;
  auto sensor = Make(0x3150, controller);
  ASSERT_EQ(sensor->SetExposureTime(20000), 1);  // clamped to 10000 units = 1 s
  EXPECT_EQ(sensor->Parameters().exposureTime.current, 10000);
  double seconds = 0;
  EXPECT_EQ(sensor->GetRealExposure(&seconds), 1);
  EXPECT_DOUBLE_EQ(seconds, 1.0);
  // 1 s -> 1000 ms * 6250 - 6.25 = 6249993.75 -> 6249993 = 0x5F5E09
  EXPECT_EQ(controller.FpgaWrites(), (Writes{{0xE2, 0x09}, {0xE3, 0x5E}, {0xE4, 0x5F}}));
  ASSERT_EQ(sensor->SetRealExposure(0.05), 1);
  EXPECT_EQ(sensor->Parameters().exposureTime.current, 500);
  // NaN is refused.
  EXPECT_EQ(sensor->SetRealExposure(std::numeric_limits<double>::quiet_NaN()), 0);
}

// Frame lines are written low byte first to 0x40/0x41. VL2B keeps 1001 = 0x3E9 as given and
// refuses x 0 with width 513. VL2A rounds up, so 1001 becomes 1002 = 0x3EA and x becomes 4.
TEST(SensorGroupTest, LineScanWindowProgramsFrameLines) {
  FakeController controller;
  auto vl2b = Make(0x3190, controller);
  EXPECT_EQ(vl2b->SetWindow(1, 511, 0, 1001, 0), 1);  // taken as given
  EXPECT_EQ(controller.FpgaWrites(), (Writes{{0x40, 0xE9}, {0x41, 0x03}}));
  EXPECT_EQ(vl2b->SetWindow(0, 513, 0, 10, 0), 0);
  auto vl2a = Make(0x31A0, controller);
  controller.log.clear();
  EXPECT_EQ(vl2a->SetWindow(1, 250, 0, 1001, 0), 1);  // rounded: 4, 252, 0, 1002
  EXPECT_EQ(controller.FpgaWrites(), (Writes{{0x40, 0xEA}, {0x41, 0x03}}));
  EXPECT_EQ(vl2a->Parameters().windowX, 4);
}

TEST(SensorGroupTest, ControllerRegisterSwitchAndAnalogueGainSteps) {
  FakeController controller;
  auto vk8c = Make(0x32D0, controller);
  // Any nonzero request is stored as 1 in 0x80. A failed read makes GetControlSwitch return -1.
  EXPECT_EQ(vk8c->SetControlSwitch(5), 1);
  EXPECT_EQ(controller.fpga[0x80], 1);
  EXPECT_EQ(vk8c->GetControlSwitch(), 1);
  controller.failFpgaReads = true;
  EXPECT_EQ(vk8c->GetControlSwitch(), -1);
  controller.failFpgaReads = false;

  // Step 4 reads "1.29x". Step 8 is refused, and a 3-byte buffer is too small for a label.
  char label[8];
  EXPECT_EQ(vk8c->GetAnalogGainLabel(4, label, sizeof(label)), 1);
  EXPECT_STREQ(label, "1.29x");
  EXPECT_EQ(vk8c->GetAnalogGainLabel(8, label, sizeof(label)), 0);
  EXPECT_EQ(vk8c->GetAnalogGainLabel(0, label, 3), 0);  // does not fit

  // Registers 0x59/0x5A are preset to 0xFF before the gain is set. Step 8 is refused with no
  // write, step 5 writes 0xD9/0xDA, and GetAnalogGain reports step 5 back.
  controller.fpga[0x59] = 0xFF;
  controller.fpga[0x5A] = 0xFF;
  controller.log.clear();
  EXPECT_EQ(vk8c->SetAnalogGain(8), 0);
  EXPECT_EQ(vk8c->SetAnalogGain(5), 1);
  EXPECT_EQ(controller.FpgaWrites(), (Writes{{0xD9, 0xFF}, {0xDA, 0xF6}}));
  int32_t step = 0;
  EXPECT_EQ(vk8c->GetAnalogGain(&step), 1);
  EXPECT_EQ(step, 5);
}

// The cooling check reads the firmware version at call time: the first driver sees 0x00FF and
// reports no cooling, the second sees 0x0100 and reports it.
TEST(SensorGroupTest, CooledSensorsReportTemperatureOnlyWithTheirCooler) {
  FakeController controller;
  auto vk7c = Make(0x3200, controller);
  controller.version = 0x00FF;
  EXPECT_EQ(vk7c->IsCoolingSupported(), 0);
  auto newer = Make(0x3200, controller);
  controller.version = 0x0100;
  EXPECT_EQ(newer->IsCoolingSupported(), 1);

  // The IMX temperature comes from chip registers 0x690/0x691 behind a latch at 0x788. The latch
  // must read 0 again after the read. The uncooled product refuses.
  auto imx = Make(0x3270, controller);
  controller.fpga[2] = 0;
  controller.chip = {{0x788, 0x00}, {0x690, 0x2D}, {0x691, 0x09}};
  // b = 0x2D, c = 0x09: ((c << 5) & 0xFF | b >> 3) = 0x25 = 37, minus 256 for
  // bit 3 of c, plus 0.5 (bit 2 of b) and 0.125 (bit 0 of b).
  double celsius = 0;
  EXPECT_EQ(imx->GetTemperature(&celsius), 1);
  EXPECT_DOUBLE_EQ(celsius, 37 - 256 + 0.625);
  EXPECT_EQ(controller.chip[0x788], 0x00);  // the latch is released again
  auto uncooled = Make(0x3260, controller);
  EXPECT_EQ(uncooled->GetTemperature(&celsius), 0);
}

}  // namespace
}  // namespace orvane::sensors
