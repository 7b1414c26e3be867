// Cost of showing frames in the preview window: the conversion of the output
// image into the bands the window sends, scaled to the client size when it
// differs, and the transfer to the X server (shared memory when offered), up
// to the server having put the frame on the screen.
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

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/dib_image.h"
#include "ui/preview_source.h"
#include "ui/x11/x11_preview_window.h"

// Xlib last: its macros (None, Bool, Status) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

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

constexpr int kBits[] = {8, 16, 24, 32, 48, 64};

// Frames drawn back to back before the drawing loop waits for the server to
// show the last one; the wait is inside the timed region.
constexpr int kFramesPerWait = 16;

std::unique_ptr<ui::PreviewWindow> OpenWindow(benchmark::State& state, int width, int height) {
  TheServer();
  ui::PreviewPlacement placement;
  placement.width = width;
  placement.height = height;
  placement.title = "preview benchmark";
  std::unique_ptr<ui::PreviewWindow> window = ui::x11::CreatePreviewWindow(placement);
  int cw = 0, ch = 0;
  if (!window) {
    state.SkipWithError("no X display");
  } else if (!window->ClientSize(cw, ch)) {
    state.SkipWithError("window not shown");
    window.reset();
  }
  return window;
}

// The window and the frame of a drawing benchmark, from its arguments.
struct DrawSetup {
  std::unique_ptr<ui::PreviewWindow> window;
  CDibImage output;
  ui::FrameView view{};

  explicit DrawSetup(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const int colorMode = static_cast<int>(state.range(2));
    const int scale = static_cast<int>(state.range(3));
    window = OpenWindow(state, w * scale, h * scale);
    if (!window) return;
    output.Create(w, h, kBits[colorMode]);
    Fill(output);
    view = ui::DisplayView(colorMode, output, 2);
  }
};

// Args: image width, height, colour mode (0: 8 bits, 1: 16 bits, 2: 24
// bits, ...), window size as a multiple of the image size.
//
// Drawing as an acquisition worker does it: frames one after the other, each
// Draw returning once its frame is handed to the server, and every
// kFramesPerWait frames a wait until the server has shown the last one. The
// time per iteration is the time per frame, the server's work included.
void BM_DrawPreview(benchmark::State& state) {
  DrawSetup setup(state);
  if (!setup.window) return;
  ui::PreviewWindow* const window = setup.window.get();
  const ui::FrameView& view = setup.view;
  while (state.KeepRunningBatch(kFramesPerWait)) {
    bool drawn = true;
    for (int i = 0; i < kFramesPerWait; ++i) drawn = window->Draw(view) && drawn;
    if (!window->WaitDrawn(5000) || !drawn) {
      state.SkipWithError("draw failed");
      break;
    }
  }
  state.counters["shm"] = ui::x11::UsesSharedMemory(*window) ? 1 : 0;
  state.SetItemsProcessed(state.iterations());
}

// One frame drawn on its own and waited for: the time from a frame's
// arrival until the server shows it, when nothing overlaps.
void BM_DrawPreviewAlone(benchmark::State& state) {
  DrawSetup setup(state);
  if (!setup.window) return;
  ui::PreviewWindow* const window = setup.window.get();
  const ui::FrameView& view = setup.view;
  double drawUs = 0, waitUs = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    bool ok = window->Draw(view);
    auto t1 = std::chrono::steady_clock::now();
    ok = window->WaitDrawn(5000) && ok;
    auto t2 = std::chrono::steady_clock::now();
    drawUs += std::chrono::duration<double, std::micro>(t1 - t0).count();
    waitUs += std::chrono::duration<double, std::micro>(t2 - t1).count();
    if (!ok) {
      state.SkipWithError("draw failed");
      break;
    }
  }
  state.counters["draw_us"] = drawUs / state.iterations();
  state.counters["wait_us"] = waitUs / state.iterations();
}

// The part of the drawing that needs no server: conversion and scaling of
// the output image into the window's 32-bit pixels, band by band through
// four slots of about 512 KiB as the window sends them. Args as above.
void BM_DisplayRows(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const int colorMode = static_cast<int>(state.range(2));
  const int scale = static_cast<int>(state.range(3));
  CDibImage output;
  output.Create(w, h, kBits[colorMode]);
  Fill(output);
  const ui::FrameView view = ui::DisplayView(colorMode, output, 2);
  ui::DisplayScaler scaler;
  scaler.Prepare(view, w * scale, h * scale);
  const int tw = w * scale, th = h * scale;
  const int slotRows = std::clamp((512 << 10) / (4 * tw), 1, th);
  std::vector<uint32_t> slots(static_cast<size_t>(tw) * slotRows * 4);
  for (auto _ : state) {
    for (int y0 = 0, slot = 0; y0 < th; y0 += slotRows, slot = (slot + 1) % 4) {
      scaler.Rows(view, reinterpret_cast<uint8_t*>(slots.data()) + 4L * tw * slotRows * slot,
                  4L * tw, y0, std::min(th, y0 + slotRows));
    }
    benchmark::ClobberMemory();
  }
}

// The server's own part, alone: a whole shared image of the window's size
// put to the window and a round trip, with nothing converted or written.
// Args: window width, height.
void BM_ServerCopy(benchmark::State& state) {
  TheServer();
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  struct Closer {
    void operator()(Display* d) const { XCloseDisplay(d); }
  };
  const std::unique_ptr<Display, Closer> display(XOpenDisplay(nullptr));
  Display* d = display.get();
  if (d == nullptr || !XShmQueryExtension(d)) {
    state.SkipWithError("no X display with MIT-SHM");
    return;
  }
  const int screen = DefaultScreen(d);
  const Window window =
      XCreateSimpleWindow(d, RootWindow(d, screen), 0, 0, static_cast<unsigned>(w),
                          static_cast<unsigned>(h), 0, 0, BlackPixel(d, screen));
  XMapWindow(d, window);
  XShmSegmentInfo shm{};
  XImage* image =
      XShmCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap, nullptr, &shm,
                      static_cast<unsigned>(w), static_cast<unsigned>(h));
  shm.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * h, IPC_CREAT | 0600);
  shm.shmaddr = image->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
  shmctl(shm.shmid, IPC_RMID, nullptr);
  std::memset(image->data, 0x5A, static_cast<size_t>(image->bytes_per_line) * h);
  XShmAttach(d, &shm);
  XSync(d, False);
  for (auto _ : state) {
    XShmPutImage(d, window, DefaultGC(d, screen), image, 0, 0, 0, 0, static_cast<unsigned>(w),
                 static_cast<unsigned>(h), False);
    XSync(d, False);
  }
  XShmDetach(d, &shm);
  XSync(d, False);
  image->data = nullptr;
  XDestroyImage(image);
  shmdt(shm.shmaddr);
  XDestroyWindow(d, window);
}

BENCHMARK(BM_ServerCopy)
    ->ArgNames({"w", "h"})
    ->Args({640, 512})
    ->Args({4096, 3072})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

BENCHMARK(BM_DisplayRows)
    ->ArgNames({"w", "h", "mode", "scale"})
    ->ArgsProduct({{320}, {256}, {0, 1, 2, 3, 4, 5}, {1, 2}})
    ->ArgsProduct({{4096}, {3072}, {0, 1, 2}, {1}})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_DrawPreview)
    ->ArgNames({"w", "h", "mode", "scale"})
    ->ArgsProduct({{320}, {256}, {0, 1, 2}, {1, 2}})
    ->ArgsProduct({{4096}, {3072}, {0, 1, 2}, {1}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

BENCHMARK(BM_DrawPreviewAlone)
    ->ArgNames({"w", "h", "mode", "scale"})
    ->Args({320, 256, 0, 2})
    ->Args({4096, 3072, 0, 1})
    ->Args({4096, 3072, 2, 1})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
