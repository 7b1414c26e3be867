/*
 * Shows a DialogModel as a modal GTK 3 dialog. View builds one notebook page per model page, with
 * one grid row per control, and connects each widget's signal to a handler that passes the change
 * to the model. Sync then copies the model's state back into every widget. Handlers go through
 * Forward, which ignores signals raised while Sync is setting widgets, so the model hears only the
 * user. Run builds, shows and syncs the dialog, makes it transient for an X11 parent, starts a 500
 * ms refresh timer and repeats gtk_dialog_run until the model's Result leaves kOpen. RunModal and
 * DisplayAvailable take a recursive lock with try_to_lock, so a second thread is turned away
 * instead of waiting.
 */
#include "ui/gtk/dialog_view.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace orvane::ui::gtk {

namespace {

// GTK runs on one thread at a time; held for the whole of a dialog. The
// thread that holds it may open another dialog from inside the first one's
// loop (an application with GTK windows of its own), hence recursive.
std::recursive_mutex& GtkLock() {
  // A function-local static is built on the first call, and C++ builds it only once even when
  // several threads make that call together.
  static std::recursive_mutex lock;
  return lock;
}

bool gtkStarted = false;  // guarded by GtkLock

bool StartGtk() {
  // A failed start is not remembered, so the next call tries gtk_init_check again; a success is
  // kept for the life of the process.
  if (!gtkStarted) gtkStarted = gtk_init_check(nullptr, nullptr) != FALSE;
  return gtkStarted;
}

// A mnemonic in GTK's form: '&' becomes '_', a literal '_' is doubled.
std::string Mnemonic(const std::string& label) {
  std::string out;
  // For example "A&B_c" becomes "A_B__c": the '&' marks B as the mnemonic, and the underscore
  // stays literal.
  for (char c : label) {
    if (c == '&') {
      out += '_';
    } else if (c == '_') {
      out += "__";
    } else {
      out += c;
    }
  }
  return out;
}

std::string NameOf(int id, const char* suffix = "") {
  // NameOf(7) gives "control-7" and NameOf(7, "-field") gives "control-7-field".
  return "control-" + std::to_string(id) + suffix;
}

// One per control id. Pointers a kind does not use stay null, and SyncControl checks for that
// before touching them.
struct Widgets {
  GtkWidget* row = nullptr;  // everything that shows or hides with the control
  GtkWidget* label = nullptr;
  GtkWidget* main = nullptr;   // track bar, entry, check box, combo box, button, label
  GtkWidget* field = nullptr;  // number field with its up-down arrows (triples)
  std::vector<GtkWidget*> radios;
  // A copy of the last list put into the combo box, so SyncControl refills the box only when the
  // model's list changes.
  std::vector<std::string> items;  // list entries the combo box holds
};

class View {
 public:
  // The model is held by reference and must outlive the View.
  explicit View(DialogModel& model) : model_(model) {}
  ~View() {
    // Removing the timer first keeps OnRefresh from running on a View that no longer exists.
    if (refreshTimer_ != 0) g_source_remove(refreshTimer_);
    if (dialog_ != nullptr) gtk_widget_destroy(dialog_);
  }
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  int Run(unsigned long parentWindow);

 private:
  void Build();
  GtkWidget* BuildPage(int page);
  void AddControl(GtkGrid* grid, int row, const Control& c);
  void Sync();
  void SyncControl(const Control& c, Widgets& w);
  void SetTransientFor(unsigned long parentWindow);

  // Signal handlers: forward to the model unless the view itself is
  // filling the widgets, then show what the model made of it.
  template <typename Fn>
  void Forward(Fn&& fn) {
    // Widget changes made by Sync raise the same signals as user input; this guard keeps them from
    // reaching the model again.
    if (syncing_) return;
    fn();
    // Syncing right after the model call shows at once what the model made of the input, such as a
    // corrected value or a control that was enabled or hidden.
    Sync();
  }
  static void OnScale(GtkRange* range, gpointer self);
  static void OnText(GtkEditable* editable, gpointer self);
  static void OnCheck(GtkToggleButton* button, gpointer self);
  static void OnCombo(GtkComboBox* combo, gpointer self);
  static void OnRadio(GtkToggleButton* button, gpointer self);
  static void OnPush(GtkButton* button, gpointer self);
  static void OnTab(GtkNotebook* notebook, GtkWidget* page, guint index, gpointer self);
  static void OnResponse(GtkDialog* dialog, gint response, gpointer self);
  static gboolean OnRefresh(gpointer self);

  static int IdOf(gpointer widget) {
    // The id was stored as a pointer-sized integer by AddControl's tag lambda.
    return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), "orvane-id"));
  }

  DialogModel& model_;
  GtkWidget* dialog_ = nullptr;
  GtkWidget* notebook_ = nullptr;
  GtkWidget* thirdButton_ = nullptr;
  // Keyed by control id; entries are created by AddControl, and std::map keeps references to them
  // valid while others are added.
  std::map<int, Widgets> widgets_;
  bool syncing_ = false;
  // 0 means no timer is running.
  guint refreshTimer_ = 0;
};

void View::Build() {
  dialog_ = gtk_dialog_new();
  gtk_widget_set_name(dialog_, "orvane-dialog");
  gtk_window_set_title(GTK_WINDOW(dialog_), model_.Title().c_str());
  gtk_window_set_modal(GTK_WINDOW(dialog_), TRUE);
  gtk_window_set_resizable(GTK_WINDOW(dialog_), FALSE);

  notebook_ = gtk_notebook_new();
  gtk_widget_set_name(notebook_, "tabs");
  // The loop runs once for each page in Pages(), and each page is labelled with its caption.
  for (int page = 0; page < static_cast<int>(model_.Pages().size()); ++page) {
    GtkWidget* caption = gtk_label_new(model_.Pages()[page].caption.c_str());
    gtk_notebook_append_page(GTK_NOTEBOOK(notebook_), BuildPage(page), caption);
  }
  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog_));
  gtk_container_set_border_width(GTK_CONTAINER(content), 8);
  gtk_box_pack_start(GTK_BOX(content), notebook_, TRUE, TRUE, 0);
  g_signal_connect(notebook_, "switch-page", G_CALLBACK(OnTab), this);

  GtkWidget* ok =
      gtk_dialog_add_button(GTK_DIALOG(dialog_), model_.ButtonText(kButtonOk).c_str(), kButtonOk);
  GtkWidget* cancel = gtk_dialog_add_button(
      GTK_DIALOG(dialog_), model_.ButtonText(kButtonCancel).c_str(), kButtonCancel);
  thirdButton_ = gtk_dialog_add_button(
      GTK_DIALOG(dialog_), Mnemonic(model_.ButtonText(kButtonThird)).c_str(), kButtonThird);
  gtk_button_set_use_underline(GTK_BUTTON(thirdButton_), TRUE);
  gtk_widget_set_name(ok, "button-ok");
  gtk_widget_set_name(cancel, "button-cancel");
  gtk_widget_set_name(thirdButton_, "button-third");
  // Enter activates OK.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog_), kButtonOk);
  // Connected before the modal loop connects its own handler, so that the
  // model hears every button at once and Default or Apply can keep the
  // dialog open.
  g_signal_connect(dialog_, "response", G_CALLBACK(OnResponse), this);
}

GtkWidget* View::BuildPage(int page) {
  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 4);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 8);
  gtk_container_set_border_width(GTK_CONTAINER(grid), 8);
  int row = 0;
  for (const Control& c : model_.Controls()) {
    // Rows are counted per page, so each page's controls fill rows 0, 1, 2, ... in model order.
    if (c.page == page) AddControl(GTK_GRID(grid), row++, c);
  }
  return grid;
}

void View::AddControl(GtkGrid* grid, int row, const Control& c) {
  // operator[] creates the entry on first use.
  Widgets& w = widgets_[c.id];
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  w.row = box;
  // Check boxes and push buttons carry their label on the widget itself, so only the other kinds
  // get a label in column 0.
  if (!c.label.empty() && c.kind != ControlKind::Check && c.kind != ControlKind::PushButton) {
    w.label = gtk_label_new_with_mnemonic(Mnemonic(c.label).c_str());
    gtk_label_set_xalign(GTK_LABEL(w.label), 0.0f);
    if (c.kind == ControlKind::Group) {
      // Escaping keeps characters such as '<' and '&' in the label from being read as markup.
      gchar* escaped = g_markup_escape_text(c.label.c_str(), -1);
      gtk_label_set_markup(GTK_LABEL(w.label), (std::string("<b>") + escaped + "</b>").c_str());
      g_free(escaped);
    }
    gtk_grid_attach(grid, w.label, 0, row, 1, 1);
  }
  auto tag = [&c](GtkWidget* widget, const std::string& name) {
    g_object_set_data(G_OBJECT(widget), "orvane-id", GINT_TO_POINTER(c.id));
    gtk_widget_set_name(widget, name.c_str());
  };
  switch (c.kind) {
    case ControlKind::Triple: {
      // A GTK range needs minimum below maximum. When the model gives, say, 0 and 0, the scale is
      // built as 0..1 until SyncControl sets a real range.
      w.main = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, c.minimum,
                                        c.maximum > c.minimum ? c.maximum : c.minimum + 1, 1);
      gtk_scale_set_draw_value(GTK_SCALE(w.main), FALSE);
      gtk_widget_set_size_request(w.main, 220, -1);
      gtk_widget_set_hexpand(w.main, TRUE);
      // The same guard applies here: min 5, max 5 gives a range of 5..6.
      w.field = gtk_spin_button_new_with_range(std::min(c.minimum, c.maximum),
                                               std::max(c.maximum, c.minimum + 1), 1);
      // With numeric FALSE the field accepts any text, and OnText hands that text to the model's
      // EditNumber just as for a plain number field.
      gtk_spin_button_set_numeric(GTK_SPIN_BUTTON(w.field), FALSE);
      gtk_spin_button_set_update_policy(GTK_SPIN_BUTTON(w.field), GTK_UPDATE_ALWAYS);
      tag(w.main, NameOf(c.id));
      tag(w.field, NameOf(c.id, "-field"));
      gtk_box_pack_start(GTK_BOX(box), w.main, TRUE, TRUE, 0);
      gtk_box_pack_start(GTK_BOX(box), w.field, FALSE, FALSE, 0);
      if (w.label) gtk_label_set_mnemonic_widget(GTK_LABEL(w.label), w.main);
      g_signal_connect(w.main, "value-changed", G_CALLBACK(OnScale), this);
      g_signal_connect(w.field, "changed", G_CALLBACK(OnText), this);
      break;
    }
    case ControlKind::NumberField:
      w.main = gtk_entry_new();
      gtk_entry_set_width_chars(GTK_ENTRY(w.main), 10);
      tag(w.main, NameOf(c.id));
      gtk_box_pack_start(GTK_BOX(box), w.main, FALSE, FALSE, 0);
      if (w.label) gtk_label_set_mnemonic_widget(GTK_LABEL(w.label), w.main);
      g_signal_connect(w.main, "changed", G_CALLBACK(OnText), this);
      break;
    case ControlKind::Check:
      w.main = gtk_check_button_new_with_mnemonic(Mnemonic(c.label).c_str());
      tag(w.main, NameOf(c.id));
      gtk_box_pack_start(GTK_BOX(box), w.main, FALSE, FALSE, 0);
      g_signal_connect(w.main, "toggled", G_CALLBACK(OnCheck), this);
      break;
    case ControlKind::List:
      w.main = gtk_combo_box_text_new();
      tag(w.main, NameOf(c.id));
      gtk_box_pack_start(GTK_BOX(box), w.main, FALSE, FALSE, 0);
      if (w.label) gtk_label_set_mnemonic_widget(GTK_LABEL(w.label), w.main);
      g_signal_connect(w.main, "changed", G_CALLBACK(OnCombo), this);
      break;
    // Each new button joins the group of the ones before it. Its index is stored as "orvane-index"
    // for OnRadio, and w.main stays null for this kind.
    case ControlKind::Radio: {
      GSList* group = nullptr;
      for (size_t n = 0; n < c.items.size(); ++n) {
        GtkWidget* radio = gtk_radio_button_new_with_label(group, c.items[n].c_str());
        group = gtk_radio_button_get_group(GTK_RADIO_BUTTON(radio));
        tag(radio, NameOf(c.id, ("-" + std::to_string(n)).c_str()));
        g_object_set_data(G_OBJECT(radio), "orvane-index", GINT_TO_POINTER(n));
        gtk_box_pack_start(GTK_BOX(box), radio, FALSE, FALSE, 0);
        g_signal_connect(radio, "toggled", G_CALLBACK(OnRadio), this);
        w.radios.push_back(radio);
      }
      break;
    }
    case ControlKind::PushButton:
      w.main = gtk_button_new_with_mnemonic(Mnemonic(c.label).c_str());
      tag(w.main, NameOf(c.id));
      gtk_box_pack_start(GTK_BOX(box), w.main, FALSE, FALSE, 0);
      g_signal_connect(w.main, "clicked", G_CALLBACK(OnPush), this);
      break;
    case ControlKind::Label:
      // Starts empty; SyncControl sets its text on every sync.
      w.main = gtk_label_new("");
      gtk_label_set_xalign(GTK_LABEL(w.main), 0.0f);
      tag(w.main, NameOf(c.id));
      gtk_box_pack_start(GTK_BOX(box), w.main, FALSE, FALSE, 0);
      break;
    // A group has only its bold label in column 0, so its box in column 1 stays empty.
    case ControlKind::Group:
      break;
  }
  gtk_grid_attach(grid, box, 1, row, 1, 1);
}

void View::Sync() {
  // Stays true for the whole pass, so every signal raised below is dropped by Forward and OnTab.
  syncing_ = true;
  for (const Control& c : model_.Controls()) SyncControl(c, widgets_[c.id]);
  gtk_widget_set_sensitive(thirdButton_, model_.ThirdEnabled());
  // The page is changed only when it differs from the model's current page.
  if (gtk_notebook_get_current_page(GTK_NOTEBOOK(notebook_)) != model_.CurrentPage())
    gtk_notebook_set_current_page(GTK_NOTEBOOK(notebook_), model_.CurrentPage());
  syncing_ = false;
}

void View::SyncControl(const Control& c, Widgets& w) {
  // The label sits in its own grid cell, outside the row box, so it is shown and hidden
  // separately.
  if (w.row) gtk_widget_set_visible(w.row, c.visible);
  if (w.label) gtk_widget_set_visible(w.label, c.visible);
  auto sensitive = [&c](GtkWidget* widget) {
    if (widget) gtk_widget_set_sensitive(widget, c.enabled);
  };
  sensitive(w.label);
  sensitive(w.main);
  sensitive(w.field);
  for (GtkWidget* radio : w.radios) sensitive(radio);
  switch (c.kind) {
    case ControlKind::Triple: {
      GtkRange* range = GTK_RANGE(w.main);
      // An empty or inverted model range leaves the range set at build time.
      if (c.maximum > c.minimum) gtk_range_set_range(range, c.minimum, c.maximum);
      gtk_scale_clear_marks(GTK_SCALE(w.main));
      if (c.tick > 0 && c.maximum > c.minimum) {
        // Marks start at the minimum: min 0, max 100, tick 25 puts marks at 0, 25, 50, 75 and 100.
        for (int v = c.minimum; v <= c.maximum; v += c.tick)
          gtk_scale_add_mark(GTK_SCALE(w.main), v, GTK_POS_BOTTOM, nullptr);
      }
      // The value is set only when the rounded value differs, so a position the model accepted is
      // not written back over itself.
      if (std::lround(gtk_range_get_value(range)) != c.position)
        gtk_range_set_value(range, c.position);
      if (c.maximum > c.minimum)
        gtk_spin_button_set_range(GTK_SPIN_BUTTON(w.field), c.minimum, c.maximum);
      // The text is replaced only when it differs from what the field already holds.
      if (c.text != gtk_entry_get_text(GTK_ENTRY(w.field)))
        gtk_entry_set_text(GTK_ENTRY(w.field), c.text.c_str());
      break;
    }
    case ControlKind::NumberField:
      if (c.text != gtk_entry_get_text(GTK_ENTRY(w.main)))
        gtk_entry_set_text(GTK_ENTRY(w.main), c.text.c_str());
      break;
    case ControlKind::Label:
      gtk_label_set_text(GTK_LABEL(w.main), c.text.c_str());
      break;
    case ControlKind::Check:
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w.main), c.checked);
      break;
    case ControlKind::List:
      if (w.items != c.items) {
        gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(w.main));
        for (const std::string& item : c.items)
          gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(w.main), item.c_str());
        w.items = c.items;
      }
      // A selection of -1 makes GTK show no item.
      if (gtk_combo_box_get_active(GTK_COMBO_BOX(w.main)) != c.selection)
        gtk_combo_box_set_active(GTK_COMBO_BOX(w.main), c.selection);
      break;
    case ControlKind::Radio:
      // An out-of-range selection leaves the radios as they are; GTK offers no call to switch
      // every button of a group off.
      if (c.selection >= 0 && c.selection < static_cast<int>(w.radios.size()))
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w.radios[c.selection]), TRUE);
      break;
    case ControlKind::PushButton:
    case ControlKind::Group:
      break;
  }
}

void View::OnScale(GtkRange* range, gpointer self) {
  auto* view = static_cast<View*>(self);
  view->Forward([&] {
    // The scale works with doubles; lround turns, for example, 12.6 into 13 before the model sees
    // it.
    view->model_.MoveTrackBar(IdOf(range),
                              static_cast<int>(std::lround(gtk_range_get_value(range))));
  });
}

void View::OnText(GtkEditable* editable, gpointer self) {
  auto* view = static_cast<View*>(self);
  view->Forward(
      [&] { view->model_.EditNumber(IdOf(editable), gtk_entry_get_text(GTK_ENTRY(editable))); });
}

void View::OnCheck(GtkToggleButton* button, gpointer self) {
  auto* view = static_cast<View*>(self);
  view->Forward(
      [&] { view->model_.Toggle(IdOf(button), gtk_toggle_button_get_active(button) != FALSE); });
}

void View::OnCombo(GtkComboBox* combo, gpointer self) {
  auto* view = static_cast<View*>(self);
  view->Forward([&] { view->model_.Select(IdOf(combo), gtk_combo_box_get_active(combo)); });
}

void View::OnRadio(GtkToggleButton* button, gpointer self) {
  // A change of choice raises "toggled" on both the old and the new button; only the new one is
  // forwarded, so Select is called once.
  if (!gtk_toggle_button_get_active(button)) return;  // the one switched off
  auto* view = static_cast<View*>(self);
  const int index = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), "orvane-index"));
  view->Forward([&] { view->model_.Select(IdOf(button), index); });
}

void View::OnPush(GtkButton* button, gpointer self) {
  auto* view = static_cast<View*>(self);
  view->Forward([&] { view->model_.Press(IdOf(button)); });
}

void View::OnTab(GtkNotebook*, GtkWidget*, guint index, gpointer self) {
  auto* view = static_cast<View*>(self);
  // This is not run through Forward: the notebook already shows the chosen page, so a Sync is not
  // needed.
  if (view->syncing_) return;
  view->model_.ChooseTab(static_cast<int>(index));
}

void View::OnResponse(GtkDialog* dialog, gint response, gpointer self) {
  auto* view = static_cast<View*>(self);
  // OK and the third button are passed through as they are. Any other response id, including GTK's
  // delete-event and Escape responses, counts as Cancel.
  switch (response) {
    case kButtonOk:
    case kButtonThird:
      view->model_.PressButton(static_cast<ButtonId>(response));
      break;
    default:  // Cancel, the close button of the window, Escape
      view->model_.PressButton(kButtonCancel);
      break;
  }
  view->Sync();
  // While the model stays open, for example after Default or Apply, stopping the emission keeps
  // gtk_dialog_run's own handler from ending its loop.
  if (view->model_.Result() == kOpen) g_signal_stop_emission_by_name(dialog, "response");
}

gboolean View::OnRefresh(gpointer self) {
  auto* view = static_cast<View*>(self);
  view->model_.Refresh();
  view->Sync();
  // The timer keeps running until the destructor removes it.
  return G_SOURCE_CONTINUE;
}

void View::SetTransientFor(unsigned long parentWindow) {
#ifdef GDK_WINDOWING_X11
  // 0 means there is no parent window.
  if (parentWindow == 0) return;
  GdkDisplay* display = gtk_widget_get_display(dialog_);
  // On another GDK backend the number is not an X window, so the dialog is shown without a parent.
  if (!GDK_IS_X11_DISPLAY(display)) return;
  GdkWindow* parent = gdk_x11_window_foreign_new_for_display(display, parentWindow);
  if (parent == nullptr) return;  // the window is gone
  // This needs the dialog's own GdkWindow, which exists only after Run has realized the dialog.
  gdk_window_set_transient_for(gtk_widget_get_window(dialog_), parent);
  gtk_window_set_position(GTK_WINDOW(dialog_), GTK_WIN_POS_CENTER_ON_PARENT);
  g_object_unref(parent);
#else
  (void)parentWindow;
#endif
}

int View::Run(unsigned long parentWindow) {
  Build();
  // show_all comes before Sync so that Sync's hiding of invisible rows is not undone. Realizing
  // must come before SetTransientFor, which needs the dialog's GdkWindow.
  gtk_widget_show_all(dialog_);
  Sync();
  gtk_widget_realize(dialog_);
  SetTransientFor(parentWindow);
  // Values the frame pipeline changes (automatic gains) show up while the
  // dialog is open.
  refreshTimer_ = g_timeout_add(500, OnRefresh, this);
  // The response handler closes the model; the loop ends with it.
  while (model_.Result() == kOpen) gtk_dialog_run(GTK_DIALOG(dialog_));
  // This is the value the OnResponse calls left in the model.
  return model_.Result();
}

}  // namespace

bool DisplayAvailable() {
  std::unique_lock<std::recursive_mutex> lock(GtkLock(), std::try_to_lock);
  // A recursive mutex lets the thread that owns it lock it again, so this branch is reached only
  // when another thread holds it.
  if (!lock.owns_lock()) return true;  // a dialog is showing: there is a display
  return StartGtk();
}

int RunModal(DialogModel& model, unsigned long parentWindow) {
  std::unique_lock<std::recursive_mutex> lock(GtkLock(), std::try_to_lock);
  // The lock is turned down only when another thread holds it. A nested call on the same thread
  // gets it, because the mutex is recursive.
  if (!lock.owns_lock() || !StartGtk()) return -1;
  // The view is declared after the lock, so it is destroyed first: the timer is removed and the
  // dialog destroyed while GTK is still locked.
  View view(model);
  return view.Run(parentWindow);
}

}  // namespace orvane::ui::gtk
