// The line-based command set of the virtual camera host: the same commands
// whether they come from the control socket, standard input or a test.
//
// One command per line; the reply is one line beginning "ok" or
// "error: <reason>". The commands list, log and help answer "ok ..."
// followed by lines and a final line "end" (an error is always one line).
// Cameras are named by their index in the host's list (list shows it);
// indexes after a detached camera move down by one. Numbers are decimal
// unless written 0x...; blank lines and lines starting with '#' get no
// reply, so scripts may carry comments.
//
// Threads: a CommandSet serialises its commands, so any number of sources
// may share one. Commands and direct VirtualCamera/DeviceHost calls made by
// others at the same time must not detach a camera the other side still uses.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "emu/virtual_camera.h"

namespace orvane::emu {

class CommandSet {
 public:
  // `defaults` is the configuration "attach" starts from (product and port
  // may be given with the command).
  explicit CommandSet(DeviceHost& host, CameraConfig defaults = {});
  CommandSet(const CommandSet&) = delete;
  CommandSet& operator=(const CommandSet&) = delete;

  // Runs one command line (a trailing "\r" or "\n" is ignored). Returns the
  // whole reply, every line ending in "\n"; an empty line gives an empty
  // reply. "quit" answers "ok" and sets *quit when given, so that a session
  // can be closed; "shutdown" calls the shutdown hook, when there is one.
  std::string Execute(std::string_view line, bool* quit = nullptr);

  // Called (once per "shutdown" command) to stop the host; without a hook
  // the command answers an error.
  void SetShutdownHook(std::function<void()> hook);

 private:
  DeviceHost& host_;
  const CameraConfig defaults_;
  std::mutex mutex_;  // one command at a time; guards shutdown_
  std::function<void()> shutdown_;
};

// One command against `host` with default camera settings.
std::string ExecuteCommand(DeviceHost& host, std::string_view line);

// The "help" text: one line per command.
std::string CommandHelp();

}  // namespace orvane::emu
