// The preview window on X11.
//
// Every window has a Display connection of its own, opened when it is created
// and closed when it is destroyed; every Xlib call on it is made under the
// window's mutex, so the application's thread (creation, Show, destruction),
// the acquisition workers (Draw) and the window's event thread never use the
// connection at once. XInitThreads is called once before the first
// connection as well, for applications that use Xlib from several threads
// themselves.
//
// Frames go to the server in bands through a small ring of image slots
// (shared memory through MIT-SHM when the server offers it, else client
// memory sent with XPutImage); a slot is written again only after the
// server's completion event for it came back, so drawing never waits for a
// round trip. On Expose the window asks its owner to draw the last frame
// again (PreviewWindow::SetRepaint). It answers the window manager's
// WM_DELETE_WINDOW by withdrawing itself (the acquisition goes on; Show maps it
// again) and _NET_WM_PING by answering, so a window manager never has to kill
// the connection. X protocol errors on these connections are swallowed and
// make the failing step report false, instead of Xlib's default of ending the
// process.
#pragma once

#include <memory>

#include "ui/preview_window.h"

namespace orvane::ui::x11 {

// Opens the display named by $DISPLAY and creates the window there; null when
// there is no display, the parent window does not exist, or creation fails.
std::unique_ptr<PreviewWindow> CreatePreviewWindow(const PreviewPlacement& placement);

// Whether the window's images travel through shared memory (for benchmarks
// and tests); false for other windows.
bool UsesSharedMemory(const PreviewWindow& window);

}  // namespace orvane::ui::x11
