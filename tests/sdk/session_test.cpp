/*
 * Checks COrvane's filter get and set rules, its error recording, window validation, device-name
 * buffer checks and the colour mode, sub-sample and wait-time setters, mostly on a session
 * initialised with no camera attached. Each failing call pushes one code to the session's error
 * history, so most checks pair a call with LastError, which returns the newest code and pops the
 * rest so that the next check starts from an empty history.
 */
#include <gtest/gtest.h>

#include <orvane/orvane.h>

#include <climits>
#include <cstring>

#include "sdk/filter_table.h"
#include "sdk/session.h"

namespace orvane::sdk {
namespace {

// A session initialised without any camera attached: the core exists, no
// device is open.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(session.Initialize(nullptr), 1); }
  // Drains the history; returns the newest code (0 when none).
  int LastError() {
    const int newest = session.GetLastError();
    // Pops until GetLastError gives 0, its answer for an empty history.
    while (session.GetLastError() != 0) {
    }
    return newest;
  }
  COrvane session;
};

struct StoredCase {
  int id;
  int minimum;
  int maximum;
};

// Every stored identifier with its accepted range.
constexpr StoredCase kStored[] = {
    {1, -255, 255}, {2, -127, 127}, {3, -360, 360}, {4, -255, 255}, {5, 0, 30},
    {7, 0, 400},    {8, 0, 400},    {9, 0, 400},    {11, 0, 200},   {12, 0, 3},
    {19, 0, 2},     {20, 0, 255},   {21, 0, 255},   {22, 0, 255},   {23, 0, 255},
    {24, -255, 255}, {25, -255, 255}, {26, -255, 255}, {27, -255, 255}, {28, 0, 1},
    {102, 0, 1},    {103, 0, 1},
};

// For id 5 (range 0 to 30), 0 and then 30 are stored and read back; -1 and 31 are refused with
// kErrParameter, and the value still reads 30, the last accepted maximum.
TEST_F(SessionTest, StoredFiltersAcceptTheirRangeEdgesAndRefuseOneBeyond) {
  for (const StoredCase& c : kStored) {
    SCOPED_TRACE(c.id);
    for (int value : {c.minimum, c.maximum}) {
      EXPECT_EQ(session.SetFilterValue(c.id, value), 1);
      int ok = 0;
      EXPECT_EQ(session.GetFilterValue(c.id, &ok), value);
      EXPECT_EQ(ok, 1);
      EXPECT_EQ(LastError(), 0);
    }
    for (int value : {c.minimum - 1, c.maximum + 1}) {
      EXPECT_EQ(session.SetFilterValue(c.id, value), 0);
      EXPECT_EQ(LastError(), kErrParameter);
      EXPECT_EQ(session.GetFilterValue(c.id, nullptr), c.maximum);  // unchanged
    }
  }
}

TEST_F(SessionTest, UnknownIdentifiersAreParameterErrors) {
  // None of these identifiers is in kStored; for each, the getter returns 0 and clears ok, and
  // both calls record kErrParameter.
  for (int id : {INT_MIN, -1, 0, 29, 30, 33, 36, 37, 99, 107, 999}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(session.SetFilterValue(id, 0), 0);
    EXPECT_EQ(LastError(), kErrParameter);
    int ok = 1;
    EXPECT_EQ(session.GetFilterValue(id, &ok), 0);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(LastError(), kErrParameter);
  }
}

TEST_F(SessionTest, PackedBayerGainsAndAutoSwitch) {
  // The packed value holds red in the low byte, green in the next byte and blue in the third: 0x64
  // is 100, 0x32 is 50 and 0x50 is 80.
  EXPECT_EQ(session.SetFilterValue(ORVANE_FILTER_BAYER_GAIN_RGB, 0x00503264), 1);
  EXPECT_EQ(session.GetFilterValue(ORVANE_FILTER_BAYER_GAIN_RED, nullptr), 100);
  EXPECT_EQ(session.GetFilterValue(ORVANE_FILTER_BAYER_GAIN_GREEN, nullptr), 50);
  EXPECT_EQ(session.GetFilterValue(ORVANE_FILTER_BAYER_GAIN_BLUE, nullptr), 80);
  EXPECT_EQ(session.GetFilterValue(ORVANE_FILTER_BAYER_GAIN_RGB, nullptr), 0x00503264);
  // Any value is taken; only the low byte of each gain is packed back.
  EXPECT_EQ(session.SetFilterValue(ORVANE_FILTER_BAYER_GAIN_RED, 300), 1);
  // 300 is 0x12C, so only its low byte 0x2C replaces 0x64 in the packed word.
  EXPECT_EQ(session.GetFilterValue(ORVANE_FILTER_BAYER_GAIN_RGB, nullptr), 0x0050322C);
  // A set of -7 reads back as 1.
  EXPECT_EQ(session.SetFilterValue(ORVANE_FILTER_BAYER_GAIN_AUTO, -7), 1);
  EXPECT_EQ(session.GetFilterValue(ORVANE_FILTER_BAYER_GAIN_AUTO, nullptr), 1);
  EXPECT_EQ(session.SetFilterValue(ORVANE_FILTER_BAYER_GAIN_AUTO, 0), 1);
  EXPECT_EQ(session.GetFilterValue(ORVANE_FILTER_BAYER_GAIN_AUTO, nullptr), 0);
}

TEST_F(SessionTest, TemperatureAndFeaturesTheCameraLacks) {
  int ok = 1;
  // Reading the temperature gives -1 with ok cleared and kErrUnsupported, while setting it is
  // refused as a parameter error.
  EXPECT_EQ(session.GetFilterValue(ORVANE_FILTER_TEMPERATURE, &ok), -1);
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(LastError(), kErrUnsupported);
  EXPECT_EQ(session.SetFilterValue(ORVANE_FILTER_TEMPERATURE, 0), 0);
  EXPECT_EQ(LastError(), kErrParameter);
  // With no camera open, these three setters report kErrUnsupported rather than kErrParameter.
  for (int id : {ORVANE_FILTER_PELTIER, ORVANE_FILTER_SHORT_EXPOSURE, ORVANE_FILTER_BLACK_LEVEL}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(session.SetFilterValue(id, 1), 0);
    EXPECT_EQ(LastError(), kErrUnsupported);
  }
}

TEST(SessionNoCameraTest, EverythingNeedingTheCameraRecordsOne) {
  // Without Initialize there is no core, and kErrNoCamera is recorded even for the unknown id 999
  // and for the mask path.
  COrvane session;  // never initialised: no core
  EXPECT_EQ(session.SetFilterValue(ORVANE_FILTER_BRIGHTNESS, 0), 0);
  EXPECT_EQ(session.GetLastError(), kErrNoCamera);
  int ok = 1;
  EXPECT_EQ(session.GetFilterValue(999, &ok), 0);
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(session.GetLastError(), kErrNoCamera);
  char name[64];
  EXPECT_EQ(session.GetDeviceName(0, name, sizeof name), 0);
  EXPECT_EQ(session.GetLastError(), kErrNoCamera);
  EXPECT_EQ(session.SetDeviceNumber(0), 0);
  EXPECT_EQ(session.GetLastError(), kErrNoCamera);
  EXPECT_EQ(session.SaveMaskFile("/nonexistent/x"), 0);
  EXPECT_EQ(session.GetLastError(), kErrNoCamera);
  // Each failing call recorded exactly one code, so once they have been popped one by one the
  // history is empty.
  EXPECT_EQ(session.GetLastError(), 0);
}

struct WindowCase {
  Geometry g;
  int subSample;
  bool accepted;
};

// A window flush with the far edges (160+160 of 320, 128+128 of 256) passes, while one column or
// row further is refused, as are a negative size or offset and a size beyond 320 by 256; an empty
// window at the corner passes. Sub-sample 0 and 4 are accepted; 1 and 19 are not.
TEST(WindowCheckTest, AcceptsExactlyTheWindowsOnTheSensor) {
  const WindowCase cases[] = {
      {{320, 256, 320, 256, 0, 0, 4}, 0, true},
      {{320, 256, 160, 128, 160, 128, 4}, 0, true},   // touches both far edges
      {{320, 256, 160, 128, 161, 0, 4}, 0, false},    // one column past the right edge
      {{320, 256, 160, 128, 0, 129, 4}, 0, false},    // one row past the bottom
      {{320, 256, 321, 256, 0, 0, 4}, 0, false},
      {{320, 256, 320, 257, 0, 0, 4}, 0, false},
      {{320, 256, 320, 256, -1, 0, 4}, 0, false},
      {{320, 256, -4, 256, 0, 0, 4}, 0, false},
      {{320, 256, 0, 0, 320, 256, 4}, 0, true},       // empty window at the corner
      {{320, 256, 320, 256, 0, 0, 4}, 1, false},
      {{320, 256, 320, 256, 0, 0, 4}, 19, false},
      {{320, 256, 320, 256, 0, 0, 4}, 4, true},
  };
  for (const WindowCase& c : cases) {
    EXPECT_EQ(WindowCheck(c.g, c.subSample), c.accepted)
        << c.g.EH << "x" << c.g.EV << "+" << c.g.EHS << "+" << c.g.EVS << " sub " << c.subSample;
  }
}

TEST_F(SessionTest, DeviceNameRefusesShortBuffersWithoutWriting) {
  // No camera attached: a valid length reaches the presence test (error 2).
  char buffer[32];
  std::memset(buffer, 'x', sizeof buffer);
  // A length of 18 is refused as a parameter error before the device is looked at, whereas 32
  // reaches the device test for both index 0 and index -1; none of the three calls writes to the
  // buffer.
  EXPECT_EQ(session.GetDeviceName(0, buffer, 18), 0);
  EXPECT_EQ(LastError(), kErrParameter);
  EXPECT_EQ(session.GetDeviceName(0, buffer, 32), 0);
  EXPECT_EQ(LastError(), kErrNoDevice);
  EXPECT_EQ(session.GetDeviceName(-1, buffer, 32), 0);
  EXPECT_EQ(LastError(), kErrNoDevice);
  EXPECT_EQ(buffer[0], 'x');
}

TEST_F(SessionTest, ColorModeSubSampleWaitTime) {
  const int before = session.GetColorMode();
  // 24 is refused and leaves the mode as it was; 8 and 16 are both accepted.
  EXPECT_EQ(session.SetColorMode(24), 0);
  EXPECT_EQ(LastError(), kErrParameter);
  EXPECT_EQ(session.GetColorMode(), before);
  EXPECT_EQ(session.SetColorMode(8), 1);
  EXPECT_EQ(session.GetColorMode(), 8);
  EXPECT_EQ(session.SetColorMode(16), 1);
  EXPECT_EQ(session.GetColorMode(), 16);

  EXPECT_EQ(session.SetSubSample(1), 0);
  EXPECT_EQ(session.SetWaitTime(-1), 0);
  EXPECT_EQ(LastError(), 0);  // neither records anything
  EXPECT_EQ(session.SetSubSample(0), 1);
  EXPECT_EQ(session.SetWaitTime(0), 1);
  EXPECT_EQ(session.GetWaitTime(), 0);
}

}  // namespace
}  // namespace orvane::sdk
