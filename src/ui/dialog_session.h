// What the settings dialogs need of a session. The SDK implements it on its
// session object (the dialogs sit below the SDK and never see it directly).
// Every call runs on the dialog's thread, in the order the user works the
// controls; setters apply at once, so the preview shows the effect on its
// next frame.
#pragma once

#include <cstdint>
#include <vector>

namespace orvane::ui {

struct IntRange {
  int minimum = 0;
  int maximum = 0;
};

// The session's analogue settings record.
struct AnalogRecord {
  int globalGain = 0;
  int colorGain[4] = {0, 0, 0, 0};  // G1, R, B, G2
  int exposure = 0;                 // units of 100 microseconds
  int mirrorV = 0;
  int mirrorH = 0;
  int autoIrisMode = 0;  // 0 off, 1 exposure, 2 gain
  int blackLevel = 0;
  int peltierOn = 0;
  int shortExposure = 0;
  int gainMode = 0;           // 0 high, 1 low
  double exposureTime = 0.0;  // seconds
};

// What the open camera offers beyond gain, exposure and mirroring.
struct AnalogFeatures {
  bool realExposure = false;
  bool blackLevel = false;
  bool cooling = false;
  bool shortExposure = false;
  bool gainMode = false;
};

// The camera's default values (the Default button).
struct AnalogDefaults {
  int globalGain = 0;
  int colorGain = 0;
  int exposure = 0;
  double exposureTime = 0.0;
  int blackLevel = 0;
};

struct SizePresetValues {
  int hTotal = 0;
  int vTotal = 0;
  int hEffective = 0;  // width
  int vEffective = 0;  // height
  int hStart = 0;
  int vStart = 0;
  int buffers = 4;  // stored with the preset, not shown
  bool operator==(const SizePresetValues&) const = default;
};

// The stream format settings of the camera slot.
struct FormatSettings {
  std::vector<SizePresetValues> presets;
  int selected = 0;  // index of the chosen preset
  int colorMode = 0;
  int subSample = 0;
  int waitTime = 0;  // milliseconds
  int clock = 0;
};

// Automatic grey gains or white balance: off, from the next frame only, or
// from every frame.
enum class AutoGain { Off, Once, AllFrames };

class DialogSession {
 public:
  virtual ~DialogSession() = default;

  // ---- Analogue settings -------------------------------------------------
  virtual AnalogFeatures Features() = 0;
  // Reads gain, colour gains, exposure (and the exposure time when the
  // camera has one) and mirroring from the camera into the session's
  // record, and returns the whole record.
  virtual AnalogRecord ReadAnalog() = 0;
  virtual IntRange GainRange() = 0;
  virtual IntRange ExposureRange() = 0;  // units of 100 microseconds
  virtual IntRange BlackLevelRange() = 0;
  virtual void ExposureTimeRange(double* minimum, double* maximum) = 0;  // seconds
  virtual AnalogDefaults Defaults() = 0;
  // Each setter writes the record and calls the camera; values outside the
  // camera's range go to it as they are.
  virtual void SetGlobalGain(int value) = 0;
  virtual void SetColorGain(int channel, int value) = 0;  // 0 G1, 1 R, 2 B, 3 G2
  virtual void SetExposure(int units) = 0;
  // Sets the exposure time; returns the exposure (100-microsecond units)
  // the camera has now.
  virtual int SetExposureTime(double seconds) = 0;
  virtual void SetMirrorV(int on) = 0;
  virtual void SetMirrorH(int on) = 0;
  virtual void SetAutoIris(int mode) = 0;
  virtual void SetBlackLevel(int value) = 0;
  virtual void SetPeltier(int on) = 0;
  virtual void SetShortExposure(int on) = 0;
  virtual void SetGainMode(int mode) = 0;
  virtual int GainMode() = 0;  // the camera's current gain mode

  // ---- Image filters (filter identifiers of the SDK) -----------------------
  virtual int ColorMode() = 0;  // 0..5
  virtual int Filter(int id) = 0;
  virtual void SetFilter(int id, int value) = 0;
  virtual void SetGrayAutoGain(AutoGain request) = 0;
  virtual void SetAutoWhiteBalance(AutoGain request) = 0;

  // ---- Stream format ---------------------------------------------------------
  virtual bool WidthAdjustable() = 0;
  virtual bool HeightAdjustable() = 0;
  // Stops preview or capture mode, pauses trigger mode; returns what was
  // running, for ResumeAcquisition.
  virtual int PauseAcquisition() = 0;
  virtual void ResumeAcquisition(int mode) = 0;
  virtual FormatSettings LoadFormat() = 0;
  virtual void SaveFormat(const FormatSettings& settings) = 0;
  // Reloads the slot's format settings into the session and sends them to
  // the camera.
  virtual void ApplyFormat() = 0;
};

}  // namespace orvane::ui
