// A DialogSession that records every call as a line of text and answers
// from plain fields, for tests of the dialog models without a camera.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "ui/dialog_session.h"

namespace orvane::ui::test {

// Each setter appends "Name value" to calls, and each getter returns its field unchanged. A test
// sets fields before building a dialog and reads calls afterwards.
class FakeSession : public DialogSession {
 public:
  // Default-constructed, which gives the plain kind with every extra off.
  AnalogFeatures features;
  AnalogRecord record;
  IntRange gain{0, 255};
  IntRange exposure{1, 10000};
  IntRange blackLevel{0, 4095};
  double exposureTimeMin = 0.00001;
  double exposureTimeMax = 1000.0;
  // The analogue Default test sees 64 sent as global gain, 32 for each colour gain, 100 as
  // exposure and 7 as black level.
  AnalogDefaults defaults{64, 32, 100, 0.02, 7};
  int gainMode = 0;
  int colorMode = 0;
  std::map<int, int> filters;
  bool widthAdjustable = false;
  bool heightAdjustable = false;
  int mode = 0;  // acquisition mode PauseAcquisition finds
  FormatSettings format;
  std::vector<FormatSettings> saved;
  std::vector<std::string> calls;

  // The calls made since the last Take, then forgets them.
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    // Swapping hands back the list and leaves calls empty in one step.
    out.swap(calls);
    return out;
  }

  AnalogFeatures Features() override { return features; }
  AnalogRecord ReadAnalog() override { return record; }
  IntRange GainRange() override { return gain; }
  IntRange ExposureRange() override { return exposure; }
  IntRange BlackLevelRange() override { return blackLevel; }
  // Writes through both pointers with no null check, so callers must pass both.
  void ExposureTimeRange(double* minimum, double* maximum) override {
    *minimum = exposureTimeMin;
    *maximum = exposureTimeMax;
  }
  AnalogDefaults Defaults() override { return defaults; }
  void SetGlobalGain(int v) override { Log("SetGlobalGain", v); }
  void SetColorGain(int channel, int v) override {
    calls.push_back("SetColorGain " + std::to_string(channel) + " " + std::to_string(v));
  }
  void SetExposure(int v) override { Log("SetExposure", v); }
  int SetExposureTime(double seconds) override {
    // std::to_string prints six decimals, so 0.035 is logged as "0.035000".
    calls.push_back("SetExposureTime " + std::to_string(seconds));
    // Returns the seconds as a count of 1/10000 s, rounded half up: 0.02 gives 200 and 0.000035
    // gives 0.
    return static_cast<int>(seconds * 10000 + 0.5);
  }
  void SetMirrorV(int v) override { Log("SetMirrorV", v); }
  void SetMirrorH(int v) override { Log("SetMirrorH", v); }
  void SetAutoIris(int v) override { Log("SetAutoIris", v); }
  void SetBlackLevel(int v) override { Log("SetBlackLevel", v); }
  void SetPeltier(int v) override { Log("SetPeltier", v); }
  void SetShortExposure(int v) override { Log("SetShortExposure", v); }
  void SetGainMode(int v) override { Log("SetGainMode", v); }
  int GainMode() override { return gainMode; }

  int ColorMode() override { return colorMode; }
  int Filter(int id) override {
    const auto it = filters.find(id);
    // An id that was never set reads as 0.
    return it == filters.end() ? 0 : it->second;
  }
  void SetFilter(int id, int value) override {
    // Stored first, so a later Filter call returns the value just set.
    filters[id] = value;
    calls.push_back("SetFilter " + std::to_string(id) + " " + std::to_string(value));
  }
  void SetGrayAutoGain(AutoGain r) override { Log("SetGrayAutoGain", static_cast<int>(r)); }
  void SetAutoWhiteBalance(AutoGain r) override { Log("SetAutoWhiteBalance", static_cast<int>(r)); }

  bool WidthAdjustable() override { return widthAdjustable; }
  bool HeightAdjustable() override { return heightAdjustable; }
  // Logs and returns the preset mode, which a format dialog later hands back to ResumeAcquisition.
  int PauseAcquisition() override {
    Log("PauseAcquisition", mode);
    return mode;
  }
  void ResumeAcquisition(int m) override { Log("ResumeAcquisition", m); }
  FormatSettings LoadFormat() override { return format; }
  void SaveFormat(const FormatSettings& f) override {
    // Each save is kept in saved and also becomes what the next LoadFormat returns.
    saved.push_back(f);
    format = f;
    calls.push_back("SaveFormat");
  }
  void ApplyFormat() override { calls.push_back("ApplyFormat"); }

 private:
  // Formats a name and an integer as "Name value", the form the tests compare against.
  void Log(const char* name, int v) {
    calls.push_back(std::string(name) + " " + std::to_string(v));
  }
};

}  // namespace orvane::ui::test
