/*
 * Holds the controls and pages a dialog adds in its constructor and turns view events into control
 * updates and calls to the derived dialog's hooks. Each event checks the control's kind and enable
 * state, and most also check visibility. It then writes the new state, bumps the revision through
 * Changed and calls the hook. MoveTrackBar and StepUpDown both end in EditNumber. Controls are
 * found by a linear search of their id. PressButton ignores buttons once a result is set.
 */
#include "ui/dialog_model.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace orvane::ui {

namespace {

// Built once: a disabled, hidden default control that Get returns for an unknown id.
const Control& MissingControl() {
  static const Control missing = [] {
    Control c;
    c.visible = false;
    c.enabled = false;
    return c;
  }();
  return missing;
}

}  // namespace

// Examples: " -12 " gives -12, while "12a", "" and "3000000000" give false and leave *value
// unchanged.
bool ParseSignedInt(const std::string& text, int* value) {
  const char* begin = text.c_str();
  while (*begin == ' ' || *begin == '\t') ++begin;
  if (*begin == '\0') return false;
  // errno is cleared so that ERANGE is known to come from this call.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(begin, &end, 10);
  if (end == begin || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  while (*end == ' ' || *end == '\t') ++end;
  if (*end != '\0') return false;
  *value = static_cast<int>(v);
  return true;
}

DialogModel::DialogModel(DialogKind kind, Language language) : kind_(kind), language_(language) {}

const Control& DialogModel::Get(int id) const {
  for (const Control& c : controls_) {
    if (c.id == id) return c;
  }
  return MissingControl();
}

bool DialogModel::Has(int id) const {
  return std::any_of(controls_.begin(), controls_.end(),
                     [id](const Control& c) { return c.id == id; });
}

Control& DialogModel::At(int id) {
  for (Control& c : controls_) {
    if (c.id == id) return c;
  }
  // Every id a dialog uses is added in its constructor; reaching this is a
  // programming error of the dialog, not something a user can cause.
  std::abort();
}

Control& DialogModel::Add(Control control) {
  // The control joins the newest page; before any AddPage its page is -1.
  control.page = static_cast<int>(pages_.size()) - 1;
  controls_.push_back(std::move(control));
  return controls_.back();
}

Control* DialogModel::Add(int id, ControlKind kind, std::string label) {
  Control c;
  c.id = id;
  c.kind = kind;
  c.label = std::move(label);
  return &Add(std::move(c));
}

int DialogModel::AddPage(std::string caption) {
  // Only the first page starts visible.
  pages_.push_back(Page{std::move(caption), pages_.empty()});
  return static_cast<int>(pages_.size()) - 1;
}

const std::string& DialogModel::ButtonText(ButtonId button) const {
  // An id outside 1..3 clamps to the nearest button.
  return buttons_[std::clamp(static_cast<int>(button), 1, 3) - 1];
}

void DialogModel::SetButtons(std::string ok, std::string cancel, std::string third) {
  buttons_[0] = std::move(ok);
  buttons_[1] = std::move(cancel);
  buttons_[2] = std::move(third);
}

void DialogModel::SetThirdEnabled(bool on) {
  if (thirdEnabled_ != on) Changed();
  thirdEnabled_ = on;
}

void DialogModel::SetUpTriple(int id, int minimum, int maximum, int tick, int value, bool enabled) {
  Control& c = At(id);
  c.minimum = minimum;
  c.maximum = maximum;
  c.tick = tick;
  c.enabled = enabled;
  ShowValue(id, value);
}

void DialogModel::ShowValue(int id, int value) {
  Control& c = At(id);
  // The position is clamped only once a range is set, but the text keeps the raw value: with range
  // 0..400, a value of 500 gives position 400 and text "500".
  c.position = c.maximum > c.minimum ? std::clamp(value, c.minimum, c.maximum) : value;
  c.text = std::to_string(value);
  Changed();
}

void DialogModel::ShowText(int id, std::string text) {
  At(id).text = std::move(text);
  Changed();
}

void DialogModel::ShowCheck(int id, bool on) {
  At(id).checked = on;
  Changed();
}

void DialogModel::ShowSelection(int id, int index) {
  At(id).selection = index;
  Changed();
}

void DialogModel::ShowEnabled(int id, bool on) {
  At(id).enabled = on;
  Changed();
}

void DialogModel::ShowVisible(int id, bool on) {
  At(id).visible = on;
  Changed();
}

void DialogModel::ShowPage(int page, bool visible) {
  pages_.at(page).visible = visible;
  Changed();
}

void DialogModel::MoveTrackBar(int id, int position) {
  const Control& c = Get(id);
  if (c.kind != ControlKind::Triple || !c.enabled || !c.visible) return;
  EditNumber(id, std::to_string(std::clamp(position, c.minimum, c.maximum)));
}

void DialogModel::StepUpDown(int id, int delta) {
  const Control& c = Get(id);
  if (c.kind != ControlKind::Triple || !c.enabled || !c.visible) return;
  int value = c.position;
  // Typed text wins over the track position. When the text is not a number, the position is the
  // base.
  ParseSignedInt(c.text, &value);
  // The sum is done in long long so a large delta cannot overflow before clamping; text "398" with
  // +5 in 0..400 gives "400".
  const long long next = static_cast<long long>(value) + delta;
  EditNumber(id, std::to_string(std::clamp<long long>(next, c.minimum, c.maximum)));
}

void DialogModel::EditNumber(int id, const std::string& text) {
  // Has is checked first because At aborts on an unknown id.
  if (!Has(id)) return;
  Control& c = At(id);
  if ((c.kind != ControlKind::Triple && c.kind != ControlKind::NumberField) || !c.enabled) return;
  int value = 0;
  const bool valid = ParseSignedInt(text, &value);
  c.text = text;
  // Text that is not a number is still stored, but the position keeps its old value.
  if (valid && c.kind == ControlKind::Triple) c.position = std::clamp(value, c.minimum, c.maximum);
  Changed();
  OnNumber(id, value, valid, text);
}

void DialogModel::Toggle(int id, bool on) {
  if (!Has(id)) return;
  Control& c = At(id);
  if (c.kind != ControlKind::Check || !c.enabled || !c.visible) return;
  c.checked = on;
  Changed();
  OnToggle(id, on);
}

void DialogModel::Select(int id, int index) {
  if (!Has(id)) return;
  Control& c = At(id);
  if ((c.kind != ControlKind::List && c.kind != ControlKind::Radio) || !c.enabled || !c.visible)
    return;
  // An index outside the item list is dropped without a change.
  if (index < 0 || index >= static_cast<int>(c.items.size())) return;
  c.selection = index;
  Changed();
  OnSelect(id, index);
}

void DialogModel::Press(int id) {
  const Control& c = Get(id);
  if (c.kind != ControlKind::PushButton || !c.enabled || !c.visible) return;
  OnPress(id);
  Changed();
}

void DialogModel::ChooseTab(int page) {
  if (page < 0 || page >= static_cast<int>(pages_.size()) || page == currentPage_) return;
  // One page is shown, the other hidden.
  pages_[currentPage_].visible = false;
  pages_[page].visible = true;
  currentPage_ = page;
  Changed();
}

void DialogModel::PressButton(ButtonId button) {
  // Once OnOk or OnCancel has set a result, further button presses are ignored.
  if (result_ != kOpen) return;
  switch (button) {
    case kButtonOk:
      OnOk();
      break;
    case kButtonCancel:
      OnCancel();
      break;
    case kButtonThird:
      if (thirdEnabled_) OnThird();
      break;
  }
  Changed();
}

}  // namespace orvane::ui
