// view: a live viewer. The tool opens a window of its own, hands it to the SDK
// as the parent of the preview window (which fills it), and runs the camera in
// callback mode towards a message window, whose frame notices carry the frame
// rate for the title. Keys change exposure, gain and mirroring, save a
// snapshot and start or stop a recording; q, Escape or closing the window
// quits.
#include "commands.h"

#ifdef ORVANE_TOOL_HAVE_X11

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

namespace orvane::cli {

namespace {

constexpr const char* kKeys =
    "keys: + / - exposure up / down, g / G gain down / up, m / M mirror horizontal / vertical,\n"
    "      s snapshot (PNG), r start / stop recording (AVI), d analogue settings dialog,\n"
    "      q or Escape quit\n";

// Exposure steps by a quarter up and a fifth down, so the two undo each other.
constexpr double kExposureUp = 1.25;
constexpr double kExposureDown = 0.8;
constexpr int kGainSteps = 20;  // the camera's gain range in this many steps
// Longest time the loop sleeps without looking at the window and the camera.
constexpr int kLoopTimeoutMs = 200;
// A recording runs until it is stopped; a day keeps the recorder's
// millisecond arithmetic far from wrapping.
constexpr int kRecordForever = 24 * 3600 * 1000;

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

// "orvane-20260101-120000-123" from the wall clock, for the files the keys save.
std::string TimeStamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  const int ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "orvane-%04d%02d%02d-%02d%02d%02d-%03d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
  return text;
}

class Viewer {
 public:
  Viewer(const Session& session, Display* display, ::Window window, OrvaneHwnd parent,
         OrvaneHwnd frames, std::string outDir)
      : s_(session),
        h_(session.handle()),
        d_(display),
        w_(window),
        parent_(parent),
        frames_(frames),
        outDir_(std::move(outDir)) {
    info_.size = sizeof info_;
    Orvane_GetCameraInfo(h_, &info_);
    wmProtocols_ = XInternAtom(d_, "WM_PROTOCOLS", False);
    wmDelete_ = XInternAtom(d_, "WM_DELETE_WINDOW", False);
    netWmName_ = XInternAtom(d_, "_NET_WM_NAME", False);
    utf8_ = XInternAtom(d_, "UTF8_STRING", False);
  }

  // Runs until the user quits; the exit code.
  int Run() {
    UpdateTitle();
    while (!quit_) {
      pollfd fds[2] = {{ConnectionNumber(d_), POLLIN, 0},
                       {OrvanePlatform_GetEventFd(frames_), POLLIN, 0}};
      poll(fds, 2, kLoopTimeoutMs);
      while (!quit_ && XPending(d_) > 0) {
        XEvent e;
        XNextEvent(d_, &e);
        Handle(e);
      }
      OrvaneMessage m{};
      while (OrvanePlatform_PeekMessage(frames_, &m, 1)) {
        if (m.message != ORVANE_WM_FRAME) continue;
        if (m.wParam != 0) {
          fps10_ = reinterpret_cast<const OrvaneFrameInfo*>(m.wParam)->fps10;
        } else if (m.lParam == ORVANE_ERROR_STREAM_LOST) {
          std::fprintf(stderr, "orvane: frame stream lost\n");
          rc_ = kExitFailure;
          quit_ = true;
        }
      }
      UpdateTitle();
    }
    if (recording_) ToggleRecording();
    return rc_;
  }

 private:
  void Handle(XEvent& e) {
    if (e.type == ClientMessage && e.xclient.message_type == wmProtocols_ &&
        static_cast<Atom>(e.xclient.data.l[0]) == wmDelete_) {
      quit_ = true;
      return;
    }
    if (e.type != KeyPress) return;
    char text[8] = {};
    KeySym sym = NoSymbol;
    XLookupString(&e.xkey, text, sizeof text - 1, &sym, nullptr);
    if (sym == XK_Escape) {
      quit_ = true;
      return;
    }
    switch (text[0]) {
      case 'q':
        quit_ = true;
        break;
      case '+':
        StepExposure(kExposureUp);
        break;
      case '-':
        StepExposure(kExposureDown);
        break;
      case 'g':
        StepGain(-1);
        break;
      case 'G':
        StepGain(+1);
        break;
      case 'm':
        Orvane_SetMirrorH(h_, Orvane_GetMirrorH(h_) == 0);
        break;
      case 'M':
        Orvane_SetMirrorV(h_, Orvane_GetMirrorV(h_) == 0);
        break;
      case 's':
        Snapshot();
        break;
      case 'r':
        ToggleRecording();
        break;
      case 'd':
        // Modal on this thread; the preview goes on drawing from the SDK's
        // worker meanwhile.
        OpenSettingsDialog(s_, "analog", parent_);
        break;
      default:
        break;
    }
  }

  void StepExposure(double factor) {
    const int now = Orvane_GetExposureTime(h_, nullptr);
    int next = static_cast<int>(std::lround(now * factor));
    if (next == now) next += factor > 1 ? 1 : -1;
    next = std::clamp(next, info_.exposureMin, std::max(info_.exposureMin, info_.exposureMax));
    if (!Orvane_SetExposureTime(h_, next)) s_.Report("Orvane_SetExposureTime");
  }

  void StepGain(int direction) {
    const int step = std::max(1, (info_.gainMax - info_.gainMin) / kGainSteps);
    const int now = Orvane_GetGlobalGain(h_, nullptr);
    const int next =
        std::clamp(now + direction * step, info_.gainMin, std::max(info_.gainMin, info_.gainMax));
    if (!Orvane_SetGlobalGain(h_, next)) s_.Report("Orvane_SetGlobalGain");
  }

  void Snapshot() {
    const std::string file = outDir_ + "/" + TimeStamp() + ".png";
    if (Orvane_SaveImage(h_, file.c_str(), ORVANE_FORMAT_PNG)) {
      std::printf("saved %s\n", file.c_str());
    } else {
      s_.Report("Orvane_SaveImage");
    }
    std::fflush(stdout);
  }

  void ToggleRecording() {
    if (!recording_) {
      const std::string file = outDir_ + "/" + TimeStamp() + ".avi";
      if (Orvane_Record(h_, file.c_str(), kRecordForever, 1)) {
        recording_ = true;
        recordFile_ = file;
        std::printf("recording to %s\n", file.c_str());
      } else {
        s_.Report("Orvane_Record");
        // A failed start closes the acquisition; the viewer goes on.
        if (!Orvane_CallBackPreview(h_, frames_, nullptr, 0, 0)) {
          rc_ = s_.Report("Orvane_CallBackPreview");
          quit_ = true;
        }
      }
    } else {
      // Stopping the preview finishes the file; the viewer starts again at
      // once in the same window.
      recording_ = false;
      Orvane_StopPreview(h_);
      std::printf("recording stopped: %s\n", recordFile_.c_str());
      if (!quit_ && !Orvane_CallBackPreview(h_, frames_, nullptr, 0, 0)) {
        rc_ = s_.Report("Orvane_CallBackPreview");
        quit_ = true;
      }
    }
    std::fflush(stdout);
  }

  void UpdateTitle() {
    char title[160];
    const double exposureMs = Orvane_GetExposureTime(h_, nullptr) / 10.0;
    std::snprintf(title, sizeof title, "orvane view - %.1f fps - exposure %.1f ms - gain %d%s",
                  fps10_ / 10.0, exposureMs, Orvane_GetGlobalGain(h_, nullptr),
                  recording_ ? " - recording" : "");
    if (title == title_) return;
    title_ = title;
    XStoreName(d_, w_, title);
    XChangeProperty(d_, w_, netWmName_, utf8_, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title_.data()),
                    static_cast<int>(title_.size()));
    XFlush(d_);
  }

  const Session& s_;
  const OrvaneHandle h_;
  Display* d_;
  ::Window w_;
  OrvaneHwnd parent_;  // the viewer's window as the SDK knows it
  OrvaneHwnd frames_;
  std::string outDir_;
  OrvaneCameraInfo info_{};
  Atom wmProtocols_ = 0, wmDelete_ = 0, netWmName_ = 0, utf8_ = 0;
  int fps10_ = 0;
  bool quit_ = false;
  bool recording_ = false;
  std::string recordFile_;
  std::string title_;
  int rc_ = kExitOk;
};

}  // namespace

int CmdView(const GlobalOptions& globals, const Args& args) {
  const auto scale = ParseInteger(args.Get("scale", "1"), 1, 8);
  if (!scale) return UsageError("--scale takes a whole number from 1 to 8");
  const std::string outDir = args.Get("out", ".");

  XInitThreads();  // the SDK draws from its own threads, on its own connection
  // A loaded server sometimes drops a connection made right after another
  // closed; a few attempts get one.
  std::unique_ptr<Display, DisplayCloser> display;
  for (int attempt = 0; attempt < 5 && !display && std::getenv("DISPLAY") != nullptr; ++attempt)
    display.reset(XOpenDisplay(nullptr));
  if (!display) return Failure("cannot open the X display (is DISPLAY set?)");

  int rc = kExitOk;
  const auto session = Session::Open(globals, true, &rc);
  if (!session) return rc;
  if ((rc = ApplyCaptureOptions(*session, args)) != kExitOk) return rc;
  const OrvaneHandle h = session->handle();

  Display* d = display.get();
  const int width = Orvane_Width(h) * static_cast<int>(*scale);
  const int height = Orvane_Height(h) * static_cast<int>(*scale);
  const int screen = DefaultScreen(d);
  const ::Window window =
      XCreateSimpleWindow(d, RootWindow(d, screen), 0, 0, static_cast<unsigned>(width),
                          static_cast<unsigned>(height), 0, 0, BlackPixel(d, screen));
  XSelectInput(d, window, KeyPressMask | StructureNotifyMask);
  Atom wmDelete = XInternAtom(d, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(d, window, &wmDelete, 1);
  XClassHint hint{const_cast<char*>("orvane"), const_cast<char*>("Orvane")};
  XSetClassHint(d, window, &hint);
  XMapWindow(d, window);
  XSync(d, False);  // the SDK opens its own connection and must find the window

  struct WindowGuard {
    Display* d;
    ::Window w;
    ~WindowGuard() { XDestroyWindow(d, w); }
  } guard{d, window};
  Window parent(OrvanePlatform_WrapNativeWindow(window));
  Window frames(OrvanePlatform_CreateMessageWindow());
  if (!parent || !frames) return Failure("OrvanePlatform window creation failed");
  if (!Orvane_SetPreviewWindow(h, parent.get(), 0, 0, width, height))
    return session->Report("Orvane_SetPreviewWindow");
  if (!Orvane_CallBackPreview(h, frames.get(), nullptr, 0, 0))
    return session->Report("Orvane_CallBackPreview");

  std::printf("%s", kKeys);
  std::fflush(stdout);
  rc = Viewer(*session, d, window, parent.get(), frames.get(), outDir).Run();
  Orvane_Close(h);  // destroys the preview window before its parent goes
  return rc;
}

}  // namespace orvane::cli

#else  // built without X11

#include <cstdio>

namespace orvane::cli {

int CmdView(const GlobalOptions&, const Args&) {
  return Failure("this build of the tool has no X11 support; view is not available");
}

}  // namespace orvane::cli

#endif
