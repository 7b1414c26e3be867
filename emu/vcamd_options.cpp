#include "emu/vcamd_options.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <memory>

namespace orvane::emu {

namespace {

bool ParseNumber(const std::string& text, uint64_t max, uint64_t* out) {
  int base = 10;
  std::string_view s = text;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  uint64_t v = 0;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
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
         "  -h, --help             show this text\n";
}

bool ParseHostOptions(int argc, char** argv, int first, HostOptions* o, std::string* error) {
  for (int i = first; i < argc; ++i) {
    const std::string arg = argv[i];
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
    } else if (arg == "-d" || arg == "--dir") {
      if (!value(&o->directory)) return false;
    } else if (arg == "--fps") {
      if (!value(&v)) return false;
      char* end = nullptr;
      o->camera.frameRateCap = std::strtod(v.c_str(), &end);
      if (!end || *end || o->camera.frameRateCap < 0) {
        *error = "bad frame rate: " + v;
        return false;
      }
    } else {
      uint64_t max;
      if (arg == "-n" || arg == "--count")
        max = 32;
      else if (arg == "-p" || arg == "--product" || arg == "-v" || arg == "--vendor")
        max = 0xFFFF;
      else if (arg == "-t" || arg == "--trigger-period" || arg == "--ready-delay")
        max = 3600000;
      else {
        *error = "unknown option: " + arg;
        return false;
      }
      if (!value(&v)) return false;
      if (!ParseNumber(v, max, &n)) {
        *error = "bad value for " + arg + ": " + v;
        return false;
      }
      if (arg == "-n" || arg == "--count")
        o->count = static_cast<uint32_t>(n);
      else if (arg == "-p" || arg == "--product")
        o->camera.productId = static_cast<uint16_t>(n);
      else if (arg == "-v" || arg == "--vendor")
        o->camera.vendorId = static_cast<uint16_t>(n);
      else if (arg == "--ready-delay")
        o->camera.readyDelayMs = static_cast<uint32_t>(n);
      else
        o->triggerPeriodMs = static_cast<uint32_t>(n);
    }
  }
  return true;
}

int RunHost(const HostOptions& options) {
  // Signals arrive through a descriptor, so shutdown runs in normal code.
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGINT);
  sigaddset(&mask, SIGTERM);
  if (pthread_sigmask(SIG_BLOCK, &mask, nullptr) != 0) return 1;
  const int sfd = signalfd(-1, &mask, SFD_CLOEXEC);
  if (sfd < 0) return 1;
  int rc = 0;
  {
    DeviceHost host(options.directory.empty() ? platform::DeviceDirectory() : options.directory);
    for (uint32_t i = 0; i < options.count; ++i) {
      VirtualCamera* cam = host.Attach(options.camera);
      if (!cam) {
        std::fprintf(stderr, "cannot publish a camera in %s\n", host.directory().c_str());
        rc = 1;
        break;
      }
      if (options.triggerPeriodMs) cam->SetTriggerGenerator(options.triggerPeriodMs);
      std::printf("%s\n", cam->DevicePath().c_str());
    }
    std::fflush(stdout);
    if (rc == 0) {
      pollfd p{sfd, POLLIN, 0};
      while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
      }
    }
  }  // the host removes its sockets here
  ::close(sfd);
  return rc;
}

}  // namespace orvane::emu
