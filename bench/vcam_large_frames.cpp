// Large frames from the virtual camera: how long a 64-byte frame header takes
// to come back at 4096 x 3072, 16-bit, and how many such frames per second
// the camera streams when it runs on its own clock (10 ms exposure) or as
// fast as it is read.
#include <benchmark/benchmark.h>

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
using orvane::bench::FpgaWrite;
using orvane::platform::DeviceHandle;
using orvane::platform::Overlapped;
using Clock = std::chrono::steady_clock;

constexpr uint16_t kWidth = 4096;
constexpr uint16_t kHeight = 3072;


bool Read(DeviceHandle& h, uint8_t* buf, uint32_t n, uint32_t* got) {
  uint8_t header[38] = {};
  header[13] = 0x81;
  Overlapped ov;
  const uint32_t rc = h.IoControlAsync(0x22004B, header, 38, buf, n, &ov);
  if (rc != 0 && rc != 997) return false;
  return h.GetOverlappedResult(&ov, got, true) == 0;
}

// Arm, header, payload; the header's wait is added to *headerSeconds.
bool OneFrame(const std::string& path, DeviceHandle& stream, std::vector<uint8_t>& buffer,
              double* headerSeconds) {
  uint8_t header[64];
  uint32_t got = 0;
  Control(path, 0x42, 0xC2, 0, 0);
  const auto start = Clock::now();
  if (!Read(stream, header, 64, &got) || got != 64) return false;
  *headerSeconds += std::chrono::duration<double>(Clock::now() - start).count();
  uint32_t length;
  std::memcpy(&length, header + 16, 4);
  for (uint32_t done = 0; done < length; done += got)
    if (!Read(stream, buffer.data(), std::min<uint32_t>(0x80000, length - done), &got) || !got)
      return false;
  return true;
}

void BM_LargeFrames(benchmark::State& state) {
  const bool timed = state.range(0) != 0;
  const std::string dir =
      std::filesystem::temp_directory_path() / ("vcam-large-" + std::to_string(getpid()));
  setenv("ORVANE_USB_DIR", dir.c_str(), 1);
  {
    orvane::emu::DeviceHost host(dir);
    orvane::emu::CameraConfig config;
    config.productId = 0x3171;  // a family member with a fixed 10 ms exposure
    config.fast = !timed;
    orvane::emu::VirtualCamera* cam = host.Attach(config);
    const std::string path = cam->DevicePath();
    FpgaWrite(path, 68, kWidth & 0xFF);
    FpgaWrite(path, 69, kWidth >> 8);
    FpgaWrite(path, 64, kHeight & 0xFF);
    FpgaWrite(path, 65, kHeight >> 8);
    FpgaWrite(path, 0x3C, 2);  // 16-bit
    auto stream = DeviceHandle::Open(path, true);
    std::vector<uint8_t> buffer(0x80000);
    double headerSeconds = 0;
    // The first frame prepares the scene; it is not counted.
    OneFrame(path, *stream, buffer, &headerSeconds);
    headerSeconds = 0;
    for (auto _ : state) {
      if (!OneFrame(path, *stream, buffer, &headerSeconds)) {
        state.SkipWithError("frame");
        break;
      }
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["header_us"] = state.iterations() ? headerSeconds * 1e6 / state.iterations() : 0;
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_LargeFrames)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
