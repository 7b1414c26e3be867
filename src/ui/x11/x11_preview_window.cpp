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
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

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

// Target rows [y0, y1) as 0x00RRGGBB words made one at a time and placed
// pixel by pixel into image rows from `imageRow` on.
bool RowsGeneric(const DisplayScaler& scaler, const FrameView& frame, XImage& image, int imageRow,
                 int y0, int y1) {
  const ChannelPlacement r = PlacementOf(image.red_mask);
  const ChannelPlacement g = PlacementOf(image.green_mask);
  const ChannelPlacement b = PlacementOf(image.blue_mask);
  std::unique_ptr<uint32_t[]> row(new (std::nothrow) uint32_t[static_cast<size_t>(scaler.Width())]);
  if (!row) return false;
  for (int y = y0; y < y1; ++y) {
    if (!scaler.Rows(frame, reinterpret_cast<uint8_t*>(row.get()), 0, y, y + 1)) {
      return false;
    }
    for (int x = 0; x < scaler.Width(); ++x) {
      const uint32_t v = row[static_cast<size_t>(x)];
      XPutPixel(&image, x, imageRow + y - y0,
                r.Place(v >> 16 & 0xFF) | g.Place(v >> 8 & 0xFF) | b.Place(v & 0xFF));
    }
  }
  return true;
}

// ---- The band ring -------------------------------------------------------------

// The longest one frame waits for the server to give slots back; after that
// the rest of the frame is dropped (the server is far behind or stuck).
constexpr int kDrawWaitMs = 1000;

// Bands of about this many bytes go to the server at a time, through this
// many slots used in turn.
constexpr int kSlotBytes = 512 * 1024;
constexpr int kSlots = 4;

// The picture goes to the server in bands of rows through the slots of one
// client-side image: in a shared-memory segment attached to the server when
// it offers MIT-SHM, else in client memory sent with the request.
//
// Slots this small stay in the processor's caches: written here and read by
// the server next, they never travel through main memory. Whole-frame images
// did (written here, read by the server, the frame's size twice), which on a
// large frame cost as much as the server's own copy to the screen.
//
// The server reads a shared slot when it gets to the request, not when the
// request is sent: a slot is written again only after the server's
// completion event for its last put has come back. Completions come in the
// order of the puts, so every put takes a ticket and a slot is free once the
// completions counted reach the ticket of its last put.
class BandRing {
 public:
  BandRing() = default;
  BandRing(const BandRing&) = delete;
  BandRing& operator=(const BandRing&) = delete;
  ~BandRing() = default;  // Release must have been called with the display

  bool Empty() const { return image_ == nullptr; }
  int Width() const { return image_ ? image_->width : 0; }
  int SlotRows() const { return slotRows_; }
  bool Shared() const { return shared_; }
  XImage& Image() { return *image_; }
  int ImageRow(int slot) const { return slot * slotRows_; }
  uint8_t* Slot(int slot) {
    return reinterpret_cast<uint8_t*>(image_->data) +
           static_cast<std::ptrdiff_t>(ImageRow(slot)) * image_->bytes_per_line;
  }

  // The count of completions after which `slot` may be written again.
  uint64_t Ticket(int slot) const { return tickets_[static_cast<size_t>(slot)]; }
  // The count after which every put so far is done.
  uint64_t Issued() const { return issued_; }
  bool Taken(uint64_t ticket) const { return completed_ >= ticket; }
  // A completion event for `segment`: true when it was this ring's.
  bool Completed(ShmSeg segment) {
    if (image_ == nullptr || !shared_ || segment != shm_.shmseg) return false;
    if (completed_ < issued_) ++completed_;
    return true;
  }
  // After a round trip the server has handled every earlier put; one it
  // refused sends no completion, so nothing is outstanding any more.
  void Settled() { completed_ = issued_; }

  bool Make(Display* d, Visual* visual, int depth, int width, int slotRows, bool tryShared) {
    slotRows_ = slotRows;
    tickets_.fill(0);
    issued_ = completed_ = 0;
    const int height = slotRows * kSlots;
    if (tryShared && MakeShared(d, visual, depth, width, height)) return true;
    return MakePlain(d, visual, depth, width, height);
  }

  void Release(Display* d) {
    if (image_ == nullptr) return;
    if (shared_) {
      // Puts still outstanding are handled before the detach: the server
      // takes the requests in order, and the round trip waits for it.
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

  // Sends `rows` rows of `slot` to the window at (0, y). A plain image goes
  // with the request at once; a shared one asks for a completion event.
  void Put(Display* d, Window w, GC gc, int slot, int y, int rows) {
    if (image_ == nullptr) return;
    if (shared_) {
      XShmPutImage(d, w, gc, image_, 0, ImageRow(slot), 0, y, static_cast<unsigned>(image_->width),
                   static_cast<unsigned>(rows), True);
      tickets_[static_cast<size_t>(slot)] = ++issued_;
    } else {
      XPutImage(d, w, gc, image_, 0, ImageRow(slot), 0, y, static_cast<unsigned>(image_->width),
                static_cast<unsigned>(rows));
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
  int slotRows_ = 0;
  std::array<uint64_t, kSlots> tickets_{};
  uint64_t issued_ = 0;     // shared puts sent
  uint64_t completed_ = 0;  // their completions come back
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
  bool WaitDrawn(int timeoutMs) override;
  void SetRepaint(std::function<void()> repaint) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Shared, so the event thread takes it without copying the callable.
    repaint_ =
        repaint ? std::make_shared<const std::function<void()>>(std::move(repaint)) : nullptr;
  }
  bool Show() override;
  unsigned long NativeId() const override { return window_; }
  const PreviewPlacement& Placement() const override { return placement_; }
  bool Shared() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ring_.Shared();
  }

 private:
  using Clock = std::chrono::steady_clock;
  using Lock = std::unique_lock<std::mutex>;

  explicit X11PreviewWindow(const PreviewPlacement& placement) : placement_(placement) {}
  bool Open();
  void RunEvents();
  // With drawMutex_ held: shows `frame` band by band at the client size.
  bool Paint(const FrameView& frame);
  // With mutex_ held:
  void Handle(XEvent& event);
  void HandleQueued();  // every event Xlib has or can read without waiting
  void NoteErrors();
  // Waits until the ring's completions reach `ticket`, reading the
  // connection itself meanwhile (the event thread may be the one waiting).
  // False when the window stops or breaks, or at `deadline`.
  bool WaitForTicket(Lock& lock, uint64_t ticket, Clock::time_point deadline);
  void Wake();
  void Notify();
  void Stop();
  static void OnConnectionLost(Display*, void* self);

  const PreviewPlacement placement_;
  // One Draw or WaitDrawn at a time: bands are converted without mutex_, so
  // that events are handled meanwhile. Guards the fields up to mutex_.
  std::mutex drawMutex_;
  DisplayScaler scaler_;
  int nextSlot_ = 0;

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
  int completionEvent_ = -1;    // the event type of MIT-SHM completions
  BandRing ring_;               // written between puts under drawMutex_ only
  bool repaintWanted_ = false;  // exposed since the last frame drawn
  std::shared_ptr<const std::function<void()>> repaint_;
  bool refused_ = false;           // an X error since the last round trip
  int error_ = 0;                  // first X error since the last WaitDrawn
  std::atomic<bool> lost_{false};  // the connection broke: nothing more is drawn

  std::atomic<bool> stop_{false};
  int wakeFd_ = -1;    // wakes the event thread
  int notifyFd_ = -1;  // wakes a waiter: completions handled, stop or loss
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
  notifyFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0 || notifyFd_ < 0) return false;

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
      ring_.Release(d);
      if (window_ != 0) XDestroyWindow(d, window_);
      XSync(d, False);
      display_.reset();
    } else {
      ring_.Abandon();
      KeepLostConnection(display_.release());
    }
    ErrorRegistry& r = Errors();
    std::lock_guard<std::mutex> rl(r.mutex);
    const auto it = r.slots.find(d);
    // A newer connection may have been given the same address meanwhile.
    if (it != r.slots.end() && it->second.owner == this) r.slots.erase(it);
  }
  if (wakeFd_ >= 0) close(wakeFd_);
  if (notifyFd_ >= 0) close(notifyFd_);
}

void X11PreviewWindow::OnConnectionLost(Display*, void* self) {
  // Instead of Xlib's default exit: the window stops drawing; the
  // application and its acquisition go on. Called inside an Xlib call, so
  // with mutex_ held by the caller: no waiter can miss the signal.
  auto* w = static_cast<X11PreviewWindow*>(self);
  w->lost_ = true;
  w->Notify();
}

void X11PreviewWindow::Stop() {
  stop_ = true;
  Notify();
  Wake();
}

void Raise(int fd) {
  if (fd < 0) return;
  const uint64_t one = 1;
  // A counter already raised wakes its reader as well.
  if (write(fd, &one, sizeof one) < 0) return;
}

void Lower(int fd) {
  uint64_t count = 0;
  if (read(fd, &count, sizeof count) < 0) count = 0;
}

void X11PreviewWindow::Wake() { Raise(wakeFd_); }
void X11PreviewWindow::Notify() { Raise(notifyFd_); }

void X11PreviewWindow::RunEvents() {
  Display* d = display_.get();
  const int xfd = ConnectionNumber(d);
  while (!stop_ && !lost_) {
    std::shared_ptr<const std::function<void()>> repaint;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      HandleQueued();
      if (!lost_ && !stop_) XFlush(d);
      if (std::exchange(repaintWanted_, false)) repaint = repaint_;
    }
    if (repaint) {
      // With no lock of the window held: the owner takes its own locks and
      // draws through Draw, whose waits read the connection themselves.
      (*repaint)();
      continue;
    }
    pollfd fds[2] = {{xfd, POLLIN | POLLRDHUP, 0}, {wakeFd_, POLLIN, 0}};
    // Bounded, so a stop or events read from the socket by a drawing thread
    // are seen within this time even without a wake-up.
    poll(fds, 2, 200);
    if (fds[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) {
      lost_ = true;  // the server went away; Xlib is not asked again
      Notify();
      break;
    }
    if (fds[1].revents & POLLIN) Lower(wakeFd_);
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

bool X11PreviewWindow::WaitForTicket(Lock& lock, uint64_t ticket, Clock::time_point deadline) {
  Display* d = display_.get();
  for (;;) {
    // Completions that Xlib read from the socket while sending requests
    // show up here, not as a readable socket.
    HandleQueued();
    NoteErrors();
    if (stop_ || lost_) return false;
    if (ring_.Taken(ticket)) return true;
    if (refused_) {
      // A put the server refused sends no completion. After a round trip
      // every completion that will ever come has come.
      XSync(d, False);
      HandleQueued();
      NoteErrors();
      refused_ = false;
      ring_.Settled();
      continue;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    // Either the completion arrives on the socket, or the event thread
    // reads it first and raises notifyFd_.
    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {notifyFd_, POLLIN, 0}};
    lock.unlock();
    poll(fds, 2, static_cast<int>(left));
    if (fds[1].revents & POLLIN) Lower(notifyFd_);
    lock.lock();
  }
}

void X11PreviewWindow::Handle(XEvent& event) {
  Display* d = display_.get();
  if (event.type == completionEvent_) {
    XShmCompletionEvent completion;
    std::memcpy(&completion, &event, sizeof completion);
    if (ring_.Completed(completion.shmseg)) Notify();
    return;
  }
  switch (event.type) {
    case Expose:
      // The owner is asked for the picture again by the event thread once
      // the burst of exposures is complete (this may be a drawing thread
      // reading events).
      if (event.xexpose.window == window_ && event.xexpose.count == 0 && mapped_) {
        repaintWanted_ = true;
        Wake();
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
  if (frame.bits == nullptr || frame.width <= 0 || frame.height <= 0) return false;
  std::lock_guard<std::mutex> drawing(drawMutex_);
  return Paint(frame);
}

bool X11PreviewWindow::Paint(const FrameView& frame) {
  Lock lock(mutex_);
  if (lost_ || stop_ || !mapped_) return false;
  Display* d = display_.get();
  if (ServerGone(ConnectionNumber(d))) {
    lost_ = true;
    Notify();
    return false;
  }
  const int width = width_, height = height_;
  if (width <= 0 || height <= 0 || !scaler_.Prepare(frame, width, height)) return false;
  // This paints the whole window: exposures seen so far need nothing more.
  repaintWanted_ = false;
  const int slotRows = std::clamp(kSlotBytes / (4 * width), 1, height);
  if (ring_.Width() != width || ring_.SlotRows() != slotRows) {
    ring_.Release(d);
    if (!ring_.Make(d, visual_, depth_, width, slotRows, shmOffered_)) return false;
    nextSlot_ = 0;
  }
  XImage& image = ring_.Image();
  const bool fast = IsFastFormat(image);
  const auto deadline = Clock::now() + std::chrono::milliseconds(kDrawWaitMs);
  for (int y0 = 0; y0 < height; y0 += slotRows) {
    const int y1 = std::min(height, y0 + slotRows);
    const int slot = nextSlot_;
    nextSlot_ = (nextSlot_ + 1) % kSlots;
    // The server is far behind or stuck when this fails: the rest of the
    // frame is dropped.
    if (!WaitForTicket(lock, ring_.Ticket(slot), deadline)) return false;
    // Only this thread writes the slot until it is put; the ring itself is
    // remade only under drawMutex_.
    lock.unlock();
    const bool made = fast ? scaler_.Rows(frame, ring_.Slot(slot), image.bytes_per_line, y0, y1)
                           : RowsGeneric(scaler_, frame, image, ring_.ImageRow(slot), y0, y1);
    lock.lock();
    if (!made || lost_ || stop_) return false;
    ring_.Put(d, window_, gc_, slot, y0, y1 - y0);
    // At once, so the server copies this band while the next one is made.
    XFlush(d);
  }
  NoteErrors();
  // Events Xlib read from the socket while sending are the event thread's;
  // it would otherwise only see them at its next poll time-out.
  if (QLength(d) > 0) Wake();
  return !refused_ && !lost_;
}

bool X11PreviewWindow::WaitDrawn(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  std::lock_guard<std::mutex> drawing(drawMutex_);
  Lock lock(mutex_);
  if (lost_ || stop_) return false;
  const bool taken = WaitForTicket(lock, ring_.Issued(), deadline);
  if (taken && !ring_.Shared()) {
    // Plain bands went with their requests: one round trip sees them done.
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
