#include "ui/x11/x11_preview_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "imaging/worker_pool.h"
#include "platform/debug.h"
#include "ui/preview_source.h"

namespace orvane::ui::x11 {

namespace {

// ---- Errors ----------------------------------------------------------------
//
// Xlib reports protocol errors to one process-wide handler whose default ends
// the process. Errors on our own connections are recorded for the window that
// owns the connection; errors on anybody else's go to the handler that was
// installed before ours.

struct ErrorSlot {
  const void* owner = nullptr;
  int lastError = 0;
};

struct ErrorRegistry {
  std::mutex mutex;
  std::unordered_map<Display*, ErrorSlot> slots;
  XErrorHandler previous = nullptr;
  XIOErrorHandler previousIo = nullptr;
};

ErrorRegistry& Errors() {
  static ErrorRegistry registry;
  return registry;
}

int OnXError(Display* display, XErrorEvent* event) {
  ErrorRegistry& r = Errors();
  XErrorHandler previous = nullptr;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = r.slots.find(display);
    if (it != r.slots.end()) {
      it->second.lastError = event->error_code;
      return 0;
    }
    previous = r.previous;
  }
  return previous != nullptr ? previous(display, event) : 0;
}

// A lost connection: Xlib's default handler ends the process. For our own
// connections the handler returns instead, and the connection's exit handler
// (set per connection) marks its window as lost; for anybody else's the
// earlier handler decides.
int OnXIOError(Display* display) {
  ErrorRegistry& r = Errors();
  XIOErrorHandler previous = nullptr;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.slots.count(display) != 0) return 0;
    previous = r.previousIo;
  }
  if (previous != nullptr) return previous(display);
  std::fprintf(stderr, "X connection to %s lost\n", DisplayString(display));
  std::exit(1);
}

void InitialiseXlibOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    ErrorRegistry& r = Errors();
    XErrorHandler previous = XSetErrorHandler(OnXError);
    XIOErrorHandler previousIo = XSetIOErrorHandler(OnXIOError);
    std::lock_guard<std::mutex> lock(r.mutex);
    r.previous = previous;
    r.previousIo = previousIo;
  });
}

// Opens the display $DISPLAY names. A server may drop a connection made right
// after another one of this process closed (seen with Xvfb under load), so a
// refused attempt is repeated a few times before the display counts as
// missing. Without DISPLAY the first attempt fails at once and ends it.
Display* OpenDisplay() {
  constexpr int kAttempts = 5;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (Display* d = XOpenDisplay(nullptr)) return d;
    if (std::getenv("DISPLAY") == nullptr) break;
  }
  return nullptr;
}

// The error recorded on `display` since the last call (0: none).
int TakeError(Display* display) {
  ErrorRegistry& r = Errors();
  std::lock_guard<std::mutex> lock(r.mutex);
  const auto it = r.slots.find(display);
  if (it == r.slots.end()) return 0;
  return std::exchange(it->second.lastError, 0);
}

// A connection that broke cannot be closed: after an I/O error Xlib's own
// locks are left in a state where XCloseDisplay waits forever. Its socket is
// closed and the connection kept here for the rest of the process (a server
// going away is rare, and the memory stays reachable, not leaked).
void KeepLostConnection(Display* display) {
  static std::mutex mutex;
  static std::vector<Display*> lost;
  close(ConnectionNumber(display));
  std::lock_guard<std::mutex> lock(mutex);
  lost.push_back(display);
}

// True once the server has closed the connection. Looked at before Xlib
// would find out by itself: its own recovery from a lost connection leaves
// its locks in disorder (see KeepLostConnection), so the less it has to
// recover, the better.
bool ServerGone(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// ---- Pixel formats -----------------------------------------------------------

// Targets of at least this many pixels are written past the caches.
constexpr long long kStreamPixels = 1 << 20;
// The longest a frame waits for the server to give its image back; after
// that the frame is dropped (the server is far behind or stuck).
constexpr int kImageWaitMs = 500;

// The common case, which the rows of DisplayScaler are written for: 32 bits
// per pixel, red in bits 16..23, green 8..15, blue 0..7, in the byte order of
// a little-endian host.
bool IsFastFormat(const XImage& image) {
  return std::endian::native == std::endian::little && image.bits_per_pixel == 32 &&
         image.byte_order == LSBFirst && image.red_mask == 0xFF0000 && image.green_mask == 0xFF00 &&
         image.blue_mask == 0xFF;
}

// Any other true-colour visual: each 8-bit channel placed under its mask.
struct ChannelPlacement {
  int shift = 0;  // position of the mask's lowest bit
  int bits = 0;   // width of the mask
  unsigned long Place(uint32_t v) const {
    const unsigned long scaled = bits >= 8 ? static_cast<unsigned long>(v) << (bits - 8)
                                           : static_cast<unsigned long>(v) >> (8 - bits);
    return scaled << shift;
  }
};

ChannelPlacement PlacementOf(unsigned long mask) {
  ChannelPlacement p;
  if (mask == 0) return p;
  p.shift = std::countr_zero(mask);
  p.bits = std::popcount(mask);
  return p;
}

// Rows of 0x00RRGGBB words made one at a time and placed pixel by pixel.
bool RowsGeneric(const DisplayScaler& scaler, const FrameView& frame, XImage& image) {
  const ChannelPlacement r = PlacementOf(image.red_mask);
  const ChannelPlacement g = PlacementOf(image.green_mask);
  const ChannelPlacement b = PlacementOf(image.blue_mask);
  std::unique_ptr<uint32_t[]> row(new (std::nothrow) uint32_t[static_cast<size_t>(scaler.Width())]);
  if (!row) return false;
  for (int y = 0; y < scaler.Height(); ++y) {
    if (!scaler.Rows(frame, reinterpret_cast<uint8_t*>(row.get()), 0, y, y + 1, false)) {
      return false;
    }
    for (int x = 0; x < scaler.Width(); ++x) {
      const uint32_t v = row[static_cast<size_t>(x)];
      XPutPixel(&image, x, y, r.Place(v >> 16 & 0xFF) | g.Place(v >> 8 & 0xFF) | b.Place(v & 0xFF));
    }
  }
  return true;
}

// Fast-format rows. Large frames are cut in bands shared out on the workers,
// and written past the caches: the server reads them from memory anyway, and
// a plain write would first read every line it replaces.
bool RowsFast(const DisplayScaler& scaler, const FrameView& frame, XImage& image,
              imaging::WorkerPool* workers) {
  const int width = scaler.Width(), height = scaler.Height();
  const bool stream = static_cast<long long>(width) * height >= kStreamPixels;
  auto* base = reinterpret_cast<uint8_t*>(image.data);
  const std::ptrdiff_t stride = image.bytes_per_line;
  const int bands = workers != nullptr ? workers->Bands(width, height) : 1;
  if (bands <= 1) return scaler.Rows(frame, base, stride, 0, height, stream);
  std::atomic<bool> made{true};
  workers->Run(bands, [&](int band) {
    const int y0 = static_cast<int>(static_cast<long long>(height) * band / bands);
    const int y1 = static_cast<int>(static_cast<long long>(height) * (band + 1) / bands);
    if (!scaler.Rows(frame, base + y0 * stride, stride, y0, y1, stream)) made = false;
  });
  return made;
}

// ---- The kept image -------------------------------------------------------------

// A client-side image of the window: in a shared-memory segment attached to
// the server when it offers MIT-SHM, else in client memory.
//
// The server reads a shared image when it gets to the request, not when the
// request is sent: the image must not be written again before the server's
// completion event for every put of it has come back (Pending() == 0).
class FrameImage {
 public:
  FrameImage() = default;
  FrameImage(const FrameImage&) = delete;
  FrameImage& operator=(const FrameImage&) = delete;
  ~FrameImage() = default;  // Release must have been called with the display

  bool Empty() const { return image_ == nullptr; }
  int Width() const { return image_ ? image_->width : 0; }
  int Height() const { return image_ ? image_->height : 0; }
  bool Shared() const { return shared_; }
  XImage& Image() { return *image_; }
  // Puts of a shared image whose completion has not come back yet.
  int Pending() const { return pending_; }
  // A completion event for `segment`: true when it was this image's.
  bool Completed(ShmSeg segment) {
    if (image_ == nullptr || !shared_ || segment != shm_.shmseg || pending_ == 0) return false;
    --pending_;
    return true;
  }
  // After a round trip the server has handled every earlier put; one it
  // refused sends no completion, so nothing is pending any more.
  void Settled() { pending_ = 0; }

  bool Make(Display* d, Visual* visual, int depth, int width, int height, bool tryShared) {
    if (tryShared && MakeShared(d, visual, depth, width, height)) return true;
    return MakePlain(d, visual, depth, width, height);
  }

  void Release(Display* d) {
    if (image_ == nullptr) return;
    if (shared_) {
      XShmDetach(d, &shm_);
      XSync(d, False);
      image_->data = nullptr;
      XDestroyImage(image_);
      shmdt(shm_.shmaddr);
    } else {
      image_->data = nullptr;  // our memory, freed below
      XDestroyImage(image_);
      plain_.reset();
    }
    image_ = nullptr;
    shared_ = false;
    pending_ = 0;
  }

  // Frees the client side only, for a connection that broke: the server
  // side went with the server.
  void Abandon() {
    if (image_ == nullptr) return;
    image_->data = nullptr;
    XDestroyImage(image_);  // client memory only
    if (shared_) shmdt(shm_.shmaddr);
    plain_.reset();
    image_ = nullptr;
    shared_ = false;
    pending_ = 0;
  }

  // A plain image is copied into the request at once; a shared one is read
  // by the server later and asks for a completion event.
  void Put(Display* d, Window w, GC gc, int x, int y, int width, int height) {
    if (image_ == nullptr) return;
    x = std::clamp(x, 0, image_->width);
    y = std::clamp(y, 0, image_->height);
    width = std::min(width, image_->width - x);
    height = std::min(height, image_->height - y);
    if (width <= 0 || height <= 0) return;
    if (shared_) {
      XShmPutImage(d, w, gc, image_, x, y, x, y, width, height, True);
      ++pending_;
    } else {
      XPutImage(d, w, gc, image_, x, y, x, y, width, height);
    }
  }

 private:
  bool MakeShared(Display* d, Visual* visual, int depth, int width, int height) {
    XImage* image = XShmCreateImage(d, visual, depth, ZPixmap, nullptr, &shm_, width, height);
    if (image == nullptr) return false;
    const size_t bytes = static_cast<size_t>(image->bytes_per_line) * height;
    shm_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (shm_.shmid < 0) {
      XDestroyImage(image);
      return false;
    }
    shm_.shmaddr = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
    if (shm_.shmaddr == reinterpret_cast<char*>(-1)) {
      shmctl(shm_.shmid, IPC_RMID, nullptr);
      XDestroyImage(image);
      return false;
    }
    image->data = shm_.shmaddr;
    shm_.readOnly = False;
    TakeError(d);
    const bool attached = XShmAttach(d, &shm_) != 0;
    XSync(d, False);
    // Marked for removal at once: the segment lives while it is attached and
    // disappears with both sides, also when this process dies.
    shmctl(shm_.shmid, IPC_RMID, nullptr);
    if (!attached || TakeError(d) != 0) {
      image->data = nullptr;
      XDestroyImage(image);
      shmdt(shm_.shmaddr);
      return false;
    }
    image_ = image;
    shared_ = true;
    return true;
  }

  bool MakePlain(Display* d, Visual* visual, int depth, int width, int height) {
    XImage* image =
        XCreateImage(d, visual, static_cast<unsigned>(depth), ZPixmap, 0, nullptr,
                     static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
    if (image == nullptr) return false;
    const size_t bytes = static_cast<size_t>(image->bytes_per_line) * height;
    plain_.reset(new (std::nothrow) char[bytes]());
    if (!plain_) {
      XDestroyImage(image);
      return false;
    }
    image->data = plain_.get();
    image_ = image;
    shared_ = false;
    return true;
  }

  XImage* image_ = nullptr;
  bool shared_ = false;
  int pending_ = 0;
  XShmSegmentInfo shm_{};
  std::unique_ptr<char[]> plain_;
};

// ---- The window -------------------------------------------------------------------

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

class X11PreviewWindow final : public PreviewWindow {
 public:
  static std::unique_ptr<X11PreviewWindow> Create(const PreviewPlacement& placement);
  ~X11PreviewWindow() override;
  X11PreviewWindow(const X11PreviewWindow&) = delete;
  X11PreviewWindow& operator=(const X11PreviewWindow&) = delete;

  bool ClientSize(int& width, int& height) override;
  bool Draw(const FrameView& frame, imaging::WorkerPool* workers) override;
  bool WaitDrawn(int timeoutMs) override;
  bool Show() override;
  unsigned long NativeId() const override { return window_; }
  const PreviewPlacement& Placement() const override { return placement_; }
  bool Shared() {
    std::lock_guard<std::mutex> lock(mutex_);
    return images_[0].Shared() || images_[1].Shared();
  }

 private:
  using Clock = std::chrono::steady_clock;
  using Lock = std::unique_lock<std::mutex>;

  explicit X11PreviewWindow(const PreviewPlacement& placement) : placement_(placement) {}
  bool Open();
  void RunEvents();
  // The helpers below run with mutex_ held.
  void Handle(XEvent& event);
  void HandleQueued();  // every event Xlib has or can read without waiting
  void NoteErrors();
  // Waits until no put of `image` (of either image when null) is pending.
  // False when the window stops or breaks, or at `deadline`.
  bool WaitUntilTaken(Lock& lock, const FrameImage* image, Clock::time_point deadline);
  void Wake();
  void Stop();
  static void OnConnectionLost(Display*, void* self);

  const PreviewPlacement placement_;
  // One Draw at a time: a frame is converted into its image without mutex_,
  // so that events (repaints from the other image, completions) are handled
  // meanwhile. Guards scaler_ and the choice of image.
  std::mutex drawMutex_;
  DisplayScaler scaler_;
  std::mutex mutex_;  // every Xlib call on display_, and the fields below
  // Signalled when a completion came back, the window stops or breaks.
  std::condition_variable taken_;
  std::unique_ptr<Display, DisplayCloser> display_;
  Window window_ = 0;
  Window root_ = 0;
  int screen_ = 0;
  Visual* visual_ = nullptr;
  int depth_ = 0;
  GC gc_ = nullptr;
  bool shmOffered_ = false;
  Atom wmProtocols_ = 0, wmDelete_ = 0, netWmPing_ = 0;
  bool mapped_ = false;
  int width_ = 0, height_ = 0;
  int completionEvent_ = -1;  // the event type of MIT-SHM completions
  // Two images used in turn: one holds the last frame handed to the server
  // (repaints come from it) while the next frame is written into the other.
  FrameImage images_[2];
  int shown_ = -1;                 // index of the image with the last frame; -1: none yet
  bool refused_ = false;           // an X error since the last round trip
  int error_ = 0;                  // first X error since the last WaitDrawn
  std::atomic<bool> lost_{false};  // the connection broke: nothing more is drawn

  std::atomic<bool> stop_{false};
  int wakeFd_ = -1;
  std::thread events_;
};

std::unique_ptr<X11PreviewWindow> X11PreviewWindow::Create(const PreviewPlacement& placement) {
  if (placement.width <= 0 || placement.height <= 0) return nullptr;
  std::unique_ptr<X11PreviewWindow> w(new X11PreviewWindow(placement));
  if (!w->Open()) return nullptr;
  return w;
}

bool X11PreviewWindow::Open() {
  InitialiseXlibOnce();
  Display* d = OpenDisplay();
  if (d == nullptr) {
    platform::DebugLog("ui", "preview window: cannot open the X display");
    return false;
  }
  display_.reset(d);
  {
    ErrorRegistry& r = Errors();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.slots[d] = ErrorSlot{this, 0};
  }
  XSetIOErrorExitHandler(d, OnConnectionLost, this);
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) return false;

  std::lock_guard<std::mutex> lock(mutex_);
  screen_ = DefaultScreen(d);
  root_ = RootWindow(d, screen_);
  visual_ = DefaultVisual(d, screen_);
  depth_ = DefaultDepth(d, screen_);
  if (visual_->c_class != TrueColor && visual_->c_class != DirectColor) {
    platform::DebugLog("ui", "preview window: the default visual is not a true-colour one");
    return false;
  }
  // Asked plainly first: Xlib's own query prints a complaint to the
  // application's standard error when the server lacks the extension.
  int shmOpcode = 0, shmEventBase = 0, shmErrorBase = 0;
  int shmMajor = 0, shmMinor = 0;
  Bool pixmaps = False;
  shmOffered_ = XQueryExtension(d, "MIT-SHM", &shmOpcode, &shmEventBase, &shmErrorBase) &&
                XShmQueryVersion(d, &shmMajor, &shmMinor, &pixmaps) != 0;
  if (shmOffered_) completionEvent_ = XShmGetEventBase(d) + ShmCompletion;

  const bool child = placement_.parent != 0;
  Window parent = root_;
  int x = placement_.x, y = placement_.y;
  if (child) {
    XWindowAttributes pa{};
    if (!XGetWindowAttributes(d, placement_.parent, &pa) || TakeError(d) != 0) {
      platform::DebugLog("ui", "preview window: parent window 0x%lx not found", placement_.parent);
      return false;
    }
    parent = placement_.parent;
  } else {
    // Centred on the screen; a window larger than the screen starts at 0.
    x = std::max(0, (DisplayWidth(d, screen_) - placement_.width) / 2);
    y = std::max(0, (DisplayHeight(d, screen_) - placement_.height) / 2);
  }

  XSetWindowAttributes a{};
  a.background_pixel = BlackPixel(d, screen_);
  a.border_pixel = 0;
  a.event_mask = ExposureMask | StructureNotifyMask;
  // Border and colour map given, so that a parent of another visual (an
  // application drawing with alpha, say) still takes the window.
  a.colormap = DefaultColormap(d, screen_);
  window_ = XCreateWindow(d, parent, x, y, static_cast<unsigned>(placement_.width),
                          static_cast<unsigned>(placement_.height), 0, depth_, InputOutput, visual_,
                          CWBackPixel | CWBorderPixel | CWEventMask | CWColormap, &a);
  width_ = placement_.width;
  height_ = placement_.height;
  // The screen's default context (plain copy, all planes) belongs to the
  // connection: nothing to free, also when the connection breaks.
  gc_ = DefaultGC(d, screen_);

  wmProtocols_ = XInternAtom(d, "WM_PROTOCOLS", False);
  wmDelete_ = XInternAtom(d, "WM_DELETE_WINDOW", False);
  netWmPing_ = XInternAtom(d, "_NET_WM_PING", False);
  if (!child) {
    XStoreName(d, window_, placement_.title.c_str());
    const Atom netWmName = XInternAtom(d, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    XChangeProperty(d, window_, netWmName, utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(placement_.title.data()),
                    static_cast<int>(placement_.title.size()));
    // The window manager asks before it closes the window instead of killing
    // the connection, and pings to see that the window is alive.
    Atom protocols[] = {wmDelete_, netWmPing_};
    XSetWMProtocols(d, window_, protocols, 2);
    XSizeHints hints{};
    hints.flags = PPosition | PSize;
    hints.x = x;
    hints.y = y;
    hints.width = placement_.width;
    hints.height = placement_.height;
    XSetWMNormalHints(d, window_, &hints);
    XWMHints wm{};
    wm.flags = InputHint | StateHint;
    wm.input = True;
    wm.initial_state = NormalState;
    XSetWMHints(d, window_, &wm);
  }
  XMapWindow(d, window_);
  XSync(d, False);
  if (const int error = TakeError(d); error != 0 || window_ == 0) {
    platform::DebugLog("ui", "preview window: creation failed (X error %d)", error);
    return false;
  }
  XWindowAttributes wa{};
  if (XGetWindowAttributes(d, window_, &wa)) mapped_ = wa.map_state != IsUnmapped;

  events_ = std::thread([this] { RunEvents(); });
  return true;
}

X11PreviewWindow::~X11PreviewWindow() {
  Stop();
  if (events_.joinable()) events_.join();
  if (display_) {
    std::lock_guard<std::mutex> lock(mutex_);
    Display* d = display_.get();
    if (!lost_) {
      // Detaching after puts still pending is safe: the server handles the
      // requests in order, and Release waits for the detach.
      for (FrameImage& image : images_) image.Release(d);
      if (window_ != 0) XDestroyWindow(d, window_);
      XSync(d, False);
      display_.reset();
    } else {
      for (FrameImage& image : images_) image.Abandon();
      KeepLostConnection(display_.release());
    }
    ErrorRegistry& r = Errors();
    std::lock_guard<std::mutex> rl(r.mutex);
    const auto it = r.slots.find(d);
    // A newer connection may have been given the same address meanwhile.
    if (it != r.slots.end() && it->second.owner == this) r.slots.erase(it);
  }
  if (wakeFd_ >= 0) close(wakeFd_);
}

void X11PreviewWindow::OnConnectionLost(Display*, void* self) {
  // Instead of Xlib's default exit: the window stops drawing; the
  // application and its acquisition go on. Called inside an Xlib call, so
  // with mutex_ held by the caller: no waiter can miss the signal.
  auto* w = static_cast<X11PreviewWindow*>(self);
  w->lost_ = true;
  w->taken_.notify_all();
}

void X11PreviewWindow::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  taken_.notify_all();
  Wake();
}

void X11PreviewWindow::Wake() {
  if (wakeFd_ < 0) return;
  const uint64_t one = 1;
  // A counter already raised wakes the thread as well.
  if (write(wakeFd_, &one, sizeof one) < 0) return;
}

void X11PreviewWindow::RunEvents() {
  Display* d = display_.get();
  const int xfd = ConnectionNumber(d);
  while (!stop_ && !lost_) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      HandleQueued();
      if (!lost_ && !stop_) XFlush(d);
    }
    pollfd fds[2] = {{xfd, POLLIN | POLLRDHUP, 0}, {wakeFd_, POLLIN, 0}};
    // Bounded, so a stop or events read from the socket by a drawing thread
    // are seen within this time even without a wake-up.
    poll(fds, 2, 200);
    if (fds[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        lost_ = true;  // the server went away; Xlib is not asked again
      }
      taken_.notify_all();
      break;
    }
    if (fds[1].revents & POLLIN) {
      uint64_t count = 0;
      if (read(wakeFd_, &count, sizeof count) < 0) count = 0;
    }
  }
}

void X11PreviewWindow::HandleQueued() {
  Display* d = display_.get();
  while (!stop_ && !lost_ && XPending(d) > 0) {
    XEvent event;
    XNextEvent(d, &event);
    Handle(event);
  }
}

void X11PreviewWindow::NoteErrors() {
  if (const int error = TakeError(display_.get()); error != 0) {
    refused_ = true;
    if (error_ == 0) error_ = error;
  }
}

bool X11PreviewWindow::WaitUntilTaken(Lock& lock, const FrameImage* image,
                                      Clock::time_point deadline) {
  const auto pending = [&] {
    return image != nullptr ? image->Pending() > 0
                            : images_[0].Pending() > 0 || images_[1].Pending() > 0;
  };
  for (;;) {
    // Completions that Xlib read from the socket while sending requests
    // never wake the event thread: they are handled here.
    HandleQueued();
    NoteErrors();
    if (stop_ || lost_) return false;
    if (!pending()) return true;
    if (refused_) {
      // A put the server refused sends no completion. After a round trip
      // every completion that will ever come has come.
      XSync(display_.get(), False);
      HandleQueued();
      NoteErrors();
      refused_ = false;
      for (FrameImage& i : images_) i.Settled();
      continue;
    }
    // The event thread reads the socket meanwhile and signals completions.
    if (taken_.wait_until(lock, deadline) == std::cv_status::timeout) {
      HandleQueued();
      return !stop_ && !lost_ && !pending();
    }
  }
}

void X11PreviewWindow::Handle(XEvent& event) {
  Display* d = display_.get();
  if (event.type == completionEvent_) {
    XShmCompletionEvent completion;
    std::memcpy(&completion, &event, sizeof completion);
    const ShmSeg segment = completion.shmseg;
    for (FrameImage& image : images_) {
      if (image.Completed(segment)) taken_.notify_all();
    }
    return;
  }
  switch (event.type) {
    case Expose:
      // Repaint from the kept frame once the burst of exposures is complete.
      if (event.xexpose.window == window_ && event.xexpose.count == 0 && mapped_ && shown_ >= 0) {
        FrameImage& image = images_[shown_];
        image.Put(d, window_, gc_, 0, 0, image.Width(), image.Height());
      }
      break;
    case ConfigureNotify:
      if (event.xconfigure.window == window_) {
        width_ = event.xconfigure.width;
        height_ = event.xconfigure.height;
      }
      break;
    case MapNotify:
      if (event.xmap.window == window_) mapped_ = true;
      break;
    case UnmapNotify:
      if (event.xunmap.window == window_) mapped_ = false;
      break;
    case ClientMessage:
      if (event.xclient.message_type == wmProtocols_ && event.xclient.format == 32) {
        const Atom protocol = static_cast<Atom>(event.xclient.data.l[0]);
        if (protocol == wmDelete_) {
          // Closing hides the window; the acquisition goes on, and the next
          // start or Show brings it back.
          XWithdrawWindow(d, window_, screen_);
          mapped_ = false;
        } else if (protocol == netWmPing_) {
          event.xclient.window = root_;
          XSendEvent(d, root_, False, SubstructureNotifyMask | SubstructureRedirectMask, &event);
        }
      }
      break;
    default:
      break;
  }
}

bool X11PreviewWindow::ClientSize(int& width, int& height) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (lost_ || !mapped_ || width_ <= 0 || height_ <= 0) return false;
  width = width_;
  height = height_;
  return true;
}

bool X11PreviewWindow::Draw(const FrameView& frame, imaging::WorkerPool* workers) {
  if (frame.bits == nullptr || frame.width <= 0 || frame.height <= 0) return false;
  std::lock_guard<std::mutex> drawing(drawMutex_);
  Lock lock(mutex_);
  if (lost_ || stop_ || !mapped_) return false;
  Display* d = display_.get();
  if (ServerGone(ConnectionNumber(d))) {
    lost_ = true;
    taken_.notify_all();
    return false;
  }
  const int width = width_, height = height_;
  if (width <= 0 || height <= 0 || !scaler_.Prepare(frame, width, height)) return false;
  const int next = shown_ == 0 ? 1 : 0;
  FrameImage& image = images_[next];
  if (image.Width() != width || image.Height() != height) {
    // Made again only when the client size changes. Puts of it still
    // pending are handled before the server detaches it.
    image.Release(d);
    if (!image.Make(d, visual_, depth_, width, height, shmOffered_)) return false;
  } else if (!WaitUntilTaken(lock, &image,
                             Clock::now() + std::chrono::milliseconds(kImageWaitMs))) {
    return false;  // the server is far behind: this frame is dropped
  }
  XImage& target = image.Image();
  const bool fast = IsFastFormat(target);
  lock.unlock();
  // Only this thread touches `image` until it is put: repaints use the
  // other one, and images are made and released only under drawMutex_.
  const bool made =
      fast ? RowsFast(scaler_, frame, target, workers) : RowsGeneric(scaler_, frame, target);
  lock.lock();
  if (!made || lost_ || stop_) return false;
  image.Put(d, window_, gc_, 0, 0, width, height);
  shown_ = next;
  XFlush(d);
  NoteErrors();
  // Events Xlib read from the socket while sending are the event thread's;
  // it would otherwise only see them at its next poll time-out.
  if (QLength(d) > 0) Wake();
  return !refused_ && !lost_;
}

bool X11PreviewWindow::WaitDrawn(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  Lock lock(mutex_);
  if (lost_ || stop_) return false;
  const bool taken = WaitUntilTaken(lock, nullptr, deadline);
  if (taken && !(images_[0].Shared() && images_[1].Shared())) {
    // Plain images went with their requests: one round trip sees them done.
    XSync(display_.get(), False);
    HandleQueued();
  }
  NoteErrors();
  return taken && std::exchange(error_, 0) == 0 && !lost_;
}

bool X11PreviewWindow::Show() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (lost_) return false;
  Display* d = display_.get();
  if (!mapped_) {
    XMapRaised(d, window_);
    XSync(d, False);
    XWindowAttributes wa{};
    if (XGetWindowAttributes(d, window_, &wa)) mapped_ = wa.map_state != IsUnmapped;
  }
  return TakeError(d) == 0;
}

}  // namespace

std::unique_ptr<PreviewWindow> CreatePreviewWindow(const PreviewPlacement& placement) {
  return X11PreviewWindow::Create(placement);
}

bool UsesSharedMemory(const PreviewWindow& window) {
  auto* w = dynamic_cast<const X11PreviewWindow*>(&window);
  return w != nullptr && const_cast<X11PreviewWindow*>(w)->Shared();
}

}  // namespace orvane::ui::x11
