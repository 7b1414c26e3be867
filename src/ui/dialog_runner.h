// A replacement for the built-in dialog view. The SDK shows a dialog with
// the GTK view when it was built with it; tests and embedding tools may put
// a runner of their own in its place (tests drive the model headless
// through it).
#pragma once

#include <functional>

#include "ui/dialog_model.h"

namespace orvane::ui {

// Shows `model` modally on the calling thread, transient for the X11 window
// `parentWindow` (0: none), until it is closed. Returns 1 or 2 as the model
// ended, or -1 when it cannot be shown.
using DialogRunner = std::function<int(DialogModel& model, unsigned long parentWindow)>;

// Replaces the view of the process; an empty function restores the built-in
// one. Not to be called while a dialog is open.
void SetDialogRunner(DialogRunner runner);

// The replacement, or an empty function when the built-in view is used.
DialogRunner CurrentDialogRunner();

}  // namespace orvane::ui
