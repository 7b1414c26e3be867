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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/debug.h"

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

// The common case: 32 bits per pixel, red in bits 16..23, green 8..15, blue
// 0..7, little-endian. One row each; restrict tells the vectoriser that the
// frame and the window image never overlap.
void Row8To32(uint32_t* __restrict d, const uint8_t* __restrict s, int n) {
  for (int x = 0; x < n; ++x) d[x] = s[x] * 0x010101u;
}

// Four bytes read per pixel and the fourth masked off; the row's last pixel
// is read byte by byte, so no read goes past the row.
void Row24To32(uint32_t* __restrict d, const uint8_t* __restrict s, int n) {
  if (n <= 0) return;
  const int last = n - 1;
  for (int x = 0; x < last; ++x) {
    uint32_t v;
    std::memcpy(&v, s + 3 * x, 4);
    d[x] = v & 0xFFFFFFu;
  }
  d[last] = static_cast<uint32_t>(s[3 * last]) | static_cast<uint32_t>(s[3 * last + 1]) << 8 |
            static_cast<uint32_t>(s[3 * last + 2]) << 16;
}

void RowsTo32(const FrameView& f, XImage& image) {
  for (int y = 0; y < f.height; ++y) {
    const uint8_t* s = f.bits + static_cast<std::ptrdiff_t>(y) * f.stride;
    auto* d = reinterpret_cast<uint32_t*>(image.data +
                                          static_cast<std::ptrdiff_t>(y) * image.bytes_per_line);
    if (f.bitsPerPixel == 8) {
      Row8To32(d, s, f.width);
    } else {
      Row24To32(d, s, f.width);
    }
  }
}

// Any other true-colour visual: each 8-bit channel placed under its mask.
struct ChannelPlacement {
  int shift = 0;  // position of the mask's lowest bit
  int bits = 0;   // width of the mask
  unsigned long Place(uint8_t v) const {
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

void RowsGeneric(const FrameView& f, XImage& image) {
  const ChannelPlacement r = PlacementOf(image.red_mask);
  const ChannelPlacement g = PlacementOf(image.green_mask);
  const ChannelPlacement b = PlacementOf(image.blue_mask);
  for (int y = 0; y < f.height; ++y) {
    const uint8_t* s = f.bits + static_cast<std::ptrdiff_t>(y) * f.stride;
    for (int x = 0; x < f.width; ++x) {
      const uint8_t blue = f.bitsPerPixel == 8 ? s[x] : s[3 * x];
      const uint8_t green = f.bitsPerPixel == 8 ? s[x] : s[3 * x + 1];
      const uint8_t red = f.bitsPerPixel == 8 ? s[x] : s[3 * x + 2];
      XPutPixel(&image, x, y, r.Place(red) | g.Place(green) | b.Place(blue));
    }
  }
}

// The fast rows are written for a little-endian host and an image in its
// byte order.
bool IsFastFormat(const XImage& image) {
  return std::endian::native == std::endian::little && image.bits_per_pixel == 32 &&
         image.byte_order == LSBFirst && image.red_mask == 0xFF0000 && image.green_mask == 0xFF00 &&
         image.blue_mask == 0xFF;
}

// ---- The kept image -------------------------------------------------------------

// The client-side image of the window: in a shared-memory segment attached
// to the server when it offers MIT-SHM, else in client memory.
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
  }

  void Put(Display* d, Window w, GC gc, int x, int y, int width, int height) {
    if (image_ == nullptr) return;
    x = std::clamp(x, 0, image_->width);
    y = std::clamp(y, 0, image_->height);
    width = std::min(width, image_->width - x);
    height = std::min(height, image_->height - y);
    if (width <= 0 || height <= 0) return;
    if (shared_) {
      XShmPutImage(d, w, gc, image_, x, y, x, y, width, height, False);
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
  bool Draw(const FrameView& frame) override;
  bool Show() override;
  unsigned long NativeId() const override { return window_; }
  const PreviewPlacement& Placement() const override { return placement_; }
  bool Shared() {
    std::lock_guard<std::mutex> lock(mutex_);
    return image_.Shared();
  }

 private:
  explicit X11PreviewWindow(const PreviewPlacement& placement) : placement_(placement) {}
  bool Open();
  void RunEvents();
  void Handle(XEvent& event);  // mutex_ held
  void Wake();
  static void OnConnectionLost(Display*, void* self);

  const PreviewPlacement placement_;
  std::mutex mutex_;  // every Xlib call on display_, and the fields below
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
  FrameImage image_;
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
  int shmMajor = 0, shmMinor = 0;
  Bool pixmaps = False;
  shmOffered_ = XShmQueryVersion(d, &shmMajor, &shmMinor, &pixmaps) != 0;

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
  stop_ = true;
  Wake();
  if (events_.joinable()) events_.join();
  if (display_) {
    std::lock_guard<std::mutex> lock(mutex_);
    Display* d = display_.get();
    if (!lost_) {
      image_.Release(d);
      if (window_ != 0) XDestroyWindow(d, window_);
      XSync(d, False);
      display_.reset();
    } else {
      image_.Abandon();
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
  // application and its acquisition go on.
  static_cast<X11PreviewWindow*>(self)->lost_ = true;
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
      while (!stop_ && !lost_ && XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        Handle(event);
      }
      if (!lost_) XFlush(d);
    }
    pollfd fds[2] = {{xfd, POLLIN | POLLRDHUP, 0}, {wakeFd_, POLLIN, 0}};
    // Bounded, so a stop or events read from the socket by a drawing thread
    // are seen within this time even without a wake-up.
    poll(fds, 2, 200);
    if (fds[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) {
      lost_ = true;  // the server went away; Xlib is not asked again
      break;
    }
    if (fds[1].revents & POLLIN) {
      uint64_t count = 0;
      if (read(wakeFd_, &count, sizeof count) < 0) count = 0;
    }
  }
}

void X11PreviewWindow::Handle(XEvent& event) {
  Display* d = display_.get();
  switch (event.type) {
    case Expose:
      // Repaint from the kept frame once the burst of exposures is complete.
      if (event.xexpose.window == window_ && event.xexpose.count == 0 && mapped_) {
        image_.Put(d, window_, gc_, 0, 0, image_.Width(), image_.Height());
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

bool X11PreviewWindow::Draw(const FrameView& frame) {
  if (frame.bits == nullptr || frame.width <= 0 || frame.height <= 0 ||
      (frame.bitsPerPixel != 8 && frame.bitsPerPixel != 24)) {
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (lost_ || !mapped_) return false;
  Display* d = display_.get();
  if (ServerGone(ConnectionNumber(d))) {
    lost_ = true;
    return false;
  }
  if (image_.Width() != frame.width || image_.Height() != frame.height) {
    image_.Release(d);
    if (!image_.Make(d, visual_, depth_, frame.width, frame.height, shmOffered_)) return false;
  }
  XImage& image = image_.Image();
  if (IsFastFormat(image)) {
    RowsTo32(frame, image);
  } else {
    RowsGeneric(frame, image);
  }
  image_.Put(d, window_, gc_, 0, 0, frame.width, frame.height);
  // The shared image must not be written again before the server has read
  // it; the round trip also brings back any error of the put.
  XSync(d, False);
  const bool ok = TakeError(d) == 0 && !lost_;
  // Events the round trip read from the socket are answered by the event
  // thread, which would otherwise only see them at its next poll time-out.
  if (QLength(d) > 0) Wake();
  return ok;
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
