/*
 * Tests how a session finds and opens emulated cameras on the CameraTest fixture. A lone camera is
 * opened while the session is created, while two cameras stay closed until Orvane_SetDeviceNumber
 * picks one. Camera names are listed through the narrow and wide enumeration and name exports,
 * with their buffer-length rules. Orvane_GetCameraInfo writes only as far as the size field set by
 * the caller allows. Cameras are attached before each Session is built, and the error queue is
 * read through Orvane_GetLastError, drained to 0 first where a test expects one specific code.
 */
#include <gtest/gtest.h>

#include <orvane/orvane.h>

#include <cstring>
#include <string>
#include <vector>

#include "fixture.h"

namespace orvane::test {
namespace {

using DevicesTest = CameraTest;

// FPGA register holding the low byte of the version; the single-camera test compares its value
// with the low 8 bits of the emulated camera's configured fpgaVersion.
constexpr int kFpgaVersionLow = 0x10;

TEST_F(DevicesTest, SingleCameraIsOpenedByInitialize) {
  emu::VirtualCamera* cam = Attach();
  ASSERT_NE(cam, nullptr);
  Session s;
  ASSERT_NE(s.get(), 0u);
  // The open sequence ran: the camera saw requests without any selection.
  EXPECT_FALSE(cam->Log().empty());
  // Clearing the log separates the open sequence's requests from those of the read below, so the
  // later non-empty check proves the register read itself went out to the camera.
  cam->ClearLog();
  int ok = 1;
  EXPECT_EQ(Orvane_Fpga_ReadRegister(s, kFpgaVersionLow, &ok), cam->config().fpgaVersion & 0xFF);
  EXPECT_EQ(ok, 1);
  EXPECT_FALSE(cam->Log().empty());  // the read reached the camera
}

TEST_F(DevicesTest, TwoCamerasStayClosedUntilOneIsSelected) {
  emu::VirtualCamera* first = Attach();
  emu::VirtualCamera* second = Attach();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  Session s;
  ASSERT_NE(s.get(), 0u);
  // Listing the cameras sends them nothing; no open sequence ran.
  EXPECT_TRUE(first->Log().empty());
  EXPECT_TRUE(second->Log().empty());

  EXPECT_EQ(Orvane_SetDeviceNumber(s, 1), 1);
  // Exactly one camera was opened and got the session's gain (register
  // 0x92) when its settings were sent.
  auto gainSent = [](const emu::VirtualCamera* cam) {
    for (const auto& [reg, value] : cam->FpgaWrites()) {
      if (reg == 0x92) return true;
    }
    return false;
  };
  EXPECT_NE(gainSent(first), gainSent(second));
  int ok = 0;
  EXPECT_EQ(Orvane_Fpga_ReadRegister(s, kFpgaVersionLow, &ok), 0x07);

  // Only two cameras are attached, so number 7 is refused with result 0 and the session's recorded
  // errors are then the single code 2, the same code the name lookups below give for indices out
  // of range.
  EXPECT_EQ(Orvane_SetDeviceNumber(s, 7), 0);
  EXPECT_EQ(s.Errors(), (std::vector<int>{2}));
}

TEST_F(DevicesTest, EnumerationNamesAndTheirEdgeCases) {
  {
    // With no camera attached, EnumDevice returns 0 and still writes a terminator at the start of
    // each of the ten 256-character slots, replacing the 'x' fill.
    Session empty;
    std::vector<char> names(10 * 256, 'x');
    EXPECT_EQ(Orvane_EnumDevice(empty, names.data()), 0);
    for (int k = 0; k < 10; ++k) EXPECT_EQ(names[k * 256], '\0') << k;
  }
  ASSERT_NE(Attach(), nullptr);
  ASSERT_NE(Attach(), nullptr);
  ASSERT_NE(Attach(0x3150), nullptr);  // another model: never listed
  Session s;
  std::vector<char> names(10 * 256, 'x');
  // Only the two cameras of the listed model are counted, and every slot from the third on is left
  // as an empty string.
  EXPECT_EQ(Orvane_EnumDevice(s, names.data()), 2);
  EXPECT_STREQ(&names[0], "OrvaneVK7A-USB3-T2_01");
  EXPECT_STREQ(&names[256], "OrvaneVK7A-USB3-T2_02");
  EXPECT_EQ(names[512], '\0');
  EXPECT_EQ(names[9 * 256], '\0');

  std::vector<wchar_t> wide(10 * 256, L'x');
  EXPECT_EQ(Orvane_EnumDeviceW(s, wide.data()), 2);
  EXPECT_EQ(std::wstring(&wide[256]), L"OrvaneVK7A-USB3-T2_02");
  EXPECT_EQ(wide[512], L'\0');

  // Drains every pending error code so each case below sees only the code raised by its own call.
  while (Orvane_GetLastError(s) != 0) {
  }
  // One row per name lookup: the camera index, the length passed, the expected return and the
  // expected error code. The first name has 21 characters, so 22 is the smallest length that
  // succeeds.
  struct Case {
    int index;
    int length;
    int result;
    int error;
  };
  const Case cases[] = {
      {0, 18, 0, 9},   // too short by rule
      {0, 21, 0, 9},   // longer than 18, still no room for the terminator
      {0, 22, 1, 0},   // exactly the name and its terminator
      {1, 64, 1, 0},
      {2, 64, 0, 2},   // not attached
      {-1, 64, 0, 2},
      {32, 64, 0, 2},
  };
  for (const Case& c : cases) {
    // The trace joins index and length into one number, for example index 1 with length 64 shows
    // as 1064.
    SCOPED_TRACE(c.index * 1000 + c.length);
    char buffer[80];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(Orvane_GetDeviceName(s, c.index, buffer, c.length), c.result);
    EXPECT_EQ(Orvane_GetLastError(s), c.error);
    if (c.result) {
      EXPECT_EQ(std::string(buffer), "OrvaneVK7A-USB3-T2_0" + std::to_string(c.index + 1));
    }
    // Nothing beyond the caller's length is touched.
    for (int k = c.length; k < static_cast<int>(sizeof buffer); ++k) ASSERT_EQ(buffer[k], 'x');
  }

  wchar_t wbuffer[32];
  // The wide form refuses the same one-short length with error 12, not the 9 the narrow form
  // gives.
  EXPECT_EQ(Orvane_GetDeviceNameW(s, 0, wbuffer, 21), 0);
  EXPECT_EQ(Orvane_GetLastError(s), 12);
  EXPECT_EQ(Orvane_GetDeviceNameW(s, 0, wbuffer, 22), 1);
  EXPECT_EQ(std::wstring(wbuffer), L"OrvaneVK7A-USB3-T2_01");
  EXPECT_EQ(Orvane_GetDeviceNameW(s, 5, wbuffer, 32), 0);
  EXPECT_EQ(Orvane_GetLastError(s), 2);
}

TEST_F(DevicesTest, CameraInfoShortAndExtendedForms) {
  ASSERT_NE(Attach(), nullptr);
  Session s;
  while (Orvane_GetLastError(s) != 0) {
  }
  OrvaneCameraInfo info;
  std::memset(&info, 0xAB, sizeof info);
  // With size 40 the call fills the fields up to byte offset 36 and leaves every byte from there
  // on at the 0xAB fill.
  info.size = 40;
  ASSERT_EQ(Orvane_GetCameraInfo(s, &info), 1);
  EXPECT_EQ(info.width, 320);
  EXPECT_EQ(info.height, 256);
  EXPECT_EQ(info.gainMin, 0);
  EXPECT_EQ(info.gainMax, 255);
  EXPECT_EQ(info.exposureMin, 1);
  EXPECT_EQ(info.exposureMax, 10000);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&info);
  for (size_t k = 36; k < sizeof info; ++k) ASSERT_EQ(bytes[k], 0xAB) << k;

  // Size 56 selects the extended form, which also fills realExposureMin.
  info.size = 56;
  ASSERT_EQ(Orvane_GetCameraInfo(s, &info), 1);
  EXPECT_EQ(info.realExposureMin, 0.0);  // this camera has no real-time exposure
  // A null structure is refused with error 9, the same code as a name buffer that is too short.
  EXPECT_EQ(Orvane_GetCameraInfo(s, nullptr), 0);
  EXPECT_EQ(Orvane_GetLastError(s), 9);
}

}  // namespace
}  // namespace orvane::test
