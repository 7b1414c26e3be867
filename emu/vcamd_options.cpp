/*
 * Turns the command line into HostOptions and runs the host until it is told to stop.
 * ParseHostOptions fills the options. RunHost blocks the stop signals, publishes the cameras,
 * builds a CommandSet over them and opens the control socket. Serve then waits on three things: a
 * signal descriptor, an eventfd written by the shutdown command, and optionally standard input.
 * Scope order in RunHost makes the control server go before the cameras.
 */
#include "emu/vcamd_options.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "emu/control_server.h"

namespace orvane::emu {

namespace {

// Accepts decimal, or hex after "0x"/"0X". For example, "0x3170" gives 12656. A bare "0x" is not
// taken as a prefix and fails at the 'x'. Empty text fails, and so do a sign and any value above
// max.
bool ParseNumber(const std::string& text, uint64_t max, uint64_t* out) {
  int base = 10;
  std::string_view s = text;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  uint64_t v = 0;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  // The whole text must be consumed, so "12ms" fails at 'm'. A value beyond uint64_t sets ec and
  // fails as well.
  if (ec != std::errc() || p != s.data() + s.size() || s.empty() || v > max) return false;
  *out = v;
  return true;
}

}  // namespace

std::string HostUsage(const std::string& program) {
  return "Usage: " + program +
         " [options]\n"
         "Hosts virtual Orvane cameras until interrupted (SIGINT or SIGTERM).\n\n"
         "  -n, --count N          number of cameras (default 1)\n"
         "  -p, --product ID       USB product id (default 0x3170)\n"
         "  -v, --vendor ID        USB vendor id (default 0x2E1A)\n"
         "  -t, --trigger-period MS  fire a trigger every MS milliseconds (default off)\n"
         "  -d, --dir PATH         device directory (default $ORVANE_USB_DIR,\n"
         "                         $XDG_RUNTIME_DIR/orvane-usb or /tmp/orvane-usb-<uid>)\n"
         "      --ready-delay MS   start-up delay before the camera reports ready\n"
         "      --fps F            frame-rate cap (frames per second)\n"
         "      --timed            free-running frame timing instead of fast mode\n"
         "      --firmware V       controller firmware version (default 0x1203)\n"
         "      --fpga V           FPGA version, registers 0x11/0x10 (default 0x0107)\n"
         "      --rom-id N         ROM identifier byte at 0x1080 (default 1)\n"
         "      --bus-speed N      bus-speed answer, 4 = SuperSpeed (default 4)\n"
         "      --control PATH     control socket (default <device dir>/.vcamd-control)\n"
         "      --no-control       no control socket\n"
         "      --stdin            read commands from standard input, reply on standard\n"
         "                         output; the end of the input stops the host\n"
         "  -h, --help             show this text\n";
}

// Arguments are read from argv[first] in order, and a later option overrides an earlier one.
// Fields not named keep the values *o already had. The first error stops parsing with *error set.
bool ParseHostOptions(int argc, char** argv, int first, HostOptions* o, std::string* error) {
  for (int i = first; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument as this option's value and advances i past it, so the value is never
    // parsed as an option, even if it starts with "-".
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) {
        *error = "missing value after " + arg;
        return false;
      }
      *out = argv[++i];
      return true;
    };
    std::string v;
    uint64_t n = 0;
    if (arg == "-h" || arg == "--help") {
      o->help = true;
    } else if (arg == "--timed") {
      o->camera.fast = false;
    } else if (arg == "--stdin") {
      o->commandsFromStdin = true;
    } else if (arg == "--no-control") {
      o->control = false;
    } else if (arg == "--control") {
      if (!value(&o->controlPath)) return false;
      // An empty path, or one ending in '/', names no socket file. Setting control here means the
      // last of --control and --no-control wins.
      if (o->controlPath.empty() || o->controlPath.back() == '/') {
        *error = "bad control socket path: " + o->controlPath;
        return false;
      }
      o->control = true;
    } else if (arg == "-d" || arg == "--dir") {
      if (!value(&o->directory)) return false;
    } else if (arg == "--fps") {
      if (!value(&v)) return false;
      char* end = nullptr;
      // strtod must consume all of v. Infinity, NaN and negative rates are rejected, but 0 is
      // accepted.
      o->camera.frameRateCap = std::strtod(v.c_str(), &end);
      if (v.empty() || *end || !std::isfinite(o->camera.frameRateCap) ||
          o->camera.frameRateCap < 0) {
        *error = "bad frame rate: " + v;
        return false;
      }
    } else {
      // The limit is chosen before the value is read, so an unknown option is reported without
      // consuming the argument after it.
      uint64_t max;
      if (arg == "-n" || arg == "--count")
        max = 32;
      else if (arg == "-p" || arg == "--product" || arg == "-v" || arg == "--vendor")
        max = 0xFFFF;
      else if (arg == "-t" || arg == "--trigger-period" || arg == "--ready-delay")
        max = 3600000;
      else if (arg == "--firmware" || arg == "--fpga")
        max = 0xFFFF;
      else if (arg == "--rom-id")
        max = 0xFF;
      else if (arg == "--bus-speed")
        max = 0xFFFFFFFF;
      else {
        *error = "unknown option: " + arg;
        return false;
      }
      if (!value(&v)) return false;
      if (!ParseNumber(v, max, &n)) {
        *error = "bad value for " + arg + ": " + v;
        return false;
      }
      // The limits above keep every cast in range. -t/--trigger-period is the only option left for
      // the final else.
      if (arg == "-n" || arg == "--count")
        o->count = static_cast<uint32_t>(n);
      else if (arg == "-p" || arg == "--product")
        o->camera.productId = static_cast<uint16_t>(n);
      else if (arg == "-v" || arg == "--vendor")
        o->camera.vendorId = static_cast<uint16_t>(n);
      else if (arg == "--ready-delay")
        o->camera.readyDelayMs = static_cast<uint32_t>(n);
      else if (arg == "--firmware")
        o->camera.firmwareVersion = static_cast<uint16_t>(n);
      else if (arg == "--fpga")
        o->camera.fpgaVersion = static_cast<uint16_t>(n);
      else if (arg == "--rom-id")
        o->camera.romId = static_cast<uint8_t>(n);
      else if (arg == "--bus-speed")
        o->camera.busSpeed = static_cast<uint32_t>(n);
      else
        o->triggerPeriodMs = static_cast<uint32_t>(n);
    }
  }
  return true;
}

namespace {

// Polls the stop signals, the shutdown command and, when asked, standard
// input until one of them ends the host.
void Serve(int signalFd, int stopFd, CommandSet& commands, bool fromStdin) {
  // Kept across reads, so a command split over two reads is joined before it runs.
  LineSplitter lines;
  bool stdinOpen = fromStdin;
  for (;;) {
    // A descriptor of -1 makes poll ignore that entry. Without --stdin, or after input ends, only
    // the two stop descriptors are watched.
    pollfd fds[3] = {{signalFd, POLLIN, 0}, {stopFd, POLLIN, 0}, {stdinOpen ? 0 : -1, POLLIN, 0}};
    const int rc = ::poll(fds, 3, -1);
    if (rc < 0 && errno == EINTR) continue;
    // Any event on the signal or stop descriptor ends serving without reading it. A poll error
    // other than EINTR also ends it.
    if (rc < 0 || fds[0].revents || fds[1].revents) return;
    if (!fds[2].revents) continue;
    char buf[4096];
    const ssize_t n = ::read(0, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // A hang-up on standard input also arrives here as a read of 0.
    if (n <= 0) return;  // end of the script, or Ctrl-D
    lines.Feed(buf, static_cast<size_t>(n));
    std::string line;
    bool overlong = false;
    while (lines.Next(&line, &overlong)) {
      bool quit = false;
      // An overlong line gets an error reply and is never executed.
      const std::string reply = overlong ? "error: line longer than " +
                                               std::to_string(LineSplitter::kMaxLine) + " bytes\n"
                                         : commands.Execute(line, &quit);
      std::fputs(reply.c_str(), stdout);
      std::fflush(stdout);
      // Lines still buffered after a quitting command are not run; its own reply has already been
      // flushed.
      if (quit) return;
    }
  }
}

}  // namespace

// Returns 1 if the signal setup fails, if a camera cannot be published, or if a control socket
// given with --control cannot be opened; otherwise 0.
int RunHost(const HostOptions& options) {
  // Signals arrive through a descriptor, so shutdown runs in normal code.
  // SIGPIPE is blocked as well: a closed standard output must not kill the
  // host before it has removed its sockets.
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGINT);
  sigaddset(&mask, SIGTERM);
  sigset_t blocked = mask;
  sigaddset(&blocked, SIGPIPE);
  // The signals must be blocked before signalfd. Otherwise SIGINT or SIGTERM would take their
  // default action instead of queueing on the descriptor.
  if (pthread_sigmask(SIG_BLOCK, &blocked, nullptr) != 0) return 1;
  const int sfd = signalfd(-1, &mask, SFD_CLOEXEC);
  if (sfd < 0) return 1;
  const int stopFd = eventfd(0, EFD_CLOEXEC);
  if (stopFd < 0) {
    ::close(sfd);
    return 1;
  }
  int rc = 0;
  {
    // Without --dir, the platform's default device directory is used.
    DeviceHost host(options.directory.empty() ? platform::DeviceDirectory() : options.directory);
    for (uint32_t i = 0; i < options.count; ++i) {
      VirtualCamera* cam = host.Attach(options.camera);
      if (!cam) {
        std::fprintf(stderr, "cannot publish a camera in %s\n", host.directory().c_str());
        rc = 1;
        // Attaching stops at the first failure. Cameras already published stay until the scope
        // ends, and Serve is skipped.
        break;
      }
      if (options.triggerPeriodMs) cam->SetTriggerGenerator(options.triggerPeriodMs);
      // Each device path goes to standard output on its own line, flushed below before serving
      // starts.
      std::printf("%s\n", cam->DevicePath().c_str());
    }
    std::fflush(stdout);
    // Declared after the host, so the server is gone before the cameras are.
    CommandSet commands(host, options.camera);
    // Writing 1 makes the eventfd readable, which Serve takes as the stop request; the write
    // result is ignored.
    commands.SetShutdownHook([stopFd] {
      const uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(stopFd, &one, sizeof one);
    });
    std::unique_ptr<ControlServer> server;
    if (rc == 0 && options.control) {
      const std::string path = options.controlPath.empty()
                                   ? host.directory() + "/" + kControlSocketName
                                   : options.controlPath;
      std::string error;
      server = ControlServer::Start(commands, path, &error);
      if (server) {
        std::fprintf(stderr, "control socket: %s\n", path.c_str());
      } else {
        std::fprintf(stderr, "no control socket: %s\n", error.c_str());
        // Only a socket the caller asked for is worth stopping for.
        if (!options.controlPath.empty()) rc = 1;
      }
    }
    // When rc is nonzero, nothing is served and the scope tears everything down at once.
    if (rc == 0) Serve(sfd, stopFd, commands, options.commandsFromStdin);
  }  // the control socket, then the cameras' sockets are removed here
  ::close(stopFd);
  ::close(sfd);
  return rc;
}

}  // namespace orvane::emu
