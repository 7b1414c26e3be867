// The analogue settings dialog: gain, exposure (in lines or as a time with a
// unit), mirroring, automatic iris, cooling, short exposure, black level and
// gain mode of the open camera. Every change goes to the camera at once;
// Cancel puts gain, colour gains, exposure and mirroring back as they were
// when the dialog opened (black level, cooling, short exposure, gain mode
// and the automatic iris stay as the user left them).
#pragma once

#include <string>

#include "ui/dialog_model.h"
#include "ui/dialog_session.h"

namespace orvane::ui {

enum AnalogControl : int {
  kAnalogGlobalGain = 1000,
  kAnalogExposure,
  kAnalogExposureMs,  // "= msec" label beside the exposure triple
  kAnalogAutoIrisGroup,
  kAnalogAutoIrisGain,
  kAnalogAutoIrisExposure,
  kAnalogMirrorV,
  kAnalogMirrorH,
  kAnalogPeltier,
  kAnalogShortExposure,
  kAnalogBlackLevel,
  kAnalogGainMode,
  kAnalogExposureEx,  // exposure time number field
  kAnalogExposureUnit,
  kAnalogExposureRange,
};

// Time units of the exposure-time field.
enum TimeUnit : int { kNanoseconds = 0, kMicroseconds = 1, kMilliseconds = 2, kSeconds = 3 };
// The unit a time in seconds is shown in.
TimeUnit UnitOf(double seconds);
// Units per second of a unit: 1e9, 1e6, 1e3, 1.
double UnitsPerSecond(TimeUnit unit);
// "ns", "μs", "ms", "sec".
const char* UnitName(TimeUnit unit);
// A time already scaled into its unit: "%.3f" when its fractional part is at
// least 0.001, "%.6f" when it is at least 0.000001, else "%d".
std::string FormatScaledTime(double value);

class AnalogDialog final : public DialogModel {
 public:
  AnalogDialog(DialogSession& session, Language language);

  const AnalogRecord& Record() const { return record_; }
  const AnalogRecord& SavedRecord() const { return saved_; }

 private:
  void OnNumber(int id, int value, bool valid, const std::string& text) override;
  void OnToggle(int id, bool on) override;
  void OnSelect(int id, int index) override;
  void OnCancel() override;
  void OnThird() override;  // Default

  void Fill();
  void ShowExposureTime(double seconds);
  void ShowExposureMs();
  void ApplyTypedTime(const std::string& text);
  TimeUnit SelectedUnit() const;

  DialogSession& session_;
  AnalogFeatures features_;
  AnalogRecord record_;
  AnalogRecord saved_;
  TimeUnit firstUnit_ = kNanoseconds;  // unit of the first entry of the unit list
};

}  // namespace orvane::ui
