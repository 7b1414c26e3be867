// Frames per second the virtual camera host serves at 320 x 256, 16-bit,
// free-running (fast mode), read the way the streaming engine reads them:
// arm, 64-byte header, payload in 512 KiB direct transfers.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "emu/virtual_camera.h"

namespace {

using orvane::platform::DeviceHandle;
using orvane::platform::Overlapped;

uint32_t Control(const std::string& path, uint8_t type, uint8_t request, uint16_t value,
                 uint16_t index, std::vector<uint8_t> data = {}) {
  auto h = DeviceHandle::Open(path, false);
  if (!h) return 2;
  uint8_t block[102] = {};
  block[0] = type;
  block[1] = request;
  std::memcpy(block + 2, &value, 2);
  std::memcpy(block + 4, &index, 2);
  block[6] = 102;
  block[8] = 3;
  block[30] = 38;
  block[34] = 64;
  if (!data.empty()) std::memcpy(block + 38, data.data(), data.size());
  uint32_t bytes;
  return h->IoControl(0x220020, block, 102, block, 102, &bytes);
}

bool Read(DeviceHandle& h, uint8_t* buf, uint32_t n, uint32_t* got) {
  uint8_t header[38] = {};
  header[13] = 0x81;
  Overlapped ov;
  const uint32_t rc = h.IoControlAsync(0x22004B, header, 38, buf, n, &ov);
  if (rc != 0 && rc != 997) return false;
  return h.GetOverlappedResult(&ov, got, true) == 0;
}

void BM_FramesServed(benchmark::State& state) {
  const std::string dir =
      std::filesystem::temp_directory_path() / ("vcam-bench-" + std::to_string(getpid()));
  setenv("ORVANE_USB_DIR", dir.c_str(), 1);
  {
    orvane::emu::DeviceHost host(dir);
    orvane::emu::VirtualCamera* cam = host.Attach({});
    const std::string path = cam->DevicePath();
    Control(path, 0x40, 0x30, 3, 0x40, {0x3C, 0, 2});  // 16-bit transfer
    auto stream = DeviceHandle::Open(path, true);
    std::vector<uint8_t> buffer(0x80000);
    uint8_t header[64];
    uint32_t got = 0;
    for (auto _ : state) {
      Control(path, 0x42, 0xC2, 0, 0);
      if (!Read(*stream, header, 64, &got) || got != 64) {
        state.SkipWithError("no header");
        break;
      }
      uint32_t length;
      std::memcpy(&length, header + 16, 4);
      for (uint32_t done = 0; done < length; done += got)
        if (!Read(*stream, buffer.data(), std::min<uint32_t>(0x80000, length - done), &got) ||
            !got) {
          state.SkipWithError("payload");
          break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_FramesServed)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
