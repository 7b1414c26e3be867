// The session's live preview window.
//
// The application places the window with SetPreviewWindow: inside one of its
// own windows (a parent wrapped by the platform layer) at a position and size
// of its choice, or, without a parent, as a top-level window centred on the
// screen with the image's size; a placement of all zeros asks for no window.
// The placement takes effect at the next start of acquisition, which makes
// the window (or shows the earlier one again when the placement is the same,
// or replaces it when not). The workers draw every converted frame into it
// under frameLock: the window converts the output image straight into the
// bands it sends to the server, at the client size (scaled there when the
// sizes differ). An exposed window asks for the last frame again; a stop
// waits until the server shows the last frame; Close destroys the window.
#include <orvane/platform.h>

#include <mutex>
#include <utility>

#include "sdk/session.h"
#include "ui/preview_source.h"
#ifdef ORVANE_HAVE_X11
#include "ui/x11/x11_preview_window.h"
#endif

namespace orvane::sdk {

namespace {

using Lock = std::lock_guard<platform::CriticalSection>;

constexpr const char* kChildTitle = "ActiveMovie Window";
constexpr const char* kTopLevelTitle = "Active Window";
// How long a stop waits for the display server to show the last frame.
constexpr int kPreviewSettleMs = 1000;

int SubSampleDivisor(int code) {
  switch (code) {
    case 1:
    case 17:
      return 2;
    case 2:
    case 18:
      return 4;
    case 3:
    case 19:
      return 8;
    default:
      return 1;
  }
}

std::unique_ptr<ui::PreviewWindow> MakeWindow([[maybe_unused]] const ui::PreviewPlacement& p) {
#ifdef ORVANE_HAVE_X11
  return ui::x11::CreatePreviewWindow(p);
#else
  return nullptr;  // built without a window system
#endif
}

}  // namespace

int COrvane::SetPreviewWindow(OrvaneHwnd parent, int left, int top, int right, int bottom) {
  if (!RequireCamera()) return 0;
  Lock frame(frameLock);
  previewParent = parent;
  previewRect = PreviewRect{left, top, right, bottom};
  return 1;
}

int COrvane::OpenPreviewWindow() {
  ui::PreviewPlacement placement;
  {
    Lock frame(frameLock);
    const PreviewRect r = previewRect;
    if (previewParent == nullptr && r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0) {
      return 1;  // headless: acquisition without a window
    }
    if (previewParent != nullptr) {
      // A message window has no native window to hold a child: 0 then.
      placement.parent = OrvanePlatform_GetNativeWindow(previewParent);
      placement.x = r.left;
      placement.y = r.top;
      placement.width = r.right;
      placement.height = r.bottom;
      placement.title = kChildTitle;
    } else {
      const int divisor = SubSampleDivisor(subSample);
      placement.width = geometry.EH / divisor;
      placement.height = geometry.EV / divisor;
      placement.title = kTopLevelTitle;
    }
    if (previewParent != nullptr && placement.parent == 0) {
      errors.PushError(kErrWindow);
      return 0;
    }
    // The same placement as the window of an earlier start: show that one
    // again (the user may have closed it) instead of making another.
    if (previewView && previewView->Placement() == placement && previewView->Show()) return 1;
  }

  std::unique_ptr<ui::PreviewWindow> fresh = MakeWindow(placement);
  if (!fresh) {
    errors.PushError(kErrWindow);
    return 0;
  }
  // Uncovered, the window shows the last frame again: the output image, as
  // GetImage gives it, also after a stop. The window is destroyed before
  // the session, and its thread ends with it.
  fresh->SetRepaint([this] { RepaintPreview(); });
  {
    Lock frame(frameLock);
    std::swap(previewView, fresh);
  }
  // `fresh` now holds the earlier window, if any; it goes away here, outside
  // frameLock, since destroying a window waits for its event thread.
  return 1;
}

void COrvane::DrawPreview() {
  int width = 0, height = 0;
  if (!previewView || !previewView->ClientSize(width, height)) return;  // hidden: skipped
  const imaging::CDibImage* output = OutputImage();
  if (output == nullptr) return;
  const ui::FrameView view = ui::DisplayView(activeColorMode, *output, kRawSignificantBits - 8);
  // A failed draw only costs this frame; acquisition goes on.
  if (view.bits != nullptr) previewView->Draw(view);
}

void COrvane::RepaintPreview() {
  Lock frame(frameLock);
  if (imageReady.load() != 0) DrawPreview();
}

void COrvane::FinishPreviewDrawing() {
  Lock frame(frameLock);
  if (previewView) previewView->WaitDrawn(kPreviewSettleMs);
}

void COrvane::ClosePreviewWindow() {
  std::unique_ptr<ui::PreviewWindow> old;
  {
    Lock frame(frameLock);
    old = std::move(previewView);
  }
}

}  // namespace orvane::sdk
