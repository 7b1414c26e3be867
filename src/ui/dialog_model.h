// The toolkit-free settings dialogs: every control with its range, tick
// frequency, position, text, enable and visibility state, and the events a
// view sends when the user works a control. A view (gtk/) draws the controls
// and forwards events; it never applies a setting itself. Tests drive the
// same events headless.
//
// Threads: a model lives on the thread that runs its dialog and is used only
// there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/dialog_text.h"

namespace orvane::ui {

enum class DialogKind { Analog, Image, Format };

enum class ControlKind {
  Triple,       // track bar + number field + up-down arrow, kept in step
  NumberField,  // a field of its own (no track bar)
  Check,
  List,   // drop-down list
  Radio,  // a group of radio buttons; selection = the chosen one
  PushButton,
  Label,
  Group,  // a captioned frame around other controls
};

struct Control {
  int id = 0;
  ControlKind kind = ControlKind::Label;
  int page = 0;       // index of the page that holds it
  std::string label;  // caption; '&' marks the mnemonic
  // Triple: track bar and up-down range, tick frequency, track position.
  int minimum = 0;
  int maximum = 0;
  int tick = 0;
  int position = 0;
  std::string text;                // number-field or label text
  std::vector<std::string> items;  // list entries, radio button captions
  int selection = -1;              // list entry or radio button chosen, -1 none
  bool checked = false;
  bool enabled = true;
  bool visible = true;
};

struct Page {
  std::string caption;
  bool visible = true;
};

// How a dialog ended: 1 OK, 2 Cancel; 0 while it is open.
enum DialogResult : int { kOpen = 0, kResultOk = 1, kResultCancel = 2 };

// The bottom buttons: OK, Cancel and a third one (Default or Apply).
enum ButtonId : int { kButtonOk = 1, kButtonCancel = 2, kButtonThird = 3 };

class DialogModel {
 public:
  DialogModel(DialogKind kind, Language language);
  virtual ~DialogModel() = default;
  DialogModel(const DialogModel&) = delete;
  DialogModel& operator=(const DialogModel&) = delete;

  DialogKind Kind() const { return kind_; }
  Language Lang() const { return language_; }
  const std::string& Title() const { return title_; }
  const std::vector<Page>& Pages() const { return pages_; }
  int CurrentPage() const { return currentPage_; }
  const std::vector<Control>& Controls() const { return controls_; }
  // The control with this id; an empty, invisible label when there is none.
  const Control& Get(int id) const;
  bool Has(int id) const;

  const std::string& ButtonText(ButtonId button) const;
  bool ThirdEnabled() const { return thirdEnabled_; }
  int Result() const { return result_; }
  // Bumped by every change of any control, so that a view knows when to
  // bring its widgets up to date.
  uint64_t Revision() const { return revision_; }

  // ---- Events from the view ---------------------------------------------
  // Track bar moved: its position is copied into the number field, which
  // then changes like a typed value.
  void MoveTrackBar(int id, int position);
  // Up-down arrow: one step within the range, into the number field.
  void StepUpDown(int id, int delta);
  // Edit-change of a number field (typed text).
  void EditNumber(int id, const std::string& text);
  void Toggle(int id, bool on);
  void Select(int id, int index);
  void Press(int id);
  void ChooseTab(int page);
  void PressButton(ButtonId button);
  // Brings the controls up to date with values that changed outside the
  // dialog (the view calls it now and then while the dialog is open).
  virtual void Refresh() {}

 protected:
  Control& Add(Control control);
  // A control of `kind` with its label on the current page.
  Control* Add(int id, ControlKind kind, std::string label);
  Control& At(int id);
  int AddPage(std::string caption);
  void SetTitle(std::string title) { title_ = std::move(title); }
  void SetButtons(std::string ok, std::string cancel, std::string third);
  void SetThirdEnabled(bool on);
  // Triple set-up: range, tick, position = number field = value, and the
  // enable state of all three. Filling never applies the value.
  void SetUpTriple(int id, int minimum, int maximum, int tick, int value, bool enabled);
  // Shows a value in a triple (or number field) without applying it.
  void ShowValue(int id, int value);
  void ShowText(int id, std::string text);
  void ShowCheck(int id, bool on);
  void ShowSelection(int id, int index);
  void ShowEnabled(int id, bool on);
  void ShowVisible(int id, bool on);
  void ShowPage(int page, bool visible);
  void Changed() { ++revision_; }
  void Close(int result) { result_ = result; }

  // What a dialog does with the user's changes. `value` is the number the
  // text reads as (0 when it is not a number, `valid` false then).
  virtual void OnNumber(int /*id*/, int /*value*/, bool /*valid*/, const std::string& /*text*/) {}
  virtual void OnToggle(int /*id*/, bool /*on*/) {}
  virtual void OnSelect(int /*id*/, int /*index*/) {}
  virtual void OnPress(int /*id*/) {}
  virtual void OnOk() { Close(kResultOk); }
  virtual void OnCancel() { Close(kResultCancel); }
  virtual void OnThird() {}

 private:
  DialogKind kind_;
  Language language_;
  std::string title_;
  std::vector<Page> pages_;
  int currentPage_ = 0;
  std::vector<Control> controls_;
  std::string buttons_[3];
  bool thirdEnabled_ = true;
  int result_ = kOpen;
  uint64_t revision_ = 0;
};

// A signed integer as a number field reads it: optional sign, digits,
// nothing else (surrounding blanks allowed). False for anything else or a
// value outside 32 bits.
bool ParseSignedInt(const std::string& text, int* value);

}  // namespace orvane::ui
