/*
 * Implements the session object behind each handle. Initialize allocates the frame, mask and
 * defect images, registers device notices, fills the reference planes and opens a camera when
 * exactly one is attached; the destructor saves settings and closes the camera. Many setters check
 * for a camera, pass the value to core and mirror it in cache, so ReapplyCameraCache can push the
 * same values again after SetDeviceNumber opens another camera. The image returned for the current
 * mode is chosen by activeColorMode, and the output image is lent to a callback only while
 * frameLock is held.
 */
#include "sdk/session.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "core/camera_core.h"
#include "platform/clock.h"
#include "platform/debug.h"
#include "platform/device_channel.h"
#include "platform/text.h"

namespace orvane::sdk {

namespace {

// Buffers filled by EnumDevice and EnumDeviceW are kEnumEntries fixed slots of kEnumEntryChars
// characters each; slot k starts at k * kEnumEntryChars.
constexpr int kEnumEntries = ORVANE_ENUM_ENTRIES;
constexpr int kEnumEntryChars = ORVANE_ENUM_ENTRY_CHARS;

// "OrvaneVK7A-USB3-T2_01" for number 1.
std::string DeviceName(int number) {
  // snprintf truncates to 63 characters plus the terminator, so the text buffer is never overrun.
  char text[64];
  std::snprintf(text, sizeof text, "%s_%02d", kDeviceBaseName, number);
  return text;
}

// Makes an object, or null when memory cannot be had.
template <class T>
std::unique_ptr<T> TryMake() {
  // Only bad_alloc becomes null; any other exception from the constructor passes to the caller.
  try {
    return std::make_unique<T>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Subsampling codes the camera family never accepts together with a window.
bool IsRefusedSubSample(int32_t code) {
  switch (code) {
    case 1: case 2: case 3: case 17: case 18: case 19:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool WindowCheck(const Geometry& g, int32_t subSample) {
  // Each field is bounded by the sensor size before the sums are formed, so EH + EHS and EV + EVS
  // cannot overflow int.
  if (g.EH < 0 || g.EV < 0 || g.EHS < 0 || g.EVS < 0) return false;
  if (g.EH > kSensorWidth || g.EV > kSensorHeight) return false;
  if (g.EHS > kSensorWidth || g.EVS > kSensorHeight) return false;
  // Example: with EHS 100 and EH equal to kSensorWidth, the sum exceeds the width by 100 and the
  // window is refused; TH and TV are not checked.
  if (g.EH + g.EHS > kSensorWidth || g.EV + g.EVS > kSensorHeight) return false;
  return !IsRefusedSubSample(subSample);
}

storage::ImageView ViewOf(const imaging::CDibImage* image) {
  storage::ImageView view;
  // A null or empty image yields a default-constructed view.
  if (image == nullptr || image->Empty()) return view;
  view.width = image->Width();
  view.height = image->Height();
  view.bitsPerPixel = image->BitsPerPixel();
  view.stride = image->Stride();
  view.bits = image->Bits();
  view.palette = reinterpret_cast<const uint8_t*>(image->Palette());
  return view;
}

bool COrvane::OutputImageSource::WithOutputImage(
    const std::function<void(const storage::ImageView&)>& use) {
  // The callback runs with frameLock held, so a conversion cannot replace the output image while
  // use reads it; the view's pointers are meant for use inside the callback only.
  std::lock_guard<platform::CriticalSection> guard(session_.frameLock);
  const imaging::CDibImage* image = session_.OutputImage();
  if (image == nullptr || image->Empty()) return false;
  use(ViewOf(image));
  return true;
}

COrvane::COrvane() : fpsTimeBase(platform::GetTickCount()) {}

COrvane::~COrvane() {
  // Settings are saved while core still exists, so SettingsSlot can still report its opened
  // instance; the device notification is dropped last.
  if (groupsLoaded) SaveGroups();
  Close();
  recorder.reset();
  if (core) {
    core->CloseDevice();
    core.reset();
  }
  deviceNotification.reset();
}

int COrvane::Initialize(OrvaneHwnd window) {
  // Steps 1-2: a fresh core and eighteen empty images.
  core.reset();
  for (auto* image : {&raw8Image, &raw16Image, &rgb24Image, &rgb32Image, &rgb48Image, &rgb64Image,
                      &workImage, &previewImage, &maskBlack8, &maskWhite8, &maskBlack16,
                      &maskWhite16, &defectBlack8, &defectWhite8, &defectBlack16, &defectWhite16,
                      &defectWork8, &defectWork16}) {
    *image = TryMake<imaging::CDibImage>();
  }
  core = TryMake<core::COrvaneUSB3T2SimpleSdk>();

  // Step 3.
  notifyWindow = window;
  errors.SetNotifyWindow(window);

  // Step 4: device arrival and removal notices go straight to the
  // application's window.
  const auto guid = platform::Guid::Parse(kInterfaceGuid);
  if (window != nullptr) {
    // When a window is given, an unparseable interface GUID or a refused registration makes
    // Initialize return 0 without pushing an error; with a null window nothing is registered.
    deviceNotification = guid ? platform::DeviceNotification::Register(window, *guid) : nullptr;
    if (!deviceNotification) {
      platform::DebugLog("session", "device notification refused for the notice window");
      return 0;
    }
  }

  // Step 5.
  bool imagesPresent = true;
  for (auto* image : {&raw8Image, &raw16Image, &rgb24Image, &rgb32Image, &rgb48Image, &rgb64Image,
                      &workImage, &previewImage, &maskBlack8, &maskWhite8, &maskBlack16,
                      &maskWhite16, &defectBlack8, &defectWhite8, &defectBlack16, &defectWhite16,
                      &defectWork8, &defectWork16}) {
    // One missing image is enough to make imagesPresent false, and the memory error is then pushed
    // once.
    imagesPresent = imagesPresent && *image != nullptr;
  }
  if (!core || !imagesPresent) {
    errors.PushError(kErrMemory);
    return 0;
  }

  // Steps 6-7: references start neutral (black 0, white full scale), defect
  // maps empty.
  struct Plane {
    imaging::CDibImage* image;
    int bits;
    // fill is a byte value for memset, so 0xFF on a 16-bit plane gives 0xFFFF per sample, full
    // scale at both depths.
    uint8_t fill;
  };
  const Plane planes[] = {
      {maskBlack8.get(), 8, 0},      {maskWhite8.get(), 8, 0xFF},  {maskBlack16.get(), 16, 0},
      {maskWhite16.get(), 16, 0xFF}, {defectBlack8.get(), 8, 0},   {defectWhite8.get(), 8, 0},
      {defectBlack16.get(), 16, 0},  {defectWhite16.get(), 16, 0}, {defectWork8.get(), 8, 0},
      {defectWork16.get(), 16, 0},
  };
  for (const Plane& plane : planes) {
    // Every plane is sized to the full sensor; a failed Create returns 0 without pushing an error.
    if (!plane.image->Create(kSensorWidth, kSensorHeight, plane.bits)) return 0;
    std::memset(plane.image->Bits(), plane.fill, plane.image->SizeBytes());
  }

  // Step 8.
  PrepareSizePreset();

  // Step 9: only cameras of the target model are listed and opened; a
  // single attached camera is opened at once.
  core->SetProductId(kProductId);
  core->CreateController(guid ? &*guid : nullptr);
  // With two or more cameras attached, none is opened here; SetDeviceNumber must choose one.
  if (core->EnumDevices(kProductId) == 1) SetDeviceNumber(0);

  // Steps 10-11.
  LoadGroups();
  // Groups and camera values are loaded even when no camera was opened.
  LoadCameraValues();
  return 1;
}

// ---- Devices ---------------------------------------------------------------

int COrvane::EnumDevice(char* names) {
  if (!RequireCamera()) return 0;
  const int count = core->EnumDevices(kProductId);
  int written = 0;
  // written counts only present instances and names each by that count, so with instances 0 and 2
  // present the two slots get numbers 1 and 2; the loop stops once kEnumEntries slots are filled.
  for (int j = 0; j < count && written < kEnumEntries; ++j) {
    if (!core->IsInstancePresent(j)) continue;
    ++written;
    if (names != nullptr) {
      std::snprintf(names + (written - 1) * kEnumEntryChars, kEnumEntryChars, "%s",
                    DeviceName(written).c_str());
    }
  }
  if (names != nullptr) {
    // Unused slots get an empty string, so a caller scanning all slots can stop at the first blank
    // one.
    for (int k = written; k < kEnumEntries; ++k) names[k * kEnumEntryChars] = '\0';
  }
  return written;
}

int COrvane::EnumDeviceW(wchar_t* names) {
  // The narrow buffer has the same slot layout as names, so slot k of one corresponds to slot k of
  // the other.
  std::string narrow(static_cast<size_t>(kEnumEntries) * kEnumEntryChars, '\0');
  const int count = EnumDevice(narrow.data());
  if (names == nullptr) return count;
  for (int k = 0; k < kEnumEntries; ++k) {
    wchar_t* entry = names + k * kEnumEntryChars;
    entry[0] = L'\0';
    if (k >= count) continue;
    const auto wide = platform::MultiByteToWide(narrow.c_str() + k * kEnumEntryChars);
    // A slot whose wide form would not fit with its terminator stays empty, while the returned
    // count is unchanged.
    if (wide && wide->size() < static_cast<size_t>(kEnumEntryChars)) {
      std::wmemcpy(entry, wide->c_str(), wide->size() + 1);
    }
  }
  return count;
}

int COrvane::GetDeviceName(int index, char* name, int length) {
  if (!RequireCamera()) return 0;
  // A length of 18 or less is refused before the device is looked at, so the buffer must hold at
  // least 19 characters.
  if (length <= 18 || name == nullptr) {
    errors.PushError(kErrParameter);
    return 0;
  }
  if (index < 0 || index >= core->GetMaxDevices() || !core->IsInstancePresent(index)) {
    errors.PushError(kErrNoDevice);
    return 0;
  }
  // The name carries index + 1, so index 0 gives number 01.
  const std::string text = DeviceName(index + 1);
  // Never write past the caller's length: a name that does not fit with
  // its terminator is refused as a parameter error.
  if (text.size() + 1 > static_cast<size_t>(length)) {
    errors.PushError(kErrParameter);
    return 0;
  }
  std::memcpy(name, text.c_str(), text.size() + 1);
  return 1;
}

int COrvane::GetDeviceNameW(int index, wchar_t* name, int length) {
  char narrow[kEnumEntryChars];
  // Errors from GetDeviceName, such as no camera or a bad index, are recorded there; only the
  // conversion and the caller's buffer are checked here.
  if (!GetDeviceName(index, narrow, kEnumEntryChars)) return 0;
  const auto wide = platform::MultiByteToWide(narrow);
  if (!wide || name == nullptr || length <= 0 || wide->size() + 1 > static_cast<size_t>(length)) {
    errors.PushError(kErrConversion);
    return 0;
  }
  std::wmemcpy(name, wide->c_str(), wide->size() + 1);
  return 1;
}

int COrvane::SetDeviceNumber(int number) {
  if (!RequireCamera()) return 0;
  // Never reopen the camera under a start, stop or snapshot of another thread.
  std::lock_guard<platform::CriticalSection> mode(modeLock);
  if (settingsLoaded) SaveGroups();
  // The flag is set before the open attempt, so every later call saves the groups of whichever
  // camera is open at that moment, even if this open fails.
  settingsLoaded = 1;
  if (!core->IsInstancePresent(number) || !core->OpenDevice(number)) {
    errors.PushError(kErrNoDevice);
    return 0;
  }
  LoadGroups();
  // The cache still holds the previous camera's values, so the newly opened camera starts with the
  // same gains, exposure, mirroring and gain mode.
  ReapplyCameraCache();
  // deviceNumber changes only after a successful open.
  deviceNumber = number;
  return 1;
}

void COrvane::ReapplyCameraCache() {
  core->SetGain(cache.globalGain);
  core->SetColorGainGreen1(cache.colorGainGreen1);
  core->SetColorGainRed(cache.colorGainRed);
  core->SetColorGainBlue(cache.colorGainBlue);
  core->SetColorGainGreen2(cache.colorGainGreen2);
  // Exposure is sent in seconds when the camera supports real exposure, otherwise in its integer
  // units.
  if (core->IsRealExposureSupported()) {
    core->SetExposureSeconds(cache.realExposure);
  } else {
    core->SetExposure(static_cast<uint32_t>(cache.exposure));
  }
  core->SetMirrorV(cache.mirrorV);
  core->SetMirrorH(cache.mirrorH);
  if (core->IsBlackLevelSupported()) core->SetBlackLevel(cache.blackLevel);
  if (core->IsCoolingSupported()) {
    // Cooling is switched on and short exposure off on each reapply, and the cache is updated to
    // match rather than restoring the cached values.
    core->SetPeltier(1);
    cache.peltierOn = 1;
  }
  if (HasShortExposureMode()) {
    SwitchShortExposure(0);
    cache.shortExposure = 0;
  }
  if (core->DriverSwitchGet() != -1) core->DriverSwitchSet(cache.gainMode);  // gain modes
}

int COrvane::GetCameraInfo(OrvaneCameraInfo* info) {
  if (!RequireCamera()) return 0;
  if (info == nullptr) {
    errors.PushError(kErrParameter);
    return 0;
  }
  // info->size tells how much of the structure the caller provides: below 36 it is refused as a
  // memory error, and the real exposure range is written only from 56 upward.
  if (info->size < 36) {
    errors.PushError(kErrMemory);
    return 0;
  }
  info->width = kSensorWidth;
  info->height = kSensorHeight;
  info->gainMin = core->GetGainMin();
  info->gainMax = core->GetGainMax();
  info->colorGainMin = core->GetColorGainMin();
  info->colorGainMax = core->GetColorGainMax();
  info->exposureMin = core->GetExposureTimeMin();
  info->exposureMax = core->GetExposureTimeMax();
  if (info->size >= 56) {
    // value is reset before each call, so a failed read leaves 0.0 in that field.
    double value = 0.0;
    core->GetRealExposureMin(&value);
    info->realExposureMin = value;
    value = 0.0;
    core->GetRealExposureMax(&value);
    info->realExposureMax = value;
  }
  return 1;
}

// ---- Format, size and timing ----------------------------------------------

int COrvane::SetCaptureWindowEx(int th, int ehs, int eh, int tv, int evs, int ev) {
  if (!RequireCamera()) return 0;
  // On a camera with fixed width or height, the window must span the full sensor in that
  // direction.
  if ((!core->IsWidthAdjustable() && eh != kSensorWidth) ||
      (!core->IsHeightAdjustable() && ev != kSensorHeight)) {
    errors.PushError(kErrParameter);
    return 0;
  }
  bool valid = false;
  {
    // A running conversion reads the window (under frameLock).
    std::lock_guard<platform::CriticalSection> guard(frameLock);
    geometry.TH = th;
    geometry.EHS = ehs;
    geometry.EH = eh;
    geometry.TV = tv;
    geometry.EVS = evs;
    geometry.EV = ev;
    // subSample is read under the same lock as the window fields.
    valid = WindowCheck(geometry, subSample);
  }
  if (!valid) {
    errors.PushError(kErrCaptureWindow);
    return 0;
  }
  // The core only receives a window that passed WindowCheck.
  core->SetCaptureWindow(geometry.EHS, geometry.EVS, geometry.EH, geometry.EV, subSample);
  return 1;
}

int COrvane::GetCaptureWindowEx(int* th, int* ehs, int* eh, int* tv, int* evs, int* ev) {
  // Reads geometry without frameLock and needs no camera; null pointers are skipped.
  if (th) *th = geometry.TH;
  if (ehs) *ehs = geometry.EHS;
  if (eh) *eh = geometry.EH;
  if (tv) *tv = geometry.TV;
  if (evs) *evs = geometry.EVS;
  if (ev) *ev = geometry.EV;
  return 1;
}

int COrvane::SetColorMode(int bits) {
  // Only the monochrome depths can be chosen; the colour modes are reached
  // through the registry's "Color" value of colour cameras.
  if (bits == 8) {
    colorMode = 0;
  } else if (bits == 16) {
    colorMode = 1;
  } else {
    errors.PushError(kErrParameter);
    return 0;
  }
  return 1;
}

// Reports a bit depth through ColorModeBits rather than returning colorMode itself.
int COrvane::GetColorMode() const { return imaging::ColorModeBits(colorMode); }

int COrvane::SetSubSample(int code) {
  // Only code 0 is accepted, and other codes record no error; WindowCheck later tests subSample
  // against the refused codes.
  if (code != 0) return 0;
  subSample = 0;
  return 1;
}

int COrvane::SetWaitTime(int milliseconds) {
  if (milliseconds < 0) return 0;
  waitTime = milliseconds;
  return 1;
}

int COrvane::SetSamplingRate(int rate) {
  if (!HasCamera()) return 0;
  // core receives a pointer to a local copy, so any change it makes to rate does not reach the
  // caller.
  return core->SetSamplingRate(0, &rate);
}

int COrvane::NotSupportedNotice() {
  errors.NotifyOnly(kErrUnsupported);
  return 0;
}

int COrvane::RecordUnsupported() {
  errors.PushError(kErrUnsupported);
  return 0;
}

// ---- Exposure ------------------------------------------------------------

int COrvane::SetExposureTimeEx(double seconds) {
  if (!RequireCamera()) return 0;
  if (!core->IsRealExposureSupported()) {
    errors.PushError(kErrUnsupported);
    return 0;
  }
  // The cache changes only after the camera accepted the value; 0.5 s is stored as 5000 in
  // cache.exposure, in units of 1/10000 s.
  if (!core->SetExposureSeconds(seconds)) return 0;
  cache.realExposure = seconds;
  cache.exposure = static_cast<int32_t>(seconds * 10000.0);
  return 1;
}

double COrvane::GetExposureTimeEx(int* ok) {
  if (ok) *ok = 0;
  if (!RequireCamera()) return -1.0;
  if (!core->IsRealExposureSupported()) {
    errors.PushError(kErrUnsupported);
    return -1.0;
  }
  double seconds = 0.0;
  if (!core->GetRealExposure(&seconds)) return -1.0;
  cache.realExposure = seconds;
  if (ok) *ok = 1;
  return seconds;
}

int COrvane::SetRealExposureTime(int microseconds) {
  if (!RequireCamera()) return 0;
  // Integer division truncates: 2599 µs becomes 25 units, which is stored in realExposureUnits
  // before being checked against the exposure limits.
  const int32_t units = microseconds / 100;
  cache.realExposureUnits = units;
  if (units < core->GetExposureTimeMin() || units > core->GetExposureTimeMax()) {
    errors.PushError(kErrParameter);
    return 0;
  }
  core->SetExposure(static_cast<uint32_t>(units));
  cache.exposure = units;
  double seconds = 0.0;
  // cache.realExposure is refreshed only when the camera reports a real exposure; otherwise it
  // keeps its old value.
  if (core->IsRealExposureSupported() && core->GetRealExposure(&seconds)) {
    cache.realExposure = seconds;
  }
  return 1;
}

int COrvane::GetRealExposureTime(int* ok) {
  if (!HasCamera()) {
    if (ok) *ok = 0;
    errors.PushError(kErrNoCamera);
    return 0;
  }
  // Answers from the cache without asking the camera: 25 units come back as 2500 µs.
  cache.realExposureCache = cache.exposure * 100;
  if (ok) *ok = 1;
  return cache.realExposureCache;
}

// Channel gains and offsets would be filter identifiers 29..36, which the
// dispatcher does not know; channels outside 1..4 never reach it.
int COrvane::SetChannelValue(int firstId, int channel, int value) {
  if (channel < 1 || channel > 4) return 0;
  // Channel 1 maps to firstId itself and channel 4 to firstId + 3.
  SetFilterValue(firstId + channel - 1, value);
  return 0;
}

int COrvane::GetChannelValue(int firstId, int channel, int* ok) {
  if (channel < 1 || channel > 4) {
    if (ok) *ok = 0;
    return 0;
  }
  GetFilterValue(firstId + channel - 1, ok);
  return 0;
}

// ---- Mirroring and automatic iris -------------------------------------------

int COrvane::SetMirrorH(int on) {
  if (!RequireCamera()) return 0;
  cache.mirrorH = on != 0;
  core->SetMirrorH(cache.mirrorH);
  return 1;
}

int COrvane::GetMirrorH() {
  if (!RequireCamera()) return 0;
  return cache.mirrorH;
}

int COrvane::SetMirrorV(int on) {
  if (!RequireCameraNoticeOnly()) return 0;
  cache.mirrorV = on != 0;
  core->SetMirrorV(cache.mirrorV);
  return 1;
}

int COrvane::GetMirrorV() {
  if (!RequireCameraNoticeOnly()) return 0;
  return cache.mirrorV;
}

int COrvane::SetAutoIris(int mode) {
  // Negative modes are refused like modes above 2: the pipeline knows 0..2.
  if (mode < 0 || mode > 2) {
    errors.NotifyOnly(kErrParameter);
    return 0;
  }
  cache.autoIrisMode = mode;
  return 1;
}

int COrvane::GetAutoIris(int* ok) {
  // Needs no camera; the mode comes from the cache only.
  if (ok) *ok = 1;
  return cache.autoIrisMode;
}

// ---- Registers, FPGA, ROM, I/O port -----------------------------------------

int COrvane::ReadRegister(uint32_t address, int* ok) {
  if (ok) *ok = 0;
  if (!RequireCamera()) return 0;
  int read = 0;
  // ok is set only after the camera reports that the read succeeded.
  const int value = core->ReadSensorRegister(address, &read);
  if (!read) {
    errors.PushError(kErrCameraRefused);
    return 0;
  }
  if (ok) *ok = 1;
  return value;
}

int COrvane::WriteRegister(uint32_t address, uint32_t value) {
  if (!RequireCamera()) return 0;
  if (!core->WriteSensorRegister(address, value)) {
    errors.PushError(kErrCameraRefused);
    return 0;
  }
  return 1;
}

int COrvane::FpgaReadRegister(int address, int* ok) {
  if (!HasCamera()) {
    if (ok) *ok = 0;
    errors.PushError(kErrNoCamera);
    return 0;
  }
  int read = 0;
  // The address is masked to eight bits and the result to sixteen; address 0x190 reads register
  // 0x90.
  const int value = core->ReadFpgaRegister(static_cast<uint32_t>(address) & 0xFF, &read);
  if (!read) {
    if (ok) *ok = 0;
    errors.PushError(kErrCameraRefused);
    return 0;
  }
  return value & 0xFFFF;  // the flag is left as the caller set it
}

int COrvane::FpgaWriteRegister(int address, int value) {
  if (!RequireCamera()) return 0;
  if (!core->WriteFpgaRegister(static_cast<uint32_t>(address) & 0xFF,
                               static_cast<uint32_t>(value) & 0xFFFF)) {
    errors.PushError(kErrCameraRefused);
    return 0;
  }
  return 1;
}

namespace {
constexpr uint32_t kInternalCorrectionRegister = 0x90;
constexpr uint32_t kInternalCorrectionOn = 15;
constexpr uint32_t kInternalCorrectionOff = 8;
constexpr uint32_t kIoPortRegister = 7;
constexpr int kSromVerifyReads = 10;
}  // namespace

int COrvane::SetInternalCorrection(int on) {
  return FpgaWriteRegister(kInternalCorrectionRegister,
                           on ? kInternalCorrectionOn : kInternalCorrectionOff);
}

int COrvane::GetInternalCorrection(int* ok) {
  // read starts at 1 because FpgaReadRegister leaves the flag unchanged on success and clears it
  // only on failure, so read ends as 1 exactly when the read worked.
  int read = 1;
  const int value = FpgaReadRegister(kInternalCorrectionRegister, &read);
  if (ok) *ok = read;
  // Only the exact value kInternalCorrectionOn counts as on; any other value read back reports 0.
  return read && static_cast<uint32_t>(value) == kInternalCorrectionOn ? 1 : 0;
}

int COrvane::GetIOPort(unsigned char* value) {
  if (!RequireCameraNoticeOnly()) return 0;
  int read = 0;
  // With a null value no read is made, read stays 0 and a parameter notice is given.
  const int byte = value ? core->ReadFpgaRegister(kIoPortRegister, &read) : 0;
  if (!read) {
    errors.NotifyOnly(kErrParameter);
    return 0;
  }
  *value = static_cast<unsigned char>(byte);
  return 1;
}

int COrvane::SetIOPort(int value) {
  if (!RequireCameraNoticeOnly()) return 0;
  return core->WriteFpgaRegister(kIoPortRegister, static_cast<uint32_t>(value) & 0xFF);
}

int COrvane::ReadSromID(int address, int* ok) {
  if (ok) *ok = 0;
  uint8_t byte = 0;
  // The address is masked to twelve bits, 0 to 4095; no camera and a failed read give the same
  // notice.
  if (!HasCamera() || !core->ReadSrom(static_cast<uint16_t>(address & 0xFFF), &byte)) {
    errors.NotifyOnly(kErrNoCamera);
    return 0;
  }
  if (ok) *ok = 1;
  return byte;
}

int COrvane::WriteSromID(int address, int value) {
  const auto where = static_cast<uint16_t>(address & 0xFFF);
  const auto byte = static_cast<uint8_t>(value & 0xFF);
  if (!HasCamera() || !core->WriteSrom(where, byte)) {
    errors.NotifyOnly(kErrNoCamera);
    return 0;
  }
  // The ROM sometimes needs a second write; verify and repeat a few times.
  for (int attempt = 0; attempt < kSromVerifyReads; ++attempt) {
    uint8_t back = 0;
    // A failed read-back gives a notice and uses up one attempt; a match ends the loop early, and
    // a mismatch writes the byte again before the next read.
    if (!core->ReadSrom(where, &back)) {
      errors.NotifyOnly(kErrNoCamera);
      continue;
    }
    if (back == byte) break;
    core->WriteSrom(where, byte);
  }
  return 1;
}

// ---- Temperature -------------------------------------------------------------

double COrvane::GetTemperatureEx(int* ok) {
  if (ok) *ok = 0;
  if (!RequireCamera()) return 0.0;
  if (!core->IsTemperatureSupported()) {
    errors.PushError(kErrUnsupported);
    return 0.0;
  }
  double celsius = 0.0;
  if (!core->GetTemperature(&celsius)) {
    errors.PushError(kErrConversion);
    return 0.0;
  }
  // A successful read also records kErrSuccess in errors.
  errors.PushError(kErrSuccess);
  if (ok) *ok = 1;
  return celsius;
}

// The integer form goes through the filter dispatcher, where KindOf classifies the temperature
// identifier as Camera.
int COrvane::GetTemperature(int* ok) { return GetFilterValue(ORVANE_FILTER_TEMPERATURE, ok); }


// ---- Images ----------------------------------------------------------------------

imaging::FrameImages COrvane::Images() const {
  // The pointers do not own their images; they remain valid while the session keeps these images,
  // and a later Initialize replaces them.
  imaging::FrameImages images;
  images.raw8 = raw8Image.get();
  images.raw16 = raw16Image.get();
  images.rgb24 = rgb24Image.get();
  images.rgb32 = rgb32Image.get();
  images.rgb48 = rgb48Image.get();
  images.rgb64 = rgb64Image.get();
  images.work = workImage.get();
  images.maskBlack8 = maskBlack8.get();
  images.maskWhite8 = maskWhite8.get();
  images.maskBlack16 = maskBlack16.get();
  images.maskWhite16 = maskWhite16.get();
  images.defectBlack8 = defectBlack8.get();
  images.defectWhite8 = defectWhite8.get();
  images.defectBlack16 = defectBlack16.get();
  images.defectWhite16 = defectWhite16.get();
  images.defectWork8 = defectWork8.get();
  images.defectWork16 = defectWork16.get();
  images.workers = conversionWorkers.get();
  // colourFrame stays unset unless threeSampleFrame holds an image.
  if (threeSampleFrame && !threeSampleFrame->Empty()) images.colourFrame = threeSampleFrame.get();
  return images;
}

imaging::CDibImage* COrvane::RawImage() const {
  // Modes 1, 4 and 5 capture into the 16-bit raw image and modes 0, 2 and 3 into the 8-bit one;
  // any other mode gives null.
  switch (activeColorMode) {
    case 1: case 4: case 5:
      return raw16Image.get();
    case 0: case 2: case 3:
      return raw8Image.get();
    default:
      return nullptr;
  }
}

imaging::CDibImage* COrvane::OutputImage() const {
  // Modes 0 and 1 output the raw images themselves, so for those modes RawImage and OutputImage
  // return the same object.
  switch (activeColorMode) {
    case 0: return raw8Image.get();
    case 1: return raw16Image.get();
    case 2: return rgb24Image.get();
    case 3: return rgb32Image.get();
    case 4: return rgb48Image.get();
    case 5: return rgb64Image.get();
    default: return nullptr;
  }
}

// When no core exists, the slot falls back to deviceNumber.
int COrvane::SettingsSlot() const { return core ? core->GetOpenedInstance() : deviceNumber; }

}  // namespace orvane::sdk
