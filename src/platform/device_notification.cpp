// Device arrival and removal notices: a watcher thread follows the device
// directory with inotify and posts ORVANE_WM_DEVICECHANGE to the registered
// window for every device of the watched interface class that appears or
// goes away.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <thread>

#include "platform/device_channel.h"

namespace orvane::platform {

// The watcher thread holds a raw pointer to this state, so the thread must be stopped and joined
// before any field is destroyed.
struct DeviceNotification::State {
  OrvaneHwnd window = nullptr;
  Guid interfaceClass;
  int inotifyFd = -1;
  int stopFd = -1;
  std::thread watcher;
  std::unique_ptr<LocalWatch> local;  // USB cameras: hot-plug notices

  ~State() {
    local.reset();
    if (watcher.joinable()) {
      // The write makes stopFd readable; Run's poll sees it and returns, and the join happens
      // before either descriptor is closed.
      const uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(stopFd, &one, sizeof one);
      watcher.join();
    }
    if (inotifyFd >= 0) ::close(inotifyFd);
    if (stopFd >= 0) ::close(stopFd);
  }

  void Run() {
    // The buffer is aligned so that each event can be read in place through the cast below.
    alignas(inotify_event) char buf[8192];
    for (;;) {
      pollfd fds[2] = {{inotifyFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
      const int rc = ::poll(fds, 2, -1);
      if (rc < 0 && errno == EINTR) continue;
      // The stop request is checked before reading, so inotify events still pending at shutdown
      // are dropped.
      if (rc < 0 || (fds[1].revents & POLLIN)) return;
      const ssize_t n = ::read(inotifyFd, buf, sizeof buf);
      if (n <= 0) {
        // The inotify descriptor is non-blocking, so EAGAIN only means nothing was left to read.
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return;
      }
      for (ssize_t off = 0; off < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + off);
        // Each record is a header plus len bytes of padded name; the offset advances first so that
        // skipped records still move on.
        off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        if (e->len == 0) continue;
        const auto id = channel_wire::ParseSocketName(e->name);
        if (!id || !(id->interfaceClass == interfaceClass)) continue;
        // Only create, delete and both move events are watched, so anything other than a create or
        // a move-in counts as a removal. Unlike enumeration, no socket or listener check is made
        // here.
        const bool arrival = (e->mask & (IN_CREATE | IN_MOVED_TO)) != 0;
        OrvanePlatform_PostMessage(
            window, ORVANE_WM_DEVICECHANGE,
            arrival ? ORVANE_DBT_DEVICEARRIVAL : ORVANE_DBT_DEVICEREMOVECOMPLETE, 0);
      }
    }
  }
};

DeviceNotification::DeviceNotification(std::unique_ptr<State> state) : state_(std::move(state)) {}
DeviceNotification::~DeviceNotification() = default;

std::unique_ptr<DeviceNotification> DeviceNotification::Register(OrvaneHwnd window,
                                                                 const Guid& interfaceClass) {
  if (!OrvanePlatform_IsWindow(window)) return nullptr;
  const std::string dir = DeviceDirectory();
  std::error_code ec;
  // The directory is created in case no host has made it yet; a creation error is ignored and then
  // surfaces as a failed inotify_add_watch.
  std::filesystem::create_directories(dir, ec);
  auto state = std::make_unique<State>();
  state->window = window;
  state->interfaceClass = interfaceClass;
  state->inotifyFd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  state->stopFd = ::eventfd(0, EFD_CLOEXEC);
  // An early return destroys the state before any thread starts, so its destructor only closes the
  // descriptors that are valid.
  if (state->inotifyFd < 0 || state->stopFd < 0) return nullptr;
  if (::inotify_add_watch(state->inotifyFd, dir.c_str(),
                          IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM) < 0)
    return nullptr;
  state->local = WatchLocalDevices(window, interfaceClass);
  State* raw = state.get();
  // The thread starts last, after every field of the state has been set.
  state->watcher = std::thread([raw] { raw->Run(); });
  return std::unique_ptr<DeviceNotification>(new DeviceNotification(std::move(state)));
}

}  // namespace orvane::platform
