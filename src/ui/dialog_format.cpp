/*
 * Edits the stream format while acquisition is paused: colour depth, size preset, the six size
 * fields and the wait time. The constructor pauses acquisition and loads the settings. Apply runs
 * Store, which copies the controls into `settings_`, updates or appends a preset and saves through
 * the session. OK stores and then applies the format. Cancel, OK and the destructor each call
 * Resume, which guards itself so that acquisition is resumed once with the mode that was paused.
 */
#include "ui/dialog_format.h"

#include <algorithm>

namespace orvane::ui {

namespace {

constexpr int kWordDepth = 16;     // bits of the second colour entry
constexpr int kHighClockMHz = 25;  // clock of the third clock entry

// The six size fields in preset order and whether each is horizontal.
struct SizeField {
  int control;
  // Member pointer into a preset, so one table drives showing, enabling and reading all six
  // fields.
  int SizePresetValues::*value;
  bool horizontal;
};
constexpr SizeField kSizeFields[] = {
    {kFormatHTotal, &SizePresetValues::hTotal, true},
    {kFormatVTotal, &SizePresetValues::vTotal, false},
    {kFormatHEffective, &SizePresetValues::hEffective, true},
    {kFormatVEffective, &SizePresetValues::vEffective, false},
    {kFormatHStart, &SizePresetValues::hStart, true},
    {kFormatVStart, &SizePresetValues::vStart, false},
};

// Labels a preset by its effective size, for example "640 x 480".
std::string SizeLabel(const SizePresetValues& p) {
  return Format("%d x %d", p.hEffective, p.vEffective);
}

}  // namespace

FormatDialog::FormatDialog(DialogSession& session, Language language)
    : DialogModel(DialogKind::Format, language), session_(session) {
  // Pauses before loading. The returned mode is kept and handed back when acquisition resumes.
  pausedMode_ = session_.PauseAcquisition();
  settings_ = session_.LoadFormat();

  SetTitle(Tr(language, "Stream Format"));
  SetButtons("OK", "Cancel", "Apply(&A)");
  AddPage(Tr(language, "Stream Format"));
  Add(kFormatColor, ControlKind::List, "Color / Compression(&C):")->items = {
      Tr(language, "Monochrome 8bit"),
      Format(Tr(language, "Monochrome %dbit *").c_str(), kWordDepth)};
  Add(kFormatSize, ControlKind::List, "Size(&S):");
  Add(kFormatSubSample, ControlKind::List, "Sub Sample(&B):")->items = {"1/1"};
  Add(kFormatSizeGroup, ControlKind::Group, "Camera Size");
  Add(kFormatHTotal, ControlKind::NumberField, "H Total");
  Add(kFormatVTotal, ControlKind::NumberField, "V Total");
  Add(kFormatHEffective, ControlKind::NumberField, "H Effective");
  Add(kFormatVEffective, ControlKind::NumberField, "V Effective");
  Add(kFormatHStart, ControlKind::NumberField, "H Start");
  Add(kFormatVStart, ControlKind::NumberField, "V Start");
  Add(kFormatRateGroup, ControlKind::Group, "Frame Rate");
  Add(kFormatWaitTime, ControlKind::NumberField, "Wait Time(&T):");
  Add(kFormatClock, ControlKind::List, "Clock(&C):")->items = {
      Tr(language, "Nomal(24MHz)"), Tr(language, "Half(12MHz)"),
      Format(Tr(language, "High(%dMHz)").c_str(), kHighClockMHz)};
  Add(kFormatNote, ControlKind::Label, "")->text =
      "* In the WORD forwarding mode, please set the clock to the half.";

  // The colour list offers the two monochrome depths; a stored colour mode
  // has no entry and stays as it is unless the user picks one.
  ShowSelection(kFormatColor, settings_.colorMode <= 1 ? settings_.colorMode : -1);
  ShowSelection(kFormatSubSample, 0);
  ShowEnabled(kFormatSubSample, false);
  // Clock stays on the third entry and is disabled. Sub-sample has one entry and is also disabled.
  ShowSelection(kFormatClock, 2);
  ShowEnabled(kFormatClock, false);

  const bool width = session_.WidthAdjustable();
  const bool height = session_.HeightAdjustable();
  for (const SizeField& f : kSizeFields) ShowEnabled(f.control, f.horizontal ? width : height);
  ShowEnabled(kFormatSize, width || height);
  FillSizeList();
  const int presets = static_cast<int>(settings_.presets.size());
  // The clamp allows index `presets`, which is the trailing "Custom" entry. ShowPreset ignores
  // that index, so the six fields then keep whatever they hold.
  ShowSelection(kFormatSize, std::clamp(settings_.selected, 0, presets));
  ShowPreset(Get(kFormatSize).selection);
  ShowValue(kFormatWaitTime, settings_.waitTime);
  SetThirdEnabled(false);
}

// Resumes acquisition if the dialog is destroyed without OK or Cancel.
FormatDialog::~FormatDialog() { Resume(); }

// "Custom" is always last, so its index equals the preset count.
void FormatDialog::FillSizeList() {
  Control& list = At(kFormatSize);
  list.items.clear();
  for (const SizePresetValues& p : settings_.presets) list.items.push_back(SizeLabel(p));
  list.items.push_back(Tr(Lang(), "Custom"));
  Changed();
}

void FormatDialog::ShowPreset(int index) {
  // Out-of-range indexes, which include "Custom", leave the fields as the user typed them.
  if (index < 0 || index >= static_cast<int>(settings_.presets.size())) return;
  const SizePresetValues& p = settings_.presets[index];
  for (const SizeField& f : kSizeFields) ShowValue(f.control, p.*f.value);
}

// Any edit enables Apply.
void FormatDialog::OnNumber(int, int, bool, const std::string&) { SetThirdEnabled(true); }

void FormatDialog::OnSelect(int id, int index) {
  if (id == kFormatSize) ShowPreset(index);
  SetThirdEnabled(true);
}

// A colour selection of -1 keeps the stored mode. Negative or unparsable wait times are ignored.
void FormatDialog::Store() {
  const int colour = Get(kFormatColor).selection;
  if (colour >= 0) settings_.colorMode = colour;
  settings_.subSample = std::max(0, Get(kFormatSubSample).selection);
  int wait = 0;
  if (ParseSignedInt(Get(kFormatWaitTime).text, &wait) && wait >= 0) settings_.waitTime = wait;

  SizePresetValues typed;
  const int index = Get(kFormatSize).selection;
  const int presets = static_cast<int>(settings_.presets.size());
  // Fields that fail to parse keep the selected preset's value, and under "Custom" they keep a
  // default-constructed value.
  if (index >= 0 && index < presets) typed = settings_.presets[index];
  for (const SizeField& f : kSizeFields) {
    int value = 0;
    if (ParseSignedInt(Get(f.control).text, &value)) typed.*f.value = value;
  }
  // Example: with 2 presets, "Custom" is index 2. The new preset becomes index 2, the list grows
  // to four entries and index 3 is selected.
  if (index >= presets) {
    // "Custom": a new preset; the list keeps "Custom" chosen, so that the
    // next Apply makes another one.
    settings_.presets.push_back(typed);
    settings_.selected = presets;
    FillSizeList();
    ShowSelection(kFormatSize, presets + 1);
  } else if (index >= 0) {
    settings_.presets[index] = typed;
    settings_.selected = index;
    At(kFormatSize).items[index] = SizeLabel(typed);
    Changed();
  }
  // Saved even when no size entry is selected. Cancel does not undo a save made by Apply.
  session_.SaveFormat(settings_);
  SetThirdEnabled(false);
}

void FormatDialog::OnThird() { Store(); }

void FormatDialog::OnOk() {
  // Saves before closing and applies afterwards, so the applied format includes the last edits.
  Store();
  Close(kResultOk);
  session_.ApplyFormat();
  Resume();
}

void FormatDialog::OnCancel() {
  Close(kResultCancel);
  Resume();
}

void FormatDialog::Resume() {
  // Runs only once, so OK or Cancel followed by the destructor resumes only one time.
  if (resumed_) return;
  resumed_ = true;
  session_.ResumeAcquisition(pausedMode_);
}

}  // namespace orvane::ui
