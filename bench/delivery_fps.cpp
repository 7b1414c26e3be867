// Frames per second delivered to an application through callback preview
// (one 0x8002 notice per frame), with the virtual camera in another process
// (orvane-vcamd), so that the CPU time counted is the SDK's own: transfer
// thread, channel reader, delivery worker, conversion, copy-out and the
// application's message loop. The camera either free-runs in timed mode at
// the rate its bus allows (about 2440 frames/s at 320 x 256 16-bit with a
// 100 us exposure; frames nobody reads in time are missed, as on a real
// camera) or, in fast mode, makes each frame when the SDK asks for it (the
// SDK's own pace).
//
// Counters:
//   fps            delivered frames per wall-clock second
//   sdk_cores      CPU time of this process per wall-clock second
//   delivered_%    delivered frames / frames the camera served
//   lost           frames served but not delivered
//   missed         frames the camera made that nobody read in time
//   fps_target     fps / 2000 (>= 1 meets the target)
//   cpu_target     0.5 / sdk_cores (>= 1 meets the target)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <orvane/orvane.h>
#include <orvane/platform.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/device_channel.h"

extern char** environ;

namespace {

namespace wire = orvane::platform::channel_wire;

double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A private device and configuration directory for this process.
std::string PrivateDir() {
  static const std::string dir = [] {
    const auto d = std::filesystem::temp_directory_path() /
                   ("orvane-delivery-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(d / "usb");
    std::filesystem::create_directories(d / "config");
    setenv("ORVANE_USB_DIR", (d / "usb").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (d / "config").c_str(), 1);
    return d.string();
  }();
  return dir;
}

// orvane-vcamd with one camera, run for one benchmark.
class HostProcess {
 public:
  explicit HostProcess(bool timed) {
    const std::string usb = PrivateDir() + "/usb";
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> args = {ORVANE_VCAMD_PATH, "--dir", usb};
    if (timed) args.push_back("--timed");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, ORVANE_VCAMD_PATH, &actions, nullptr, argv.data(), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    // The host prints the device path once the camera is published.
    pollfd pfd{out[0], POLLIN, 0};
    char c;
    while (pid_ > 0 && poll(&pfd, 1, 5000) == 1 && read(out[0], &c, 1) == 1 && c != '\n') {
    }
    close(out[0]);
    ready_ =
        pid_ > 0 && !orvane::platform::EnumerateDeviceInterfaces(
                         *orvane::platform::Guid::Parse("{6D3A1F20-4C8B-4E71-9A52-0B7C3E914D68}"))
                         .empty();
  }
  ~HostProcess() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
  }
  bool ready() const { return ready_; }

  // Frames served and frames made, from the host's "list" command.
  std::optional<std::pair<uint64_t, uint64_t>> Counts() const {
    const int fd = wire::ConnectSocket(PrivateDir() + "/usb", ".vcamd-control");
    if (fd < 0) return std::nullopt;
    std::string reply;
    if (wire::SendAll(fd, "list\n", 5)) {
      char buf[4096];
      pollfd pfd{fd, POLLIN, 0};
      while (reply.find("end\n") == std::string::npos && poll(&pfd, 1, 3000) == 1) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        reply.append(buf, static_cast<size_t>(n));
      }
    }
    close(fd);
    const size_t f = reply.find("frames=");
    const size_t c = reply.find("counter=");
    if (f == std::string::npos || c == std::string::npos) return std::nullopt;
    return std::make_pair(std::stoull(reply.substr(f + 7)), std::stoull(reply.substr(c + 8)));
  }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

// args: bits per pixel, wait time of the worker in ms, timed camera (1) or
// fast (0).
void BM_CallbackPreview(benchmark::State& state) {
  const int bits = static_cast<int>(state.range(0));
  const int waitMs = static_cast<int>(state.range(1));
  HostProcess host(state.range(2) != 0);
  if (!host.ready()) {
    state.SkipWithError("orvane-vcamd did not publish a camera");
    return;
  }
  OrvaneHwnd window = OrvanePlatform_CreateMessageWindow();
  const OrvaneHandle h = Orvane_Initialize(nullptr);
  std::vector<uint8_t> buffer(static_cast<size_t>(((320 * bits / 8 + 3) & ~3) * 256));
  // Measured without a preview window (and without a display).
  if (h == 0 || Orvane_SetPreviewWindow(h, nullptr, 0, 0, 0, 0) != 1 ||
      Orvane_SetColorMode(h, bits) != 1 || Orvane_SetWaitTime(h, waitMs) != 1 ||
      Orvane_SetExposureTime(h, 1) != 1 ||
      Orvane_CallBackPreview(h, window, buffer.data(), static_cast<int>(buffer.size()), 1) != 1) {
    state.SkipWithError("callback preview did not start");
    Orvane_Release(h);
    OrvanePlatform_DestroyWindow(window);
    return;
  }
  OrvaneMessage msg{};
  // The first frame includes the start-up; it is not measured.
  while (OrvanePlatform_GetMessage(window, &msg, 5000) && msg.message != 0x8002u) {
  }
  const auto before = host.Counts();
  int64_t frames = 0;
  const double cpuStart = ProcessCpuSeconds();
  const auto wallStart = std::chrono::steady_clock::now();
  for (auto _ : state) {
    bool got = false;
    while (!got && OrvanePlatform_GetMessage(window, &msg, 5000)) {
      got = msg.message == 0x8002u && msg.wParam != 0;
    }
    if (!got) {
      state.SkipWithError("no frame within 5 s");
      break;
    }
    ++frames;
  }
  const auto after = host.Counts();
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  const double cpu = ProcessCpuSeconds() - cpuStart;
  Orvane_StopPreview(h);
  Orvane_Release(h);
  OrvanePlatform_DestroyWindow(window);

  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  state.counters["fps_target"] =
      benchmark::Counter(static_cast<double>(frames) / 2000.0, benchmark::Counter::kIsRate);
  if (wall > 0) {
    state.counters["sdk_cores"] = cpu / wall;
    state.counters["cpu_target"] = cpu > 0 ? 0.5 * wall / cpu : 0;
  }
  if (before && after) {
    const double served = static_cast<double>(after->first - before->first);
    const double made = static_cast<double>(after->second - before->second);
    if (served > 0) state.counters["delivered_%"] = 100.0 * static_cast<double>(frames) / served;
    state.counters["lost"] = served - static_cast<double>(frames);
    state.counters["missed"] = made - served;
  }
}

BENCHMARK(BM_CallbackPreview)
    ->ArgNames({"bits", "wait_ms", "timed"})
    ->Args({16, 0, 1})
    ->Args({16, 0, 0})
    ->Args({8, 0, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
  PrivateDir();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(PrivateDir());
  return 0;
}
