// The exported C functions of liborvane.so. Each one is the call frame:
// find the session of the handle (an unknown handle gives the neutral value
// and records nothing) and run the session operation of the same name.
#include <orvane/orvane.h>

#include <cstdint>
#include <utility>

#include "sdk/sdk_chain.h"
#include "sdk/session.h"
#include "ui/dialog_model.h"

using orvane::sdk::CallSession;
using orvane::sdk::COrvane;
using orvane::sdk::CSdkChain;

namespace {

// Shorthands for the two common neutral values.
template <class Op>
int Call(OrvaneHandle h, Op&& op) {
  // Fixes the return type to int and the unknown-handle value to 0. Exports whose unknown-handle
  // value must differ (-1 for the colour mode, subsampling and wait time, 0.0 for the double
  // readers) call CallSession directly instead.
  return CallSession<int>(h, 0, std::forward<Op>(op));
}

// Shared by Orvane_SetFilterValue and every generated Orvane_Set<Name> wrapper. The identifier is
// passed on unchanged, so any range checking happens in the session's SetFilterValue.
int SetFilter(OrvaneHandle h, int id, int value) {
  return Call(h, [&](COrvane& s) { return s.SetFilterValue(id, value); });
}

// The filter value comes back as the return value; `ok` is handed to the session untouched. For an
// unknown handle the lambda never runs, so `ok` is not written.
int GetFilter(OrvaneHandle h, int id, int* ok) {
  return Call(h, [&](COrvane& s) { return s.GetFilterValue(id, ok); });
}

// First filter identifiers of the four channel gains and offsets; the
// dispatcher has no case for them.
constexpr int kChannelGainId = 29;
// 33 is 29 plus four, so the offset identifiers follow directly after the four gain identifiers.
// The channel number is passed to the session separately from this base.
constexpr int kChannelOffsetId = 33;

}  // namespace

extern "C" {

// ---- Lifecycle -------------------------------------------------------------------

OrvaneHandle Orvane_Initialize(OrvaneHwnd notifyWindow) {
  // Nothing may propagate out of an extern "C" function, so any exception from the chain or from
  // the session's initialisation becomes handle 0.
  try {
    // A 0 handle means no session was made. Every export treats 0 like any other unknown handle.
    const uint32_t handle = CSdkChain::Instance().CreateSession();
    if (handle == 0) return 0;
    // The session's own initialisation may fail; the handle stays valid and
    // the reason is in its error history.
    CallSession<int>(handle, 0, [&](COrvane& s) { return s.Initialize(notifyWindow); });
    // The handle is returned whatever Initialize reported, since the CallSession result is
    // discarded. The application must call Orvane_GetLastError to learn whether initialisation
    // worked.
    return handle;
  } catch (...) {
    return 0;
  }
}

int Orvane_Release(OrvaneHandle h) {
  // Release goes straight to the chain rather than through CallSession, because it removes the
  // session that CallSession would look up.
  try {
    return CSdkChain::Instance().Release(h);
  } catch (...) {
    return 0;
  }
}

int Orvane_GetLastError(OrvaneHandle h) {
  // Each call takes out one code, so reading the whole history needs repeated calls until 0. An
  // unknown handle also returns 0, which looks the same as an empty history.
  return Call(h, [](COrvane& s) { return s.GetLastError(); });
}

// Needs no handle: the version is a compile-time constant of the library.
uint32_t Orvane_GetDllVersion(void) { return ORVANE_DLL_VERSION; }

int Orvane_GetStatus(OrvaneHandle h, void*) {
  // The status pointer is ignored and nothing is written through it. A known handle and an unknown
  // one both return 0.
  return Call(h, [](COrvane&) { return 0; });
}

// ---- Devices -------------------------------------------------------------------------

int Orvane_EnumDevice(OrvaneHandle h, char* names) {
  // The buffer is passed as given; its required size is not checked here.
  return Call(h, [&](COrvane& s) { return s.EnumDevice(names); });
}

int Orvane_EnumDeviceW(OrvaneHandle h, wchar_t* names) {
  return Call(h, [&](COrvane& s) { return s.EnumDeviceW(names); });
}

int Orvane_GetDeviceName(OrvaneHandle h, int index, char* name, int length) {
  // `length` travels with the buffer so the session can bound its copy. This frame does not check
  // it.
  return Call(h, [&](COrvane& s) { return s.GetDeviceName(index, name, length); });
}

int Orvane_GetDeviceNameW(OrvaneHandle h, int index, wchar_t* name, int length) {
  return Call(h, [&](COrvane& s) { return s.GetDeviceNameW(index, name, length); });
}

int Orvane_SetDeviceNumber(OrvaneHandle h, int number) {
  // The chosen number is stored in the session; which camera it selects is decided there.
  return Call(h, [&](COrvane& s) { return s.SetDeviceNumber(number); });
}

int Orvane_GetCameraInfo(OrvaneHandle h, OrvaneCameraInfo* info) {
  return Call(h, [&](COrvane& s) { return s.GetCameraInfo(info); });
}

// ---- Format, size and timing -----------------------------------------------------------

int Orvane_SetCaptureWindow(OrvaneHandle h, int width, int height) {
  return Call(h, [&](COrvane& s) { return s.SetCaptureWindow(width, height); });
}

int Orvane_SetCaptureWindowEx(OrvaneHandle h, int th, int ehs, int eh, int tv, int evs, int ev) {
  return Call(h, [&](COrvane& s) { return s.SetCaptureWindowEx(th, ehs, eh, tv, evs, ev); });
}

int Orvane_GetCaptureWindowEx(OrvaneHandle h, int* th, int* ehs, int* eh, int* tv, int* evs,
                              int* ev) {
  return Call(h, [&](COrvane& s) { return s.GetCaptureWindowEx(th, ehs, eh, tv, evs, ev); });
}

int Orvane_Width(OrvaneHandle h) {
  // An unknown handle gives 0 width. This cannot be told apart from a session that reports 0.
  return Call(h, [](COrvane& s) { return s.Width(); });
}

int Orvane_Height(OrvaneHandle h) {
  return Call(h, [](COrvane& s) { return s.Height(); });
}

int Orvane_SetColorMode(OrvaneHandle h, int bits) {
  return Call(h, [&](COrvane& s) { return s.SetColorMode(bits); });
}

int Orvane_GetColorMode(OrvaneHandle h) {
  // -1 as the unknown-handle value keeps it distinct from any non-negative mode the session
  // returns.
  return CallSession<int>(h, -1, [](COrvane& s) { return s.GetColorMode(); });
}

int Orvane_SetSubSample(OrvaneHandle h, int code) {
  return Call(h, [&](COrvane& s) { return s.SetSubSample(code); });
}

int Orvane_GetSubSample(OrvaneHandle h) {
  return CallSession<int>(h, -1, [](COrvane& s) { return s.GetSubSample(); });
}

int Orvane_SetWaitTime(OrvaneHandle h, int milliseconds) {
  return Call(h, [&](COrvane& s) { return s.SetWaitTime(milliseconds); });
}

int Orvane_GetWaitTime(OrvaneHandle h) {
  return CallSession<int>(h, -1, [](COrvane& s) { return s.GetWaitTime(); });
}

int Orvane_SetSamplingRate(OrvaneHandle h, int rate) {
  return Call(h, [&](COrvane& s) { return s.SetSamplingRate(rate); });
}

// The video format and the sampling rate cannot be read from these cameras:
// the value is cleared and the call reports failure.
int Orvane_GetSamplingRate(OrvaneHandle h, int* rate) {
  // The lambda runs only for a known handle, so for an unknown handle *rate is left as the caller
  // had it. Either way the result is 0.
  return Call(h, [&](COrvane&) {
    if (rate) *rate = 0;
    return 0;
  });
}

int Orvane_GetVideoFormat(OrvaneHandle h, int* format) {
  // Shares the sampling-rate body: *format is cleared for a known handle and the result is 0.
  return Orvane_GetSamplingRate(h, format);
}

int Orvane_Fps(OrvaneHandle h, int*) {
  // The output pointer is ignored. The result is whatever NotSupportedNotice returns for a known
  // handle, 0 otherwise.
  return Call(h, [](COrvane& s) { return s.NotSupportedNotice(); });
}

int Orvane_GetHalfClock(OrvaneHandle h, int*) {
  return Call(h, [](COrvane& s) { return s.NotSupportedNotice(); });
}

int Orvane_SetHalfClock(OrvaneHandle h, int) {
  // The half-clock value is discarded unread.
  return Call(h, [](COrvane& s) { return s.NotSupportedNotice(); });
}

int Orvane_SetCrossbar(OrvaneHandle h, int, int) {
  // Both crossbar arguments are discarded.
  return Call(h, [](COrvane& s) { return s.NotSupportedNotice(); });
}

// ---- Acquisition and display ----------------------------------------------------------

int Orvane_SetPreviewWindow(OrvaneHandle h, OrvaneHwnd parent, int left, int top, int right,
                            int bottom) {
  // The rectangle is passed as four edges, not as a width and height.
  return Call(h, [&](COrvane& s) { return s.SetPreviewWindow(parent, left, top, right, bottom); });
}

int Orvane_Preview(OrvaneHandle h) {
  return Call(h, [](COrvane& s) { return s.Preview(); });
}

int Orvane_CallBackPreview(OrvaneHandle h, OrvaneHwnd window, void* buffer, int size, int topDown) {
  // The window, buffer, size and orientation flag are handed over unchanged. The buffer must stay
  // valid for as long as the session may write into it.
  return Call(h, [&](COrvane& s) { return s.CallBackPreview(window, buffer, size, topDown); });
}

int Orvane_StartPreview(OrvaneHandle h) {
  return Call(h, [](COrvane& s) { return s.StartPreview(); });
}

int Orvane_StopPreview(OrvaneHandle h) {
  return Call(h, [](COrvane& s) { return s.StopPreview(); });
}

int Orvane_Capture(OrvaneHandle h) {
  return Call(h, [](COrvane& s) { return s.Capture(); });
}

int Orvane_SnapShot(OrvaneHandle h, void* buffer, int size, int topDown) {
  // Size and orientation travel with the buffer, so the session can refuse a buffer that is too
  // small.
  return Call(h, [&](COrvane& s) { return s.SnapShot(buffer, size, topDown); });
}

int Orvane_Trigger(OrvaneHandle h, OrvaneHwnd window, void* buffer, int size, int topDown) {
  return Call(h, [&](COrvane& s) { return s.Trigger(window, buffer, size, topDown); });
}

int Orvane_GetImage(OrvaneHandle h, void* buffer, int size, int topDown) {
  return Call(h, [&](COrvane& s) { return s.GetImage(buffer, size, topDown); });
}

int Orvane_Close(OrvaneHandle h) {
  // Any session state beyond what Close handles is left to Orvane_Release.
  return Call(h, [](COrvane& s) { return s.Close(); });
}

// ---- Filter values ------------------------------------------------------------------

int Orvane_SetFilterValue(OrvaneHandle h, int id, int value) { return SetFilter(h, id, value); }
// The generic pair takes the identifier from the caller; the macro below fixes it per name.
int Orvane_GetFilterValue(OrvaneHandle h, int id, int* ok) { return GetFilter(h, id, ok); }

// Each use expands to two exported functions, Orvane_Set<Name> and Orvane_Get<Name>. The
// identifier is parenthesised so that an expression passed as Id stays intact.
#define ORVANE_FILTER_WRAPPERS(Name, Id)                                                   \
  int Orvane_Set##Name(OrvaneHandle h, int value) { return SetFilter(h, (Id), value); } \
  int Orvane_Get##Name(OrvaneHandle h, int* ok) { return GetFilter(h, (Id), ok); }

// For example, this line yields Orvane_SetBrightness(h, value) and Orvane_GetBrightness(h, ok),
// both calling the shared helpers with ORVANE_FILTER_BRIGHTNESS. The macro is undefined after the
// list so that the name does not leak into the rest of the file.
ORVANE_FILTER_WRAPPERS(Brightness, ORVANE_FILTER_BRIGHTNESS)
ORVANE_FILTER_WRAPPERS(Contrast, ORVANE_FILTER_CONTRAST)
ORVANE_FILTER_WRAPPERS(Hue, ORVANE_FILTER_HUE)
ORVANE_FILTER_WRAPPERS(Saturation, ORVANE_FILTER_SATURATION)
ORVANE_FILTER_WRAPPERS(Sharpness, ORVANE_FILTER_SHARPNESS)
ORVANE_FILTER_WRAPPERS(BayerGainRGB, ORVANE_FILTER_BAYER_GAIN_RGB)
ORVANE_FILTER_WRAPPERS(BayerGainRed, ORVANE_FILTER_BAYER_GAIN_RED)
ORVANE_FILTER_WRAPPERS(BayerGainGreen, ORVANE_FILTER_BAYER_GAIN_GREEN)
ORVANE_FILTER_WRAPPERS(BayerGainBlue, ORVANE_FILTER_BAYER_GAIN_BLUE)
ORVANE_FILTER_WRAPPERS(BayerGainAuto, ORVANE_FILTER_BAYER_GAIN_AUTO)
ORVANE_FILTER_WRAPPERS(Gamma, ORVANE_FILTER_GAMMA)
ORVANE_FILTER_WRAPPERS(BayerMode, ORVANE_FILTER_BAYER_MODE)
ORVANE_FILTER_WRAPPERS(GlobalGain, ORVANE_FILTER_GLOBAL_GAIN)
ORVANE_FILTER_WRAPPERS(ColorGainRed, ORVANE_FILTER_COLOR_GAIN_RED)
ORVANE_FILTER_WRAPPERS(ColorGainGreen1, ORVANE_FILTER_COLOR_GAIN_GREEN1)
ORVANE_FILTER_WRAPPERS(ColorGainGreen2, ORVANE_FILTER_COLOR_GAIN_GREEN2)
ORVANE_FILTER_WRAPPERS(ColorGainBlue, ORVANE_FILTER_COLOR_GAIN_BLUE)
ORVANE_FILTER_WRAPPERS(ExposureTime, ORVANE_FILTER_EXPOSURE_TIME)
ORVANE_FILTER_WRAPPERS(GrayMode, ORVANE_FILTER_GRAY_MODE)
ORVANE_FILTER_WRAPPERS(GrayGainR, ORVANE_FILTER_GRAY_GAIN_R)
ORVANE_FILTER_WRAPPERS(GrayGainG1, ORVANE_FILTER_GRAY_GAIN_G1)
ORVANE_FILTER_WRAPPERS(GrayGainG2, ORVANE_FILTER_GRAY_GAIN_G2)
ORVANE_FILTER_WRAPPERS(GrayGainB, ORVANE_FILTER_GRAY_GAIN_B)
ORVANE_FILTER_WRAPPERS(GrayOffsetR, ORVANE_FILTER_GRAY_OFFSET_R)
ORVANE_FILTER_WRAPPERS(GrayOffsetG1, ORVANE_FILTER_GRAY_OFFSET_G1)
ORVANE_FILTER_WRAPPERS(GrayOffsetG2, ORVANE_FILTER_GRAY_OFFSET_G2)
ORVANE_FILTER_WRAPPERS(GrayOffsetB, ORVANE_FILTER_GRAY_OFFSET_B)
ORVANE_FILTER_WRAPPERS(Peltier, ORVANE_FILTER_PELTIER)
ORVANE_FILTER_WRAPPERS(DotFilter, ORVANE_FILTER_DOT)
ORVANE_FILTER_WRAPPERS(MaskFilter, ORVANE_FILTER_MASK)

#undef ORVANE_FILTER_WRAPPERS

// ---- Exposure, channels, mirroring, automatic iris ----------------------------------

int Orvane_SetExposureTimeEx(OrvaneHandle h, double seconds) {
  // The exposure is given in seconds as a double, unlike the integer ORVANE_FILTER_EXPOSURE_TIME
  // wrapper.
  return Call(h, [&](COrvane& s) { return s.SetExposureTimeEx(seconds); });
}

double Orvane_GetExposureTimeEx(OrvaneHandle h, int* ok) {
  // 0.0 is the unknown-handle result; `ok` is written only when the session runs.
  return CallSession<double>(h, 0.0, [&](COrvane& s) { return s.GetExposureTimeEx(ok); });
}

int Orvane_SetRealExposureTime(OrvaneHandle h, int microseconds) {
  // The value is passed as an int of microseconds with no conversion here.
  return Call(h, [&](COrvane& s) { return s.SetRealExposureTime(microseconds); });
}

int Orvane_GetRealExposureTime(OrvaneHandle h, int* ok) {
  return Call(h, [&](COrvane& s) { return s.GetRealExposureTime(ok); });
}

int Orvane_SetChannelGain(OrvaneHandle h, int channel, int value) {
  // Gains go through SetChannelValue with the base identifier and the channel number.
  return Call(h, [&](COrvane& s) { return s.SetChannelValue(kChannelGainId, channel, value); });
}

int Orvane_GetChannelGain(OrvaneHandle h, int channel, int* ok) {
  return Call(h, [&](COrvane& s) { return s.GetChannelValue(kChannelGainId, channel, ok); });
}

int Orvane_SetChannelOffset(OrvaneHandle h, int channel, int value) {
  // Offsets use the same path as gains, with the offset base instead.
  return Call(h, [&](COrvane& s) { return s.SetChannelValue(kChannelOffsetId, channel, value); });
}

int Orvane_GetChannelOffset(OrvaneHandle h, int channel, int* ok) {
  return Call(h, [&](COrvane& s) { return s.GetChannelValue(kChannelOffsetId, channel, ok); });
}

int Orvane_SetMirrorH(OrvaneHandle h, int on) {
  // `on` is passed as an int without being reduced to 0 or 1.
  return Call(h, [&](COrvane& s) { return s.SetMirrorH(on); });
}

int Orvane_GetMirrorH(OrvaneHandle h) {
  return Call(h, [](COrvane& s) { return s.GetMirrorH(); });
}

int Orvane_SetMirrorV(OrvaneHandle h, int on) {
  return Call(h, [&](COrvane& s) { return s.SetMirrorV(on); });
}

int Orvane_GetMirrorV(OrvaneHandle h) {
  return Call(h, [](COrvane& s) { return s.GetMirrorV(); });
}

int Orvane_SetAutoIris(OrvaneHandle h, int mode) {
  // The iris mode is forwarded as given.
  return Call(h, [&](COrvane& s) { return s.SetAutoIris(mode); });
}

int Orvane_GetAutoIris(OrvaneHandle h, int* ok) {
  return Call(h, [&](COrvane& s) { return s.GetAutoIris(ok); });
}

// ---- Registers, FPGA, ROM and I/O port -------------------------------------------------

int Orvane_ReadRegister(OrvaneHandle h, int address, int* ok) {
  // Only the low 8 bits of the address reach the session. For example, 0x1234 becomes 0x34 and -1
  // becomes 0xFF. The Ex form passes all 32 bits.
  return Call(h, [&](COrvane& s) { return s.ReadRegister(static_cast<uint32_t>(address) & 0xFF, ok); });
}

int Orvane_ReadRegisterEx(OrvaneHandle h, uint32_t address, int* ok) {
  // The full 32-bit address is passed without masking.
  return Call(h, [&](COrvane& s) { return s.ReadRegister(address, ok); });
}

int Orvane_WriteRegister(OrvaneHandle h, int address, int value) {
  return Call(h, [&](COrvane& s) {
    // The address is cut to 8 bits and the value to 16 bits. For example, writing 0x12345 to 0x101
    // sends 0x2345 to register 0x01.
    return s.WriteRegister(static_cast<uint32_t>(address) & 0xFF,
                           static_cast<uint32_t>(value) & 0xFFFF);
  });
}

int Orvane_WriteRegisterEx(OrvaneHandle h, uint32_t address, uint32_t value) {
  // Both the address and the value go through unmasked.
  return Call(h, [&](COrvane& s) { return s.WriteRegister(address, value); });
}

int Orvane_Fpga_ReadRegister(OrvaneHandle h, int address, int* ok) {
  // The signed address is passed as is, with no mask unlike the camera-register short form.
  return Call(h, [&](COrvane& s) { return s.FpgaReadRegister(address, ok); });
}

int Orvane_Fpga_WriteRegister(OrvaneHandle h, int address, int value) {
  return Call(h, [&](COrvane& s) { return s.FpgaWriteRegister(address, value); });
}

int Orvane_SetInternalCorrection(OrvaneHandle h, int on) {
  // The on/off flag is forwarded without normalisation.
  return Call(h, [&](COrvane& s) { return s.SetInternalCorrection(on); });
}

int Orvane_GetInternalCorrection(OrvaneHandle h, int* ok) {
  return Call(h, [&](COrvane& s) { return s.GetInternalCorrection(ok); });
}

int Orvane_GetIOPort(OrvaneHandle h, unsigned char* value) {
  // One byte is written through `value` by the session. The pointer is not checked here.
  return Call(h, [&](COrvane& s) { return s.GetIOPort(value); });
}

int Orvane_SetIOPort(OrvaneHandle h, int value) {
  return Call(h, [&](COrvane& s) { return s.SetIOPort(value); });
}

int Orvane_ReadSromID(OrvaneHandle h, int address, int* ok) {
  // The address is forwarded unmasked.
  return Call(h, [&](COrvane& s) { return s.ReadSromID(address, ok); });
}

int Orvane_WriteSromID(OrvaneHandle h, int address, int value) {
  return Call(h, [&](COrvane& s) { return s.WriteSromID(address, value); });
}

// ---- Temperature and serial text -------------------------------------------------------

double Orvane_GetTemperatureEx(OrvaneHandle h, int* ok) {
  // 0.0 is returned for an unknown handle, with `ok` untouched.
  return CallSession<double>(h, 0.0, [&](COrvane& s) { return s.GetTemperatureEx(ok); });
}

int Orvane_GetTemperature(OrvaneHandle h, int* ok) {
  // This is the integer variant of the temperature reader; `ok` is forwarded as is.
  return Call(h, [&](COrvane& s) { return s.GetTemperature(ok); });
}

int Orvane_SendText(OrvaneHandle h, const char*, int) {
  // The text and its length are ignored; only the unsupported record is made.
  return Call(h, [](COrvane& s) { return s.RecordUnsupported(); });
}

int Orvane_ReceiveText(OrvaneHandle h, char*, int) {
  // The receive buffer is never written.
  return Call(h, [](COrvane& s) { return s.RecordUnsupported(); });
}

// ---- Files, masks and configuration ---------------------------------------------------

int Orvane_SaveImage(OrvaneHandle h, const char* fileName, int format) {
  // The format code is forwarded; its meaning is decided by the session.
  return Call(h, [&](COrvane& s) { return s.SaveImage(fileName, format); });
}

int Orvane_SaveImageW(OrvaneHandle h, const wchar_t* fileName, int format) {
  return Call(h, [&](COrvane& s) { return s.SaveImageW(fileName, format); });
}

int Orvane_Record(OrvaneHandle h, const char* fileName, int durationMs, int showWindow) {
  // The duration and the window flag are forwarded unchanged to the session's Record.
  return Call(h, [&](COrvane& s) { return s.Record(fileName, durationMs, showWindow); });
}

int Orvane_RecordW(OrvaneHandle h, const wchar_t* fileName, int durationMs, int showWindow) {
  return Call(h, [&](COrvane& s) { return s.RecordW(fileName, durationMs, showWindow); });
}

int Orvane_LoadMaskFile(OrvaneHandle h, const char* fileName) {
  // The mask is loaded by the session from the named file.
  return Call(h, [&](COrvane& s) { return s.LoadMaskFile(fileName); });
}

int Orvane_LoadMaskFileW(OrvaneHandle h, const wchar_t* fileName) {
  return Call(h, [&](COrvane& s) { return s.LoadMaskFileW(fileName); });
}

int Orvane_SaveMaskFile(OrvaneHandle h, const char* fileName) {
  return Call(h, [&](COrvane& s) { return s.SaveMaskFile(fileName); });
}

int Orvane_SaveMaskFileW(OrvaneHandle h, const wchar_t* fileName) {
  return Call(h, [&](COrvane& s) { return s.SaveMaskFileW(fileName); });
}

int Orvane_UpdateMaskData(OrvaneHandle h, int which) {
  // `which` selects the mask data to update inside the session.
  return Call(h, [&](COrvane& s) { return s.UpdateMaskData(which); });
}

int Orvane_LoadConfigFileA(OrvaneHandle h, const char* fileName) {
  // This is the narrow-character path; the wide form follows.
  return Call(h, [&](COrvane& s) { return s.LoadConfigFileA(fileName); });
}

int Orvane_LoadConfigFileW(OrvaneHandle h, const wchar_t* fileName) {
  return Call(h, [&](COrvane& s) { return s.LoadConfigFileW(fileName); });
}

// The configuration filter is not supported by this build.
int Orvane_GetConfigFilter(OrvaneHandle h) {
  // Returns one less than RecordUnsupported's result for a known handle. For an unknown handle it
  // returns 0.
  return Call(h, [](COrvane& s) { return s.RecordUnsupported() - 1; });
}

int Orvane_SetConfigFilter(OrvaneHandle h, int) {
  // The filter value is discarded; the result follows the getter's rule.
  return Call(h, [](COrvane& s) { return s.RecordUnsupported() - 1; });
}

// ---- Settings dialogs ------------------------------------------------------------------

int Orvane_SetCameraDlg(OrvaneHandle h, OrvaneHwnd parent) {
  // Each dialog export differs only in the DialogKind it passes with the parent window.
  return Call(h, [&](COrvane& s) { return s.OpenDialog(orvane::ui::DialogKind::Format, parent); });
}

int Orvane_SetAnalogDlg(OrvaneHandle h, OrvaneHwnd parent) {
  return Call(h, [&](COrvane& s) { return s.OpenDialog(orvane::ui::DialogKind::Analog, parent); });
}

int Orvane_SetImageDlg(OrvaneHandle h, OrvaneHwnd parent) {
  return Call(h, [&](COrvane& s) { return s.OpenDialog(orvane::ui::DialogKind::Image, parent); });
}

}  // extern "C"
