// The control socket of the standalone host: a Unix stream socket serving
// the command set (emu/control_commands.h) to any number of clients, one
// command per line.
//
// The default place is "<device dir>/.vcamd-control": the device
// enumeration and the device-change watcher only consider names of the form
// "usb#vid_...", so the control socket is never taken for a camera.
#pragma once

#include <memory>
#include <string>

#include "emu/control_commands.h"

namespace orvane::emu {

inline constexpr const char* kControlSocketName = ".vcamd-control";

class ControlServer {
 public:
  // Listens at `path` (a stale socket left by a dead host is replaced; a
  // live one is not). Returns nullptr with *error set on failure. The
  // command set must outlive the server.
  static std::unique_ptr<ControlServer> Start(CommandSet& commands, const std::string& path,
                                              std::string* error);
  // Closes every session and removes the socket file.
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  const std::string& path() const;

 private:
  struct Impl;
  explicit ControlServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Splits the input of a line-based session into complete lines: Feed the
// bytes as they arrive, then take lines while Next returns true. A line
// longer than the limit is reported once as overlong and skipped.
class LineSplitter {
 public:
  static constexpr size_t kMaxLine = 4096;
  void Feed(const char* data, size_t size);
  // Takes the next complete line (without its "\n"); *overlong tells that
  // the line was cut off at the limit.
  bool Next(std::string* line, bool* overlong);

 private:
  std::string buffer_;
  bool skipping_ = false;  // inside an overlong line, dropping up to its end
};

}  // namespace orvane::emu
