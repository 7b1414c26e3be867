// The live preview window as the session sees it, without any toolkit.
//
// A window shows frames in display form (8-bit grey or 24-bit blue-green-red,
// memory row 0 at the top) that already have its client size; choosing the
// display source and scaling to the client size are done before (see
// preview_source.h). The X11 implementation lives in ui/x11/.
//
// Threads: a window is created and destroyed on the application's thread and
// drawn from the acquisition workers; ClientSize, Draw and Show may be called
// from any thread (the window serialises them itself). A window answers its
// own events (repaints, the window manager's close request) on a thread of its
// own, so nothing the application or the workers do is needed for that.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace orvane::ui {

// One frame in display form.
struct FrameView {
  const uint8_t* bits = nullptr;  // memory row 0 is the top of the picture
  int width = 0;
  int height = 0;
  int stride = 0;        // bytes from one row to the next
  int bitsPerPixel = 0;  // 8 (grey) or 24 (blue, green, red)
};

// Where a window goes.
struct PreviewPlacement {
  // Native window to place a child window in; 0 for a top-level window.
  unsigned long parent = 0;
  // Child: position in the parent and size. Top-level: the client size
  // (x and y unused; the window is centred on the screen).
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  std::string title;

  bool operator==(const PreviewPlacement&) const = default;
};

class PreviewWindow {
 public:
  virtual ~PreviewWindow() = default;

  // The client size when the window can show anything: false while it is
  // hidden (unmapped, minimised, closed by the user) or has no area.
  virtual bool ClientSize(int& width, int& height) = 0;
  // Shows `frame` (which has the client size) and keeps it for repaints.
  // False when nothing was drawn.
  virtual bool Draw(const FrameView& frame) = 0;
  // Shows the window again after the user closed it; false when it is gone.
  virtual bool Show() = 0;
  // The native window id (for tests and for hosting applications).
  virtual unsigned long NativeId() const = 0;
  virtual const PreviewPlacement& Placement() const = 0;
};

}  // namespace orvane::ui
