// The settings dialogs' view of a session: the dialogs (src/ui) talk to the
// session and its camera core only through this implementation of their
// DialogSession interface.
//
// Runs on the thread of the dialog call. The values it writes are the
// session's camera cache (atomic fields) and its filter values (under
// frameLock, as the setters of the exports write them), so the acquisition
// workers may keep running while a dialog is open.
#pragma once

#include "sdk/session.h"
#include "ui/dialog_session.h"

namespace orvane::sdk {

class SessionDialogs final : public ui::DialogSession {
 public:
  explicit SessionDialogs(COrvane& session) : s_(session) {}

  ui::AnalogFeatures Features() override;
  ui::AnalogRecord ReadAnalog() override;
  ui::IntRange GainRange() override;
  ui::IntRange ExposureRange() override;
  ui::IntRange BlackLevelRange() override;
  void ExposureTimeRange(double* minimum, double* maximum) override;
  ui::AnalogDefaults Defaults() override;
  void SetGlobalGain(int value) override;
  void SetColorGain(int channel, int value) override;
  void SetExposure(int units) override;
  int SetExposureTime(double seconds) override;
  void SetMirrorV(int on) override;
  void SetMirrorH(int on) override;
  void SetAutoIris(int mode) override;
  void SetBlackLevel(int value) override;
  void SetPeltier(int on) override;
  void SetShortExposure(int on) override;
  void SetGainMode(int mode) override;
  int GainMode() override;

  int ColorMode() override;
  int Filter(int id) override;
  void SetFilter(int id, int value) override;
  void SetGrayAutoGain(ui::AutoGain request) override;
  void SetAutoWhiteBalance(ui::AutoGain request) override;

  bool WidthAdjustable() override;
  bool HeightAdjustable() override;
  int PauseAcquisition() override;
  void ResumeAcquisition(int mode) override;
  ui::FormatSettings LoadFormat() override;
  void SaveFormat(const ui::FormatSettings& settings) override;
  void ApplyFormat() override;

 private:
  core::COrvaneUSB3T2SimpleSdk& Core() { return *s_.core; }
  COrvane& s_;
};

}  // namespace orvane::sdk
