// Command-line options of the virtual camera host, shared by orvane-vcamd
// and the CLI's "emulate" command.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "emu/virtual_camera.h"

namespace orvane::emu {

struct HostOptions {
  std::string directory;  // empty: the default device directory
  uint32_t count = 1;
  CameraConfig camera;           // product id, vendor id, fast, ...
  uint32_t triggerPeriodMs = 0;  // 0: no trigger generator
  bool help = false;
  // Control: the command set (emu/control_commands.h) on a Unix socket and,
  // with --stdin, on standard input (replies on standard output; the end of
  // the input stops the host).
  std::string controlPath;  // empty: "<device dir>/.vcamd-control"
  bool control = true;      // --no-control: no control socket
  bool commandsFromStdin = false;
};

// Parses argv[first..argc). On a bad option returns false with *error set.
bool ParseHostOptions(int argc, char** argv, int first, HostOptions* options, std::string* error);
std::string HostUsage(const std::string& program);

// Runs a host with the options until SIGINT or SIGTERM (or the "shutdown"
// command, or the end of standard input with --stdin); removes its sockets,
// the control socket too, on the way out. Returns a process exit code.
int RunHost(const HostOptions& options);

}  // namespace orvane::emu
