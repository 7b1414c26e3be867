// The session's use of the driver-specific camera operations that the
// target camera leaves empty: a core that records what it is asked stands in
// for a camera that has them.
#include <gtest/gtest.h>

#include <orvane/orvane.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/camera_core.h"
#include "sdk/session.h"

namespace orvane::sdk {
namespace {

// A core whose camera is always present and has gain modes, a black level
// and a short-exposure mode; every operation of interest is logged.
class RecordingCore final : public core::COrvaneUSB3T2SimpleSdk {
 public:
  explicit RecordingCore(std::vector<std::pair<std::string, int>>& log) : log_(log) {}

  int IsInstancePresent(int) override { return 1; }
  int GetOpenedInstance() override { return 0; }
  int SetCaptureWindow(int, int, int, int, int) override { return Note("SetCaptureWindow", 0); }
  int SetGain(int value) override { return Note("SetGain", value); }
  int SetExposure(uint32_t units) override { return Note("SetExposure", static_cast<int>(units)); }
  int RestartSequence() override { return Note("RestartSequence", 0); }
  int DriverSwitchGet() override { return 0; }
  int DriverSwitchSet(int value) override { return Note("DriverSwitchSet", value); }
  int IsBlackLevelSupported() override { return 1; }
  int SetBlackLevel(int value) override { return Note("SetBlackLevel", value); }
  int ControllerPulse() override { return Note("ControllerPulse", 0); }
  int DriverOp128() override { return 0; }  // short-exposure mode present, off
  int DriverOp127(int value) override { return Note("DriverOp127", value); }
  int DriverOp129(int value) override { return Note("DriverOp129", value); }

 private:
  int Note(const char* what, int value) {
    log_.emplace_back(what, value);
    return 1;
  }
  std::vector<std::pair<std::string, int>>& log_;
};

class CameraHooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(session.Initialize(nullptr), 1);
    session.core = std::make_unique<RecordingCore>(log);
  }
  void TearDown() override { session.Close(); }

  // Names of the logged operations, in order.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : log) names.push_back(entry.first);
    return names;
  }

  std::vector<std::pair<std::string, int>> log;
  COrvane session;
};

TEST_F(CameraHooksTest, PrepareRunsTheSensorResetBeforeTheGainModeAndThePulseLast) {
  ASSERT_EQ(session.Capture(), 1);
  const std::vector<std::string> expected = {
      "SetCaptureWindow", "SetGain",         "SetExposure",   "RestartSequence",
      "DriverSwitchSet",  "DriverSwitchSet", "SetBlackLevel", "ControllerPulse"};
  EXPECT_EQ(Names(), expected);
}

TEST_F(CameraHooksTest, ShortExposureModeIsSwitchedThroughItsSetter) {
  EXPECT_EQ(session.SetFilterValue(ORVANE_FILTER_SHORT_EXPOSURE, 5), 1);
  EXPECT_EQ(session.SetFilterValue(ORVANE_FILTER_SHORT_EXPOSURE, 0), 1);
  const std::vector<std::pair<std::string, int>> expected = {{"DriverOp129", 1},
                                                             {"DriverOp129", 0}};
  EXPECT_EQ(log, expected);
  int ok = 0;
  EXPECT_EQ(session.GetFilterValue(ORVANE_FILTER_SHORT_EXPOSURE, &ok), 0);
  EXPECT_EQ(ok, 1);
}

}  // namespace
}  // namespace orvane::sdk
