// The session's registry settings and its file operations (images, masks,
// configuration list, recording), all carried out by the storage component.
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "core/camera_core.h"
#include "imaging/corrections.h"
#include "platform/text.h"
#include "sdk/filter_table.h"
#include "sdk/session.h"
#include "storage/config_file.h"
#include "storage/file_util.h"
#include "storage/image_writer.h"
#include "storage/mask_file.h"
#include "storage/settings_store.h"

namespace orvane::sdk {

namespace {

// Wide file names are converted into at most this many bytes (terminator
// included).
constexpr size_t kPathBytes = 1024;

std::optional<std::string> NarrowPath(const wchar_t* path) {
  if (path == nullptr) return std::nullopt;
  auto narrow = platform::WideToMultiByte(path);
  if (!narrow || narrow->size() + 1 > kPathBytes) return std::nullopt;
  return narrow;
}

std::string PathOf(const char* path) { return path != nullptr ? path : ""; }

// The wide-name calls: the name narrowed, then the narrow call; a name that
// cannot be narrowed fails with kErrConversion.
template <typename Call>
int WithNarrowPath(COrvane& session, const wchar_t* fileName, Call call) {
  const auto path = NarrowPath(fileName);
  if (!path) {
    session.Errors().PushError(kErrConversion);
    errno = 0;  // not a file failure
    return 0;
  }
  return call(path->c_str());
}

// ---- Range checks of loaded settings ----------------------------------------------
//
// A stored value is used only when its setter would take it: a hand-edited
// or damaged store must not reach the filters (signed overflow) or the
// camera. Anything else gets that value's default.

template <typename Group>
struct CheckedField {
  int filterId;
  int32_t Group::*field;
};

constexpr CheckedField<storage::FilterGroup> kFilterChecks[] = {
    {ORVANE_FILTER_BRIGHTNESS, &storage::FilterGroup::brightness},
    {ORVANE_FILTER_CONTRAST, &storage::FilterGroup::contrast},
    {ORVANE_FILTER_HUE, &storage::FilterGroup::hue},
    {ORVANE_FILTER_SATURATION, &storage::FilterGroup::saturation},
    {ORVANE_FILTER_SHARPNESS, &storage::FilterGroup::sharpness},
    {ORVANE_FILTER_BAYER_GAIN_RED, &storage::FilterGroup::bayerGainR},
    {ORVANE_FILTER_BAYER_GAIN_GREEN, &storage::FilterGroup::bayerGainG},
    {ORVANE_FILTER_BAYER_GAIN_BLUE, &storage::FilterGroup::bayerGainB},
    {ORVANE_FILTER_GAMMA, &storage::FilterGroup::gamma},
    {ORVANE_FILTER_BAYER_MODE, &storage::FilterGroup::bayerMode},
};

constexpr CheckedField<storage::GrayGroup> kGrayChecks[] = {
    {ORVANE_FILTER_GRAY_MODE, &storage::GrayGroup::mode},
    {ORVANE_FILTER_GRAY_GAIN_R, &storage::GrayGroup::gainR1},
    {ORVANE_FILTER_GRAY_GAIN_G1, &storage::GrayGroup::gainG1},
    {ORVANE_FILTER_GRAY_GAIN_G2, &storage::GrayGroup::gainG2},
    {ORVANE_FILTER_GRAY_GAIN_B, &storage::GrayGroup::gainB1},
    {ORVANE_FILTER_GRAY_OFFSET_R, &storage::GrayGroup::offsetR1},
    {ORVANE_FILTER_GRAY_OFFSET_G1, &storage::GrayGroup::offsetG1},
    {ORVANE_FILTER_GRAY_OFFSET_G2, &storage::GrayGroup::offsetG2},
    {ORVANE_FILTER_GRAY_OFFSET_B, &storage::GrayGroup::offsetB1},
};

template <typename Group, std::size_t N>
void CheckStoredRanges(Group& group, const CheckedField<Group> (&checks)[N]) {
  const Group defaults{};
  for (const auto& check : checks) {
    const auto row = FindStoredFilter(check.filterId);
    int32_t& value = group.*check.field;
    if (row && (value < row->minimum || value > row->maximum)) value = defaults.*check.field;
  }
}

void CheckAnalogRanges(core::COrvaneUSB3T2SimpleSdk& camera,
                       const storage::AnalogDefaults& defaults, storage::AnalogGroup& g) {
  const auto within = [](int32_t& value, int minimum, int maximum, int32_t fallback) {
    if (value < minimum || value > maximum) value = fallback;
  };
  within(g.globalGain, camera.GetGainMin(), camera.GetGainMax(), defaults.gain);
  for (int32_t* gain :
       {&g.colorGainGreen1, &g.colorGainRed, &g.colorGainBlue, &g.colorGainGreen2}) {
    within(*gain, camera.GetColorGainMin(), camera.GetColorGainMax(), defaults.colorGain);
  }
  within(g.exposure, camera.GetExposureTimeMin(), camera.GetExposureTimeMax(), defaults.exposure);
  // The mirror setters take any value as on or off.
  g.mirrorV = g.mirrorV != 0;
  g.mirrorH = g.mirrorH != 0;
  within(g.autoIrisMode, 0, 2, 0);
  within(g.gainMode, 0, INT32_MAX, 0);
  if (camera.IsBlackLevelSupported()) {
    within(g.blackLevel, camera.GetBlackLevelMin(), camera.GetBlackLevelMax(), defaults.blackLevel);
  }
}

// Sends the window and reads it back: true when the camera holds exactly
// that window.
bool WindowTakenAsIs(core::COrvaneUSB3T2SimpleSdk& camera, const Geometry& g, int32_t subSample) {
  if (!camera.SetCaptureWindow(g.EHS, g.EVS, g.EH, g.EV, subSample)) return false;
  int x = -1, y = -1, width = -1, height = -1, mode = 0;
  if (!camera.GetCaptureWindow(&x, &y, &width, &height, &mode)) return true;  // nothing to compare
  return x == g.EHS && y == g.EVS && width == g.EH && height == g.EV;
}

}  // namespace

// ---- Registry -------------------------------------------------------------------

void COrvane::PrepareSizePreset() {
  storage::SizePreset preset{geometry.TH, geometry.TV, geometry.EH, geometry.EV,
                             geometry.EHS, geometry.EVS, geometry.Buf};
  storage::PrepareSizePreset(deviceNumber, preset);
  std::lock_guard<platform::CriticalSection> guard(frameLock);
  geometry = {preset.TH, preset.TV, preset.EH, preset.EV, preset.EHS, preset.EVS, preset.Buf};
}

void COrvane::LoadCameraValues() {
  storage::CameraValues values{colorMode, subSample, waitTime, clock};
  if (!storage::LoadCameraValues(deviceNumber, values)) return;
  // Each value as its setter would take it; anything else gets its default.
  const storage::CameraValues defaults;
  if (values.colorMode < 0 || values.colorMode > 5)
    values.colorMode = defaults.colorMode;                           // modes 0..5
  if (values.subSample != 0) values.subSample = defaults.subSample;  // SetSubSample takes 0 only
  if (values.waitTime < 0) values.waitTime = defaults.waitTime;
  if (values.clock < 0) values.clock = defaults.clock;
  colorMode = values.colorMode;
  subSample = values.subSample;
  waitTime = values.waitTime;
  clock = values.clock;
}

void COrvane::LoadGroups() {
  const int slot = SettingsSlot();

  storage::AnalogGroup analog{cache.globalGain, cache.colorGainGreen1, cache.colorGainRed,
                              cache.colorGainBlue, cache.colorGainGreen2, cache.exposure,
                              cache.mirrorV, cache.mirrorH, cache.autoIrisMode, cache.gainMode,
                              cache.blackLevel, cache.realExposure};
  storage::AnalogDefaults defaults;
  // The defaults are the open camera's; without one they are only zeros.
  const bool cameraDefaults = core != nullptr && core->GetSensor() != nullptr;
  if (cameraDefaults) {
    defaults.gain = core->GetGainDefault();
    defaults.colorGain = core->GetColorGainDefault();
    defaults.exposure = core->GetExposureTimeDefault();
    defaults.mirrorV = core->GetMirrorVDefault();
    defaults.mirrorH = core->GetMirrorHDefault();
    defaults.blackLevel = core->GetBlackLevelDefault();
    double seconds = 0.0;
    if (core->IsRealExposureSupported() && core->GetRealExposureDefault(&seconds)) {
      defaults.realExposure = seconds;
    }
  }
  const bool stored = storage::LoadAnalogGroup(slot, analog, defaults);
  analogValid = stored || cameraDefaults;
  if (cameraDefaults) CheckAnalogRanges(*core, defaults, analog);
  cache.globalGain = analog.globalGain;
  cache.colorGainGreen1 = analog.colorGainGreen1;
  cache.colorGainRed = analog.colorGainRed;
  cache.colorGainBlue = analog.colorGainBlue;
  cache.colorGainGreen2 = analog.colorGainGreen2;
  cache.exposure = analog.exposure;
  cache.mirrorV = analog.mirrorV;
  cache.mirrorH = analog.mirrorH;
  cache.autoIrisMode = analog.autoIrisMode;
  cache.gainMode = analog.gainMode;
  cache.blackLevel = analog.blackLevel;
  cache.realExposure = analog.realExposure;

  std::lock_guard<platform::CriticalSection> guard(frameLock);
  storage::FilterGroup filter{filters.brightness,   filters.contrast,       filters.hue,
                              filters.saturation,   filters.sharpness,      filters.bayerGainRed,
                              filters.bayerGainGreen, filters.bayerGainBlue, filters.gamma,
                              filters.bayerMode,    filters.bayerGainAuto};
  if (!storage::LoadFilterGroup(slot, filter)) filters.bayerAutoActive = 0;
  CheckStoredRanges(filter, kFilterChecks);
  filters.brightness = filter.brightness;
  filters.contrast = filter.contrast;
  filters.hue = filter.hue;
  filters.saturation = filter.saturation;
  filters.sharpness = filter.sharpness;
  filters.bayerGainRed = filter.bayerGainR;
  filters.bayerGainGreen = filter.bayerGainG;
  filters.bayerGainBlue = filter.bayerGainB;
  filters.gamma = filter.gamma;
  filters.bayerMode = filter.bayerMode;
  filters.bayerGainAuto = filter.bayerAutoGain;

  storage::GrayGroup gray{filters.grayMode,    filters.grayGainR,    filters.grayGainG1,
                          filters.grayGainG2,  filters.grayGainB,    filters.grayOffsetR,
                          filters.grayOffsetG1, filters.grayOffsetG2, filters.grayOffsetB};
  storage::LoadGrayGroup(slot, gray);
  CheckStoredRanges(gray, kGrayChecks);
  filters.grayMode = gray.mode;
  filters.grayGainR = gray.gainR1;
  filters.grayGainG1 = gray.gainG1;
  filters.grayGainG2 = gray.gainG2;
  filters.grayGainB = gray.gainB1;
  filters.grayOffsetR = gray.offsetR1;
  filters.grayOffsetG1 = gray.offsetG1;
  filters.grayOffsetG2 = gray.offsetG2;
  filters.grayOffsetB = gray.offsetB1;

  groupsLoaded = true;
}

void COrvane::SaveGroups() {
  const int slot = SettingsSlot();
  if (analogValid) {
    storage::SaveAnalogGroup(slot, {cache.globalGain, cache.colorGainGreen1, cache.colorGainRed,
                                  cache.colorGainBlue, cache.colorGainGreen2, cache.exposure,
                                  cache.mirrorV, cache.mirrorH, cache.autoIrisMode, cache.gainMode,
                                  cache.blackLevel, cache.realExposure});
  }
  std::lock_guard<platform::CriticalSection> guard(frameLock);
  storage::SaveFilterGroup(slot, {filters.brightness, filters.contrast, filters.hue,
                                  filters.saturation, filters.sharpness, filters.bayerGainRed,
                                  filters.bayerGainGreen, filters.bayerGainBlue, filters.gamma,
                                  filters.bayerMode, filters.bayerGainAuto});
  storage::SaveGrayGroup(slot, {filters.grayMode, filters.grayGainR, filters.grayGainG1,
                                filters.grayGainG2, filters.grayGainB, filters.grayOffsetR,
                                filters.grayOffsetG1, filters.grayOffsetG2, filters.grayOffsetB});
}

int COrvane::SetCaptureWindow(int width, int height) {
  if (!RequireCamera()) return 0;
  // The presets this library writes (the default one and the camera
  // dialog's) all live below the slot's key, so that is where we look.
  const auto preset = storage::FindSizePreset(deviceNumber, width, height);
  if (!preset) {
    errors.PushError(kErrWindow);
    return 0;
  }
  Geometry wanted{preset->TH,  preset->TV,  preset->EH, preset->EV,
                  preset->EHS, preset->EVS, preset->Buf};
  // The camera has the last word: a window it takes only after rounding
  // (its size steps) would deliver frames of another size than the
  // session's images, so it is refused here like one off the sensor.
  if (!WindowCheck(wanted, subSample) || !WindowTakenAsIs(*core, wanted, subSample)) {
    errors.PushError(kErrCaptureWindow);
    const int32_t buffers = wanted.Buf;
    wanted = Geometry{};
    wanted.Buf = buffers;
    core->SetCaptureWindow(wanted.EHS, wanted.EVS, wanted.EH, wanted.EV, subSample);
  }
  {
    // A running conversion reads the window (under frameLock).
    std::lock_guard<platform::CriticalSection> guard(frameLock);
    geometry = wanted;
  }
  return 1;
}

// ---- Image files -------------------------------------------------------------------

int COrvane::SaveImage(const char* fileName, int format) {
  const int saved = SaveImageFile(fileName, format);
  // A failed save leaves the cause of a file failure in errno (0 for any
  // other failure), as the C library's file calls do.
  if (saved == 0) errno = storage::LastFileError();
  return saved;
}

int COrvane::SaveImageFile(const char* fileName, int format) {
  storage::ClearFileError();
  if (!HasCamera() || !imageReady.load()) {
    errors.PushError(kErrNoCamera);
    return 0;
  }
  std::lock_guard<platform::CriticalSection> guard(frameLock);
  const imaging::CDibImage* image = OutputImage();
  if (image == nullptr || image->Empty()) {
    errors.PushError(kErrNoCamera);
    return 0;
  }
  // 8-bit formats show the significant bits of 16-bit grey samples.
  return storage::WriteImageFile(PathOf(fileName), ViewOf(image), format, kRawSignificantBits);
}

int COrvane::SaveImageW(const wchar_t* fileName, int format) {
  return WithNarrowPath(*this, fileName, [&](const char* path) { return SaveImage(path, format); });
}

// ---- Recording ---------------------------------------------------------------------

int COrvane::Record(const char* fileName, int durationMs, int showWindow) {
  if (fileName == nullptr || fileName[0] == '\0') {
    errors.PushError(kErrParameter);
    return 0;
  }
  storage::ClearFileError();
  const int started = StartRecording(fileName, durationMs, showWindow);
  if (started == 0) errno = storage::LastFileError();  // as SaveImage
  return started;
}

int COrvane::RecordW(const wchar_t* fileName, int durationMs, int showWindow) {
  return WithNarrowPath(*this, fileName,
                        [&](const char* path) { return Record(path, durationMs, showWindow); });
}

// ---- Masks ---------------------------------------------------------------------------

namespace {

storage::MaskPlane PlaneOf(imaging::CDibImage& image) {
  return {image.Bits(), image.Width(), image.Height(), image.Stride()};
}

}  // namespace

// The references and their rebuild, or nullopt when the images are missing
// (a session whose initialisation stopped early).
static std::optional<storage::MaskReferences> ReferencesOf(COrvane& s) {
  for (const auto* image : {&s.maskBlack8, &s.maskWhite8, &s.maskBlack16, &s.maskWhite16,
                            &s.defectBlack8, &s.defectWhite8, &s.defectBlack16, &s.defectWhite16}) {
    if (!*image || (*image)->Empty()) return std::nullopt;
  }
  return storage::MaskReferences{PlaneOf(*s.maskBlack8), PlaneOf(*s.maskWhite8),
                                 PlaneOf(*s.maskBlack16), PlaneOf(*s.maskWhite16)};
}

static storage::RebuildDefectMap RebuilderOf(COrvane& s) {
  return [&s](storage::MaskId id) {
    switch (id) {
      case storage::MaskId::Black8:
        imaging::BuildDefectMap(*s.maskBlack8, true, *s.defectBlack8);
        break;
      case storage::MaskId::White8:
        imaging::BuildDefectMap(*s.maskWhite8, false, *s.defectWhite8);
        break;
      case storage::MaskId::Black16:
        imaging::BuildDefectMap(*s.maskBlack16, true, *s.defectBlack16);
        break;
      case storage::MaskId::White16:
        imaging::BuildDefectMap(*s.maskWhite16, false, *s.defectWhite16);
        break;
    }
  };
}

// The mask calls: a camera with all its mask images, then one storage
// operation whose failure code is recorded.
template <typename Operation>
static int RunMaskOperation(COrvane& s, Operation operation) {
  auto refs = s.HasCamera() ? ReferencesOf(s) : std::nullopt;
  if (!refs) {
    s.Errors().PushError(kErrNoCamera);
    return 0;
  }
  const int code = operation(*refs);
  if (code != storage::kMaskOk) {
    s.Errors().PushError(code);
    return 0;
  }
  return 1;
}

int COrvane::LoadMaskFile(const char* fileName) {
  return RunMaskOperation(*this, [&](storage::MaskReferences& refs) {
    return storage::LoadMaskFile(PathOf(fileName), refs, maskLock, RebuilderOf(*this));
  });
}

int COrvane::LoadMaskFileW(const wchar_t* fileName) {
  return WithNarrowPath(*this, fileName, [&](const char* path) { return LoadMaskFile(path); });
}

int COrvane::SaveMaskFile(const char* fileName) {
  return RunMaskOperation(*this, [&](storage::MaskReferences& refs) {
    return storage::SaveMaskFile(PathOf(fileName), refs, maskLock);
  });
}

int COrvane::SaveMaskFileW(const wchar_t* fileName) {
  return WithNarrowPath(*this, fileName, [&](const char* path) { return SaveMaskFile(path); });
}

int COrvane::UpdateMaskData(int which) {
  return RunMaskOperation(*this, [&](storage::MaskReferences& refs) {
    maskBusy = 1;
    int code = storage::kMaskOk;
    {
      std::lock_guard<platform::CriticalSection> guard(frameLock);
      code = storage::UpdateMaskData(ViewOf(RawImage()), which, refs, frameLock, maskLock,
                                     RebuilderOf(*this));
    }
    maskBusy = 0;
    return code;
  });
}

// ---- Configuration list --------------------------------------------------------------

int COrvane::LoadConfigFileA(const char* fileName) {
  // No camera is needed; the list is replaced under frameLock.
  return storage::LoadConfigFile(PathOf(fileName), configEntries, frameLock);
}

int COrvane::LoadConfigFileW(const wchar_t* fileName) {
  return WithNarrowPath(*this, fileName, [&](const char* path) { return LoadConfigFileA(path); });
}

}  // namespace orvane::sdk
