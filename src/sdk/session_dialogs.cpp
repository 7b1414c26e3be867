// Orvane_SetAnalogDlg, Orvane_SetImageDlg and Orvane_SetCameraDlg: the
// session side of the settings dialogs.
#include "sdk/session_dialogs.h"

#include <orvane/platform.h>

#include <climits>
#include <memory>
#include <mutex>

#include "core/camera_core.h"
#include "platform/debug.h"
#include "storage/settings_store.h"
#include "ui/dialog_analog.h"
#include "ui/dialog_format.h"
#include "ui/dialog_guard.h"
#include "ui/dialog_image.h"
#include "ui/dialog_runner.h"

#ifdef ORVANE_HAVE_GTK
#include "ui/gtk/dialog_view.h"
#endif

namespace orvane::sdk {

// ---- Analogue settings -------------------------------------------------------------

ui::AnalogFeatures SessionDialogs::Features() {
  // Each flag asks the open camera core, except the short-exposure flag, which comes from the
  // session's own probe; the gain-mode switch counts as present whenever DriverSwitchGet answers
  // anything but -1.
  ui::AnalogFeatures f;
  f.realExposure = Core().IsRealExposureSupported() != 0;
  f.blackLevel = Core().IsBlackLevelSupported() != 0;
  f.cooling = Core().IsCoolingSupported() != 0;
  f.shortExposure = s_.HasShortExposureMode();
  f.gainMode = Core().DriverSwitchGet() != -1;
  return f;
}

ui::AnalogRecord SessionDialogs::ReadAnalog() {
  // The cached values the camera can report are read back first, so the dialog shows the camera's
  // present state and a later start sends these values again; auto iris, black level, cooling,
  // short exposure and gain mode come from the cache alone.
  CameraCache& c = s_.cache;
  c.globalGain = Core().GetGain();
  c.colorGainGreen1 = Core().GetColorGainGreen1();
  c.colorGainRed = Core().GetColorGainRed();
  c.colorGainBlue = Core().GetColorGainBlue();
  c.colorGainGreen2 = Core().GetColorGainGreen2();
  c.exposure = Core().GetExposureTime();
  // The seconds value is replaced only when the camera supports real exposure and the read
  // succeeds; otherwise the cache keeps its last value.
  if (Core().IsRealExposureSupported()) {
    double seconds = 0.0;
    if (Core().GetRealExposure(&seconds)) c.realExposure = seconds;
  }
  c.mirrorV = Core().GetMirrorV();
  c.mirrorH = Core().GetMirrorH();

  ui::AnalogRecord r;
  r.globalGain = c.globalGain;
  r.colorGain[0] = c.colorGainGreen1;
  r.colorGain[1] = c.colorGainRed;
  r.colorGain[2] = c.colorGainBlue;
  r.colorGain[3] = c.colorGainGreen2;
  r.exposure = c.exposure;
  r.mirrorV = c.mirrorV;
  r.mirrorH = c.mirrorH;
  r.autoIrisMode = c.autoIrisMode;
  r.blackLevel = c.blackLevel;
  r.peltierOn = c.peltierOn;
  r.shortExposure = c.shortExposure;
  r.gainMode = c.gainMode;
  r.exposureTime = c.realExposure;
  return r;
}

ui::IntRange SessionDialogs::GainRange() { return {Core().GetGainMin(), Core().GetGainMax()}; }

ui::IntRange SessionDialogs::ExposureRange() {
  return {Core().GetExposureTimeMin(), Core().GetExposureTimeMax()};
}

ui::IntRange SessionDialogs::BlackLevelRange() {
  return {Core().GetBlackLevelMin(), Core().GetBlackLevelMax()};
}

// Both bounds start at 0, so they stay 0 wherever the core does not write them.
void SessionDialogs::ExposureTimeRange(double* minimum, double* maximum) {
  *minimum = 0.0;
  *maximum = 0.0;
  Core().GetRealExposureMin(minimum);
  Core().GetRealExposureMax(maximum);
}

ui::AnalogDefaults SessionDialogs::Defaults() {
  ui::AnalogDefaults d;
  d.globalGain = Core().GetGainDefault();
  d.colorGain = Core().GetColorGainDefault();
  d.exposure = Core().GetExposureTimeDefault();
  Core().GetRealExposureDefault(&d.exposureTime);
  d.blackLevel = Core().GetBlackLevelDefault();
  return d;
}

void SessionDialogs::SetGlobalGain(int value) {
  s_.cache.globalGain = value;
  Core().SetGain(value);
}

// Channel 0 is green 1, 1 red and 2 blue; every other number, such as 3 or -1, goes to green 2.
void SessionDialogs::SetColorGain(int channel, int value) {
  CameraCache& c = s_.cache;
  switch (channel) {
    case 0:
      c.colorGainGreen1 = value;
      Core().SetColorGainGreen1(value);
      break;
    case 1:
      c.colorGainRed = value;
      Core().SetColorGainRed(value);
      break;
    case 2:
      c.colorGainBlue = value;
      Core().SetColorGainBlue(value);
      break;
    default:
      c.colorGainGreen2 = value;
      Core().SetColorGainGreen2(value);
      break;
  }
}

// The cache is written before the camera call and whatever it returns, unlike black level,
// cooling, short exposure and gain mode below, which change the cache only when the camera accepts
// them.
void SessionDialogs::SetExposure(int units) {
  s_.cache.exposure = units;
  Core().SetExposure(static_cast<uint32_t>(units));
}

// The cached seconds become the value the camera reports after the change, or the requested value
// if that read fails. The 100-microsecond units are read again because setting seconds moves them
// too, and those units are returned.
int SessionDialogs::SetExposureTime(double seconds) {
  Core().SetExposureSeconds(seconds);
  double now = seconds;
  if (Core().GetRealExposure(&now)) seconds = now;
  s_.cache.realExposure = seconds;
  s_.cache.exposure = Core().GetExposureTime();
  return s_.cache.exposure;
}

void SessionDialogs::SetMirrorV(int on) {
  // Any nonzero switch is stored as 1, so 5 and 1 are cached alike.
  s_.cache.mirrorV = on != 0;
  Core().SetMirrorV(on != 0);
}

void SessionDialogs::SetMirrorH(int on) {
  s_.cache.mirrorH = on != 0;
  Core().SetMirrorH(on != 0);
}

void SessionDialogs::SetAutoIris(int mode) { s_.SetAutoIris(mode); }

// A refused value leaves the cache unchanged, so the next acquisition start does not send it
// again.
void SessionDialogs::SetBlackLevel(int value) {
  if (Core().SetBlackLevel(value)) s_.cache.blackLevel = value;
}

void SessionDialogs::SetPeltier(int on) {
  if (Core().SetPeltier(on != 0)) s_.cache.peltierOn = on != 0;
}

void SessionDialogs::SetShortExposure(int on) {
  if (s_.SwitchShortExposure(on != 0)) s_.cache.shortExposure = on != 0;
}

void SessionDialogs::SetGainMode(int mode) {
  if (Core().DriverSwitchSet(mode)) s_.cache.gainMode = mode;
}

int SessionDialogs::GainMode() { return Core().DriverSwitchGet(); }

// ---- Image filters ------------------------------------------------------------------

int SessionDialogs::ColorMode() { return s_.colorMode; }

int SessionDialogs::Filter(int id) { return s_.GetFilterValue(id, nullptr); }

void SessionDialogs::SetFilter(int id, int value) { s_.SetFilterValue(id, value); }

void SessionDialogs::SetGrayAutoGain(ui::AutoGain request) {
  // The conversion counts the request down once per frame that uses it, so
  // "every frame" is a count that does not run out.
  const int32_t count = request == ui::AutoGain::Off    ? 0
                        : request == ui::AutoGain::Once ? 1
                                                        : INT32_MAX;
  // frameLock is held because the conversion reads and counts down this field under the same lock.
  std::lock_guard<platform::CriticalSection> guard(s_.frameLock);
  s_.filters.grayAutoOneShot = count;
}

void SessionDialogs::SetAutoWhiteBalance(ui::AutoGain request) {
  // The demosaic balances every frame while the switch is on; it has no
  // single-frame request, so "Once" switches it on like "All frames".
  s_.SetFilterValue(ORVANE_FILTER_BAYER_GAIN_AUTO, request == ui::AutoGain::Off ? 0 : 1);
}

// ---- Stream format ---------------------------------------------------------------------

bool SessionDialogs::WidthAdjustable() { return Core().IsWidthAdjustable() != 0; }

bool SessionDialogs::HeightAdjustable() { return Core().IsHeightAdjustable() != 0; }

// Returns the mode that was running, for ResumeAcquisition. Preview and capture stop fully. A
// running trigger worker is only paused (run flag 1 to 2); the exchange leaves a worker that has
// stopped (0) untouched.
int SessionDialogs::PauseAcquisition() {
  const int mode = s_.mode.load();
  if (mode == kModePreview || mode == kModeCapture) {
    s_.StopPreview();
  } else if (mode == kModeTrigger) {
    int32_t running = 1;
    s_.worker.runFlag.compare_exchange_strong(running, 2);
  }
  return mode;
}

// The trigger worker resumes only if it is still paused (2 to 1), so one that stopped meanwhile
// stays stopped.
void SessionDialogs::ResumeAcquisition(int mode) {
  if (mode == kModePreview) {
    s_.StartPreview();
  } else if (mode == kModeCapture) {
    s_.Capture();
  } else if (mode == kModeTrigger) {
    int32_t paused = 2;
    s_.worker.runFlag.compare_exchange_strong(paused, 1);
  }
}

// The size presets come from the registry slot of the current device number; with none stored, the
// current capture window becomes the single preset, and the selection defaults to 0.
ui::FormatSettings SessionDialogs::LoadFormat() {
  const int slot = s_.deviceNumber;
  ui::FormatSettings f;
  for (const storage::SizePreset& p : storage::LoadSizePresets(slot))
    f.presets.push_back({p.TH, p.TV, p.EH, p.EV, p.EHS, p.EVS, p.Buf});
  if (f.presets.empty()) {
    const Geometry& g = s_.geometry;
    f.presets.push_back({g.TH, g.TV, g.EH, g.EV, g.EHS, g.EVS, g.Buf});
  }
  f.selected = storage::LoadSelectedSizeIndex(slot).value_or(0);
  // The camera values start from the session's current ones, which LoadCameraValues is given to
  // fill in from the slot.
  storage::CameraValues values{s_.colorMode, s_.subSample, s_.waitTime, s_.clock};
  storage::LoadCameraValues(slot, values);
  f.colorMode = values.colorMode;
  f.subSample = values.subSample;
  f.waitTime = values.waitTime;
  f.clock = values.clock;
  return f;
}

// Only the registry is written here; the session and camera see the change when ApplyFormat
// reloads it.
void SessionDialogs::SaveFormat(const ui::FormatSettings& f) {
  const int slot = s_.deviceNumber;
  std::vector<storage::SizePreset> presets;
  for (const ui::SizePresetValues& p : f.presets)
    presets.push_back(
        {p.hTotal, p.vTotal, p.hEffective, p.vEffective, p.hStart, p.vStart, p.buffers});
  storage::SaveSizePresets(slot, presets, f.selected);
  storage::SaveCameraValues(slot, {f.colorMode, f.subSample, f.waitTime, f.clock});
}

// The preset and camera values are loaded into the session first, then the geometry is copied
// under frameLock because the conversion reads it under that lock. The camera gets the new window
// only if WindowCheck passes; otherwise it keeps its old window.
void SessionDialogs::ApplyFormat() {
  s_.PrepareSizePreset();
  s_.LoadCameraValues();
  Geometry g;
  {
    std::lock_guard<platform::CriticalSection> guard(s_.frameLock);
    g = s_.geometry;
  }
  if (WindowCheck(g, s_.subSample)) Core().SetCaptureWindow(g.EHS, g.EVS, g.EH, g.EV, s_.subSample);
}

// ---- The dialog calls ------------------------------------------------------------------

namespace {

// The dialog language comes from the environment. Format, and any kind value outside the listed
// cases, falls out of the switch and gets the format dialog.
std::unique_ptr<ui::DialogModel> MakeDialog(ui::DialogKind kind, ui::DialogSession& session) {
  const ui::Language language = ui::LanguageFromEnvironment();
  switch (kind) {
    case ui::DialogKind::Analog:
      return std::make_unique<ui::AnalogDialog>(session, language);
    case ui::DialogKind::Image:
      return std::make_unique<ui::ImageDialog>(session, language);
    case ui::DialogKind::Format:
      break;
  }
  return std::make_unique<ui::FormatDialog>(session, language);
}

}  // namespace

// The checks run in order: camera, then a dialog of the same kind, then a way to show it. The
// guard lives until this call returns, so a second call of the same kind fails with kErrWindow
// while the first dialog is open.
int COrvane::OpenDialog(ui::DialogKind kind, OrvaneHwnd parent) {
  if (!RequireCamera()) return 0;
  auto guard = ui::DialogGuard::TryOpen(kind);
  if (!guard) {
    platform::DebugLog("session", "a settings dialog of this kind is open already");
    errors.PushError(kErrWindow);
    return 0;
  }
  // A runner, when set, takes precedence over the GTK view; without GTK it is the only way to show
  // a dialog.
  const ui::DialogRunner runner = ui::CurrentDialogRunner();
#ifdef ORVANE_HAVE_GTK
  if (!runner && !ui::gtk::DisplayAvailable()) {
    platform::DebugLog("session", "no display for the settings dialog");
    errors.PushError(kErrWindow);
    return 0;
  }
#else
  if (!runner) {
    platform::DebugLog("session", "this build has no settings dialogs (no GTK)");
    errors.PushError(kErrWindow);
    return 0;
  }
#endif
  SessionDialogs access(*this);
  const std::unique_ptr<ui::DialogModel> model = MakeDialog(kind, access);
  const unsigned long parentWindow = OrvanePlatform_GetNativeWindow(parent);
  // -1 stands for "not shown", the value the check below treats as failure.
  int result = -1;
  if (runner) {
    result = runner(*model, parentWindow);
  } else {
#ifdef ORVANE_HAVE_GTK
    result = ui::gtk::RunModal(*model, parentWindow);
#endif
  }
  // A negative result means the view could not show the dialog, so the model is cancelled to undo
  // anything it set up before the error is recorded.
  if (result < 0) {
    // The view could not show the dialog; whatever the model set up (a
    // paused stream) is undone as by Cancel.
    model->PressButton(ui::kButtonCancel);
    errors.PushError(kErrWindow);
    return 0;
  }
  return 1;
}

}  // namespace orvane::sdk
