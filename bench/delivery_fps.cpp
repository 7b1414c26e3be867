// Frames per second a free-running virtual camera (320 x 256, fast mode)
// delivers to an application through callback preview, in 8- and 16-bit
// mode, and the CPU time the whole process spends per delivered frame
// (transfer thread, delivery worker, conversion, copy-out and the camera
// emulation itself).
//
// Each iteration waits for one frame notice (0x8002). Counters:
//   fps           delivered frames per wall-clock second
//   cpu_ms/frame  process CPU time (all threads) per delivered frame
#include <benchmark/benchmark.h>

#include <orvane/orvane.h>
#include <orvane/platform.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "emu/virtual_camera.h"

namespace {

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

// args: bits per pixel, wait time of the worker in ms.
void BM_CallbackPreview(benchmark::State& state) {
  const int bits = static_cast<int>(state.range(0));
  const int waitMs = static_cast<int>(state.range(1));
  orvane::emu::DeviceHost host(PrivateDir() + "/usb");
  orvane::emu::CameraConfig config;
  config.fast = true;
  if (host.Attach(config) == nullptr) {
    state.SkipWithError("virtual camera could not be attached");
    return;
  }
  OrvaneHwnd window = OrvanePlatform_CreateMessageWindow();
  const OrvaneHandle h = Orvane_Initialize(nullptr);
  std::vector<uint8_t> buffer(static_cast<size_t>(((320 * bits / 8 + 3) & ~3) * 256));
  // Measured without a preview window (and without a display).
  if (h == 0 || Orvane_SetPreviewWindow(h, nullptr, 0, 0, 0, 0) != 1 ||
      Orvane_SetColorMode(h, bits) != 1 || Orvane_SetWaitTime(h, waitMs) != 1 ||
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
  int64_t frames = 0;
  const double cpuStart = ProcessCpuSeconds();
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
  const double cpu = ProcessCpuSeconds() - cpuStart;
  state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  if (frames > 0) state.counters["cpu_ms/frame"] = cpu * 1000.0 / static_cast<double>(frames);
  Orvane_StopPreview(h);
  Orvane_Release(h);
  OrvanePlatform_DestroyWindow(window);
}

BENCHMARK(BM_CallbackPreview)
    ->ArgNames({"bits", "wait_ms"})
    ->Args({8, 0})
    ->Args({16, 0})
    ->Args({8, 10})
    ->Args({16, 10})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  PrivateDir();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(PrivateDir());
  return 0;
}
