// The stream format dialog: colour depth, size presets, subsampling, clock
// and wait time of the camera slot. Opening it stops preview or capture mode
// (or pauses trigger mode); closing it, by OK or Cancel, starts that mode
// again. OK and Apply store the settings; a "Custom" size becomes a new
// preset, any other size overwrites the chosen preset.
#pragma once

#include <string>

#include "ui/dialog_model.h"
#include "ui/dialog_session.h"

namespace orvane::ui {

enum FormatControl : int {
  kFormatColor = 3000,
  kFormatSize,
  kFormatSubSample,
  kFormatSizeGroup,
  kFormatHTotal,
  kFormatVTotal,
  kFormatHEffective,
  kFormatVEffective,
  kFormatHStart,
  kFormatVStart,
  kFormatRateGroup,
  kFormatWaitTime,
  kFormatClock,
  kFormatNote,
};

class FormatDialog final : public DialogModel {
 public:
  FormatDialog(DialogSession& session, Language language);
  // Starts the paused mode again if the dialog ended some other way.
  ~FormatDialog() override;

  const FormatSettings& Settings() const { return settings_; }

 private:
  void OnNumber(int id, int value, bool valid, const std::string& text) override;
  void OnSelect(int id, int index) override;
  void OnOk() override;
  void OnCancel() override;
  void OnThird() override;  // Apply

  void FillSizeList();
  void ShowPreset(int index);
  void Store();
  void Resume();

  DialogSession& session_;
  FormatSettings settings_;
  int pausedMode_ = 0;
  bool resumed_ = false;
};

}  // namespace orvane::ui
