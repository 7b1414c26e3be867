/*
 * Runs a private Xvfb for the window tests and gives them one Xlib connection to it, plus helpers
 * that look at the server's windows. The constructor spawns the server with a pipe on descriptor
 * 3, reads the display number it writes there, opens the test's connection and points DISPLAY at
 * the server, so code under test in the same process finds it. Kill, which the destructor also
 * calls, closes that connection before it signals the server and reaps it. The query helpers call
 * XSync first, so each answer reflects every request sent before it.
 */
#include "xvfb.h"

#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

// Passed to posix_spawnp so that the server inherits this process's environment.
extern char** environ;

namespace orvane::test {

namespace {

// Errors of the test's own requests (a window that is gone) are answers,
// not reasons to end the test process.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

// Waits up to timeoutMs for the child to end; true when it was reaped.
bool Reap(pid_t pid, int timeoutMs) {
  // A pidfd becomes readable when the child exits, so poll can wait for that; when pidfd_open
  // fails there is no wait, and the single non-blocking waitpid below decides.
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, timeoutMs);
    close(fd);
  }
  return waitpid(pid, nullptr, WNOHANG) == pid;
}

}  // namespace

Xvfb::Xvfb(bool sharedMemory, const char* screen) {
  int fds[2];
  // Close-on-exec keeps both ends out of the child; the copy that dup2 puts on descriptor 3 does
  // not keep that flag, so only that copy reaches Xvfb.
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  // The server writes its display number to this descriptor once it is
  // ready for clients.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  // Stdout and stderr go to /dev/null so the server's output does not mix with the test's.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<const char*> argv = {"Xvfb", "-displayfd", "3",         "-screen",
                                   "0",    screen,       "-nolisten", "tcp"};
  // A server without shared memory, as remote displays are.
  if (!sharedMemory) argv.insert(argv.end(), {"-extension", "MIT-SHM"});
  argv.push_back(nullptr);
  // On failure pid_ is reset to -1 so that Kill never signals a process that was not started.
  const int rc =
      posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv.data()), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its write end so that read returns 0 once the server exits without writing a
  // number, rather than waiting for the deadline.
  close(fds[1]);
  if (rc != 0) {
    pid_ = -1;
    close(fds[0]);
    return;
  }
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Reads until a newline arrives, end of file, an error, or the 20-second deadline; each poll is
  // given only the time still left.
  while (number.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[32];
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    number.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  // Without a full line ok() stays false, but pid_ is kept so the destructor still ends the
  // server.
  if (number.find('\n') == std::string::npos) return;
  // For example "1\n" from the server gives ":1".
  name_ = ":" + number.substr(0, number.find('\n'));
  setenv("DISPLAY", name_.c_str(), 1);
  // A connection right after another one closed is sometimes dropped by a
  // loaded server; a few attempts get one.
  for (int attempt = 0; attempt < 5 && display_ == nullptr; ++attempt) {
    display_ = XOpenDisplay(name_.c_str());
  }
  // The handler is process-wide, so it applies to every connection in the test process, not only
  // this one.
  if (display_ != nullptr) XSetErrorHandler(IgnoreErrors);
}

Xvfb::~Xvfb() {
  Kill();
  unsetenv("DISPLAY");
}

void Xvfb::Kill() {
  if (display_ != nullptr) XCloseDisplay(display_);
  display_ = nullptr;
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // SIGTERM first with five seconds to exit; only then SIGKILL and a blocking waitpid, which
    // cannot be refused.
    if (!Reap(pid_, 5000)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_ = -1;
}

bool WaitFor(const std::function<bool()>& condition, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The condition is tried before any sleep, so one that already holds returns at once; after the
  // deadline it is not tried again.
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::vector<Window> Children(Display* d, Window parent) {
  Window root = 0, up = 0;
  Window* list = nullptr;
  unsigned count = 0;
  std::vector<Window> out;
  XSync(d, False);
  // The list is copied into the vector, and XFree releases Xlib's copy whether or not the query
  // succeeded.
  if (XQueryTree(d, parent, &root, &up, &list, &count) && list != nullptr) {
    out.assign(list, list + count);
  }
  if (list != nullptr) XFree(list);
  return out;
}

std::vector<Window> TopLevels(Display* d, const std::string& title) {
  std::vector<Window> out;
  for (Window w : Children(d, DefaultRootWindow(d))) {
    char* name = nullptr;
    // Windows without a name are skipped; the title is compared exactly.
    if (XFetchName(d, w, &name) && name != nullptr) {
      if (title == name) out.push_back(w);
      XFree(name);
    }
  }
  return out;
}

bool Attributes(Display* d, Window w, XWindowAttributes& out) {
  XSync(d, False);
  return XGetWindowAttributes(d, w, &out) != 0;
}

bool Viewable(Display* d, Window w) {
  XWindowAttributes a{};
  return Attributes(d, w, a) && a.map_state == IsViewable;
}

std::vector<uint32_t> Pixels(Display* d, Window w, int width, int height) {
  std::vector<uint32_t> out;
  // A failed XGetImage gives an empty vector, which callers that check the size count as every
  // pixel wrong.
  XImage* image = XGetImage(d, w, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                            AllPlanes, ZPixmap);
  if (image == nullptr) return out;
  out.reserve(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      out.push_back(static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFFu);
  XDestroyImage(image);
  return out;
}

}  // namespace orvane::test
