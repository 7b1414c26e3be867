// Cost of showing one frame in the preview window: the display source made
// from the output image, the scaling to the client size when it differs, the
// conversion into the window's image and the transfer to the X server
// (shared memory when offered), up to the server having taken the frame.
//
// Runs against the display DISPLAY names, or, without one, against an Xvfb
// server it starts itself (large enough for the 4096 x 3072 case).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "imaging/dib_image.h"
#include "ui/preview_source.h"
#include "ui/x11/x11_preview_window.h"

extern char** environ;

namespace {

using orvane::imaging::CDibImage;
namespace ui = orvane::ui;

// A private X server for the whole run.
class Server {
 public:
  Server() {
    if (std::getenv("DISPLAY") != nullptr) return;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"Xvfb",         "-displayfd", "3",   "-screen", "0",
                          "4200x3200x24", "-nolisten",  "tcp", nullptr};
    if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char buffer[16];
    while (pid_ > 0 && number.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0) {
      const ssize_t n = read(fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      number.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (number.find('\n') != std::string::npos)
      setenv("DISPLAY", (":" + number.substr(0, number.find('\n'))).c_str(), 1);
  }
  ~Server() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

Server& TheServer() {
  static Server server;
  return server;
}

void Fill(CDibImage& image) {
  uint32_t s = 12345;
  for (int y = 0; y < image.Height(); ++y) {
    uint8_t* row = image.Row(y);
    for (int x = 0; x < image.Width() * image.BytesPerPixel(); ++x) {
      s = s * 1664525u + 1013904223u;
      row[x] = static_cast<uint8_t>(s >> 24);
    }
  }
}

// Args: image width, height, colour mode (0: 8 bits, 1: 16 bits, 2: 24
// bits), window size as a multiple of the image size.
void BM_DrawPreview(benchmark::State& state) {
  TheServer();
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const int colorMode = static_cast<int>(state.range(2));
  const int scale = static_cast<int>(state.range(3));
  ui::PreviewPlacement placement;
  placement.width = w * scale;
  placement.height = h * scale;
  placement.title = "preview benchmark";
  const std::unique_ptr<ui::PreviewWindow> window = ui::x11::CreatePreviewWindow(placement);
  if (!window) {
    state.SkipWithError("no X display");
    return;
  }
  constexpr int kBits[] = {8, 16, 24};
  CDibImage output, grey8, colour24, preview;
  output.Create(w, h, kBits[colorMode]);
  Fill(output);
  int cw = 0, ch = 0;
  if (!window->ClientSize(cw, ch)) {
    state.SkipWithError("window not shown");
    return;
  }
  for (auto _ : state) {
    const CDibImage* source = ui::DisplaySource(colorMode, output, grey8, colour24, 2);
    const CDibImage* shown = ui::FitToClient(*source, preview, cw, ch);
    if (!window->Draw(ui::ViewOf(*shown))) {
      state.SkipWithError("draw failed");
      break;
    }
  }
  state.counters["shm"] = ui::x11::UsesSharedMemory(*window) ? 1 : 0;
  state.SetItemsProcessed(state.iterations());
}

// The part of the drawing that needs no server: display source and scaling
// into the preview image. Args as above.
void BM_PreparePreviewFrame(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const int colorMode = static_cast<int>(state.range(2));
  const int scale = static_cast<int>(state.range(3));
  constexpr int kBits[] = {8, 16, 24};
  CDibImage output, grey8, colour24, preview;
  output.Create(w, h, kBits[colorMode]);
  Fill(output);
  for (auto _ : state) {
    const CDibImage* source = ui::DisplaySource(colorMode, output, grey8, colour24, 2);
    benchmark::DoNotOptimize(ui::FitToClient(*source, preview, w * scale, h * scale));
  }
}

BENCHMARK(BM_PreparePreviewFrame)
    ->ArgNames({"w", "h", "mode", "scale"})
    ->Args({320, 256, 0, 2})
    ->Args({320, 256, 1, 1})
    ->Args({320, 256, 2, 2})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_DrawPreview)
    ->ArgNames({"w", "h", "mode", "scale"})
    ->Args({320, 256, 0, 1})
    ->Args({320, 256, 0, 2})
    ->Args({320, 256, 1, 1})
    ->Args({320, 256, 2, 1})
    ->Args({320, 256, 2, 2})
    ->Args({4096, 3072, 0, 1})
    ->Args({4096, 3072, 2, 1})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
