// The live preview window as the session sees it, without any toolkit.
//
// A window shows the output image of any colour mode (memory row 0 at the
// top), scaled nearest-neighbour to its client size; the conversion to the
// screen's pixels and the scaling are one pass into what the window sends to
// the display server (see preview_source.h). The X11 implementation lives in
// ui/x11/.
//
// Threads: a window is created and destroyed on the application's thread and
// drawn from the acquisition workers; ClientSize, Draw, WaitDrawn, SetRepaint
// and Show may be called from any thread (the window serialises them
// itself). A window answers its own events (exposures, by asking its owner
// for the last frame again; the window manager's close request; the server's
// notices that it has taken a frame) on a thread of its own, so nothing the
// application or the workers do is needed for that.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace orvane::ui {

// One frame as a colour mode delivers it.
struct FrameView {
  const uint8_t* bits = nullptr;  // memory row 0 is the top of the picture
  int width = 0;
  int height = 0;
  int stride = 0;  // bytes from one row to the next
  // 8 or 16 (grey); 24 or 32 (blue, green, red bytes, then a fourth byte);
  // 48 or 64 (blue, green, red 16-bit words, then a fourth word).
  int bitsPerPixel = 0;
  // 16-bit samples are shown by their top eight significant bits:
  // sample >> sampleShift, saturated at 255.
  int sampleShift = 0;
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
  // Shows `frame` scaled to the client size. Returns once the frame is
  // handed to the display server, which may still be taking its last rows
  // (see WaitDrawn); false when nothing was drawn.
  virtual bool Draw(const FrameView& frame) = 0;
  // Waits at most `timeoutMs` until the server has put every frame handed
  // to it so far on the screen. False on time-out, when the window is gone,
  // or when the server refused a drawing request since the last call.
  virtual bool WaitDrawn(int timeoutMs) = 0;
  // How the window gets its picture back when it was exposed (uncovered,
  // mapped again, resized): `repaint` is called on the window's own thread,
  // with no lock of the window held, and draws the last frame again through
  // Draw. Without it an exposed window stays empty until the next frame. A
  // call under way may finish after SetRepaint returns; the window's
  // destruction waits for it.
  virtual void SetRepaint(std::function<void()> repaint) = 0;
  // Shows the window again after the user closed it; false when it is gone.
  virtual bool Show() = 0;
  // The native window id (for tests and for hosting applications).
  virtual unsigned long NativeId() const = 0;
  virtual const PreviewPlacement& Placement() const = 0;
};

}  // namespace orvane::ui
