// The command set: a table of commands, each parsing all of its arguments
// before it touches a camera, so a bad command changes nothing.
#include "emu/control_commands.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

namespace orvane::emu {

namespace {

// CmdTrigger reads this FPGA register and counts the camera as being in trigger mode only when at
// least one of its two low bits is set.
constexpr uint8_t kTriggerModeRegister = 0x24;
// Upper limits that Context::Number enforces: counts for fail, drop, stall, truncate and status,
// and periods and delays in milliseconds (3600000 ms is one hour).
constexpr uint64_t kMaxCount = 1000000;
constexpr uint64_t kMaxMillis = 3600000;
constexpr uint64_t kMaxPort = 9999;  // the device path holds up to four port digits
// Inclusive upper bound for CmdFps; 0 is also accepted and means no cap.
constexpr double kMaxFps = 100000;

// Request codes the camera answers, by the names the log shows and "fail"
// accepts.
struct NamedCode {
  std::string_view name;
  uint32_t code;
};
// Serves two purposes: IoctlName turns a code into the log's name= field, and CmdFail turns a name
// into a code; a code with no entry is logged as "unknown".
constexpr NamedCode kIoctlNames[] = {
    {"control", 0x220020},    {"buffered-read", 0x220024}, {"pipe-reset", 0x22002C},
    {"port-reset", 0x220030}, {"abort", 0x220044},         {"direct-read", 0x22004B},
    {"speed", 0x22004C},
};
// The error words that "fail" accepts in place of a number.
constexpr NamedCode kErrorNames[] = {
    {"gen-failure", platform::kErrorGenFailure},
    {"invalid-parameter", platform::kErrorInvalidParameter},
    {"timeout", platform::kErrorSemTimeout},
    {"aborted", platform::kErrorOperationAborted},
    {"not-connected", platform::kErrorDeviceNotConnected},
    {"access-denied", platform::kErrorAccessDenied},
};

// Accepts decimal, or hex after a 0x or 0X prefix, and the digits must fill the whole string, so
// "12a", " 5" and "-1" all fail, as does any value above max. For example, "0x1F" gives 31. "0x"
// alone keeps base 10, stops at the 'x' and fails.
std::optional<uint64_t> ParseUnsigned(std::string_view s, uint64_t max) {
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  uint64_t v = 0;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size() || v > max) return std::nullopt;
  return v;
}

// Gives lowercase hex, zero-padded to at least `digits` digits; longer values are not cut. For
// example, Hex(0x2C, 2) is "0x2c", and the 24-byte buffer holds the prefix and all 16 digits of a
// uint64_t.
std::string Hex(uint64_t v, int digits) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%0*llx", digits, static_cast<unsigned long long>(v));
  return buf;
}

std::string_view IoctlName(uint32_t code) {
  for (const auto& n : kIoctlNames)
    if (n.code == code) return n.name;
  return "unknown";
}

// Builds one log line of space-separated key=value fields. The data bytes follow as two lowercase
// hex digits each, so bytes 01 02 00 ... 00 print as "0102".
std::string Describe(const LoggedRequest& r) {
  std::string line = std::to_string(r.sequence) + " t=" + std::to_string(r.tickMs) +
                     " pid=" + std::to_string(r.pid) + " ioctl=" + Hex(r.ioctl, 6) +
                     " name=" + std::string(IoctlName(r.ioctl)) + " type=" + Hex(r.requestType, 2) +
                     " req=" + Hex(r.request, 2) + " value=" + Hex(r.value, 4) +
                     " index=" + Hex(r.index, 4) + " length=" + std::to_string(r.length) +
                     " ep=" + Hex(r.endpoint, 2) + " out=" + std::to_string(r.outLength) +
                     " error=" + std::to_string(r.error) + " data=";
  // The control data area is a fixed 64 bytes, mostly zero: trailing zero
  // bytes are left out.
  size_t n = r.data.size();
  while (n > 0 && r.data[n - 1] == 0) --n;
  // An all-zero data area prints as "-", so the field is never empty.
  if (n == 0) return line + "-";
  static constexpr char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < n; ++i) {
    line += kDigits[r.data[i] >> 4];
    line += kDigits[r.data[i] & 15];
  }
  return line;
}

// What one command sees: its arguments, the camera named by the first one
// (for commands on a camera) and the first argument error.
struct Context {
  DeviceHost& host;
  const CameraConfig& defaults;
  std::vector<std::string_view> args;  // after the command name
  // Set by Execute from args[0] for commands whose table row has onCamera; null for the others.
  VirtualCamera* cam = nullptr;
  // A snapshot taken under the command lock, so every index that list, attach and trigger print
  // refers to this one view.
  std::vector<VirtualCamera*> cameras;  // the host's list when the command began
  // May be null; only CmdQuit writes through it.
  bool* quit = nullptr;
  // Points at CommandSet::shutdown_, which stays valid because Execute holds the mutex that guards
  // it.
  std::function<void()>* shutdown = nullptr;
  // Non-empty once any step has failed; Execute then throws away the handler's reply and answers
  // with this text.
  std::string error;

  Context(DeviceHost& h, const CameraConfig& d, std::vector<std::string_view> a)
      : host(h), defaults(d), args(std::move(a)) {}
  bool failed() const { return !error.empty(); }
  bool has(size_t i) const { return i < args.size(); }
  // Keeps only the first message, so a later argument error cannot hide an earlier one.
  void Fail(std::string text) {
    if (error.empty()) error = std::move(text);
  }
  // On a bad argument it records the error and returns 0, so a handler can parse every argument
  // and check failed() once before it acts. The caller must make sure index i exists.
  uint64_t Number(size_t i, uint64_t max, std::string_view what) {
    if (auto v = ParseUnsigned(args[i], max)) return *v;
    Fail("bad " + std::string(what) + ": " + std::string(args[i]) + " (0.." + std::to_string(max) +
         ", decimal or 0x-hex)");
    return 0;
  }
  // Any word other than "on" or "off" fails and yields false.
  bool OnOff(size_t i) {
    if (args[i] == "on") return true;
    if (args[i] != "off") Fail("expected on or off, not " + std::string(args[i]));
    return false;
  }
  // Nothing else in the directory may carry this camera's future name: a
  // taken port would otherwise be stolen from the camera that holds it.
  bool PortFree(const CameraConfig& config, int port) {
    // A port counts as taken only when the socket file exists and something listens on it, so a
    // socket file left behind with no listener does not block the port.
    const std::string name = platform::channel_wire::SocketName(config.vendorId, config.productId,
                                                                port, config.interfaceClass);
    struct stat st {};
    if (::stat((host.directory() + "/" + name).c_str(), &st) == 0 &&
        platform::channel_wire::IsListening(host.directory(), name)) {
      Fail("port " + std::to_string(port) + " is taken");
      return false;
    }
    return true;
  }
  // Gives the camera's position in the snapshot, or cameras.size() when it is not in it.
  int IndexOf(const VirtualCamera* c) const {
    const auto it = std::find(cameras.begin(), cameras.end(), c);
    return static_cast<int>(it - cameras.begin());
  }
};

using Handler = std::string (*)(Context&);

// One row per command; Execute checks the argument count against minArgs..maxArgs before the
// handler runs, and resolves args[0] to a camera when onCamera is set.
struct Command {
  std::string_view name;
  std::string_view usage;  // arguments
  std::string_view summary;
  size_t minArgs, maxArgs;  // counting <cam>
  bool onCamera;            // first argument names a camera
  Handler run;
};

// Gives "ok\n" when rest is empty, otherwise "ok <rest>\n".
std::string Ok(const std::string& rest = {}) { return rest.empty() ? "ok\n" : "ok " + rest + "\n"; }

// Writes a header line "ok <count>", then one line per camera in snapshot order, then "end".
std::string CmdList(Context& c) {
  std::string out = Ok(std::to_string(c.cameras.size()));
  for (size_t i = 0; i < c.cameras.size(); ++i) {
    const VirtualCamera& cam = *c.cameras[i];
    out += std::to_string(i) + " " + cam.DevicePath() + " vid=" + Hex(cam.config().vendorId, 4) +
           " pid=" + Hex(cam.config().productId, 4) + " port=" + std::to_string(cam.port()) +
           " frames=" + std::to_string(cam.FramesServed()) +
           " counter=" + std::to_string(cam.FrameCounter()) +
           " connections=" + std::to_string(cam.OpenConnections()) + "\n";
  }
  return out + "end\n";
}

// Starts from the defaults; a negative port, which can only come from the defaults, skips the
// free-port check. The reply's first number is the number of cameras listed before this attach.
std::string CmdAttach(Context& c) {
  CameraConfig config = c.defaults;
  if (c.has(0)) config.productId = static_cast<uint16_t>(c.Number(0, 0xFFFF, "product id"));
  if (c.has(1)) config.port = static_cast<int>(c.Number(1, kMaxPort, "port"));
  if (c.failed() || (config.port >= 0 && !c.PortFree(config, config.port))) return {};
  VirtualCamera* cam = c.host.Attach(config);
  if (!cam) {
    c.Fail("cannot publish a camera in " + c.host.directory());
    return {};
  }
  return Ok(std::to_string(c.cameras.size()) + " " + cam->DevicePath());
}

std::string CmdDetach(Context& c) {
  c.host.Detach(*c.cam);
  return Ok();
}

// A port of -1 means none was given. Only a new port that differs from the camera's current one is
// checked, because the camera itself holds its current port.
std::string CmdReplug(Context& c) {
  int port = -1;
  if (c.has(1)) port = static_cast<int>(c.Number(1, kMaxPort, "port"));
  if (c.failed() || (port >= 0 && port != c.cam->port() && !c.PortFree(c.cam->config(), port)))
    return {};
  if (!c.host.Replug(*c.cam, port)) {
    c.Fail("cannot plug the camera in again; it stays unplugged");
    return {};
  }
  return Ok(c.cam->DevicePath());
}

// Refuses outside trigger mode rather than firing a trigger that would go unseen.
std::string CmdTrigger(Context& c) {
  // Outside trigger mode a trigger would be lost without a word.
  const uint8_t mode = c.cam->FpgaRegister(kTriggerModeRegister);
  if ((mode & 0x03) == 0) {
    c.Fail("camera " + std::to_string(c.IndexOf(c.cam)) + " is not in trigger mode (register " +
           Hex(kTriggerModeRegister, 2) + " is " + Hex(mode, 2) + ")");
    return {};
  }
  c.cam->FireTrigger();
  return Ok();
}

// A period of 0 stops the generator, as the table's summary says.
std::string CmdTriggerEvery(Context& c) {
  const auto ms = c.Number(1, kMaxMillis, "period");
  if (c.failed()) return {};
  c.cam->SetTriggerGenerator(static_cast<uint32_t>(ms));
  return Ok();
}

std::string CmdReadyDelay(Context& c) {
  const auto ms = c.Number(1, kMaxMillis, "delay");
  if (c.failed()) return {};
  c.cam->SetReadyDelay(static_cast<uint32_t>(ms));
  return Ok();
}

// The argument is copied into a std::string because strtod needs a NUL-terminated string and a
// string_view is not one. Decimals such as 29.97 are accepted; trailing text, NaN, infinity,
// negative values and values above kMaxFps are refused.
std::string CmdFps(Context& c) {
  const std::string text(c.args[1]);
  char* end = nullptr;
  const double fps = std::strtod(text.c_str(), &end);
  if (text.empty() || *end || !std::isfinite(fps) || fps < 0 || fps > kMaxFps) {
    c.Fail("bad frame rate: " + text + " (0 = no cap)");
    return {};
  }
  c.cam->SetFrameRateCap(fps);
  return Ok();
}

std::string CmdFast(Context& c) {
  const bool on = c.OnOff(1);
  if (c.failed()) return {};
  c.cam->SetFast(on);
  return Ok();
}

// The code is resolved in this order: "any" sets ioctl 0, then a name from kIoctlNames, then a
// number. A number up to 0xFF becomes a vendor request and a larger one an I/O-control code, so
// "0xC2" gives request 194. The count is still parsed after a bad code, but only the first error
// is reported.
std::string CmdFail(Context& c) {
  RequestFault fault;
  const std::string_view code = c.args[1];
  const auto named = std::find_if(std::begin(kIoctlNames), std::end(kIoctlNames),
                                  [&](const NamedCode& n) { return n.name == code; });
  if (code == "any") {
    fault.ioctl = 0;
  } else if (named != std::end(kIoctlNames)) {
    fault.ioctl = named->code;
  } else if (auto v = ParseUnsigned(code, 0xFFFFFFFF)) {
    // Vendor request codes are one byte; anything larger is an I/O-control code.
    if (*v <= 0xFF)
      fault.request = static_cast<int>(*v);
    else
      fault.ioctl = static_cast<uint32_t>(*v);
  } else {
    c.Fail("bad request code: " + std::string(code) +
           " (a vendor request 0..0xff, an I/O-control code, a name such as control or "
           "direct-read, or any)");
  }
  // A count of 0 is refused, so a fault that is injected always fails at least one request.
  fault.count = static_cast<uint32_t>(c.Number(2, kMaxCount, "count"));
  if (!c.failed() && fault.count == 0) c.Fail("count must be at least 1");
  if (c.has(3)) {
    const std::string_view e = c.args[3];
    const auto name = std::find_if(std::begin(kErrorNames), std::end(kErrorNames),
                                   [&](const NamedCode& n) { return n.name == e; });
    // The error is looked up by name first; only a word that is not a known name goes to the
    // number parser.
    fault.error = name != std::end(kErrorNames)
                      ? name->code
                      : static_cast<uint32_t>(c.Number(3, 0xFFFFFFFF, "error code"));
    // 0 is success and 997 means "still running": neither ends a request.
    if (!c.failed() &&
        (fault.error == platform::kErrorSuccess || fault.error == platform::kErrorIoPending))
      c.Fail("error code " + std::to_string(fault.error) + " does not fail a request");
  }
  // The camera is untouched until every argument has been checked.
  if (c.failed()) return {};
  c.cam->InjectFault(fault);
  return Ok();
}

std::string CmdDrop(Context& c) {
  const auto n = c.Number(1, kMaxCount, "frame count");
  if (c.failed()) return {};
  c.cam->DropFrames(static_cast<uint32_t>(n));
  return Ok();
}

std::string CmdStall(Context& c) {
  const auto n = c.Number(1, kMaxCount, "frame count");
  if (c.failed()) return {};
  c.cam->StallFrames(static_cast<uint32_t>(n));
  return Ok();
}

// The byte count may be any 32-bit value; it applies to each of the next n frames.
std::string CmdTruncate(Context& c) {
  const auto n = c.Number(1, kMaxCount, "frame count");
  const auto bytes = c.Number(2, 0xFFFFFFFF, "byte count");
  if (c.failed()) return {};
  c.cam->TruncateFrames(static_cast<uint32_t>(n), static_cast<uint32_t>(bytes));
  return Ok();
}

// The USB status defaults to 0 when it is not given.
std::string CmdStatus(Context& c) {
  const auto n = c.Number(1, kMaxCount, "transfer count");
  const auto status = c.Number(2, 0xFFFFFFFF, "status");
  const auto usb = c.has(3) ? c.Number(3, 0xFFFFFFFF, "USB status") : 0;
  if (c.failed()) return {};
  c.cam->SetTransferStatus(static_cast<uint32_t>(n), static_cast<uint32_t>(status),
                           static_cast<uint32_t>(usb));
  return Ok();
}

std::string CmdRefuseOpens(Context& c) {
  const bool on = c.OnOff(1);
  if (c.failed()) return {};
  c.cam->RefuseOpens(on);
  return Ok();
}

std::string CmdClearFaults(Context& c) {
  c.cam->ClearFaults();
  return Ok();
}

// The default max covers the whole log. For example, with 10 entries and max 3, first is 7 and the
// reply is "ok 3 of 10" followed by entries 7, 8 and 9.
std::string CmdLog(Context& c) {
  const auto max = c.has(1) ? c.Number(1, UINT32_MAX, "entry count") : UINT32_MAX;
  if (c.failed()) return {};
  const auto log = c.cam->Log();
  // The most recent entries, oldest first.
  const size_t first = log.size() > max ? log.size() - max : 0;
  std::string out = Ok(std::to_string(log.size() - first) + " of " + std::to_string(log.size()));
  for (size_t i = first; i < log.size(); ++i) out += Describe(log[i]) + "\n";
  return out + "end\n";
}

std::string CmdClearLog(Context& c) {
  c.cam->ClearLog();
  return Ok();
}

// The value is parsed before the failed() check, so a bad value stops a write before anything is
// touched; without a value the register is read and shown as two hex digits.
std::string CmdFpga(Context& c) {
  const auto reg = c.Number(1, 0xFF, "register");
  const auto value = c.has(2) ? c.Number(2, 0xFF, "value") : 0;
  if (c.failed()) return {};
  if (!c.has(2)) return Ok(Hex(c.cam->FpgaRegister(static_cast<uint8_t>(reg)), 2));
  c.cam->SetFpgaRegister(static_cast<uint8_t>(reg), static_cast<uint8_t>(value));
  return Ok();
}

// Works the same way as CmdFpga, but addresses cover the 16-bit EEPROM space.
std::string CmdEeprom(Context& c) {
  const auto address = c.Number(1, 0xFFFF, "address");
  const auto value = c.has(2) ? c.Number(2, 0xFF, "value") : 0;
  if (c.failed()) return {};
  if (!c.has(2)) return Ok(Hex(c.cam->EepromByte(static_cast<uint16_t>(address)), 2));
  c.cam->SetEepromByte(static_cast<uint16_t>(address), static_cast<uint8_t>(value));
  return Ok();
}

std::string CmdHelp(Context&) { return "ok\n" + CommandHelp() + "end\n"; }

// Only sets the flag; the caller closes the session after sending the reply.
std::string CmdQuit(Context& c) {
  if (c.quit) *c.quit = true;
  return Ok();
}

// Refuses both when no hook pointer was given and when the hook set on the CommandSet is empty.
std::string CmdShutdown(Context& c) {
  if (!c.shutdown || !*c.shutdown) {
    c.Fail("this host cannot be shut down by command");
    return {};
  }
  (*c.shutdown)();
  return Ok();
}

// Execute matches the first word exactly against name; the order of the rows is the order of the
// help text.
constexpr Command kCommands[] = {
    {"list", "", "cameras: index, device path, ids, port, frames served, counter, connections", 0,
     0, false, CmdList},
    {"attach", "[product] [port]", "plug a camera in (default product, lowest free port)", 0, 2,
     false, CmdAttach},
    {"detach", "<cam>", "unplug a camera: its pending and later requests fail", 1, 1, true,
     CmdDetach},
    {"replug", "<cam> [port]", "unplug and plug in again on another port (registers reset)", 1, 2,
     true, CmdReplug},
    {"trigger", "<cam>", "fire one trigger (the camera must be in trigger mode)", 1, 1, true,
     CmdTrigger},
    {"trigger-every", "<cam> <ms>", "periodic trigger generator; 0 stops it", 2, 2, true,
     CmdTriggerEvery},
    {"ready-delay", "<cam> <ms>", "report not ready for this long from now", 2, 2, true,
     CmdReadyDelay},
    {"fps", "<cam> <cap|0>", "frame-rate cap in frames per second; 0 runs free", 2, 2, true,
     CmdFps},
    {"fast", "<cam> on|off", "serve frames as fast as they are read, ignoring the frame period", 2,
     2, true, CmdFast},
    {"fail", "<cam> <code> <count> [error]",
     "fail the next count requests: code is a vendor request (0..0xff), an I/O-control code or "
     "name (control, direct-read, buffered-read, abort, pipe-reset, port-reset, speed) or any; "
     "error is a number or gen-failure (default), invalid-parameter, timeout, aborted, "
     "not-connected, access-denied",
     3, 4, true, CmdFail},
    {"drop", "<cam> <n>", "the next n frames are made but never sent", 2, 2, true, CmdDrop},
    {"stall", "<cam> <n>", "the next n frames send their header, never their payload", 2, 2, true,
     CmdStall},
    {"truncate", "<cam> <n> <bytes>", "the next n frames end after this many payload bytes", 3, 3,
     true, CmdTruncate},
    {"status", "<cam> <n> <status> [usb]", "status words in the header of the next n pipe reads", 3,
     4, true, CmdStatus},
    {"refuse-opens", "<cam> on|off", "refuse opens as if another program held the camera", 2, 2,
     true, CmdRefuseOpens},
    {"clear-faults", "<cam>", "forget every injected fault", 1, 1, true, CmdClearFaults},
    {"log", "<cam> [max]", "the request log (the last max entries), oldest first", 1, 2, true,
     CmdLog},
    {"clear-log", "<cam>", "empty the request log", 1, 1, true, CmdClearLog},
    {"fpga", "<cam> <reg> [value]", "read or write an FPGA register", 2, 3, true, CmdFpga},
    {"eeprom", "<cam> <address> [value]", "read or write an EEPROM byte", 2, 3, true, CmdEeprom},
    {"help", "", "this text", 0, 0, false, CmdHelp},
    {"quit", "", "end this session", 0, 0, false, CmdQuit},
    {"shutdown", "", "stop the host (it removes its sockets)", 0, 0, false, CmdShutdown},
};

// Splits on spaces and tabs only; runs of them collapse and no empty words result. The words are
// views into `line`, so it must outlive them.
std::vector<std::string_view> SplitWords(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

}  // namespace

// Writes one line per table row as "name usage -- summary"; the usage part is left out when it is
// empty.
std::string CommandHelp() {
  std::string out;
  for (const auto& c : kCommands) {
    std::string head(c.name);
    if (!c.usage.empty()) head += " " + std::string(c.usage);
    out += head + " -- " + std::string(c.summary) + "\n";
  }
  return out;
}

CommandSet::CommandSet(DeviceHost& host, CameraConfig defaults)
    : host_(host), defaults_(std::move(defaults)) {}

// Takes the mutex so that replacing the hook cannot race with a "shutdown" command that is calling
// it.
void CommandSet::SetShutdownHook(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  shutdown_ = std::move(hook);
}

std::string CommandSet::Execute(std::string_view line, bool* quit) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  auto words = SplitWords(line);
  // Only the first word is checked, so "  # note" is silent too. This check runs before the
  // control-character check, so a comment line gets no reply even if it holds such characters.
  if (words.empty() || words[0].front() == '#') return {};  // blank or comment
  // Any control character other than tab fails the whole line; this includes a CR or LF left
  // inside the line.
  for (char ch : line)
    if (static_cast<unsigned char>(ch) < 0x20 && ch != '\t')
      return "error: control characters in the command\n";

  const auto* cmd = std::find_if(std::begin(kCommands), std::end(kCommands),
                                 [&](const Command& c) { return c.name == words[0]; });
  if (cmd == std::end(kCommands))
    return "error: unknown command: " + std::string(words[0]) + " (help lists the commands)\n";
  words.erase(words.begin());
  if (words.size() < cmd->minArgs || words.size() > cmd->maxArgs)
    return "error: usage: " + std::string(cmd->name) + " " + std::string(cmd->usage) + "\n";

  // The lock is taken only after the line has been parsed, because the table lookup and the usage
  // check touch no shared state.
  std::lock_guard lock(mutex_);
  Context c(host_, defaults_, std::move(words));
  c.cameras = host_.Cameras();
  c.quit = quit;
  c.shutdown = &shutdown_;
  if (cmd->onCamera) {
    // The camera index follows the same decimal or 0x-hex rules as the other numbers.
    const auto index = ParseUnsigned(c.args[0], UINT32_MAX);
    if (!index || *index >= c.cameras.size())
      return "error: no camera " + std::string(c.args[0]) + " (" +
             std::to_string(c.cameras.size()) + " attached; list shows them)\n";
    c.cam = c.cameras[*index];
  }
  std::string reply = cmd->run(c);
  if (c.failed()) return "error: " + c.error + "\n";
  return reply;
}

// Builds a throwaway CommandSet with no shutdown hook and no quit flag, so "shutdown" answers an
// error and "quit" only answers ok.
std::string ExecuteCommand(DeviceHost& host, std::string_view line) {
  CommandSet commands(host);
  return commands.Execute(line);
}

}  // namespace orvane::emu
