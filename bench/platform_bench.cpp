// Cost of the platform services on the SDK's busy paths: posting frame
// notices, event hand-over between threads, and a registry value write
// (every write rewrites and syncs the whole file).
#include <benchmark/benchmark.h>
#include <orvane/platform.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "platform/registry.h"
#include "platform/sync.h"

namespace {

void BM_PostAndGet(benchmark::State& state) {
  OrvaneHwnd window = OrvanePlatform_CreateMessageWindow();
  OrvaneMessage msg{};
  for (auto _ : state) {
    OrvanePlatform_PostMessage(window, ORVANE_WM_FRAME, 0, 1);
    OrvanePlatform_GetMessage(window, &msg, 0);
  }
  OrvanePlatform_DestroyWindow(window);
}
BENCHMARK(BM_PostAndGet);

void BM_EventPingPong(benchmark::State& state) {
  orvane::platform::Event ping, pong;
  bool stop = false;
  std::thread partner([&] {
    for (;;) {
      ping.Wait();
      if (stop) return;
      pong.Set();
    }
  });
  for (auto _ : state) {
    ping.Set();
    pong.Wait();
  }
  stop = true;
  ping.Set();
  partner.join();
}
BENCHMARK(BM_EventPingPong);

void BM_RegistrySetDword(benchmark::State& state) {
  char dir[] = "/tmp/orvane-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    state.SkipWithError("no temp dir");
    return;
  }
  setenv("XDG_CONFIG_HOME", dir, 1);
  auto key = orvane::platform::RegistryKey::Create("Software\\Kestro\\Bench\\Camera_00");
  uint32_t value = 0;
  for (auto _ : state) key->SetDword("Exposure", ++value);
  key.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_RegistrySetDword)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
