// Shared pieces of the orvane command-line tool: parsed arguments, the
// session every camera command opens, and the one-line error reports.
//
// The tool speaks to cameras only through the public C interface
// (<orvane/orvane.h>, <orvane/platform.h>); the virtual camera host is used
// for --virtual and for the emulate command.
#pragma once

#include <orvane/orvane.h>
#include <orvane/platform.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane::emu {
class DeviceHost;
}

namespace orvane::cli {

// Exit codes: 0 success, 1 a failed SDK call or file, 2 a usage error.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Options that hold for every command.
struct GlobalOptions {
  bool useVirtual = false;  // start an in-process virtual camera when none is attached
  int device = -1;          // device number to select; -1: the one the SDK opened
};

// The command line after the command name, split into operands and options.
struct Args {
  std::vector<std::string> operands;
  std::map<std::string, std::string> options;  // name without dashes -> value ("" for flags)
  std::vector<std::string> raw;                 // everything after the command name

  bool Has(const std::string& name) const { return options.count(name) != 0; }
  std::string Get(const std::string& name, const std::string& fallback = "") const;
};

// The meaning of an SDK error code, as the tool prints it.
const char* ErrorMeaning(int code);

// Prints "orvane: <message>" to standard error and returns kExitUsage.
int UsageError(const std::string& message);
// Prints "orvane: <message>" to standard error and returns kExitFailure.
int Failure(const std::string& message);

// Number parsing: decimal or 0x-prefixed hexadecimal, within [min, max].
std::optional<int64_t> ParseInteger(const std::string& text, int64_t min, int64_t max);
std::optional<double> ParseReal(const std::string& text, double min, double max);

struct WindowDeleter {
  void operator()(OrvaneWindow* window) const { OrvanePlatform_DestroyWindow(window); }
};
using Window = std::unique_ptr<OrvaneWindow, WindowDeleter>;

// One SDK session with its notice window, plus the in-process virtual camera
// host when --virtual had to start one. Destruction releases the session
// first, then the window, then the host.
class Session {
 public:
  // Opens a session. With needCamera, also makes sure a camera is selected
  // (the one --device names, or device 0 when the SDK has not opened one by
  // itself). On failure prints the reason and returns nullptr with *exitCode
  // set.
  static std::unique_ptr<Session> Open(const GlobalOptions& globals, bool needCamera,
                                       int* exitCode);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  OrvaneHandle handle() const { return handle_; }
  int deviceCount() const { return deviceCount_; }
  const std::vector<std::string>& deviceNames() const { return names_; }
  int deviceNumber() const { return deviceNumber_; }
  bool virtualCamera() const { return host_ != nullptr; }

  // Prints "orvane: <call> failed: error N (meaning)" with the newest
  // recorded code (or, for calls that only post a notice, the last notice)
  // and returns kExitFailure.
  int Report(const char* call) const;
  // Drops recorded codes and queued notices of calls whose failure the
  // caller tolerates, so that a later report names the right code.
  void Forget() const;

 private:
  Session() = default;
  void Enumerate();

  std::unique_ptr<emu::DeviceHost> host_;
  Window notify_;
  OrvaneHandle handle_ = 0;
  int deviceCount_ = 0;
  int deviceNumber_ = 0;
  std::vector<std::string> names_;
};

// Cameras of the SDK's model that another program holds: the device
// refuses this process with a sharing violation. The SDK cannot open them,
// so it neither lists nor numbers them; the tool names them by the port
// part of their device path.
std::vector<std::string> BusyCameras();
// Whether device number `deviceNumber` failed to open because of a busy
// camera: it lies beyond the `openable` cameras the SDK numbered, within
// the busy ones.
bool CameraBusy(int deviceNumber, int openable);
// "camera N is busy: another program is using it".
std::string BusyText(int deviceNumber);

// The failure of a file the SDK could not write: "cannot write PATH: CAUSE"
// when `error` (errno after the call) names a file cause, else nullopt.
std::optional<std::string> FileFailure(const std::string& path, int error);

// Options shared by the capturing commands (snap, record): --depth,
// --exposure, --gain, --mirror. Applies them to the camera; returns kExitOk
// or the exit code of a failure it has reported.
int ApplyCaptureOptions(const Session& session, const Args& args);

}  // namespace orvane::cli
