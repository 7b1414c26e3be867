/*
 * Drives the image dialog from two tables of rows that tie each control to a filter id, range,
 * tick and default. The constructor builds the pages, snapshots every restorable filter and calls
 * Fill, which copies the session's values into the controls. Edits, toggles, selections and
 * presses write straight to the session. Refresh rereads only the gains that change automatically,
 * Cancel writes the snapshot back, and the third button writes the table defaults and fills the
 * controls again.
 */
#include "ui/dialog_image.h"

#include <orvane/orvane.h>

#include <algorithm>
#include <iterator>

namespace orvane::ui {

namespace {

// One triple control: the filter it sets, its track range and tick, the value the Default button
// writes, and whether it stays enabled in the monochrome modes.
struct TripleRow {
  int control;
  int filterId;
  const char* label;
  int minimum;
  int maximum;
  int tick;
  int defaultValue;
  bool monochrome;  // enabled in the monochrome modes too
};

// Order matters only for Fill and Refresh iteration; lookup goes by control id.
constexpr TripleRow kFilterTriples[] = {
    {kImageBrightness, ORVANE_FILTER_BRIGHTNESS, "&Brightness", -255, 255, 64, 0, true},
    {kImageContrast, ORVANE_FILTER_CONTRAST, "&Contrast", -127, 127, 32, 0, true},
    {kImageHue, ORVANE_FILTER_HUE, "&Hue", -360, 360, 90, 0, false},
    {kImageSaturation, ORVANE_FILTER_SATURATION, "&Saturation", -255, 255, 64, 0, false},
    {kImageSharpness, ORVANE_FILTER_SHARPNESS, "Shar&pness", 0, 30, 4, 0, true},
    {kImageGainR, ORVANE_FILTER_BAYER_GAIN_RED, "&R Gain", 0, 400, 32, 100, false},
    {kImageGainG, ORVANE_FILTER_BAYER_GAIN_GREEN, "&G Gain", 0, 400, 32, 100, false},
    {kImageGainB, ORVANE_FILTER_BAYER_GAIN_BLUE, "&B Gain", 0, 400, 32, 100, false},
    {kImageGamma, ORVANE_FILTER_GAMMA, "&Gamma", 0, 200, 32, 100, true},
};

constexpr int kGrayDefault = 128;

// The constructor relies on this order: the first four rows go under the Gain group, the last four
// under the Offset group.
constexpr TripleRow kGrayTriples[] = {
    {kGrayGainR, ORVANE_FILTER_GRAY_GAIN_R, "Red", 0, 400, 32, kGrayDefault, true},
    {kGrayGainG1, ORVANE_FILTER_GRAY_GAIN_G1, "Green1", 0, 400, 32, kGrayDefault, true},
    {kGrayGainG2, ORVANE_FILTER_GRAY_GAIN_G2, "Green2", 0, 400, 32, kGrayDefault, true},
    {kGrayGainB, ORVANE_FILTER_GRAY_GAIN_B, "Blue", 0, 400, 32, kGrayDefault, true},
    {kGrayOffsetR, ORVANE_FILTER_GRAY_OFFSET_R, "Red", -255, 255, 32, kGrayDefault, true},
    {kGrayOffsetG1, ORVANE_FILTER_GRAY_OFFSET_G1, "Green1", -255, 255, 32, kGrayDefault, true},
    {kGrayOffsetG2, ORVANE_FILTER_GRAY_OFFSET_G2, "Green2", -255, 255, 32, kGrayDefault, true},
    {kGrayOffsetB, ORVANE_FILTER_GRAY_OFFSET_B, "Blue", -255, 255, 32, kGrayDefault, true},
};

// The filter values the dialog puts back on Cancel.
constexpr int kRestoredIds[] = {
    ORVANE_FILTER_BRIGHTNESS,
    ORVANE_FILTER_CONTRAST,
    ORVANE_FILTER_HUE,
    ORVANE_FILTER_SATURATION,
    ORVANE_FILTER_SHARPNESS,
    ORVANE_FILTER_BAYER_GAIN_RED,
    ORVANE_FILTER_BAYER_GAIN_GREEN,
    ORVANE_FILTER_BAYER_GAIN_BLUE,
    ORVANE_FILTER_BAYER_GAIN_AUTO,
    ORVANE_FILTER_GAMMA,
    ORVANE_FILTER_BAYER_MODE,
    ORVANE_FILTER_GRAY_MODE,
    ORVANE_FILTER_GRAY_GAIN_R,
    ORVANE_FILTER_GRAY_GAIN_G1,
    ORVANE_FILTER_GRAY_GAIN_G2,
    ORVANE_FILTER_GRAY_GAIN_B,
    ORVANE_FILTER_GRAY_OFFSET_R,
    ORVANE_FILTER_GRAY_OFFSET_G1,
    ORVANE_FILTER_GRAY_OFFSET_G2,
    ORVANE_FILTER_GRAY_OFFSET_B,
};

// Searches both tables, so the grey triples resolve even though they are added only in the
// monochrome modes.
const TripleRow* FindTriple(int control) {
  for (const TripleRow& row : kFilterTriples)
    if (row.control == control) return &row;
  for (const TripleRow& row : kGrayTriples)
    if (row.control == control) return &row;
  return nullptr;
}

// Relies on the four grey gain ids being consecutive in the enum, from kGrayGainR to kGrayGainB.
bool IsGrayGain(int control) { return control >= kGrayGainR && control <= kGrayGainB; }

}  // namespace

ImageDialog::ImageDialog(DialogSession& session, Language language)
    : DialogModel(DialogKind::Image, language), session_(session) {
  SetTitle("Property");
  SetButtons("OK", "Cancel", "Default(&D)");
  // Colour modes 0 and 1 count as monochrome; any higher mode is colour.
  monochrome_ = session_.ColorMode() <= 1;

  AddPage(Tr(language, "Image Filter"));
  for (const TripleRow& row : kFilterTriples) Add(row.control, ControlKind::Triple, row.label);
  Add(kImageBayerMode, ControlKind::Radio, "Bayer Mode")->items = {"0", "1", "2", "3"};
  Add(kImageWhiteBalanceGroup, ControlKind::Group, "Auto white balance");
  Add(kImageWhiteBalanceOnce, ControlKind::PushButton, "Once");
  Add(kImageWhiteBalanceAll, ControlKind::Check, "All frames");

  if (monochrome_) {
    // The grey page exists only in the monochrome modes, hidden until chosen.
    grayPage_ = AddPage(Tr(language, "Gray Filter"));
    Add(kGrayGainGroup, ControlKind::Group, "Gain");
    for (int i = 0; i < 4; ++i)
      Add(kGrayTriples[i].control, ControlKind::Triple, kGrayTriples[i].label);
    Add(kGrayOffsetGroup, ControlKind::Group, "Offset");
    for (int i = 4; i < 8; ++i)
      Add(kGrayTriples[i].control, ControlKind::Triple, kGrayTriples[i].label);
    Add(kGrayFilterMode, ControlKind::Radio, "Filter mode")->items = {"Bayer", "Bayer convert",
                                                                      "Grayscale"};
    Add(kGrayBayerMode, ControlKind::Radio, "Bayer Mode")->items = {"0", "1", "2", "3"};
    Add(kGrayAutoGainGroup, ControlKind::Group, "Auto Gain");
    Add(kGrayAutoGainOnce, ControlKind::PushButton, "Once");
    Add(kGrayAutoGainAll, ControlKind::Check, "All frames");
  }

  // Taken after every control is added and before Fill, so Cancel restores exactly what the
  // session held when the dialog opened.
  for (int id : kRestoredIds) saved_[id] = session_.Filter(id);
  Fill();
}

void ImageDialog::Fill() {
  for (const TripleRow& row : kFilterTriples) {
    // In the colour modes every filter triple is enabled; in the monochrome modes only rows marked
    // monochrome are.
    SetUpTriple(row.control, row.minimum, row.maximum, row.tick, session_.Filter(row.filterId),
                !monochrome_ || row.monochrome);
  }
  ShowSelection(kImageBayerMode, session_.Filter(ORVANE_FILTER_BAYER_MODE));
  ShowCheck(kImageWhiteBalanceAll, session_.Filter(ORVANE_FILTER_BAYER_GAIN_AUTO) != 0);
  // The Bayer mode and white balance controls are disabled in the monochrome modes.
  for (int id :
       {kImageBayerMode, kImageWhiteBalanceGroup, kImageWhiteBalanceOnce, kImageWhiteBalanceAll})
    ShowEnabled(id, !monochrome_);
  if (!monochrome_) return;
  for (const TripleRow& row : kGrayTriples) {
    SetUpTriple(row.control, row.minimum, row.maximum, row.tick, session_.Filter(row.filterId),
                true);
  }
  ShowSelection(kGrayFilterMode, session_.Filter(ORVANE_FILTER_GRAY_MODE));
  // A request that counts beyond one frame is the every-frame one.
  ShowCheck(kGrayAutoGainAll, session_.Filter(ORVANE_FILTER_GRAY_AUTO_ONE_SHOT) > 1);
  // The grey page shows the same Bayer mode filter as the image page.
  ShowSelection(kGrayBayerMode, session_.Filter(ORVANE_FILTER_BAYER_MODE));
}

void ImageDialog::Refresh() {
  // Only the automatic white balance and the automatic grey gains change
  // values behind the dialog's back; a field the user is typing into is
  // left alone otherwise.
  for (const TripleRow& row : kFilterTriples) {
    if (row.control == kImageGainR || row.control == kImageGainG || row.control == kImageGainB)
      RefreshTriple(row.control, row.filterId);
  }
  if (!monochrome_) return;
  for (const TripleRow& row : kGrayTriples) {
    if (IsGrayGain(row.control)) RefreshTriple(row.control, row.filterId);
  }
}

// Rewrites the triple only when its text is not a number or differs from the stored value. For
// example, text "100" with a stored 112 shows 112, while matching text is left untouched.
void ImageDialog::RefreshTriple(int control, int filterId) {
  const int stored = session_.Filter(filterId);
  int shown = 0;
  if (!ParseSignedInt(Get(control).text, &shown) || shown != stored) ShowValue(control, stored);
}

int ImageDialog::FilterIdOf(int control) const {
  const TripleRow* row = FindTriple(control);
  return row != nullptr ? row->filterId : 0;
}

// Ignores text that is not a number and controls without a filter row, such as the radio groups.
void ImageDialog::OnNumber(int id, int value, bool valid, const std::string&) {
  const int filterId = FilterIdOf(id);
  if (!valid || filterId == 0) return;
  // A grey gain of 300 is stored as 255, and the field is rewritten to 255 before the value
  // reaches the session.
  if (IsGrayGain(id) && value > kGrayGainLimit) {
    value = kGrayGainLimit;
    ShowValue(id, value);
  }
  session_.SetFilter(filterId, value);
}

void ImageDialog::OnToggle(int id, bool on) {
  if (id == kImageWhiteBalanceAll)
    session_.SetAutoWhiteBalance(on ? AutoGain::AllFrames : AutoGain::Off);
  if (id == kGrayAutoGainAll) session_.SetGrayAutoGain(on ? AutoGain::AllFrames : AutoGain::Off);
}

void ImageDialog::OnSelect(int id, int index) {
  if (id == kImageBayerMode || id == kGrayBayerMode) {
    // Changing the Bayer mode on either page writes the one filter and mirrors the selection on
    // the other page when it exists.
    session_.SetFilter(ORVANE_FILTER_BAYER_MODE, index);
    // Both pages show the one Bayer mode (the grey page exists only in the
    // monochrome modes).
    const int other = id == kImageBayerMode ? kGrayBayerMode : kImageBayerMode;
    if (Has(other)) ShowSelection(other, index);
  } else if (id == kGrayFilterMode) {
    session_.SetFilter(ORVANE_FILTER_GRAY_MODE, index);
  }
}

void ImageDialog::OnPress(int id) {
  if (id == kGrayAutoGainOnce) session_.SetGrayAutoGain(AutoGain::Once);
  if (id == kImageWhiteBalanceOnce) session_.SetAutoWhiteBalance(AutoGain::Once);
}

// The result is set first. Every-frame grey auto gain is switched off when its box is checked, and
// then each snapshot value is written back.
void ImageDialog::OnCancel() {
  Close(kResultCancel);
  if (Get(kGrayAutoGainAll).checked) session_.SetGrayAutoGain(AutoGain::Off);
  for (const auto& [id, value] : saved_) session_.SetFilter(id, value);
}

void ImageDialog::OnThird() {
  // grayPage_ stays -1 in the colour modes, so there the image page branch is always taken.
  if (CurrentPage() == grayPage_) {
    for (const TripleRow& row : kGrayTriples) session_.SetFilter(row.filterId, row.defaultValue);
  } else {
    for (const TripleRow& row : kFilterTriples) {
      // Disabled rows, such as hue in a monochrome mode, keep their current value.
      if (Get(row.control).enabled) session_.SetFilter(row.filterId, row.defaultValue);
    }
    if (!monochrome_) session_.SetFilter(ORVANE_FILTER_BAYER_MODE, 0);
  }
  // Fill reloads every control from the session, so the view shows the defaults just written.
  Fill();
}

}  // namespace orvane::ui
