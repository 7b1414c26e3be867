// The behaviour of the family's drivers beyond their constants: start-up
// sequences, exposure conversions, gains, modes, the text head, the cooled
// camera's monitor and the converter's rate command. Expected values are
// worked out by hand from the sensors' formulas.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fake_controller.h"
#include "sensors/sensor_factory.h"
#include "sensors/sensor_vk7c.h"

namespace orvane::sensors {
namespace {

using test::ControllerOp;
using test::FakeController;

// Builds a driver through the factory against the fake controller and swaps in a no-op sleep, so
// start-up delays and polling loops finish at once. Every test in this file creates its sensors
// this way.
std::unique_ptr<CSensorBase> Make(uint16_t productId, FakeController& controller) {
  auto sensor = CreateSensorDriver(productId, &controller);
  sensor->SetSleepFunction([](uint32_t) {});
  return sensor;
}

// Assembles a little-endian 32-bit value from four consecutive fake FPGA registers starting at
// first. For example, 0xE2..0xE5 holding 0x02, 0x01, 0, 0 gives 0x102 = 258. The uint8_t cast
// makes the index wrap past 0xFF.
uint32_t CountsIn(FakeController& c, uint8_t first) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t{c.fpga[static_cast<uint8_t>(first + i)]} << (8 * i);
  return v;
}

// Each case sets the readout mode and optional crop, then converts seconds. It checks four things:
// the counts in the four registers from 0xE2, the stored counts, the stored seconds, and
// exposureTime in units of 100 µs (0.001 s gives 10).
TEST(SensorFamilyTest, MicrosecondExposureTurnsIntoCountsByEachSensorsLine) {
  struct {
    uint16_t productId;
    int32_t readoutMode;
    int32_t windowWidth;  // 0: the full width
    double seconds;
    uint32_t counts;
  } const cases[] = {
      {0x3300, 0, 0, 0.001, 258},     // IMX273, full window: 208 clocks per line
      {0x3300, 0, 1000, 0.001, 310},  // cropped: 173.1
      {0x3300, 1, 0, 0.001, 339},     // subsampled: 158.5
      {0x3300, 17, 0, 0.001, 339},   {0x3300, 0, 0, 0.0001, 22},  // (100 - 14.26) / 3.8134 = 22.5
      {0x32F0, 0, 0, 0.001, 122},                                 // IMX487: 443 clocks
      {0x32F0, 1, 0, 0.001, 218},                                 // 248.8
  };
  // A fresh controller per case keeps register contents and the operation log from carrying over
  // between cases.
  for (const auto& c : cases) {
    FakeController controller;
    auto sensor = Make(c.productId, controller);
    const auto& p = sensor->Parameters();
    // The mode is poked straight into the parameter record before converting. p is read only after
    // SetRealExposure, so it shows what the conversion stored.
    sensor->Parameters().readoutMode = c.readoutMode;
    // A zero width in the table leaves the driver's own full width in place.
    if (c.windowWidth != 0) sensor->Parameters().windowWidth = c.windowWidth;
    // ASSERT stops the case on failure, since the register checks that follow would be meaningless
    // without a write. The product id is streamed in hex to label the failing row.
    ASSERT_EQ(sensor->SetRealExposure(c.seconds), 1) << std::hex << c.productId;
    EXPECT_EQ(CountsIn(controller, 0xE2), c.counts) << std::hex << c.productId << " " << c.seconds;
    EXPECT_EQ(static_cast<uint32_t>(p.exposureCounts.current), c.counts);
    EXPECT_DOUBLE_EQ(p.realExposureCurrent, c.seconds);
    // 0.0001 s gives 1 unit here, the same units SetExposureTime takes.
    EXPECT_EQ(p.exposureTime.current, static_cast<int32_t>(c.seconds * 10000));
  }
}

// At 16 bits per pixel the line takes 886 clocks instead of 443. So 1 ms comes to 61 counts rather
// than the 122 of the 12-bit case above.
TEST(SensorFamilyTest, Imx487SixteenBitDoublesTheLine) {
  FakeController controller;
  auto sensor = Make(0x32F0, controller);
  sensor->Parameters().bitsPerPixel = 16;
  ASSERT_EQ(sensor->SetRealExposure(0.001), 1);
  EXPECT_EQ(CountsIn(controller, 0xE2), 61u);  // (1000 - 2.47) / (886 / 54.545)
}

// SetExposureTime takes units of 100 µs, so 10 is 1000 µs and must give the same 258 counts as the
// 0.001 s case in the table.
TEST(SensorFamilyTest, ExposureTimeUnitsGoThroughMicroseconds) {
  FakeController controller;
  auto sensor = Make(0x3300, controller);
  ASSERT_EQ(sensor->SetExposureTime(10), 1);  // 1000 microseconds
  EXPECT_EQ(CountsIn(controller, 0xE2), 258u);
  EXPECT_DOUBLE_EQ(sensor->Parameters().realExposureCurrent, 0.001);
  // Out of range: limited to the maximum, 20000 units (2 s).
  ASSERT_EQ(sensor->SetExposureTime(50000), 1);
  // The stored value is clamped, yet the call still reports success.
  EXPECT_EQ(sensor->Parameters().exposureTime.current, 20000);
}

// The gain spans bit 8 in chip register 0x405 and the low byte in 0x404. For example, 300 = 0x12C
// gives 1 and 0x2C. 600 is limited to 480 = 0x1E0, and -5 becomes 0.
TEST(SensorFamilyTest, Imx273GainIsNineBitsOverTwoRegistersAndReadsBack) {
  struct {
    int32_t value;
    uint8_t high, low;
    int32_t stored;
  } const cases[] = {{300, 1, 0x2C, 300}, {255, 0, 0xFF, 255}, {600, 1, 0xE0, 480}, {-5, 0, 0, 0}};
  for (const auto& c : cases) {
    FakeController controller;
    auto sensor = Make(0x3300, controller);
    ASSERT_EQ(sensor->SetGain(c.value), 1) << c.value;
    EXPECT_EQ(controller.chip[0x405], c.high) << c.value;
    EXPECT_EQ(controller.chip[0x404], c.low) << c.value;
    // Bit 8 goes first.
    std::vector<std::vector<uint8_t>> writes;
    // An I2C write whose length field is 3 carries two address bytes and one data byte. Exactly
    // two such writes must occur, and the first must go to 0x405.
    for (const auto& op : controller.log)
      if (op.kind == "i2c-w" && op.value == 3) writes.push_back(op.bytes);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0], (std::vector<uint8_t>{0x04, 0x05, c.high}));
    // The registers are overwritten behind the driver's back, so GetGain must read the chip rather
    // than its record: 0x01 and 0x10 combine to 0x110.
    controller.chip[0x405] = 1;
    controller.chip[0x404] = 0x10;
    int32_t readBack = 0;
    ASSERT_EQ(sensor->GetGain(&readBack), 1);
    EXPECT_EQ(readBack, 0x110);
  }
}

// The first three-byte I2C write puts 0x08 into chip register 0x404. Only after that are the
// defaults applied, gain 0 into the same register and a 4.2 ms exposure.
TEST(SensorFamilyTest, Imx273StartsWithItsRegisterThenAppliesTheDefaults) {
  FakeController controller;
  auto sensor = Make(0x3300, controller);
  ASSERT_EQ(sensor->Initialize(), 1);
  const auto first =
      std::find_if(controller.log.begin(), controller.log.end(),
                   [](const ControllerOp& op) { return op.kind == "i2c-w" && op.value == 3; });
  ASSERT_NE(first, controller.log.end());
  EXPECT_EQ(first->bytes, (std::vector<uint8_t>{0x04, 0x04, 0x08}));
  // Gain default 0, exposure default 4.2 ms: (4200 - 14.26) / 3.8134 lines.
  EXPECT_EQ(controller.chip[0x404], 0);
  // 4200 µs minus 14.26, divided by 3.8134, truncates to 1097 counts.
  EXPECT_EQ(CountsIn(controller, 0xE2), 1097u);
  const auto& p = sensor->Parameters();
  EXPECT_EQ(p.windowWidth, 1440);
  EXPECT_EQ(p.windowHeight, 1080);
  // No serial link on this sensor.
  EXPECT_EQ(
      std::count(controller.log.begin(), controller.log.end(), ControllerOp{"fpga-r", 0x81, 0, {}}),
      0);
}

// For each product the very first controller operation must be the link-status read of FPGA
// register 0x81 exactly when the sensor has a serial link.
TEST(SensorFamilyTest, SerialLinkIsResetFirstWhereTheSensorHasOne) {
  struct {
    uint16_t productId;
    bool serialLink;
  } const cases[] = {{0x31F0, true}, {0x31B0, true},  {0x32A0, true},  {0x31C4, true},
                     {0x32F0, true}, {0x31B4, false}, {0x3300, false}, {0x3100, false}};
  for (const auto& c : cases) {
    FakeController controller;
    // 0x02 in 0x81 is the link-up value, so start-up can carry on past the link check.
    controller.fpga[0x81] = 0x02;  // link up
    auto sensor = Make(c.productId, controller);
    ASSERT_EQ(sensor->Initialize(), 1) << std::hex << c.productId;
    ASSERT_FALSE(controller.log.empty());
    EXPECT_EQ(controller.log[0] == (ControllerOp{"fpga-r", 0x81, 0, {}}), c.serialLink)
        << std::hex << c.productId;
  }
}

// With every FPGA read and write and every I2C read failing, each listed product's start-up must
// return 0. This covers products that take the common sequence and products with their own.
TEST(SensorFamilyTest, InitializeFailsWhenTheCameraDoesNotAnswer) {
  // The common start-up and the ones with their own sequence alike.
  for (uint16_t productId : {0x3100, 0x3050, 0x3090, 0x31F0, 0x3300, 0x31E0, 0x3130, 0x3200}) {
    FakeController controller;
    controller.failFpgaReads = true;
    controller.failFpgaWrites = true;
    controller.failI2cRead = true;
    EXPECT_EQ(Make(productId, controller)->Initialize(), 0) << std::hex << productId;
  }
  // A serial link that never comes up fails the start-up too.
  FakeController controller;
  // Each tick call advances the clock by 50, so the driver's timeout expires without real time
  // passing. Register 0x81 never gets the 0x02 link-up value.
  uint32_t now = 0;
  auto sensor = Make(0x31F0, controller);
  sensor->SetTickFunction([&] { return now += 50; });
  EXPECT_EQ(sensor->Initialize(), 0);
}

// Setting a mode writes the line length to 0xE6/0xE7, then 4 and 8 to 0xA0, and finally the mode
// to 0x90. The minimum exposure and the counts for 1 ms follow the line length. Mode 8 behaves
// like mode 1.
TEST(SensorFamilyTest, Vk8bModesSetTheLineLengthAndTheExposureFollows) {
  struct {
    int32_t mode;
    uint8_t low, high;  // line length 560 = 0x230 or 1280 = 0x500
    double minimum;
    uint32_t countsFor1ms;
  } const cases[] = {
      {0, 0x30, 0x02, 0.000056, 89}, {1, 0x00, 0x05, 0.000128, 39}, {8, 0x00, 0x05, 0.000128, 39}};
  for (const auto& c : cases) {
    FakeController controller;
    auto sensor = Make(0x31E0, controller);
    // The camera reports back what it runs.
    controller.fpga[0x66] = c.low;
    controller.fpga[0x67] = c.high;
    ASSERT_EQ(sensor->SetSensorMode(c.mode), 1) << c.mode;
    const auto w = controller.FpgaWrites();
    ASSERT_GE(w.size(), 4u);
    EXPECT_EQ(w[0], (std::pair<uint32_t, uint32_t>{0xE6, c.low}));
    EXPECT_EQ(w[1], (std::pair<uint32_t, uint32_t>{0xE7, c.high}));
    EXPECT_EQ(w[2], (std::pair<uint32_t, uint32_t>{0xA0, 4}));
    EXPECT_EQ(w[3], (std::pair<uint32_t, uint32_t>{0xA0, 8}));
    EXPECT_EQ(w.back(), (std::pair<uint32_t, uint32_t>{0x90, static_cast<uint32_t>(c.mode)}));
    // The minimum tracks the line length: 560 gives 56 µs and 1280 gives 128 µs.
    EXPECT_DOUBLE_EQ(sensor->Parameters().realExposureMin, c.minimum);
    EXPECT_EQ(sensor->GetModeWord(), c.mode);
    ASSERT_EQ(sensor->SetRealExposure(0.001), 1);
    EXPECT_EQ(CountsIn(controller, 0xE2), c.countsFor1ms);
    int32_t mode = -1;
    ASSERT_EQ(sensor->GetSensorMode(&mode), 1);
    EXPECT_EQ(mode, c.mode);
  }
  FakeController controller;
  // An unknown mode is refused before any controller traffic.
  EXPECT_EQ(Make(0x31E0, controller)->SetSensorMode(9), 0);
  EXPECT_TRUE(controller.log.empty());
}

// A nonzero 0x20 means the report is never ready. Both the mode change and the start-up must give
// up and return 0, and the no-op sleep keeps the wait short.
TEST(SensorFamilyTest, Vk8bWaitsForTheLineReportAndGivesUp) {
  FakeController controller;
  controller.fpga[0x20] = 1;  // report never ready
  auto sensor = Make(0x31E0, controller);
  EXPECT_EQ(sensor->SetSensorMode(1), 0);
  EXPECT_EQ(sensor->Initialize(), 0);
}

// Flags per product for real-exposure and black-level support. Drivers that report no
// real-exposure support must also refuse SetRealExposure.
TEST(SensorFamilyTest, FeaturesWithoutARegisterAreReportedUnsupported) {
  struct {
    uint16_t productId;
    int realExposure, blackLevel;
  } const cases[] = {
      {0x3150, 1, 0}, {0x3300, 1, 0}, {0x32F0, 1, 0}, {0x31E0, 1, 0},
      {0x32E0, 0, 0}, {0x3260, 0, 0}, {0x3280, 0, 0}, {0x32B0, 0, 0},
      {0x32C0, 0, 0}, {0x32D0, 0, 0}, {0x30C0, 0, 1}, {0x3170, 0, 0},
  };
  for (const auto& c : cases) {
    FakeController controller;
    auto sensor = Make(c.productId, controller);
    EXPECT_EQ(sensor->IsRealExposureSupported(), c.realExposure) << std::hex << c.productId;
    EXPECT_EQ(sensor->IsBlackLevelSupported(), c.blackLevel) << std::hex << c.productId;
    if (c.realExposure == 0) {
      EXPECT_EQ(sensor->SetRealExposure(0.01), 0) << std::hex << c.productId;
    }
  }
}

// Only kind 0 is accepted. The rate becomes readoutHeight, held between window height + 46 (558
// for 512) and 0xFFFF. On success the exposure is written again, leaving 37 in 0x85. Refused calls
// leave readoutHeight at 512.
TEST(SensorFamilyTest, Vk7cSamplingRateSetsTheFrameHeightThenTheExposure) {
  struct {
    int32_t kind, rate;
    int result;
    int32_t readoutHeight;
  } const cases[] = {
      {0, 100, 1, 10312},   // 100000 / 100 / (640 x 3 / 2.2 / 9000)
      {0, 100000, 1, 558},  // at least the window height + 46
      {0, 1, 1, 65535},     // at most 0xFFFF
      {0, 0, 0, 512},       // refused; the record stays
      {1, 100, 0, 512},
  };
  for (const auto& c : cases) {
    FakeController controller;
    auto sensor = Make(0x3200, controller);
    // The rate goes in by pointer, so each case takes its own copy.
    int32_t rate = c.rate;
    EXPECT_EQ(sensor->SetSamplingRate(c.kind, &rate), c.result) << c.rate;
    EXPECT_EQ(sensor->Parameters().readoutHeight, c.readoutHeight) << c.rate;
    if (c.result) {
      EXPECT_EQ(controller.fpga[0x85], 37);  // the exposure-time value, 37
    }
  }
}

// Firmware version 0x0100 plus 0x01 in 0x11 enable the temperature path. 0x97 marks the cooler as
// running, and registers 4/5 hold the raw reading 0x0800 = 2048.
TEST(SensorFamilyTest, Vk7cMonitorAveragesReadingsWhileTheCoolerRuns) {
  FakeController controller;
  controller.version = 0x0100;  // cooling from firmware 0x100
  controller.fpga[0x11] = 0x01;
  controller.fpga[0x97] = 1;  // cooler on
  controller.fpga[4] = 0x00;  // 12-bit reading 2048
  controller.fpga[5] = 0x08;
  auto created = Make(0x3200, controller);
  auto* sensor = static_cast<CSensorVK7C*>(created.get());
  double celsius = 0;
  // No sample has been taken yet, so there is nothing to average and the read fails.
  EXPECT_EQ(sensor->GetTemperature(&celsius), 0);  // nothing sampled yet
  ASSERT_EQ(sensor->IsTemperatureSupported(), 1);
  sensor->StartMonitor();
  // The loop yields until the background monitor has queued a sample. The 5 s bound turns a stuck
  // monitor into a failed assertion instead of a hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (sensor->SampleCount() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  ASSERT_EQ(sensor->GetTemperature(&celsius), 1);
  sensor->StopMonitor();
  // V = 2048 x 3.3 / 4096 = 1.65 V.
  EXPECT_NEAR(celsius, -13.72297, 1e-4);
  // Stopping the monitor discards its samples, so the temperature is unavailable again.
  EXPECT_EQ(sensor->SampleCount(), 0u);
  EXPECT_EQ(sensor->GetTemperature(&celsius), 0);
  sensor->StopMonitor();  // a second stop is harmless
}

// Three readings the monitor must not queue: a value below 512, a high byte of 16 (more than 12
// bits), and any reading while the cooler is off.
TEST(SensorFamilyTest, Vk7cMonitorSkipsImplausibleReadings) {
  struct {
    uint8_t low, high, cooler;
  } const cases[] = {{0xFF, 0x01, 1},   // 511: below 512
                     {0x00, 0x10, 1},   // high byte 16
                     {0x00, 0x08, 0}};  // cooler off
  for (const auto& c : cases) {
    FakeController controller;
    controller.version = 0x0100;
    controller.fpga[0x11] = 0x01;
    controller.fpga[0x97] = c.cooler;
    controller.fpga[4] = c.low;
    controller.fpga[5] = c.high;
    auto created = Make(0x3200, controller);
    auto* sensor = static_cast<CSensorVK7C*>(created.get());
    sensor->StartMonitor();
    // Two passes of the monitor; nothing may have been queued.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // No sample should ever arrive, so the loop waits for two completed passes instead.
    while (sensor->MonitorPasses() < 2 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    ASSERT_GE(sensor->MonitorPasses(), 2u);
    EXPECT_EQ(sensor->SampleCount(), 0u) << int{c.low} << " " << int{c.high};
    sensor->StopMonitor();
  }
}

// The first operation is a four-byte I2C write to device 0x6C: register 0x003E and value 0x0000.
// The window then becomes the full 1280 × 1024.
TEST(SensorFamilyTest, Vk8aStartsWithRegister3EThenTheFullWindow) {
  FakeController controller;
  auto sensor = Make(0x3140, controller);
  ASSERT_EQ(sensor->Initialize(), 1);
  ASSERT_FALSE(controller.log.empty());
  EXPECT_EQ(controller.log[0], (ControllerOp{"i2c-w", 0x6C, 4, {0x00, 0x3E, 0x00, 0x00}}));
  EXPECT_EQ(sensor->Parameters().windowWidth, 1280);
  EXPECT_EQ(sensor->Parameters().windowHeight, 1024);
}

// The rate is sent as text to device 0x42 in a single I2C write. Rate 0, a negative rate and kind
// 1 are refused with nothing sent.
TEST(SensorFamilyTest, ConverterTakesTheRateAsText) {
  struct {
    int32_t kind, rate;
    int result;
    const char* text;  // with its terminating zero on the wire
  } const cases[] = {
      {0, 30, 1, "r 30\r\n"}, {0, 0, 0, nullptr}, {1, 30, 0, nullptr}, {0, -2, 0, nullptr}};
  for (const auto& c : cases) {
    FakeController controller;
    auto sensor = Make(0x3130, controller);
    int32_t rate = c.rate;
    EXPECT_EQ(sensor->SetSamplingRate(c.kind, &rate), c.result) << c.rate;
    if (c.text == nullptr) {
      EXPECT_TRUE(controller.log.empty());
      continue;
    }
    ASSERT_EQ(controller.log.size(), 1u);
    // strlen + 1 keeps the trailing zero. "r 30\r\n" is 6 characters, so 7 bytes go on the wire.
    std::vector<uint8_t> expected(c.text, c.text + std::strlen(c.text) + 1);
    EXPECT_EQ(controller.log[0],
              (ControllerOp{"i2c-w", 0x42, static_cast<uint32_t>(expected.size()), expected}));
  }
}

// These image sensors accept a kind-0 rate and return 1.
TEST(SensorFamilyTest, ImageSensorsAcceptASamplingRate) {
  for (uint16_t productId : {0x3170, 0x3100, 0x3040, 0x3090}) {
    FakeController controller;
    int32_t rate = 25;
    EXPECT_EQ(Make(productId, controller)->SetSamplingRate(0, &rate), 1) << std::hex << productId;
  }
}

}  // namespace
}  // namespace orvane::sensors
