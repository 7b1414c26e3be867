// A private X server (Xvfb) for the window tests, and small Xlib helpers to
// look at the windows it holds.
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orvane::test {

// Starts Xvfb on a free display (by default 1024 x 768, 24 bits, with the
// MIT-SHM extension) and points DISPLAY at it; stops it again when destroyed.
// ok() is false when no server could be started (Xvfb missing).
class Xvfb {
 public:
  explicit Xvfb(bool sharedMemory = true, const char* screen = "1024x768x24");
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  bool ok() const { return display_ != nullptr; }
  const std::string& name() const { return name_; }
  // The test's own connection.
  Display* display() const { return display_; }
  // Ends the server now (the test's connection is closed first).
  void Kill();

 private:
  pid_t pid_ = -1;
  std::string name_;
  Display* display_ = nullptr;
};

// Checks `condition` until it holds or `timeoutMs` passed.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs);

// Direct children of `parent` (in stacking order).
std::vector<Window> Children(Display* d, Window parent);
// Children of the root window titled `title`.
std::vector<Window> TopLevels(Display* d, const std::string& title);
// False when the window does not exist (any more).
bool Attributes(Display* d, Window w, XWindowAttributes& out);
bool Viewable(Display* d, Window w);
// The window's pixels as 0xRRGGBB, row by row from the top.
std::vector<uint32_t> Pixels(Display* d, Window w, int width, int height);

}  // namespace orvane::test
