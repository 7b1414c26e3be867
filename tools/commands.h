// The commands of the orvane tool, one function each. Every command gets the
// global options and its own parsed arguments and returns the exit code.
#pragma once

#include <string>

#include "cli.h"

namespace orvane::cli {

int CmdList(const GlobalOptions& globals, const Args& args);
int CmdInfo(const GlobalOptions& globals, const Args& args);
int CmdSnap(const GlobalOptions& globals, const Args& args);
int CmdRecord(const GlobalOptions& globals, const Args& args);
int CmdView(const GlobalOptions& globals, const Args& args);
int CmdRegs(const GlobalOptions& globals, const Args& args);
int CmdEmulate(const GlobalOptions& globals, const Args& args);
int CmdSettings(const GlobalOptions& globals, const Args& args);

// Runs the settings dialog `which` ("analog", "image" or "format") on the
// session's camera, transient for `parent` (may be null), and returns when
// it is closed; kExitOk, or the exit code of a failure it has reported.
// The preview window opens the analogue dialog with it.
int OpenSettingsDialog(const Session& session, const std::string& which, OrvaneHwnd parent);

}  // namespace orvane::cli
