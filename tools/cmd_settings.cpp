// settings: one of the SDK's settings dialogs on the selected camera.
#include <cstdio>
#include <string>

#include "commands.h"

namespace orvane::cli {

namespace {

// Pairs a dialog name the user types with the SDK function that opens it and that function's name,
// which is passed to Report when the call returns zero.
struct DialogCall {
  const char* name;
  const char* call;
  int (*open)(OrvaneHandle, OrvaneHwnd);
};

// These three names are the only ones FindDialog accepts, so an entry added here becomes available
// to both CmdSettings and OpenSettingsDialog.
constexpr DialogCall kDialogs[] = {
    {"analog", "Orvane_SetAnalogDlg", Orvane_SetAnalogDlg},
    {"image", "Orvane_SetImageDlg", Orvane_SetImageDlg},
    {"format", "Orvane_SetCameraDlg", Orvane_SetCameraDlg},
};

// Exact, case-sensitive match against the table; nullptr for any other string, including "Analog".
const DialogCall* FindDialog(const std::string& which) {
  for (const DialogCall& d : kDialogs)
    if (which == d.name) return &d;
  return nullptr;
}

}  // namespace

int OpenSettingsDialog(const Session& session, const std::string& which, OrvaneHwnd parent) {
  const DialogCall* dialog = FindDialog(which);
  if (dialog == nullptr) return UsageError("no settings dialog '" + which + "'");
  if (!dialog->open(session.handle(), parent)) return session.Report(dialog->call);
  return kExitOk;
}

// The name is checked before a session is opened, so a typo is a usage error without touching the
// camera; operands[0] exists because main's table gives settings exactly one operand.
int CmdSettings(const GlobalOptions& globals, const Args& args) {
  const std::string& which = args.operands[0];
  if (FindDialog(which) == nullptr)
    return UsageError("no settings dialog '" + which + "' (analog, image or format)");
  int rc = kExitOk;
  const auto session = Session::Open(globals, true, &rc);
  if (!session) return rc;
  // A null parent leaves the dialog transient for no window.
  return OpenSettingsDialog(*session, which, nullptr);
}

}  // namespace orvane::cli
