// Frames per second the camera core's streaming engine delivers from a
// free-running virtual camera (fast mode, 320 x 256): the transfer thread
// streams continuously, the caller waits for each frame and copies the
// newest one out, as the session's worker does.
//
// Counters: fps (frames copied out per second of real time);
// caller_cpu_us (CPU time of the calling thread per frame);
// process_cpu_us (CPU time of the whole process per frame: the transfer
// thread, the caller and the in-process virtual camera host together).
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/camera_core.h"
#include "emu/virtual_camera.h"

namespace {

using orvane::core::COrvaneUSB3T2SimpleSdk;

double CpuSeconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void BM_StreamFps(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  const std::filesystem::path base =
      std::filesystem::temp_directory_path() / ("stream-fps-" + std::to_string(getpid()));
  std::filesystem::create_directories(base / "config");
  setenv("ORVANE_USB_DIR", (base / "usb").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (base / "config").c_str(), 1);
  {
    orvane::emu::DeviceHost host((base / "usb").string());
    orvane::emu::CameraConfig config;
    config.fast = true;
    if (!host.Attach(config)) {
      state.SkipWithError("no virtual camera");
      return;
    }
    auto core = std::make_unique<COrvaneUSB3T2SimpleSdk>();
    core->SetProductId(0x3170);
    core->CreateController();
    core->EnumDevices(0);
    if (core->OpenDevice(0) != 1 || core->SetPixelDepth(depth) != 1 ||
        core->StartStream(orvane::core::kTransferContinuous) != 1) {
      state.SkipWithError("camera did not open or stream");
      return;
    }
    std::vector<uint8_t> frame(static_cast<size_t>(core->GetFrameSize()));
    const double caller0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const double process0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    for (auto _ : state) {
      if (core->WaitFrame(3000) != orvane::core::kWaitNewFrame) {
        state.SkipWithError("no frame");
        break;
      }
      core->CopyLatestFrame(frame.data(), frame.size(), 1);
      benchmark::DoNotOptimize(frame.data());
    }
    const double frames = static_cast<double>(state.iterations());
    const double caller = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - caller0;
    const double process = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process0;
    core->StopStream();
    core.reset();
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame.size()));
    state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    if (frames > 0) {
      state.counters["caller_cpu_us"] = caller * 1e6 / frames;
      state.counters["process_cpu_us"] = process * 1e6 / frames;
    }
  }
  std::filesystem::remove_all(base);
}
BENCHMARK(BM_StreamFps)->ArgName("depth16")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
