/*
 * Checks the built library from outside: the dynamic symbols it defines must equal a fixed list,
 * its public header must give C and C++ the same struct layout, the version must be readable with
 * no session, and a handle no session issued must give neutral results without writing through
 * pointers. The symbol list comes from running nm on the shared object that holds
 * Orvane_Initialize, so the test needs nm on the path and a dynamically linked library. The C half
 * of the layout check is OrvaneHeaderCheckC from header_check.c.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <orvane/orvane.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <set>
#include <string>

#include "fixture.h"

// Defined with C linkage in header_check.c; it packs both struct sizes and one field offset, as
// the C compiler sees them, into one int.
extern "C" int OrvaneHeaderCheckC(void);

namespace orvane::test {
namespace {

// The complete interface of the library, by name.
const std::set<std::string> kExports = {
    "Orvane_CallBackPreview", "Orvane_Capture", "Orvane_Close", "Orvane_EnumDevice",
    "Orvane_EnumDeviceW", "Orvane_Fpga_ReadRegister", "Orvane_Fpga_WriteRegister", "Orvane_Fps",
    "Orvane_GetAutoIris", "Orvane_GetBayerGainAuto", "Orvane_GetBayerGainBlue",
    "Orvane_GetBayerGainGreen", "Orvane_GetBayerGainRGB", "Orvane_GetBayerGainRed",
    "Orvane_GetBayerMode", "Orvane_GetBrightness", "Orvane_GetCameraInfo",
    "Orvane_GetCaptureWindowEx", "Orvane_GetChannelGain", "Orvane_GetChannelOffset",
    "Orvane_GetColorGainBlue", "Orvane_GetColorGainGreen1", "Orvane_GetColorGainGreen2",
    "Orvane_GetColorGainRed", "Orvane_GetColorMode", "Orvane_GetConfigFilter",
    "Orvane_GetContrast", "Orvane_GetDeviceName", "Orvane_GetDeviceNameW", "Orvane_GetDllVersion",
    "Orvane_GetDotFilter", "Orvane_GetExposureTime", "Orvane_GetExposureTimeEx",
    "Orvane_GetFilterValue", "Orvane_GetGamma", "Orvane_GetGlobalGain", "Orvane_GetGrayGainB",
    "Orvane_GetGrayGainG1", "Orvane_GetGrayGainG2", "Orvane_GetGrayGainR", "Orvane_GetGrayMode",
    "Orvane_GetGrayOffsetB", "Orvane_GetGrayOffsetG1", "Orvane_GetGrayOffsetG2",
    "Orvane_GetGrayOffsetR", "Orvane_GetHalfClock", "Orvane_GetHue", "Orvane_GetIOPort",
    "Orvane_GetImage", "Orvane_GetInternalCorrection", "Orvane_GetLastError",
    "Orvane_GetMaskFilter", "Orvane_GetMirrorH", "Orvane_GetMirrorV", "Orvane_GetPeltier",
    "Orvane_GetRealExposureTime", "Orvane_GetSamplingRate", "Orvane_GetSaturation",
    "Orvane_GetSharpness", "Orvane_GetStatus", "Orvane_GetSubSample", "Orvane_GetTemperature",
    "Orvane_GetTemperatureEx", "Orvane_GetVideoFormat", "Orvane_GetWaitTime", "Orvane_Height",
    "Orvane_Initialize", "Orvane_LoadConfigFileA", "Orvane_LoadConfigFileW",
    "Orvane_LoadMaskFile", "Orvane_LoadMaskFileW", "Orvane_Preview", "Orvane_ReadRegister",
    "Orvane_ReadRegisterEx", "Orvane_ReadSromID", "Orvane_ReceiveText", "Orvane_Record",
    "Orvane_RecordW", "Orvane_Release", "Orvane_SaveImage", "Orvane_SaveImageW",
    "Orvane_SaveMaskFile", "Orvane_SaveMaskFileW", "Orvane_SendText", "Orvane_SetAnalogDlg",
    "Orvane_SetAutoIris", "Orvane_SetBayerGainAuto", "Orvane_SetBayerGainBlue",
    "Orvane_SetBayerGainGreen", "Orvane_SetBayerGainRGB", "Orvane_SetBayerGainRed",
    "Orvane_SetBayerMode", "Orvane_SetBrightness", "Orvane_SetCameraDlg",
    "Orvane_SetCaptureWindow", "Orvane_SetCaptureWindowEx", "Orvane_SetChannelGain",
    "Orvane_SetChannelOffset", "Orvane_SetColorGainBlue", "Orvane_SetColorGainGreen1",
    "Orvane_SetColorGainGreen2", "Orvane_SetColorGainRed", "Orvane_SetColorMode",
    "Orvane_SetConfigFilter", "Orvane_SetContrast", "Orvane_SetCrossbar",
    "Orvane_SetDeviceNumber", "Orvane_SetDotFilter", "Orvane_SetExposureTime",
    "Orvane_SetExposureTimeEx", "Orvane_SetFilterValue", "Orvane_SetGamma",
    "Orvane_SetGlobalGain", "Orvane_SetGrayGainB", "Orvane_SetGrayGainG1", "Orvane_SetGrayGainG2",
    "Orvane_SetGrayGainR", "Orvane_SetGrayMode", "Orvane_SetGrayOffsetB",
    "Orvane_SetGrayOffsetG1", "Orvane_SetGrayOffsetG2", "Orvane_SetGrayOffsetR",
    "Orvane_SetHalfClock", "Orvane_SetHue", "Orvane_SetIOPort", "Orvane_SetImageDlg",
    "Orvane_SetInternalCorrection", "Orvane_SetMaskFilter", "Orvane_SetMirrorH",
    "Orvane_SetMirrorV", "Orvane_SetPeltier", "Orvane_SetPreviewWindow",
    "Orvane_SetRealExposureTime", "Orvane_SetSamplingRate", "Orvane_SetSaturation",
    "Orvane_SetSharpness", "Orvane_SetSubSample", "Orvane_SetWaitTime", "Orvane_SnapShot",
    "Orvane_StartPreview", "Orvane_StopPreview", "Orvane_Trigger", "Orvane_UpdateMaskData",
    "Orvane_Width", "Orvane_WriteRegister", "Orvane_WriteRegisterEx", "Orvane_WriteSromID",
};

// Checking the count first pins the list itself, so a name added or dropped here without changing
// the count fails before the comparison.
TEST(ExportsTest, LibraryExportsExactlyTheInterface) {
  ASSERT_EQ(kExports.size(), 147u);
  Dl_info info{};
  // dladdr maps the address of an exported function to the file it was loaded from, so nm inspects
  // exactly the library this binary linked against; zero means no loaded object holds that
  // address.
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&Orvane_Initialize), &info), 0);
  ASSERT_NE(info.dli_fname, nullptr);
  // -D reads the dynamic symbol table and --defined-only drops symbols the library imports,
  // leaving what it offers callers; the path is single-quoted for the shell.
  const std::string command = std::string("nm -D --defined-only '") + info.dli_fname + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> found;
  std::array<char, 512> line{};
  while (fgets(line.data(), line.size(), pipe) != nullptr) {
    char address[64], type[8], name[256];
    // A defined-symbol line has three fields (address, type letter, name); a line that does not
    // parse into three is skipped, and the widths keep each field inside its buffer.
    if (std::sscanf(line.data(), "%63s %7s %255s", address, type, name) != 3) continue;
    // Text symbols are the functions; the rest must not be there at all.
    found.insert(name);
  }
  // A nonzero status means nm itself failed, which would otherwise let an empty or partial set be
  // compared.
  ASSERT_EQ(pclose(pipe), 0);
  // std::set_difference needs both ranges sorted by the same order, which std::set gives; missing
  // gets listed names nm did not report, extra gets reported names not listed.
  std::set<std::string> missing, extra;
  std::set_difference(kExports.begin(), kExports.end(), found.begin(), found.end(),
                      std::inserter(missing, missing.begin()));
  std::set_difference(found.begin(), found.end(), kExports.begin(), kExports.end(),
                      std::inserter(extra, extra.begin()));
  // The message dereferences begin() but is only streamed when the expectation fails, that is when
  // the set is not empty; it shows the first offender in sort order.
  EXPECT_TRUE(missing.empty()) << "missing: " << *missing.begin();
  EXPECT_TRUE(extra.empty()) << "extra: " << *extra.begin();
}

TEST(ExportsTest, HeaderCompilesAsCWithTheSameLayout) {
  // The C side returns both sizes plus offsetof(realExposureMin) times 1000; the expected value
  // rebuilds that from the C++ sizes with the offset fixed at 40, so a differing size or offset
  // changes the sum.
  EXPECT_EQ(OrvaneHeaderCheckC(),
            static_cast<int>(sizeof(OrvaneCameraInfo) + sizeof(OrvaneFrameInfo)) + 40 * 1000);
  EXPECT_EQ(sizeof(OrvaneCameraInfo), 56u);
  EXPECT_EQ(offsetof(OrvaneFrameInfo, buffer), 24u);
}

TEST(ExportsTest, VersionNeedsNoHandle) { EXPECT_EQ(Orvane_GetDllVersion(), 0x02050520u); }

// The handle is a constant no Orvane_Initialize call here produced; ok and name start as sentinels
// so the last checks prove no call wrote through its out pointers.
TEST(ExportsTest, UnknownHandleGivesNeutralValues) {
  const OrvaneHandle h = 0x5EEDF00D;
  int ok = 7;
  char name[64] = "x";
  struct Case {
    const char* what;
    std::function<int()> call;
    int neutral;
  };
  const Case cases[] = {
      {"GetLastError", [&] { return Orvane_GetLastError(h); }, 0},
      {"Release", [&] { return Orvane_Release(h); }, 0},
      {"GetColorMode", [&] { return Orvane_GetColorMode(h); }, -1},
      {"GetSubSample", [&] { return Orvane_GetSubSample(h); }, -1},
      {"GetWaitTime", [&] { return Orvane_GetWaitTime(h); }, -1},
      {"Width", [&] { return Orvane_Width(h); }, 0},
      {"SetBrightness", [&] { return Orvane_SetBrightness(h, 1); }, 0},
      {"GetFilterValue", [&] { return Orvane_GetFilterValue(h, 1, &ok); }, 0},
      {"GetTemperature", [&] { return Orvane_GetTemperature(h, &ok); }, 0},
      {"GetConfigFilter", [&] { return Orvane_GetConfigFilter(h); }, 0},
      {"GetDeviceName", [&] { return Orvane_GetDeviceName(h, 0, name, 64); }, 0},
      {"Close", [&] { return Orvane_Close(h); }, 0},
      {"GetCaptureWindowEx",
       [&] { return Orvane_GetCaptureWindowEx(h, &ok, nullptr, nullptr, nullptr, nullptr, nullptr); },
       0},
  };
  // Each lambda captures h, ok and name by reference and runs once, in table order; the label is
  // streamed so a failing entry names its call.
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.neutral) << c.what;
  // The double-returning getters have no int slot in the table, so they are compared with 0.0
  // separately.
  EXPECT_EQ(Orvane_GetExposureTimeEx(h, &ok), 0.0);
  EXPECT_EQ(Orvane_GetTemperatureEx(h, &ok), 0.0);
  EXPECT_EQ(ok, 7);  // nothing written through an unknown handle
  EXPECT_STREQ(name, "x");
}

}  // namespace
}  // namespace orvane::test
