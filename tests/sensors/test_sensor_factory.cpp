/*
 * Checks CreateSensorDriver's mapping from product id to sensor driver: each product gets a driver
 * class, a bus address and a variant code, and each driver's parameter record is filled from its
 * model row in the sensor family table. One product id is resolved by reading a chip identifier,
 * variants of one sensor differ in frame layout and cooling, and creating a driver for any listed
 * product sends nothing to the camera.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "fake_controller.h"
#include "sensors/sensor_factory.h"
#include "sensors/sensor_family.h"

namespace orvane::sensors {
namespace {

// One row of the expected product table: the id, the driver class name the id should produce, its
// bus address and its variant code.
struct ProductCase {
  uint16_t productId;
  const char* className;
  uint8_t busAddress;
  int32_t variant;
};

// The product table as the camera family defines it.
const ProductCase kProducts[] = {
    {0x3030, "CSensorMT9P001", 144, 0}, {0x3040, "CSensorMT9J001", 32, 0},
    {0x3042, "CSensorMT9J001", 32, 0},  {0x3050, "CSensorICX274", 0, 0},
    {0x3090, "CSensorVM3A", 0, 0},      {0x30B0, "CSensorVM3B", 0, 0},
    {0x30C0, "CSensorVM3C", 0, 0},      {0x30F0, "CSensorIMX178", 72, 0},
    {0x3100, "CSensorIMX174", 72, 0},   {0x3110, "CSensorIMX183", 72, 0},
    {0x3120, "CSensorIMX159", 72, 0},   {0x3130, "CSensorVX1A", 66, 0},
    {0x3140, "CSensorVK8A", 108, 0},    {0x3150, "CSensorVK7B", 108, 0},
    {0x3170, "CSensorVK7A", 108, 0},    {0x3180, "CSensorVK7D", 72, 0},
    {0x3190, "CSensorVL2B", 32, 0},     {0x31A0, "CSensorVL2A", 32, 0},
    {0x31B0, "CSensorIMX250", 72, 59},  {0x31B4, "CSensorIMX264", 72, 0},
    {0x31C0, "CSensorIMX252", 72, 0},   {0x31C4, "CSensorIMX265", 72, 0},
    {0x31D0, "CSensorVL2C", 32, 0},     {0x31E0, "CSensorVK8B", 108, 0},
    {0x31F0, "CSensorIMX226", 72, 0},   {0x3200, "CSensorVK7C", 72, 0},
    {0x3210, "CSensorVL2D", 32, 0},     {0x3220, "CSensorVL3A", 108, 105},
    {0x3260, "CSensorIMX990", 72, 109}, {0x3270, "CSensorIMX990", 72, 110},
    {0x3280, "CSensorIMX991", 72, 111}, {0x3290, "CSensorIMX991", 72, 112},
    {0x32A0, "CSensorIMX250", 72, 113}, {0x32B0, "CSensorVK9A", 72, 61},
    {0x32C0, "CSensorVK9B", 72, 114},   {0x32D0, "CSensorVK8C", 108, 0},
    {0x32E0, "CSensorIMX536", 72, 0},   {0x32F0, "CSensorIMX487", 72, 0},
    {0x3300, "CSensorIMX273", 72, 0},   {0x0000, "CSensorMT9F001", 32, 0},
    {0x3171, "CSensorMT9F001", 32, 0},  {0xFFFF, "CSensorMT9F001", 32, 0},
};

// The ids 0x0000, 0x3171 and 0xFFFF also yield CSensorMT9F001 at address 32, and
// FindSensorFactoryRow must name the same class that the created driver reports.
TEST(SensorFactoryTest, EveryProductGetsItsClassBusAddressAndVariant) {
  test::FakeController controller;
  for (const ProductCase& c : kProducts) {
    auto sensor = CreateSensorDriver(c.productId, &controller);
    ASSERT_NE(sensor, nullptr) << std::hex << c.productId;
    EXPECT_STREQ(sensor->GetClassName(), c.className) << std::hex << c.productId;
    EXPECT_EQ(sensor->GetBusAddress(), c.busAddress) << std::hex << c.productId;
    EXPECT_EQ(sensor->GetVariant(), c.variant) << std::hex << c.productId;
    EXPECT_STREQ(FindSensorFactoryRow(c.productId)->className, c.className);
  }
}

TEST(SensorFactoryTest, EveryDriverFillsItsRecordFromItsFamilyRow) {
  std::set<std::string> seen;
  for (const ProductCase& c : kProducts) {
    auto sensor = CreateSensorDriver(c.productId, nullptr);
    // Several ids share one class, so a class already checked is skipped; the drivers are built
    // without a controller.
    if (sensor == nullptr || !seen.insert(c.className).second) continue;
    const SensorModelRow* row = FindSensorModel(c.className);
    ASSERT_NE(row, nullptr) << c.className;
    const SensorParameters& p = sensor->Parameters();
    // The initial window is expected to be the effective area placed at the row's active offset;
    // exposureCounts.max passes through uint32_t before widening to int64_t, so it compares as an
    // unsigned value.
    EXPECT_EQ((std::vector<int64_t>{p.maxWidth, p.maxHeight, p.effectiveWidth, p.effectiveHeight,
                                    p.readoutWidth, p.readoutHeight, p.windowX, p.windowY,
                                    p.windowWidth, p.windowHeight, p.gain.min, p.gain.max,
                                    p.gain.current, p.exposureCounts.min,
                                    static_cast<uint32_t>(p.exposureCounts.max),
                                    p.exposureCounts.defaultValue, p.exposureTime.min,
                                    p.exposureTime.max, p.exposureTime.defaultValue,
                                    p.exposureScale, p.bitsPerPixel, p.frameTopDown,
                                    p.mirrorHInHardware}),
              (std::vector<int64_t>{row->maxWidth, row->maxHeight, row->effectiveWidth,
                                    row->effectiveHeight, row->readoutWidth, row->readoutHeight,
                                    row->activeOffsetX, row->activeOffsetY, row->effectiveWidth,
                                    row->effectiveHeight, row->gainMin, row->gainMax,
                                    row->gainDefault, row->countsMin, row->countsMax,
                                    row->countsDefault, row->timeMin, row->timeMax,
                                    row->timeDefault, row->exposureScale, row->bitsPerPixel,
                                    row->frameTopDown, row->mirrorHInHardware}))
        << c.className;
  }
  // Every model row but one is reached by some id in kProducts.
  EXPECT_EQ(seen.size(), SensorModels().size() - 1);  // MT9F002 only by chip test
}

TEST(SensorFactoryTest, TargetModelRecordHasItsKnownConstants) {
  // 0x3170 maps to CSensorVK7A, and the record is copied out through CopyParameters rather than
  // read in place.
  auto sensor = CreateSensorDriver(0x3170, nullptr);
  SensorParameters p;
  ASSERT_EQ(sensor->CopyParameters(&p), 1);
  EXPECT_EQ(p.maxWidth, 320);
  EXPECT_EQ(p.maxHeight, 256);
  EXPECT_EQ(p.gain.min, 0);
  EXPECT_EQ(p.gain.max, 255);
  EXPECT_EQ(p.gain.current, 64);
  EXPECT_EQ(p.gain.step, 1);
  EXPECT_EQ(p.exposureCounts.max, 0xFFFFFF);
  EXPECT_EQ(p.exposureCounts.current, 62499);
  EXPECT_EQ(p.exposureTime.min, 1);
  EXPECT_EQ(p.exposureTime.max, 10000);
  EXPECT_EQ(p.exposureTime.current, 100);
  EXPECT_EQ(p.exposureTime.step, 0);
  EXPECT_EQ(p.exposureScale, 6250);
  EXPECT_EQ(p.realExposureMax, 0.0);
  EXPECT_EQ(p.frameLayout, 0);
}

// For product 0x3020 the factory first writes two zero bytes to address 0x20 and then reads two
// bytes from 0x21. Only the answer 0x2E, 0x01 selects CSensorMT9F002, every other tested answer
// gives CSensorMT9F001, and a failed read makes creation fail.
TEST(SensorFactoryTest, ChipIdentifierPicksMt9f002OnlyForItsExactAnswer) {
  struct {
    std::vector<uint8_t> answer;
    bool readFails;
    const char* expected;  // null: the open must fail
  } const cases[] = {
      {{0x2E, 0x01}, false, "CSensorMT9F002"},
      {{0x01, 0x2E}, false, "CSensorMT9F001"},
      {{0x2E, 0x00}, false, "CSensorMT9F001"},
      {{0x00, 0x00}, false, "CSensorMT9F001"},
      {{0x2E, 0x01}, true, nullptr},
  };
  for (const auto& c : cases) {
    test::FakeController controller;
    controller.i2cAnswer = c.answer;
    controller.failI2cRead = c.readFails;
    auto sensor = CreateSensorDriver(0x3020, &controller);
    if (c.expected == nullptr) {
      EXPECT_EQ(sensor, nullptr);
    } else {
      ASSERT_NE(sensor, nullptr);
      EXPECT_STREQ(sensor->GetClassName(), c.expected);
      // Both classes use bus address 32, which is 0x20, the address the probe was written to.
      EXPECT_EQ(sensor->GetBusAddress(), 32);
    }
    // The log is checked in every case, so the probe is sent even when the read that follows
    // fails.
    ASSERT_GE(controller.log.size(), 2u);
    EXPECT_EQ(controller.log[0], (test::ControllerOp{"i2c-w", 0x20, 2, {0x00, 0x00}}));
    EXPECT_EQ(controller.log[1], (test::ControllerOp{"i2c-r", 0x21, 2, {}}));
  }
  // With no controller the probe cannot run, and no driver is made.
  EXPECT_EQ(CreateSensorDriver(0x3020, nullptr), nullptr);
}

TEST(SensorFactoryTest, VariantsOfTheCooledSensorDifferInLayoutAndCooling) {
  struct {
    uint16_t productId;
    int32_t frameLayout;
    int cooling;
  } const cases[] = {{0x3260, 4, 0}, {0x3270, 1, 1}, {0x3280, 4, 0}, {0x3290, 1, 1}};
  // 0x3260 and 0x3270 share CSensorIMX990, and 0x3280 and 0x3290 share CSensorIMX991; within each
  // pair the first id uses layout 4 without cooling and the second uses layout 1 with cooling.
  for (const auto& c : cases) {
    auto sensor = CreateSensorDriver(c.productId, nullptr);
    EXPECT_EQ(sensor->Parameters().frameLayout, c.frameLayout) << std::hex << c.productId;
    EXPECT_EQ(sensor->IsCoolingSupported(), c.cooling) << std::hex << c.productId;
  }
  // Codes of another product are ignored.
  auto sensor = CreateSensorDriver(0x3260, nullptr);
  // 112 is the variant of 0x3290, a CSensorIMX991 product, so this CSensorIMX990 driver keeps 109
  // and layout 4.
  sensor->SetVariant(112);
  EXPECT_EQ(sensor->GetVariant(), 109);
  EXPECT_EQ(sensor->Parameters().frameLayout, 4);
}

TEST(SensorFactoryTest, CreatingADriverSendsNothingToTheCamera) {
  test::FakeController controller;
  // kProducts lacks 0x3020, the one id shown to probe the chip, so the log must stay empty.
  for (const ProductCase& c : kProducts) CreateSensorDriver(c.productId, &controller);
  EXPECT_TRUE(controller.log.empty());
}

}  // namespace
}  // namespace orvane::sensors
