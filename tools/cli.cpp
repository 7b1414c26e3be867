#include "cli.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "emu/virtual_camera.h"
#include "platform/device_channel.h"

namespace orvane::cli {

namespace {

struct ErrorText {
  int code;
  const char* meaning;
};

// The SDK's error codes and what they mean to a user of the tool.
constexpr std::array<ErrorText, 14> kErrorTexts{{
    {ORVANE_ERROR_NONE, "success record"},
    {ORVANE_ERROR_NO_CAMERA,
     "camera not available, or the request does not fit the current acquisition mode"},
    {ORVANE_ERROR_NO_DEVICE, "device not present or not openable"},
    {ORVANE_ERROR_THREAD, "creating a worker thread or its event failed"},
    {ORVANE_ERROR_WINDOW, "window or size preset not available"},
    {ORVANE_ERROR_MEMORY, "memory or buffer"},
    {ORVANE_ERROR_CAMERA_REFUSED, "the camera refused a command"},
    {ORVANE_ERROR_CAPTURE_WINDOW, "capture window invalid"},
    {ORVANE_ERROR_NO_FRAME, "frame not obtained"},
    {ORVANE_ERROR_PARAMETER, "invalid parameter"},
    {ORVANE_ERROR_UNSUPPORTED, "not supported by this camera or this build"},
    {ORVANE_ERROR_CONVERSION, "conversion, file or size mismatch"},
    {ORVANE_ERROR_STREAM_LOST, "frame stream lost"},
    {ORVANE_ERROR_MASK_FILE, "mask file"},
}};

// The in-process camera paces its frames like a real one instead of serving
// them as fast as they are asked for, so recordings have a sensible size.
constexpr double kVirtualFrameRate = 30.0;

}  // namespace

std::string Args::Get(const std::string& name, const std::string& fallback) const {
  const auto it = options.find(name);
  return it == options.end() ? fallback : it->second;
}

const char* ErrorMeaning(int code) {
  for (const auto& e : kErrorTexts)
    if (e.code == code) return e.meaning;
  return "unknown error code";
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "orvane: %s\n", message.c_str());
  return kExitUsage;
}

int Failure(const std::string& message) {
  std::fprintf(stderr, "orvane: %s\n", message.c_str());
  return kExitFailure;
}

std::optional<int64_t> ParseInteger(const std::string& text, int64_t min, int64_t max) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() ||
      magnitude > static_cast<uint64_t>(INT64_MAX))
    return std::nullopt;
  const int64_t value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  if (value < min || value > max) return std::nullopt;
  return value;
}

std::optional<double> ParseReal(const std::string& text, double min, double max) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(value) || value < min ||
      value > max)
    return std::nullopt;
  return value;
}

// ---- Session -----------------------------------------------------------------

Session::~Session() {
  if (handle_ != 0) Orvane_Release(handle_);
}

void Session::Enumerate() {
  std::vector<char> buffer(ORVANE_ENUM_ENTRIES * ORVANE_ENUM_ENTRY_CHARS, '\0');
  deviceCount_ = std::max(0, Orvane_EnumDevice(handle_, buffer.data()));
  names_.clear();
  for (int i = 0; i < std::min(deviceCount_, ORVANE_ENUM_ENTRIES); ++i) {
    const char* entry = buffer.data() + i * ORVANE_ENUM_ENTRY_CHARS;
    names_.emplace_back(entry, strnlen(entry, ORVANE_ENUM_ENTRY_CHARS));
  }
}

namespace {

// The product id of the camera model the SDK was built for.
#ifndef ORVANE_TOOL_MODEL_PRODUCT_ID
#define ORVANE_TOOL_MODEL_PRODUCT_ID 0x3170
#endif
constexpr uint16_t kModelProductId = ORVANE_TOOL_MODEL_PRODUCT_ID;

// Device-interface paths of the SDK's model, in enumeration order (the
// order the SDK numbers them in); the product id is the four hex digits at
// character 21 ("\\?\usb#vid_XXXX&pid_XXXX#...").
std::vector<std::string> ModelPaths() {
  std::vector<std::string> paths;
  for (const auto& path : platform::EnumerateDeviceInterfaces(emu::kDefaultInterfaceClass)) {
    unsigned pid = 0;
    const char* digits = path.data() + 21;
    if (path.size() >= 25 && std::from_chars(digits, digits + 4, pid, 16).ptr == digits + 4 &&
        pid == kModelProductId)
      paths.push_back(path);
  }
  return paths;
}

}  // namespace

std::vector<std::string> BusyCameras() {
  std::vector<std::string> busy;
  for (const auto& path : ModelPaths()) {
    uint32_t error = 0;
    // A handle of this process is always let in while this process holds
    // the camera; only another program's hold refuses it.
    auto handle = platform::DeviceHandle::Open(path, false, &error);
    if (handle || error != platform::kErrorSharingViolation) continue;
    // "\\?\usb#vid_XXXX&pid_XXXX#<port>#{class}": the port names it.
    const auto from = path.find('#', 22);
    const auto to = from == std::string::npos ? from : path.find('#', from + 1);
    busy.push_back(to == std::string::npos ? path : path.substr(from + 1, to - from - 1));
  }
  return busy;
}

bool CameraBusy(int deviceNumber, int openable) {
  const int beyond = deviceNumber - std::max(0, openable);
  return beyond >= 0 && beyond < static_cast<int>(BusyCameras().size());
}

std::string BusyText(int deviceNumber) {
  return "camera " + std::to_string(deviceNumber) + " is busy: another program is using it";
}

std::optional<std::string> FileFailure(const std::string& path, int error) {
  if (error == 0) return std::nullopt;
  struct stat st {};
  // The SDK refuses to replace anything but a regular file.
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    return "cannot write " + path + ": not a regular file";
  return "cannot write " + path + ": " + std::strerror(error);
}

namespace {

// Whether a camera of the SDK's model publishes its device interface. Asked
// before the session exists: a session opened without a camera would load
// empty settings and store them for the slot when it ends, so the virtual
// camera has to be there before the first Orvane_Initialize.
bool ModelAttached() { return !ModelPaths().empty(); }

}  // namespace

std::unique_ptr<Session> Session::Open(const GlobalOptions& globals, bool needCamera,
                                       int* exitCode) {
  std::unique_ptr<Session> s(new Session);
  if (globals.useVirtual && !ModelAttached()) {
    s->host_ = std::make_unique<emu::DeviceHost>();
    emu::CameraConfig config;
    config.productId = kModelProductId;
    config.fast = false;
    config.frameRateCap = kVirtualFrameRate;
    if (s->host_->Attach(config) == nullptr) {
      *exitCode = Failure("cannot start a virtual camera in " + s->host_->directory());
      return nullptr;
    }
    std::fprintf(stderr, "orvane: no camera attached; using a virtual camera\n");
  }
  s->notify_.reset(OrvanePlatform_CreateMessageWindow());
  if (!s->notify_) {
    *exitCode = Failure("OrvanePlatform_CreateMessageWindow failed");
    return nullptr;
  }
  s->handle_ = Orvane_Initialize(s->notify_.get());
  if (s->handle_ == 0) {
    *exitCode = Failure("Orvane_Initialize failed");
    return nullptr;
  }
  s->Enumerate();
  // The SDK opens a camera by itself only when exactly one was attached at
  // initialisation; in every other case the tool selects one explicitly.
  s->deviceNumber_ = std::max(0, globals.device);
  const bool select = globals.device >= 0 || s->deviceCount_ != 1;
  if (needCamera && select && !Orvane_SetDeviceNumber(s->handle_, s->deviceNumber_)) {
    *exitCode = CameraBusy(s->deviceNumber_, s->deviceCount_) ? Failure(BusyText(s->deviceNumber_))
                                                              : s->Report("Orvane_SetDeviceNumber");
    return nullptr;
  }
  s->Forget();
  *exitCode = kExitOk;
  return s;
}

int Session::Report(const char* call) const {
  int code = Orvane_GetLastError(handle_);
  bool known = code != 0;
  if (!known) {
    // Some calls only post their code as a notice; the newest one is theirs.
    OrvaneMessage msg{};
    while (OrvanePlatform_PeekMessage(notify_.get(), &msg, 1)) {
      if (msg.message == ORVANE_WM_ERROR && msg.lParam != 0) {
        code = static_cast<int>(msg.lParam);
        known = true;
      }
    }
  }
  if (known)
    std::fprintf(stderr, "orvane: %s failed: error %d (%s)\n", call, code, ErrorMeaning(code));
  else
    std::fprintf(stderr, "orvane: %s failed (no error code recorded)\n", call);
  return kExitFailure;
}

void Session::Forget() const {
  while (Orvane_GetLastError(handle_) != 0) {
  }
  OrvaneMessage msg{};
  while (OrvanePlatform_PeekMessage(notify_.get(), &msg, 1)) {
  }
}

// ---- Capture options -----------------------------------------------------------

int ApplyCaptureOptions(const Session& s, const Args& args) {
  const OrvaneHandle h = s.handle();
  if (args.Has("depth")) {
    const auto bits = ParseInteger(args.Get("depth"), 0, 64);
    if (!bits || (*bits != 8 && *bits != 16)) return UsageError("--depth takes 8 or 16");
    if (!Orvane_SetColorMode(h, static_cast<int>(*bits))) return s.Report("Orvane_SetColorMode");
  }
  if (args.Has("exposure")) {
    // Milliseconds on the command line; the SDK counts in 100 microseconds.
    const auto ms = ParseReal(args.Get("exposure"), 0.0, 1e6);
    if (!ms) return UsageError("--exposure takes milliseconds, e.g. 2.5");
    if (!Orvane_SetExposureTime(h, static_cast<int>(std::lround(*ms * 10.0))))
      return s.Report("Orvane_SetExposureTime");
  }
  if (args.Has("gain")) {
    const auto gain = ParseInteger(args.Get("gain"), INT32_MIN, INT32_MAX);
    if (!gain) return UsageError("--gain takes an integer");
    if (!Orvane_SetGlobalGain(h, static_cast<int>(*gain))) return s.Report("Orvane_SetGlobalGain");
  }
  if (args.Has("mirror")) {
    const std::string m = args.Get("mirror");
    if (m != "none" && m != "h" && m != "v" && m != "hv")
      return UsageError("--mirror takes none, h, v or hv");
    const bool horizontal = m.find('h') != std::string::npos;
    const bool vertical = m.find('v') != std::string::npos;
    if (!Orvane_SetMirrorH(h, horizontal)) return s.Report("Orvane_SetMirrorH");
    if (!Orvane_SetMirrorV(h, vertical)) return s.Report("Orvane_SetMirrorV");
  }
  return kExitOk;
}

}  // namespace orvane::cli
