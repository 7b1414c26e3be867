/*
 * Builds the analogue settings page and keeps three things in step: the controls, the working
 * record `record_` and the camera reached through `session_`. Each control handler writes the new
 * value into `record_` and sends it to the session at once. `saved_` is a copy taken when the
 * dialog opens, and Cancel restores from it. Fill redraws every control from `record_`, from the
 * session's ranges and from the feature flags. The feature flags choose between an integer
 * exposure triple with a millisecond label and an exposure-time field with a unit list.
 */
#include "ui/dialog_analog.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace orvane::ui {

namespace {

// Eight tick intervals across the track bar, whatever its span.
int EighthOf(IntRange r) { return std::max(1, (r.maximum - r.minimum) / 8); }

// Strict real-number parse. strtod skips leading blanks, trailing spaces and tabs are allowed, and
// any other trailing character rejects the text. Empty text, infinity and NaN also fail. For
// example, "12.5 " gives 12.5, while "12x" and "" return false and leave `value` untouched.
bool ParseReal(const std::string& text, double* value) {
  const char* begin = text.c_str();
  char* end = nullptr;
  const double v = std::strtod(begin, &end);
  if (end == begin || !std::isfinite(v)) return false;
  while (*end == ' ' || *end == '\t') ++end;
  if (*end != '\0') return false;
  *value = v;
  return true;
}

}  // namespace

// Picks the largest unit the time reaches, so 0.0005 s gives microseconds and 0 or a negative time
// gives nanoseconds. Seconds need strictly more than 1, so exactly 1 s is shown as 1000 ms.
TimeUnit UnitOf(double seconds) {
  if (seconds > 1) return kSeconds;
  if (seconds >= 0.001) return kMilliseconds;
  if (seconds >= 0.000001) return kMicroseconds;
  return kNanoseconds;
}

// Indexed by the enum value, so the table order must match TimeUnit: kNanoseconds is 0 and gives
// 1e9.
double UnitsPerSecond(TimeUnit unit) {
  static constexpr double kFactors[] = {1e9, 1e6, 1e3, 1.0};
  return kFactors[unit];
}

const char* UnitName(TimeUnit unit) {
  static constexpr const char* kNames[] = {"ns", "\u03bcs", "ms", "sec"};
  return kNames[unit];
}

// The fraction comes from floor. For example, 12.5 gives "12.500", 3.0000005 has a fraction below
// 1e-6 and gives "3", and 2.9996 rounds in printf to "3.000".
std::string FormatScaledTime(double value) {
  const double fraction = value - std::floor(value);
  if (fraction >= 0.001) return Format("%.3f", value);
  if (fraction >= 0.000001) return Format("%.6f", value);
  return Format("%d", static_cast<int>(value));
}

// Every control is added before the record is read, because Fill writes into those controls.
// `saved_` is copied before any change so that Cancel has the opening values.
AnalogDialog::AnalogDialog(DialogSession& session, Language language)
    : DialogModel(DialogKind::Analog, language), session_(session) {
  SetTitle("Property");
  SetButtons("OK", "Cancel", "Default(&D)");
  AddPage(Tr(language, "Analog Gain"));
  Add(kAnalogGlobalGain, ControlKind::Triple, "&Global Gain");
  Add(kAnalogExposure, ControlKind::Triple, "&Exposure");
  Add(kAnalogExposureMs, ControlKind::Label, "")->text = "= msec";
  Add(kAnalogAutoIrisGroup, ControlKind::Group, "Auto Iris");
  Add(kAnalogAutoIrisGain, ControlKind::Check, "Gain");
  Add(kAnalogAutoIrisExposure, ControlKind::Check, "Exposure");
  Add(kAnalogMirrorV, ControlKind::Check, "Mirror V");
  Add(kAnalogMirrorH, ControlKind::Check, "Mirror H");
  Add(kAnalogPeltier, ControlKind::Check, "Peltier");
  Add(kAnalogShortExposure, ControlKind::Check, "Short exposure mode");
  Add(kAnalogBlackLevel, ControlKind::Triple, "&Black Level");
  Add(kAnalogGainMode, ControlKind::List, "")->items = {"High Gain", "Low Gain"};
  Add(kAnalogExposureEx, ControlKind::NumberField, "ExposureEx");
  Add(kAnalogExposureUnit, ControlKind::List, "");
  Add(kAnalogExposureRange, ControlKind::Label, "");

  features_ = session_.Features();
  record_ = session_.ReadAnalog();
  saved_ = record_;
  Fill();
}

// autoIrisMode 1 checks the Exposure box, 2 checks the Gain box and any other value leaves both
// unchecked.
void AnalogDialog::Fill() {
  const IntRange gain = session_.GainRange();
  SetUpTriple(kAnalogGlobalGain, gain.minimum, gain.maximum, EighthOf(gain), record_.globalGain,
              true);
  const IntRange exposure = session_.ExposureRange();
  SetUpTriple(kAnalogExposure, exposure.minimum, exposure.maximum, EighthOf(exposure),
              record_.exposure, true);
  ShowCheck(kAnalogMirrorV, record_.mirrorV != 0);
  ShowCheck(kAnalogMirrorH, record_.mirrorH != 0);
  ShowCheck(kAnalogAutoIrisExposure, record_.autoIrisMode == 1);
  ShowCheck(kAnalogAutoIrisGain, record_.autoIrisMode == 2);

  const bool real = features_.realExposure;
  ShowVisible(kAnalogExposure, !real);
  ShowVisible(kAnalogExposureMs, !real);
  ShowVisible(kAnalogExposureEx, real);
  ShowVisible(kAnalogExposureUnit, real);
  ShowVisible(kAnalogExposureRange, real);
  // The unit list runs from the minimum's unit to the maximum's unit, and `firstUnit_` records
  // where it starts so that a list index maps to unit minus `firstUnit_`. For example, a range of
  // 0.00002 s to 2 s lists μs, ms and sec and shows "range: 20μs - 2sec". The range numbers are
  // truncated to integers.
  if (real) {
    double minimum = 0.0;
    double maximum = 0.0;
    session_.ExposureTimeRange(&minimum, &maximum);
    const TimeUnit low = UnitOf(minimum);
    const TimeUnit high = std::max(low, UnitOf(maximum));
    firstUnit_ = low;
    Control& units = At(kAnalogExposureUnit);
    units.items.clear();
    for (int u = low; u <= high; ++u) units.items.push_back(UnitName(static_cast<TimeUnit>(u)));
    ShowText(
        kAnalogExposureRange,
        Format("range: %d%s - %d%s", static_cast<int>(minimum * UnitsPerSecond(low)), UnitName(low),
               static_cast<int>(maximum * UnitsPerSecond(high)), UnitName(high)));
    ShowExposureTime(record_.exposureTime);
  } else {
    ShowExposureMs();
  }

  const IntRange blackLevel = session_.BlackLevelRange();
  // Black level passes the feature flag as the last argument, where gain and exposure pass true.
  SetUpTriple(kAnalogBlackLevel, blackLevel.minimum, blackLevel.maximum, EighthOf(blackLevel),
              record_.blackLevel, features_.blackLevel);
  ShowVisible(kAnalogBlackLevel, features_.blackLevel);
  ShowVisible(kAnalogPeltier, features_.cooling);
  ShowCheck(kAnalogPeltier, record_.peltierOn != 0);
  ShowVisible(kAnalogShortExposure, features_.shortExposure);
  ShowCheck(kAnalogShortExposure, record_.shortExposure != 0);
  ShowVisible(kAnalogGainMode, features_.gainMode);
  // The gain-mode list has two entries, so the session's value is clamped to 0..1.
  if (features_.gainMode) ShowSelection(kAnalogGainMode, std::clamp(session_.GainMode(), 0, 1));
}

// The selection is clamped into the list. For example, with `firstUnit_` at μs, 0.005 s maps to
// ms, which is index 1, and the field shows "5".
void AnalogDialog::ShowExposureTime(double seconds) {
  const TimeUnit unit = UnitOf(seconds);
  const int entries = static_cast<int>(Get(kAnalogExposureUnit).items.size());
  ShowSelection(kAnalogExposureUnit, std::clamp(unit - firstUnit_, 0, std::max(0, entries - 1)));
  ShowText(kAnalogExposureEx, FormatScaledTime(seconds * UnitsPerSecond(unit)));
}

void AnalogDialog::ShowExposureMs() {
  // The integer exposure is shown divided by ten, so 125 shows as "=12.50ms".
  ShowText(kAnalogExposureMs, Format("=%.2fms", record_.exposure / 10.0));
}

TimeUnit AnalogDialog::SelectedUnit() const {
  // No selection (-1) counts as the first entry, and the result never goes past seconds.
  const int selection = std::max(0, Get(kAnalogExposureUnit).selection);
  return static_cast<TimeUnit>(std::min<int>(firstUnit_ + selection, kSeconds));
}

// Text that does not parse is ignored and nothing is sent. For example, "250" with ms selected
// becomes 0.25 s. The session's answer to the new time replaces the integer exposure in the
// record.
void AnalogDialog::ApplyTypedTime(const std::string& text) {
  double typed = 0.0;
  if (!ParseReal(text, &typed)) return;
  const double seconds = typed / UnitsPerSecond(SelectedUnit());
  record_.exposureTime = seconds;
  record_.exposure = session_.SetExposureTime(seconds);
}

void AnalogDialog::OnNumber(int id, int value, bool valid, const std::string& text) {
  // The time field carries a real number, so it is read from the text whatever the integer `valid`
  // flag says. The other fields need a valid integer.
  if (id == kAnalogExposureEx) {
    ApplyTypedTime(text);
    return;
  }
  if (!valid) return;
  switch (id) {
    case kAnalogGlobalGain:
      record_.globalGain = value;
      session_.SetGlobalGain(value);
      break;
    case kAnalogExposure:
      record_.exposure = value;
      session_.SetExposure(value);
      ShowExposureMs();
      break;
    case kAnalogBlackLevel:
      record_.blackLevel = value;
      session_.SetBlackLevel(value);
      break;
    default:
      break;
  }
}

void AnalogDialog::OnToggle(int id, bool on) {
  switch (id) {
    case kAnalogMirrorV:
      record_.mirrorV = on;
      session_.SetMirrorV(on);
      break;
    case kAnalogMirrorH:
      record_.mirrorH = on;
      session_.SetMirrorH(on);
      break;
    case kAnalogAutoIrisGain:
    case kAnalogAutoIrisExposure: {
      // The two boxes exclude each other.
      const bool gain = id == kAnalogAutoIrisGain;
      // Checking one box unchecks the other. Unchecking either box sets the mode to 0.
      if (on) ShowCheck(gain ? kAnalogAutoIrisExposure : kAnalogAutoIrisGain, false);
      record_.autoIrisMode = on ? (gain ? 2 : 1) : 0;
      session_.SetAutoIris(record_.autoIrisMode);
      break;
    }
    case kAnalogPeltier:
      record_.peltierOn = on;
      session_.SetPeltier(on);
      break;
    case kAnalogShortExposure:
      record_.shortExposure = on;
      session_.SetShortExposure(on);
      break;
    default:
      break;
  }
}

void AnalogDialog::OnSelect(int id, int index) {
  if (id == kAnalogGainMode) {
    record_.gainMode = index;
    session_.SetGainMode(index);
  } else if (id == kAnalogExposureUnit) {
    // The number in the field now counts in the chosen unit.
    ApplyTypedTime(Get(kAnalogExposureEx).text);
  }
}

// Only global gain, the four colour gains, exposure and mirroring are restored, both on the camera
// and in `record_`. Black level, cooling, short exposure, gain mode and auto iris keep their
// current values. With a real exposure time, the time is sent and the integer exposure comes from
// `saved_` directly.
void AnalogDialog::OnCancel() {
  Close(kResultCancel);
  session_.SetGlobalGain(saved_.globalGain);
  for (int channel = 0; channel < 4; ++channel)
    session_.SetColorGain(channel, saved_.colorGain[channel]);
  if (features_.realExposure) {
    session_.SetExposureTime(saved_.exposureTime);
  } else {
    session_.SetExposure(saved_.exposure);
  }
  session_.SetMirrorV(saved_.mirrorV);
  session_.SetMirrorH(saved_.mirrorH);
  record_.globalGain = saved_.globalGain;
  std::copy(std::begin(saved_.colorGain), std::end(saved_.colorGain), record_.colorGain);
  record_.exposure = saved_.exposure;
  record_.exposureTime = saved_.exposureTime;
  record_.mirrorV = saved_.mirrorV;
  record_.mirrorH = saved_.mirrorH;
}

// The single default colour gain goes to all four channels. Optional settings are reset only when
// the camera has them. Mirroring and auto iris are left alone, and `saved_` is kept, so a later
// Cancel still returns to the opening values.
void AnalogDialog::OnThird() {
  const AnalogDefaults defaults = session_.Defaults();
  record_.globalGain = defaults.globalGain;
  session_.SetGlobalGain(defaults.globalGain);
  for (int channel = 0; channel < 4; ++channel) {
    record_.colorGain[channel] = defaults.colorGain;
    session_.SetColorGain(channel, defaults.colorGain);
  }
  if (features_.realExposure) {
    record_.exposureTime = defaults.exposureTime;
    record_.exposure = session_.SetExposureTime(defaults.exposureTime);
  } else {
    record_.exposure = defaults.exposure;
    session_.SetExposure(defaults.exposure);
  }
  if (features_.blackLevel) {
    record_.blackLevel = defaults.blackLevel;
    session_.SetBlackLevel(defaults.blackLevel);
  }
  if (features_.cooling) {
    record_.peltierOn = 1;
    session_.SetPeltier(1);
  }
  if (features_.shortExposure) {
    record_.shortExposure = 0;
    session_.SetShortExposure(0);
  }
  if (features_.gainMode) {
    record_.gainMode = 0;
    session_.SetGainMode(0);
  }
  Fill();
}

}  // namespace orvane::ui
