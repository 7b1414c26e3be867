/*
 * Checks the session's filter, register and file calls against one attached virtual camera. Each
 * test sets values through the public API and compares the return value, the session's last error
 * and the registers or FPGA writes the camera logged. SetUp attaches the camera, opens a session,
 * reads off the errors left by opening and clears the camera's log, so every check sees only what
 * its own test caused. TearDown closes the session before the base fixture's teardown runs.
 */
#include <gtest/gtest.h>

#include <orvane/orvane.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "fixture.h"

namespace orvane::test {
namespace {

class CameraFiltersTest : public CameraTest {
 protected:
  void SetUp() override {
    CameraTest::SetUp();
    cam_ = Attach();
    ASSERT_NE(cam_, nullptr);
    session_ = std::make_unique<Session>();
    ASSERT_NE(session_->get(), 0u);
    // GetLastError is read until it answers 0, so an error queued while the session opened is not
    // taken for the first error a test checks.
    while (Orvane_GetLastError(h()) != 0) {
    }
    // Clearing the log here makes Wrote and FpgaWrites see only the writes caused by the test
    // body.
    cam_->ClearLog();
  }
  void TearDown() override {
    // The session is closed first, before the base fixture's own teardown.
    session_.reset();
    CameraTest::TearDown();
  }
  OrvaneHandle h() const { return session_->get(); }
  // True if the camera logged a write of exactly this value to this register since SetUp cleared
  // the log; a later write to the same register does not hide an earlier one.
  bool Wrote(uint8_t reg, uint8_t value) const {
    const auto writes = cam_->FpgaWrites();
    return std::find(writes.begin(), writes.end(), std::pair{reg, value}) != writes.end();
  }

  emu::VirtualCamera* cam_ = nullptr;
  std::unique_ptr<Session> session_;
};

struct CameraCase {
  int id;
  int minimum;  // the camera's range (VK7A)
  int maximum;
};

TEST_F(CameraFiltersTest, CameraBackedIdentifiersCheckTheCamerasRange) {
  const CameraCase cases[] = {
      {ORVANE_FILTER_GLOBAL_GAIN, 0, 255},
      {ORVANE_FILTER_EXPOSURE_TIME, 1, 10000},
      {ORVANE_FILTER_COLOR_GAIN_RED, 0, 0},  // a monochrome camera: only 0
      {ORVANE_FILTER_COLOR_GAIN_BLUE, 0, 0},
  };
  // For each identifier, one below the minimum and one above the maximum are refused with 0 and
  // error 9, while the maximum is accepted with error 0 and read back with ok set to 1. For the
  // colour gains, whose range is 0 to 0, that means -1 and 1 are refused.
  for (const CameraCase& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(Orvane_SetFilterValue(h(), c.id, c.minimum - 1), 0);
    EXPECT_EQ(Orvane_GetLastError(h()), 9);
    EXPECT_EQ(Orvane_SetFilterValue(h(), c.id, c.maximum + 1), 0);
    EXPECT_EQ(Orvane_GetLastError(h()), 9);
    EXPECT_EQ(Orvane_SetFilterValue(h(), c.id, c.maximum), 1);
    EXPECT_EQ(Orvane_GetLastError(h()), 0);
    int ok = 0;
    Orvane_GetFilterValue(h(), c.id, &ok);
    EXPECT_EQ(ok, 1);
  }
}

TEST_F(CameraFiltersTest, GainAndExposureReachTheCameraRegisters) {
  EXPECT_EQ(Orvane_SetGlobalGain(h(), 200), 1);
  EXPECT_TRUE(Wrote(0x92, 200));
  EXPECT_EQ(cam_->FpgaRegister(0x92), 200);
  EXPECT_EQ(Orvane_GetGlobalGain(h(), nullptr), 200);

  // 10 ms = 100 units = 62500 counts = 0x00F424.
  EXPECT_EQ(Orvane_SetExposureTime(h(), 100), 1);
  // The 24-bit count is spread low byte first over registers 0xE2 to 0xE4: 0x24, 0xF4, 0x00.
  EXPECT_EQ(cam_->FpgaRegister(0xE2), 0x24);
  EXPECT_EQ(cam_->FpgaRegister(0xE3), 0xF4);
  EXPECT_EQ(cam_->FpgaRegister(0xE4), 0x00);
  int ok = 0;
  // Read back in microseconds: 100 units of 100 microseconds give 10000.
  EXPECT_EQ(Orvane_GetRealExposureTime(h(), &ok), 10000);
  EXPECT_EQ(ok, 1);

  // Microseconds are turned into 100-microsecond units.
  EXPECT_EQ(Orvane_SetRealExposureTime(h(), 2099), 1);
  // 2099 microseconds are truncated to 20 units, not rounded to 21.
  EXPECT_EQ(Orvane_GetExposureTime(h(), nullptr), 20);
  EXPECT_EQ(Orvane_SetRealExposureTime(h(), 99), 0);  // 0 units: below the range
  EXPECT_EQ(Orvane_GetLastError(h()), 9);

  // No real-time exposure on this camera.
  EXPECT_EQ(Orvane_SetExposureTimeEx(h(), 0.01), 0);
  EXPECT_EQ(Orvane_GetLastError(h()), 11);
  // The unsupported getter returns -1.0 and clears ok.
  EXPECT_EQ(Orvane_GetExposureTimeEx(h(), &ok), -1.0);
  EXPECT_EQ(ok, 0);
}

TEST_F(CameraFiltersTest, RegistersInternalCorrectionAndIoPort) {
  EXPECT_EQ(Orvane_SetInternalCorrection(h(), 1), 1);
  EXPECT_EQ(cam_->FpgaRegister(0x90), 15);
  int ok = 0;
  EXPECT_EQ(Orvane_GetInternalCorrection(h(), &ok), 1);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(Orvane_SetInternalCorrection(h(), 0), 1);
  EXPECT_EQ(cam_->FpgaRegister(0x90), 8);
  EXPECT_EQ(Orvane_GetInternalCorrection(h(), &ok), 0);

  EXPECT_EQ(Orvane_Fpga_WriteRegister(h(), 0x1A5, 0x1234), 1);  // low bytes only
  // Both the address 0x1A5 and the value 0x1234 are cut to their low byte, so register 0xA5 holds
  // 0x34.
  EXPECT_EQ(cam_->FpgaRegister(0xA5), 0x34);
  ok = 42;
  EXPECT_EQ(Orvane_Fpga_ReadRegister(h(), 0xA5, &ok), 0x34);
  EXPECT_EQ(ok, 42);  // left as it was on success

  EXPECT_EQ(Orvane_SetIOPort(h(), 0x15A), 1);
  // The port value is cut the same way: 0x15A lands in register 7 as 0x5A.
  EXPECT_EQ(cam_->FpgaRegister(7), 0x5A);
  unsigned char port = 0;
  EXPECT_EQ(Orvane_GetIOPort(h(), &port), 1);
  EXPECT_EQ(port, 0x5A);
  EXPECT_EQ(Orvane_GetIOPort(h(), nullptr), 0);  // notice only
  EXPECT_EQ(Orvane_GetLastError(h()), 0);

  // With a fault injected into the camera's requests, the register write fails and the session
  // reports 6.
  cam_->InjectFault({0, -1, 1, platform::kErrorGenFailure});
  EXPECT_EQ(Orvane_Fpga_WriteRegister(h(), 0xA5, 1), 0);
  EXPECT_EQ(Orvane_GetLastError(h()), 6);
}

TEST_F(CameraFiltersTest, TemperatureAndMirroring) {
  int ok = 1;
  EXPECT_EQ(Orvane_GetTemperatureEx(h(), &ok), 0.0);
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(Orvane_GetLastError(h()), 11);
  EXPECT_EQ(Orvane_SetMirrorH(h(), 5), 1);
  // Any nonzero mirror value is stored and read back as 1.
  EXPECT_EQ(Orvane_GetMirrorH(h()), 1);
  EXPECT_EQ(Orvane_SetMirrorV(h(), 0), 1);
  EXPECT_EQ(Orvane_GetMirrorV(h()), 0);
  EXPECT_EQ(Orvane_SetAutoIris(h(), 3), 0);
  EXPECT_EQ(Orvane_GetLastError(h()), 0);  // notice only
  EXPECT_EQ(Orvane_SetAutoIris(h(), 2), 1);
  EXPECT_EQ(Orvane_GetAutoIris(h(), &ok), 2);
}

TEST_F(CameraFiltersTest, MaskAndConfigurationFiles) {
  const std::string dir = MakeTempDir("files");
  const std::string mask = dir + "/ref.msk";
  EXPECT_EQ(Orvane_SaveMaskFile(h(), mask.c_str()), 1);
  // The saved mask has a fixed size, so any change to what is written breaks this check.
  EXPECT_EQ(std::filesystem::file_size(mask), 491560u);
  EXPECT_EQ(Orvane_LoadMaskFile(h(), mask.c_str()), 1);
  // The wide-character load of a path that does not exist fails with error 14.
  EXPECT_EQ(Orvane_LoadMaskFileW(h(), L"/nonexistent/ref.msk"), 0);
  EXPECT_EQ(Orvane_GetLastError(h()), 14);
  EXPECT_EQ(Orvane_UpdateMaskData(h(), 2), 1);  // no frame yet: the raw image is empty
  EXPECT_EQ(Orvane_SaveImage(h(), (dir + "/x.bmp").c_str(), 0), 0);
  EXPECT_EQ(Orvane_GetLastError(h()), 1);  // no frame delivered yet

  const std::string config = dir + "/c.cfg";
  {
    std::ofstream out(config, std::ios::binary);
    // Five 32-bit records are written as raw bytes in the machine's byte order.
    const int32_t records[5] = {1, 2, 3, 4, 5};
    out.write(reinterpret_cast<const char*>(records), sizeof records);
  }
  EXPECT_EQ(Orvane_LoadConfigFileA(h(), config.c_str()), 1);
  EXPECT_EQ(Orvane_LoadConfigFileA(h(), (dir + "/missing").c_str()), 0);
  // A missing configuration file returns 0 but queues no error.
  EXPECT_EQ(Orvane_GetLastError(h()), 0);
  // An empty recording path is refused with 0 and error 9.
  EXPECT_EQ(Orvane_Record(h(), "", 100, 0), 0);
  EXPECT_EQ(Orvane_GetLastError(h()), 9);
}

}  // namespace
}  // namespace orvane::test
