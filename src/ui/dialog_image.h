// The image settings dialog: the software filters of the session on the
// "Image Filter" page and, in the monochrome modes, the grey correction on
// the "Gray Filter" page. Changes go straight into the session's filter
// values (the next frame uses them); Cancel puts back every value the
// dialog found.
//
// Grey gains: the page offers 0..400 on its track bars, the grey correction
// works with 0..255 (1/128 steps, 128 = 1.0). A grey gain above 255 is
// stored as 255 and the triple shows the stored value, so the page never
// shows a gain that the correction does not use.
#pragma once

#include <map>
#include <string>

#include "ui/dialog_model.h"
#include "ui/dialog_session.h"

namespace orvane::ui {

enum ImageControl : int {
  // Image filter page.
  kImageBrightness = 2000,
  kImageContrast,
  kImageHue,
  kImageSaturation,
  kImageSharpness,
  kImageGainR,
  kImageGainG,
  kImageGainB,
  kImageGamma,
  kImageBayerMode,
  kImageWhiteBalanceGroup,
  kImageWhiteBalanceOnce,
  kImageWhiteBalanceAll,
  // Grey filter page.
  kGrayGainGroup = 2100,
  kGrayGainR,
  kGrayGainG1,
  kGrayGainG2,
  kGrayGainB,
  kGrayOffsetGroup,
  kGrayOffsetR,
  kGrayOffsetG1,
  kGrayOffsetG2,
  kGrayOffsetB,
  kGrayFilterMode,
  kGrayBayerMode,
  kGrayAutoGainGroup,
  kGrayAutoGainOnce,
  kGrayAutoGainAll,
};

// The largest grey gain the correction takes.
inline constexpr int kGrayGainLimit = 255;

class ImageDialog final : public DialogModel {
 public:
  ImageDialog(DialogSession& session, Language language);

  bool Monochrome() const { return monochrome_; }
  // Shows values the frame pipeline has changed since (automatic white
  // balance, automatic grey gains).
  void Refresh() override;

 private:
  void OnNumber(int id, int value, bool valid, const std::string& text) override;
  void OnToggle(int id, bool on) override;
  void OnSelect(int id, int index) override;
  void OnPress(int id) override;
  void OnCancel() override;
  void OnThird() override;  // Default

  void Fill();
  void RefreshTriple(int control, int filterId);
  int FilterIdOf(int control) const;

  DialogSession& session_;
  bool monochrome_ = true;
  int grayPage_ = -1;
  std::map<int, int> saved_;  // filter id -> value when the dialog opened
};

}  // namespace orvane::ui
