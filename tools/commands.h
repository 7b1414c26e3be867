// The commands of the orvane tool, one function each. Every command gets the
// global options and its own parsed arguments and returns the exit code.
#pragma once

#include "cli.h"

namespace orvane::cli {

int CmdList(const GlobalOptions& globals, const Args& args);
int CmdInfo(const GlobalOptions& globals, const Args& args);
int CmdSnap(const GlobalOptions& globals, const Args& args);
int CmdRecord(const GlobalOptions& globals, const Args& args);
int CmdView(const GlobalOptions& globals, const Args& args);
int CmdRegs(const GlobalOptions& globals, const Args& args);
int CmdEmulate(const GlobalOptions& globals, const Args& args);

}  // namespace orvane::cli
