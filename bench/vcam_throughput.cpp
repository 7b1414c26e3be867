// What the device channel moves from a virtual camera host: frames served
// at 320 x 256 and 4096 x 3072, 16-bit, free-running (fast mode), read the
// way the streaming engine reads them (arm on a handle opened for the
// request, 64-byte header, payload in 512 KiB direct transfers on the
// long-lived stream handle), and what a handle open and a control request
// cost.
//
// Counters: fps; payload_GB/s (payload bytes per second of the whole run);
// transfer_GB/s (payload bytes per second spent in the payload reads; the
// camera puts each piece of the frame together as a read takes it, so this
// includes making the frame, but not waiting for it); cpu_us/frame (process
// CPU, host included: it runs in this process); target (the figure divided
// by its target: 5000 frames/s at 320 x 256, 1.5 GB/s transfer at
// 4096 x 3072; >= 1 meets it).
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "control_request.h"
#include "emu/virtual_camera.h"

namespace {

using orvane::bench::Control;
using orvane::bench::ControlOn;
using orvane::bench::FpgaWrite;
using orvane::platform::DeviceHandle;
using orvane::platform::Overlapped;

double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::string PrivateDir() {
  static const std::string dir = [] {
    const auto d =
        std::filesystem::temp_directory_path() / ("vcam-bench-" + std::to_string(getpid()));
    setenv("ORVANE_USB_DIR", d.c_str(), 1);
    return d.string();
  }();
  return dir;
}


bool Read(DeviceHandle& h, uint8_t* buf, uint32_t n, uint32_t* got) {
  uint8_t header[38] = {};
  header[13] = 0x81;
  Overlapped ov;
  ov.SetIssuerWaits(true);  // as the streaming engine does
  const uint32_t rc = h.IoControlAsync(0x22004B, header, 38, buf, n, &ov);
  if (rc != 0 && rc != 997) return false;
  return h.GetOverlappedResult(&ov, got, true) == 0;
}

// args: width, height (16-bit samples).
void BM_FramesServed(benchmark::State& state) {
  const auto width = static_cast<uint32_t>(state.range(0));
  const auto height = static_cast<uint32_t>(state.range(1));
  orvane::emu::DeviceHost host(PrivateDir());
  orvane::emu::VirtualCamera* cam = host.Attach({});
  if (!cam) {
    state.SkipWithError("no virtual camera");
    return;
  }
  const std::string path = cam->DevicePath();
  auto stream = DeviceHandle::Open(path, true);
  if (!stream) {
    state.SkipWithError("no stream handle");
    return;
  }
  FpgaWrite(path, 0x3C, 2);  // 16-bit transfer
  FpgaWrite(path, 68, static_cast<uint8_t>(width));
  FpgaWrite(path, 69, static_cast<uint8_t>(width >> 8));
  FpgaWrite(path, 64, static_cast<uint8_t>(height));
  FpgaWrite(path, 65, static_cast<uint8_t>(height >> 8));
  std::vector<uint8_t> frame(size_t{width} * height * 2);
  uint8_t header[64];
  uint32_t got = 0;
  int64_t payload = 0;
  double transferSeconds = 0;
  const double cpu0 = ProcessCpuSeconds();
  for (auto _ : state) {
    Control(path, 0x42, 0xC2, 0, 0);
    if (!Read(*stream, header, 64, &got) || got != 64) {
      state.SkipWithError("no header");
      break;
    }
    uint32_t length;
    std::memcpy(&length, header + 16, 4);
    if (length > frame.size()) {
      state.SkipWithError("frame larger than asked for");
      break;
    }
    const auto transferStart = std::chrono::steady_clock::now();
    for (uint32_t done = 0; done < length; done += got)
      if (!Read(*stream, frame.data() + done, std::min<uint32_t>(0x80000, length - done), &got) ||
          !got) {
        state.SkipWithError("payload");
        break;
      }
    transferSeconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - transferStart).count();
    payload += length;
  }
  const double cpu = ProcessCpuSeconds() - cpu0;
  const double frames = static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(payload);
  state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  state.counters["payload_GB/s"] =
      benchmark::Counter(static_cast<double>(payload) * 1e-9, benchmark::Counter::kIsRate);
  const double transfer =
      transferSeconds > 0 ? static_cast<double>(payload) * 1e-9 / transferSeconds : 0;
  state.counters["transfer_GB/s"] = transfer;
  if (frames > 0) state.counters["cpu_us/frame"] = cpu * 1e6 / frames;
  // Judged by frames per second for small frames, by bytes for large ones.
  const bool small = width * height <= 320 * 256;
  state.counters["target"] = small
                                 ? benchmark::Counter(frames / 5000.0, benchmark::Counter::kIsRate)
                                 : benchmark::Counter(transfer / 1.5);
}
BENCHMARK(BM_FramesServed)
    ->ArgNames({"w", "h"})
    ->Args({320, 256})
    ->Args({4096, 3072})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// Opening and closing a handle while the process holds the camera (another
// handle is open), as every control request of the controller does.
void BM_HandleOpen(benchmark::State& state) {
  orvane::emu::DeviceHost host(PrivateDir());
  orvane::emu::VirtualCamera* cam = host.Attach({});
  auto held = cam ? DeviceHandle::Open(cam->DevicePath(), true) : nullptr;
  if (!held) {
    state.SkipWithError("no virtual camera");
    return;
  }
  const std::string path = cam->DevicePath();
  for (auto _ : state) {
    auto h = DeviceHandle::Open(path, false);
    if (!h) {
      state.SkipWithError("open failed");
      break;
    }
  }
}
BENCHMARK(BM_HandleOpen)->UseRealTime()->Unit(benchmark::kMicrosecond);

// One control request (an FPGA register write) on an open handle.
void BM_ControlRequest(benchmark::State& state) {
  orvane::emu::DeviceHost host(PrivateDir());
  orvane::emu::VirtualCamera* cam = host.Attach({});
  auto h = cam ? DeviceHandle::Open(cam->DevicePath(), true) : nullptr;
  if (!h) {
    state.SkipWithError("no virtual camera");
    return;
  }
  for (auto _ : state) {
    if (ControlOn(*h, 0x40, 0x30, 3, 0x40, {0x07, 0, 1}) != 0) {
      state.SkipWithError("request failed");
      break;
    }
  }
}
BENCHMARK(BM_ControlRequest)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  PrivateDir();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(PrivateDir());
  return 0;
}
