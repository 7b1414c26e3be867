// Every export against bad input: an unknown handle, null pointers and
// negative sizes never crash and never write to the caller's memory.
#include <gtest/gtest.h>
#include <orvane/orvane.h>
#include <orvane/platform.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "delivery_support.h"
#include "fixture.h"

namespace orvane::test {
namespace {

// Fill byte for all caller memory; any byte that no longer equals it shows that an export wrote
// there.
constexpr uint8_t kPoison = 0xA5;

// Caller memory handed to the exports; every byte starts as kPoison.
struct Poisoned {
  // Every member is filled, the camera-info structure byte by byte, so that one Untouched call
  // covers all memory any call below can reach.
  Poisoned() {
    std::memset(text, kPoison, sizeof text);
    std::memset(static_cast<void*>(wide), kPoison, sizeof wide);
    std::memset(ints, kPoison, sizeof ints);
    std::memset(&info, kPoison, sizeof info);
    std::memset(image, kPoison, sizeof image);
    byte = kPoison;
  }
  // Compares every member byte by byte with kPoison and is true only when no byte changed; viewing
  // each region as raw bytes lets characters, wide characters, ints and the structure be checked
  // the same way.
  bool Untouched() const {
    auto clean = [](const void* p, size_t n) {
      const auto* b = static_cast<const uint8_t*>(p);
      return std::all_of(b, b + n, [](uint8_t v) { return v == kPoison; });
    };
    return clean(text, sizeof text) && clean(wide, sizeof wide) && clean(ints, sizeof ints) &&
           clean(&info, sizeof info) && clean(image, sizeof image) && byte == kPoison;
  }
  // Room for ten 256-character names, the layout the enumeration exports fill.
  char text[10 * 256];
  wchar_t wide[10 * 256];
  // Out-parameters for getters: entries 0 to 5 take the six outputs of GetCaptureWindowEx, and
  // entry 1 serves the getters whose first argument is an index or register.
  int ints[8];
  OrvaneCameraInfo info;
  // Room for a whole 320 by 256 frame at two bytes per pixel, so image exports get a buffer large
  // enough for the emulated camera.
  uint8_t image[320 * 256 * 2];
  // Target of GetIOPort, which writes a single byte.
  unsigned char byte;
};

// One export under test: its name for failure messages, the call wrapped to return an int, and the
// value it must return when it refuses.
struct Call {
  const char* name;
  std::function<int()> call;
  int neutral;
};

// All exports but Orvane_Initialize and Orvane_GetDllVersion, which take no
// handle, with an unknown handle.
TEST(ExportsBadInput, EveryExportWithAnUnknownHandleGivesItsNeutralValueAndWritesNothing) {
  // No session is created in this test, so this handle names no session and every call must refuse
  // it.
  const OrvaneHandle h = 0x5EEDF00D;
  Poisoned p;
  // Each entry passes plausible arguments so that only the handle can cause the refusal;
  // GetColorMode, GetSubSample and GetWaitTime must answer -1 and every other export 0, and the
  // two Ex getters that return a double are mapped to 0 when they return 0.0.
  const std::vector<Call> calls = {
      {"Release", [&] { return static_cast<int>(Orvane_Release(h)); }, 0},
      {"GetLastError", [&] { return static_cast<int>(Orvane_GetLastError(h)); }, 0},
      {"GetStatus", [&] { return static_cast<int>(Orvane_GetStatus(h, p.image)); }, 0},
      {"EnumDevice", [&] { return static_cast<int>(Orvane_EnumDevice(h, p.text)); }, 0},
      {"EnumDeviceW", [&] { return static_cast<int>(Orvane_EnumDeviceW(h, p.wide)); }, 0},
      {"GetDeviceName", [&] { return static_cast<int>(Orvane_GetDeviceName(h, 1, p.text, 1)); }, 0},
      {"GetDeviceNameW", [&] { return static_cast<int>(Orvane_GetDeviceNameW(h, 1, p.wide, 1)); },
       0},
      {"SetDeviceNumber", [&] { return static_cast<int>(Orvane_SetDeviceNumber(h, 1)); }, 0},
      {"GetCameraInfo", [&] { return static_cast<int>(Orvane_GetCameraInfo(h, &p.info)); }, 0},
      {"SetCaptureWindow", [&] { return static_cast<int>(Orvane_SetCaptureWindow(h, 1, 1)); }, 0},
      {"SetCaptureWindowEx",
       [&] { return static_cast<int>(Orvane_SetCaptureWindowEx(h, 1, 1, 1, 1, 1, 1)); }, 0},
      {"GetCaptureWindowEx",
       [&] {
         // Six separate ints, so a write through any one of the outputs is caught.
         return static_cast<int>(Orvane_GetCaptureWindowEx(h, &p.ints[0], &p.ints[1], &p.ints[2],
                                                           &p.ints[3], &p.ints[4], &p.ints[5]));
       },
       0},
      {"Width", [&] { return static_cast<int>(Orvane_Width(h)); }, 0},
      {"Height", [&] { return static_cast<int>(Orvane_Height(h)); }, 0},
      {"SetColorMode", [&] { return static_cast<int>(Orvane_SetColorMode(h, 1)); }, 0},
      {"GetColorMode", [&] { return static_cast<int>(Orvane_GetColorMode(h)); }, -1},
      {"SetSubSample", [&] { return static_cast<int>(Orvane_SetSubSample(h, 1)); }, 0},
      {"GetSubSample", [&] { return static_cast<int>(Orvane_GetSubSample(h)); }, -1},
      {"SetWaitTime", [&] { return static_cast<int>(Orvane_SetWaitTime(h, 1)); }, 0},
      {"GetWaitTime", [&] { return static_cast<int>(Orvane_GetWaitTime(h)); }, -1},
      {"SetSamplingRate", [&] { return static_cast<int>(Orvane_SetSamplingRate(h, 1)); }, 0},
      {"GetSamplingRate", [&] { return static_cast<int>(Orvane_GetSamplingRate(h, &p.ints[0])); },
       0},
      {"GetVideoFormat", [&] { return static_cast<int>(Orvane_GetVideoFormat(h, &p.ints[0])); }, 0},
      {"Fps", [&] { return static_cast<int>(Orvane_Fps(h, &p.ints[0])); }, 0},
      {"GetHalfClock", [&] { return static_cast<int>(Orvane_GetHalfClock(h, &p.ints[0])); }, 0},
      {"SetHalfClock", [&] { return static_cast<int>(Orvane_SetHalfClock(h, 1)); }, 0},
      {"SetCrossbar", [&] { return static_cast<int>(Orvane_SetCrossbar(h, 1, 1)); }, 0},
      {"SetPreviewWindow",
       [&] { return static_cast<int>(Orvane_SetPreviewWindow(h, nullptr, 1, 1, 1, 1)); }, 0},
      {"Preview", [&] { return static_cast<int>(Orvane_Preview(h)); }, 0},
      {"CallBackPreview",
       [&] { return static_cast<int>(Orvane_CallBackPreview(h, nullptr, p.image, 1, 1)); }, 0},
      {"StartPreview", [&] { return static_cast<int>(Orvane_StartPreview(h)); }, 0},
      {"StopPreview", [&] { return static_cast<int>(Orvane_StopPreview(h)); }, 0},
      {"Capture", [&] { return static_cast<int>(Orvane_Capture(h)); }, 0},
      {"SnapShot", [&] { return static_cast<int>(Orvane_SnapShot(h, p.image, 1, 1)); }, 0},
      {"Trigger", [&] { return static_cast<int>(Orvane_Trigger(h, nullptr, p.image, 1, 1)); }, 0},
      {"GetImage", [&] { return static_cast<int>(Orvane_GetImage(h, p.image, 1, 1)); }, 0},
      {"Close", [&] { return static_cast<int>(Orvane_Close(h)); }, 0},
      {"SetFilterValue", [&] { return static_cast<int>(Orvane_SetFilterValue(h, 1, 1)); }, 0},
      {"GetFilterValue", [&] { return static_cast<int>(Orvane_GetFilterValue(h, 1, &p.ints[1])); },
       0},
      {"SetBrightness", [&] { return static_cast<int>(Orvane_SetBrightness(h, 1)); }, 0},
      {"GetBrightness", [&] { return static_cast<int>(Orvane_GetBrightness(h, &p.ints[0])); }, 0},
      {"SetContrast", [&] { return static_cast<int>(Orvane_SetContrast(h, 1)); }, 0},
      {"GetContrast", [&] { return static_cast<int>(Orvane_GetContrast(h, &p.ints[0])); }, 0},
      {"SetHue", [&] { return static_cast<int>(Orvane_SetHue(h, 1)); }, 0},
      {"GetHue", [&] { return static_cast<int>(Orvane_GetHue(h, &p.ints[0])); }, 0},
      {"SetSaturation", [&] { return static_cast<int>(Orvane_SetSaturation(h, 1)); }, 0},
      {"GetSaturation", [&] { return static_cast<int>(Orvane_GetSaturation(h, &p.ints[0])); }, 0},
      {"SetSharpness", [&] { return static_cast<int>(Orvane_SetSharpness(h, 1)); }, 0},
      {"GetSharpness", [&] { return static_cast<int>(Orvane_GetSharpness(h, &p.ints[0])); }, 0},
      {"SetBayerGainRGB", [&] { return static_cast<int>(Orvane_SetBayerGainRGB(h, 1)); }, 0},
      {"GetBayerGainRGB", [&] { return static_cast<int>(Orvane_GetBayerGainRGB(h, &p.ints[0])); },
       0},
      {"SetBayerGainRed", [&] { return static_cast<int>(Orvane_SetBayerGainRed(h, 1)); }, 0},
      {"GetBayerGainRed", [&] { return static_cast<int>(Orvane_GetBayerGainRed(h, &p.ints[0])); },
       0},
      {"SetBayerGainGreen", [&] { return static_cast<int>(Orvane_SetBayerGainGreen(h, 1)); }, 0},
      {"GetBayerGainGreen",
       [&] { return static_cast<int>(Orvane_GetBayerGainGreen(h, &p.ints[0])); }, 0},
      {"SetBayerGainBlue", [&] { return static_cast<int>(Orvane_SetBayerGainBlue(h, 1)); }, 0},
      {"GetBayerGainBlue", [&] { return static_cast<int>(Orvane_GetBayerGainBlue(h, &p.ints[0])); },
       0},
      {"SetBayerGainAuto", [&] { return static_cast<int>(Orvane_SetBayerGainAuto(h, 1)); }, 0},
      {"GetBayerGainAuto", [&] { return static_cast<int>(Orvane_GetBayerGainAuto(h, &p.ints[0])); },
       0},
      {"SetGamma", [&] { return static_cast<int>(Orvane_SetGamma(h, 1)); }, 0},
      {"GetGamma", [&] { return static_cast<int>(Orvane_GetGamma(h, &p.ints[0])); }, 0},
      {"SetBayerMode", [&] { return static_cast<int>(Orvane_SetBayerMode(h, 1)); }, 0},
      {"GetBayerMode", [&] { return static_cast<int>(Orvane_GetBayerMode(h, &p.ints[0])); }, 0},
      {"SetGlobalGain", [&] { return static_cast<int>(Orvane_SetGlobalGain(h, 1)); }, 0},
      {"GetGlobalGain", [&] { return static_cast<int>(Orvane_GetGlobalGain(h, &p.ints[0])); }, 0},
      {"SetColorGainRed", [&] { return static_cast<int>(Orvane_SetColorGainRed(h, 1)); }, 0},
      {"GetColorGainRed", [&] { return static_cast<int>(Orvane_GetColorGainRed(h, &p.ints[0])); },
       0},
      {"SetColorGainGreen1", [&] { return static_cast<int>(Orvane_SetColorGainGreen1(h, 1)); }, 0},
      {"GetColorGainGreen1",
       [&] { return static_cast<int>(Orvane_GetColorGainGreen1(h, &p.ints[0])); }, 0},
      {"SetColorGainGreen2", [&] { return static_cast<int>(Orvane_SetColorGainGreen2(h, 1)); }, 0},
      {"GetColorGainGreen2",
       [&] { return static_cast<int>(Orvane_GetColorGainGreen2(h, &p.ints[0])); }, 0},
      {"SetColorGainBlue", [&] { return static_cast<int>(Orvane_SetColorGainBlue(h, 1)); }, 0},
      {"GetColorGainBlue", [&] { return static_cast<int>(Orvane_GetColorGainBlue(h, &p.ints[0])); },
       0},
      {"SetExposureTime", [&] { return static_cast<int>(Orvane_SetExposureTime(h, 1)); }, 0},
      {"GetExposureTime", [&] { return static_cast<int>(Orvane_GetExposureTime(h, &p.ints[0])); },
       0},
      {"SetGrayMode", [&] { return static_cast<int>(Orvane_SetGrayMode(h, 1)); }, 0},
      {"GetGrayMode", [&] { return static_cast<int>(Orvane_GetGrayMode(h, &p.ints[0])); }, 0},
      {"SetGrayGainR", [&] { return static_cast<int>(Orvane_SetGrayGainR(h, 1)); }, 0},
      {"GetGrayGainR", [&] { return static_cast<int>(Orvane_GetGrayGainR(h, &p.ints[0])); }, 0},
      {"SetGrayGainG1", [&] { return static_cast<int>(Orvane_SetGrayGainG1(h, 1)); }, 0},
      {"GetGrayGainG1", [&] { return static_cast<int>(Orvane_GetGrayGainG1(h, &p.ints[0])); }, 0},
      {"SetGrayGainG2", [&] { return static_cast<int>(Orvane_SetGrayGainG2(h, 1)); }, 0},
      {"GetGrayGainG2", [&] { return static_cast<int>(Orvane_GetGrayGainG2(h, &p.ints[0])); }, 0},
      {"SetGrayGainB", [&] { return static_cast<int>(Orvane_SetGrayGainB(h, 1)); }, 0},
      {"GetGrayGainB", [&] { return static_cast<int>(Orvane_GetGrayGainB(h, &p.ints[0])); }, 0},
      {"SetGrayOffsetR", [&] { return static_cast<int>(Orvane_SetGrayOffsetR(h, 1)); }, 0},
      {"GetGrayOffsetR", [&] { return static_cast<int>(Orvane_GetGrayOffsetR(h, &p.ints[0])); }, 0},
      {"SetGrayOffsetG1", [&] { return static_cast<int>(Orvane_SetGrayOffsetG1(h, 1)); }, 0},
      {"GetGrayOffsetG1", [&] { return static_cast<int>(Orvane_GetGrayOffsetG1(h, &p.ints[0])); },
       0},
      {"SetGrayOffsetG2", [&] { return static_cast<int>(Orvane_SetGrayOffsetG2(h, 1)); }, 0},
      {"GetGrayOffsetG2", [&] { return static_cast<int>(Orvane_GetGrayOffsetG2(h, &p.ints[0])); },
       0},
      {"SetGrayOffsetB", [&] { return static_cast<int>(Orvane_SetGrayOffsetB(h, 1)); }, 0},
      {"GetGrayOffsetB", [&] { return static_cast<int>(Orvane_GetGrayOffsetB(h, &p.ints[0])); }, 0},
      {"SetPeltier", [&] { return static_cast<int>(Orvane_SetPeltier(h, 1)); }, 0},
      {"GetPeltier", [&] { return static_cast<int>(Orvane_GetPeltier(h, &p.ints[0])); }, 0},
      {"SetDotFilter", [&] { return static_cast<int>(Orvane_SetDotFilter(h, 1)); }, 0},
      {"GetDotFilter", [&] { return static_cast<int>(Orvane_GetDotFilter(h, &p.ints[0])); }, 0},
      {"SetMaskFilter", [&] { return static_cast<int>(Orvane_SetMaskFilter(h, 1)); }, 0},
      {"GetMaskFilter", [&] { return static_cast<int>(Orvane_GetMaskFilter(h, &p.ints[0])); }, 0},
      {"SetExposureTimeEx", [&] { return static_cast<int>(Orvane_SetExposureTimeEx(h, 1.0)); }, 0},
      {"GetExposureTimeEx", [&] { return Orvane_GetExposureTimeEx(h, &p.ints[0]) == 0.0 ? 0 : 1; },
       0},
      {"SetRealExposureTime", [&] { return static_cast<int>(Orvane_SetRealExposureTime(h, 1)); },
       0},
      {"GetRealExposureTime",
       [&] { return static_cast<int>(Orvane_GetRealExposureTime(h, &p.ints[0])); }, 0},
      {"SetChannelGain", [&] { return static_cast<int>(Orvane_SetChannelGain(h, 1, 1)); }, 0},
      {"GetChannelGain", [&] { return static_cast<int>(Orvane_GetChannelGain(h, 1, &p.ints[1])); },
       0},
      {"SetChannelOffset", [&] { return static_cast<int>(Orvane_SetChannelOffset(h, 1, 1)); }, 0},
      {"GetChannelOffset",
       [&] { return static_cast<int>(Orvane_GetChannelOffset(h, 1, &p.ints[1])); }, 0},
      {"SetMirrorH", [&] { return static_cast<int>(Orvane_SetMirrorH(h, 1)); }, 0},
      {"GetMirrorH", [&] { return static_cast<int>(Orvane_GetMirrorH(h)); }, 0},
      {"SetMirrorV", [&] { return static_cast<int>(Orvane_SetMirrorV(h, 1)); }, 0},
      {"GetMirrorV", [&] { return static_cast<int>(Orvane_GetMirrorV(h)); }, 0},
      {"SetAutoIris", [&] { return static_cast<int>(Orvane_SetAutoIris(h, 1)); }, 0},
      {"GetAutoIris", [&] { return static_cast<int>(Orvane_GetAutoIris(h, &p.ints[0])); }, 0},
      {"ReadRegister", [&] { return static_cast<int>(Orvane_ReadRegister(h, 1, &p.ints[1])); }, 0},
      {"ReadRegisterEx", [&] { return static_cast<int>(Orvane_ReadRegisterEx(h, 1, &p.ints[1])); },
       0},
      {"WriteRegister", [&] { return static_cast<int>(Orvane_WriteRegister(h, 1, 1)); }, 0},
      {"WriteRegisterEx", [&] { return static_cast<int>(Orvane_WriteRegisterEx(h, 1, 1)); }, 0},
      {"Fpga_ReadRegister",
       [&] { return static_cast<int>(Orvane_Fpga_ReadRegister(h, 1, &p.ints[1])); }, 0},
      {"Fpga_WriteRegister", [&] { return static_cast<int>(Orvane_Fpga_WriteRegister(h, 1, 1)); },
       0},
      {"SetInternalCorrection",
       [&] { return static_cast<int>(Orvane_SetInternalCorrection(h, 1)); }, 0},
      {"GetInternalCorrection",
       [&] { return static_cast<int>(Orvane_GetInternalCorrection(h, &p.ints[0])); }, 0},
      {"GetIOPort", [&] { return static_cast<int>(Orvane_GetIOPort(h, &p.byte)); }, 0},
      {"SetIOPort", [&] { return static_cast<int>(Orvane_SetIOPort(h, 1)); }, 0},
      {"ReadSromID", [&] { return static_cast<int>(Orvane_ReadSromID(h, 1, &p.ints[1])); }, 0},
      {"WriteSromID", [&] { return static_cast<int>(Orvane_WriteSromID(h, 1, 1)); }, 0},
      {"GetTemperatureEx", [&] { return Orvane_GetTemperatureEx(h, &p.ints[0]) == 0.0 ? 0 : 1; },
       0},
      {"GetTemperature", [&] { return static_cast<int>(Orvane_GetTemperature(h, &p.ints[0])); }, 0},
      {"SendText", [&] { return static_cast<int>(Orvane_SendText(h, "x", 1)); }, 0},
      {"ReceiveText", [&] { return static_cast<int>(Orvane_ReceiveText(h, p.text, 1)); }, 0},
      {"SaveImage", [&] { return static_cast<int>(Orvane_SaveImage(h, "x", 1)); }, 0},
      {"SaveImageW", [&] { return static_cast<int>(Orvane_SaveImageW(h, L"x", 1)); }, 0},
      {"Record", [&] { return static_cast<int>(Orvane_Record(h, "x", 1, 1)); }, 0},
      {"RecordW", [&] { return static_cast<int>(Orvane_RecordW(h, L"x", 1, 1)); }, 0},
      {"LoadMaskFile", [&] { return static_cast<int>(Orvane_LoadMaskFile(h, "x")); }, 0},
      {"LoadMaskFileW", [&] { return static_cast<int>(Orvane_LoadMaskFileW(h, L"x")); }, 0},
      {"SaveMaskFile", [&] { return static_cast<int>(Orvane_SaveMaskFile(h, "x")); }, 0},
      {"SaveMaskFileW", [&] { return static_cast<int>(Orvane_SaveMaskFileW(h, L"x")); }, 0},
      {"UpdateMaskData", [&] { return static_cast<int>(Orvane_UpdateMaskData(h, 1)); }, 0},
      {"LoadConfigFileA", [&] { return static_cast<int>(Orvane_LoadConfigFileA(h, "x")); }, 0},
      {"LoadConfigFileW", [&] { return static_cast<int>(Orvane_LoadConfigFileW(h, L"x")); }, 0},
      {"GetConfigFilter", [&] { return static_cast<int>(Orvane_GetConfigFilter(h)); }, 0},
      {"SetConfigFilter", [&] { return static_cast<int>(Orvane_SetConfigFilter(h, 1)); }, 0},
      {"SetCameraDlg", [&] { return static_cast<int>(Orvane_SetCameraDlg(h, nullptr)); }, 0},
      {"SetAnalogDlg", [&] { return static_cast<int>(Orvane_SetAnalogDlg(h, nullptr)); }, 0},
      {"SetImageDlg", [&] { return static_cast<int>(Orvane_SetImageDlg(h, nullptr)); }, 0},
  };
  // The count ties the table to the export set: adding or dropping an entry changes it, so list
  // and number must be changed together.
  EXPECT_EQ(calls.size(), 145u);
  // All calls share one Poisoned block and the check runs after each call, so the first failing
  // Untouched names the export that wrote.
  for (const Call& c : calls) {
    EXPECT_EQ(c.call(), c.neutral) << c.name;
    EXPECT_TRUE(p.Untouched()) << c.name;
  }
}

// Own suite name for the tests below, while reusing CameraTest's attach and Session helpers.
class ExportsBadInputOnCamera : public CameraTest {};

// A session with a camera: null pointers and negative sizes are refused
// without a write to the caller's memory and the session stays usable.
TEST_F(ExportsBadInputOnCamera, NullPointersAndNegativeSizesAreRefusedWithoutWrites) {
  emu::VirtualCamera* cam = Attach();
  ASSERT_NE(cam, nullptr);
  // Message window that receives the frame notices of the acquisition part at the end.
  Window callback(OrvanePlatform_CreateMessageWindow());
  Session s;
  ASSERT_NE(s.get(), 0u);
  const OrvaneHandle h = s;
  ASSERT_EQ(NoPreviewWindow(h), 1);
  // The 8-bit colour mode fixes the final snapshot's size: rows of (320 + 3) & ~3 = 320 bytes, 256
  // rows, 81920 bytes.
  ASSERT_EQ(Orvane_SetColorMode(h, 8), 1);
  // With a null buffer the snapshot still succeeds, so GetImage and SaveImage below are refused
  // for their arguments rather than for lack of an image.
  ASSERT_EQ(Orvane_SnapShot(h, nullptr, 0, 0), 1);  // an image exists from here on
  // Poisoned is built after the setup calls, so only the calls below can change it.
  Poisoned p;
  // Neutral values here are the expected refusals, except the two enumeration calls with a null
  // buffer, which return the count of the one attached camera, 1.
  const std::vector<Call> calls = {
      // Without a buffer the cameras are counted, nothing written.
      {"EnumDevice", [&] { return Orvane_EnumDevice(h, nullptr); }, 1},
      {"EnumDeviceW", [&] { return Orvane_EnumDeviceW(h, nullptr); }, 1},
      {"GetDeviceName null", [&] { return Orvane_GetDeviceName(h, 0, nullptr, 64); }, 0},
      {"GetDeviceName negative", [&] { return Orvane_GetDeviceName(h, 0, p.text, -1); }, 0},
      {"GetDeviceNameW null", [&] { return Orvane_GetDeviceNameW(h, 0, nullptr, 64); }, 0},
      {"GetDeviceNameW negative", [&] { return Orvane_GetDeviceNameW(h, 0, p.wide, -1); }, 0},
      {"GetDeviceName bad index", [&] { return Orvane_GetDeviceName(h, -1, p.text, -5); }, 0},
      {"GetCameraInfo", [&] { return Orvane_GetCameraInfo(h, nullptr); }, 0},
      {"GetStatus", [&] { return Orvane_GetStatus(h, nullptr); }, 0},
      {"GetSamplingRate", [&] { return Orvane_GetSamplingRate(h, nullptr); }, 0},
      {"GetVideoFormat", [&] { return Orvane_GetVideoFormat(h, nullptr); }, 0},
      {"Fps", [&] { return Orvane_Fps(h, nullptr); }, 0},
      {"GetIOPort", [&] { return Orvane_GetIOPort(h, nullptr); }, 0},
      {"GetImage null", [&] { return Orvane_GetImage(h, nullptr, 100000, 1); }, 0},
      {"GetImage negative", [&] { return Orvane_GetImage(h, p.image, -1, 1); }, 0},
      {"SnapShot negative", [&] { return Orvane_SnapShot(h, p.image, -1, 1); }, 0},
      {"ReceiveText null", [&] { return Orvane_ReceiveText(h, nullptr, 16); }, 0},
      {"ReceiveText negative", [&] { return Orvane_ReceiveText(h, p.text, -1); }, 0},
      {"SendText null", [&] { return Orvane_SendText(h, nullptr, 16); }, 0},
      {"SendText negative", [&] { return Orvane_SendText(h, "x", -1); }, 0},
      {"SaveImage", [&] { return Orvane_SaveImage(h, nullptr, ORVANE_FORMAT_BMP); }, 0},
      {"SaveImageW", [&] { return Orvane_SaveImageW(h, nullptr, ORVANE_FORMAT_BMP); }, 0},
      {"Record", [&] { return Orvane_Record(h, nullptr, 100, 0); }, 0},
      {"RecordW", [&] { return Orvane_RecordW(h, nullptr, 100, 0); }, 0},
      {"LoadMaskFile", [&] { return Orvane_LoadMaskFile(h, nullptr); }, 0},
      {"LoadMaskFileW", [&] { return Orvane_LoadMaskFileW(h, nullptr); }, 0},
      {"SaveMaskFile", [&] { return Orvane_SaveMaskFile(h, nullptr); }, 0},
      {"SaveMaskFileW", [&] { return Orvane_SaveMaskFileW(h, nullptr); }, 0},
      {"LoadConfigFileA", [&] { return Orvane_LoadConfigFileA(h, nullptr); }, 0},
      {"LoadConfigFileW", [&] { return Orvane_LoadConfigFileW(h, nullptr); }, 0},
      {"SetWaitTime negative", [&] { return Orvane_SetWaitTime(h, -1); }, 0},
      {"SetCaptureWindow negative", [&] { return Orvane_SetCaptureWindow(h, -320, -256); }, 0},
      {"SetCaptureWindowEx negative",
       [&] { return Orvane_SetCaptureWindowEx(h, -1, -1, -1, -1, -1, -1); }, 0},
      {"Record negative duration", [&] { return Orvane_Record(h, "", -1, 0); }, 0},
  };
  // Every call runs on the same live session, which must stay usable after each refusal; the final
  // snapshot checks this.
  for (const Call& c : calls) {
    EXPECT_EQ(c.call(), c.neutral) << c.name;
    EXPECT_TRUE(p.Untouched()) << c.name;
  }

  // Getters with a null success flag still answer.
  EXPECT_EQ(Orvane_GetCaptureWindowEx(h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  // These results are not compared; the calls pass when they return without faulting through the
  // null flag, including the index 0 and channel -1 arguments.
  Orvane_GetBrightness(h, nullptr);
  Orvane_GetFilterValue(h, 1, nullptr);
  Orvane_GetExposureTimeEx(h, nullptr);
  Orvane_GetTemperatureEx(h, nullptr);
  Orvane_ReadRegister(h, 0, nullptr);
  Orvane_Fpga_ReadRegister(h, 0, nullptr);
  Orvane_ReadSromID(h, 0, nullptr);
  Orvane_GetChannelGain(h, -1, nullptr);
  Orvane_GetHalfClock(h, nullptr);

  // Acquisition into a buffer given with a negative size: frames are taken,
  // the buffer is never written and each frame is refused with notice 5.
  for (int trigger = 0; trigger < 2; ++trigger) {
    // Failures are labelled 0 for the CallBackPreview pass and 1 for the Trigger pass.
    SCOPED_TRACE(trigger);
    // Both calls accept the negative size and return 1; the refusal shows only in each frame
    // notice.
    ASSERT_EQ(trigger ? Orvane_Trigger(h, callback.get(), p.image, -1, 1)
                      : Orvane_CallBackPreview(h, callback.get(), p.image, -1, 1),
              1);
    // In trigger mode a frame comes only once the emulated camera's trigger generator is started
    // with 5; the preview pass delivers frames without it.
    if (trigger) cam->SetTriggerGenerator(5);
    OrvaneMessage m{};
    // Waits up to 10000 ms for the first frame notice, skipping other messages at the window.
    ASSERT_TRUE(delivery::NextFrameNotice(callback.get(), m, 10000));
    EXPECT_EQ(m.wParam, 0u);
    EXPECT_EQ(m.lParam, 5);
    // Runs in both passes so no triggered frame is produced after the check; in the preview pass
    // the generator was never started.
    cam->SetTriggerGenerator(0);
    // StopPreview ends either mode, the trigger acquisition as well as the callback preview.
    EXPECT_EQ(Orvane_StopPreview(h), 1);
    // Checked after stopping, so every frame delivered up to that point is covered by the no-write
    // rule.
    EXPECT_TRUE(p.Untouched());
  }
  // The result is dropped: the errors left by the refused calls are not checked here.
  s.Errors();
  // A buffer of the correct size for 8-bit mode, 81920 bytes, must still be accepted, which shows
  // the refusals above left the session working.
  std::vector<uint8_t> image(static_cast<size_t>(delivery::ImageBytes(8)));
  EXPECT_EQ(Orvane_SnapShot(h, image.data(), static_cast<int>(image.size()), 1), 1);
}

}  // namespace
}  // namespace orvane::test
