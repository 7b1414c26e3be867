// The GTK 3 view of the settings dialogs: draws a dialog model and forwards
// what the user does to it.
//
// GTK is used from one thread at a time: a dialog runs modally on the thread
// that asks for it, and while it runs, a request from another thread is
// refused (RunModal answers -1) rather than made to wait.
#pragma once

#include "ui/dialog_model.h"

namespace orvane::ui::gtk {

// True when GTK could be started on a display (DISPLAY names a reachable
// X server). GTK is started on the first call that finds one.
bool DisplayAvailable();

// Shows `model` as a modal dialog, transient for the X11 window
// `parentWindow` when it is not 0, and returns when the model has been
// closed with OK (1) or Cancel (2, also the window's close button). -1 when
// it cannot be shown: no display, or GTK busy with a dialog on another
// thread.
int RunModal(DialogModel& model, unsigned long parentWindow);

// Widget names, for tests that drive the dialog: the dialog window is
// "orvane-dialog"; a control's main widget "control-<id>" (the track bar of
// a triple), the number field of a triple "control-<id>-field", the n-th
// radio button "control-<id>-<n>"; the bottom buttons "button-ok",
// "button-cancel", "button-third"; the tab control "tabs".

}  // namespace orvane::ui::gtk
