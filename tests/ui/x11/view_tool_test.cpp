// `orvane view` on a private X server, driven by key events sent to its
// window the way the server delivers a key press.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "child_process.h"
#include "ui/toolkit_sanitizer.h"
#include "support/test_env.h"

// Xlib last: its macros (None, Bool, Status) clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "xvfb.h"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

// The viewer's top-level window: its title starts with "orvane view".
Window ViewerWindow(Display* d) {
  for (Window w : Children(d, DefaultRootWindow(d))) {
    char* name = nullptr;
    bool found = false;
    if (XFetchName(d, w, &name) && name != nullptr) {
      found = std::string(name).rfind("orvane view", 0) == 0;
      XFree(name);
    }
    if (found) return w;
  }
  return 0;
}

void SendKey(Display* d, Window w, KeySym sym) {
  XEvent e{};
  e.xkey.type = KeyPress;
  e.xkey.display = d;
  e.xkey.window = w;
  e.xkey.root = DefaultRootWindow(d);
  e.xkey.same_screen = True;
  e.xkey.keycode = XKeysymToKeycode(d, sym);
  XSendEvent(d, w, True, KeyPressMask, &e);
  XFlush(d);
}

void SendClose(Display* d, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  XSendEvent(d, w, False, NoEventMask, &e);
  XFlush(d);
}

// A window anywhere below `parent` whose name is `title`, or 0.
Window FindNamed(Display* d, Window parent, const std::string& title) {
  for (Window w : Children(d, parent)) {
    char* name = nullptr;
    bool found = false;
    if (XFetchName(d, w, &name) && name != nullptr) {
      found = title == name;
      XFree(name);
    }
    if (found) return w;
    if (const Window inner = FindNamed(d, w, title)) return inner;
  }
  return 0;
}

std::vector<fs::path> FilesEndingIn(const std::string& dir, const std::string& extension) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().extension() == extension) out.push_back(entry.path());
  return out;
}

std::vector<uint8_t> Head(const fs::path& file, size_t n) {
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> bytes(n);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(n));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

class ViewToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!x_.ok()) GTEST_SKIP() << "Xvfb could not be started";
  }
  // Starts the viewer on an in-process virtual camera and waits for its
  // window and its key list.
  std::unique_ptr<ChildProcess> StartViewer(std::map<std::string, std::string> env = {}) {
    env["XDG_CONFIG_HOME"] = config_;
    env["DISPLAY"] = x_.name();
    auto child = std::make_unique<ChildProcess>(
        std::vector<std::string>{ORVANE_TOOL, "--virtual", "view", "--out", out_}, env);
    EXPECT_TRUE(child->WaitForOutput("q or Escape quit", false, 15000)) << child->err();
    EXPECT_TRUE(WaitFor([&] { return ViewerWindow(x_.display()) != 0; }, 5000));
    return child;
  }

  Xvfb x_;
  std::string config_ = MakeTempDir("config");
  std::string out_ = MakeTempDir("out");
};

TEST_F(ViewToolTest, KeysSaveASnapshotAndToggleARecordingThenQQuits) {
  auto viewer = StartViewer();
  Display* d = x_.display();
  const Window w = ViewerWindow(d);
  ASSERT_NE(w, 0u);

  // A snapshot needs a converted frame: wait until the preview shows one.
  ASSERT_TRUE(WaitFor(
      [&] {
        const auto inner = Children(d, w);
        if (inner.size() != 1) return false;
        for (uint32_t p : Pixels(d, inner[0], 320, 256))
          if (p != 0) return true;
        return false;
      },
      10000));
  SendKey(d, w, XK_s);
  ASSERT_TRUE(viewer->WaitForOutput("saved ", false, 10000)) << viewer->err();
  const auto pngs = FilesEndingIn(out_, ".png");
  ASSERT_EQ(pngs.size(), 1u);
  const std::vector<uint8_t> pngMagic = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  EXPECT_EQ(Head(pngs[0], 8), pngMagic);

  SendKey(d, w, XK_r);
  ASSERT_TRUE(viewer->WaitForOutput("recording to ", false, 10000)) << viewer->err();
  SendKey(d, w, XK_r);
  ASSERT_TRUE(viewer->WaitForOutput("recording stopped", false, 10000)) << viewer->err();
  const auto avis = FilesEndingIn(out_, ".avi");
  ASSERT_EQ(avis.size(), 1u);
  const std::vector<uint8_t> head = Head(avis[0], 12);
  ASSERT_EQ(head.size(), 12u);
  EXPECT_EQ(std::string(head.begin(), head.begin() + 4), "RIFF");
  const uint32_t riffSize =
      head[4] | head[5] << 8 | head[6] << 16 | static_cast<uint32_t>(head[7]) << 24;
  EXPECT_NE(riffSize, 0u);  // finished by the stop
  EXPECT_EQ(std::string(head.begin() + 8, head.end()), "AVI ");

  SendKey(d, w, XK_q);
  EXPECT_EQ(viewer->Wait(10000), 0) << viewer->err();
  EXPECT_EQ(ViewerWindow(d), 0u);
}

TEST_F(ViewToolTest, EscapeAndClosingTheWindowQuitToo) {
  for (const bool close : {false, true}) {
    SCOPED_TRACE(close ? "WM_DELETE_WINDOW" : "Escape");
    auto viewer = StartViewer();
    const Window w = ViewerWindow(x_.display());
    ASSERT_NE(w, 0u);
    if (close) {
      SendClose(x_.display(), w);
    } else {
      SendKey(x_.display(), w, XK_Escape);
    }
    EXPECT_EQ(viewer->Wait(10000), 0) << viewer->err();
  }
}

#ifdef ORVANE_HAVE_GTK
TEST_F(ViewToolTest, DOpensTheAnalogueDialogAndTheViewerGoesOnAfterIt) {
  // The dialog brings the toolkit into the tool: its sanitizer suppressions too.
  auto viewer = StartViewer(ToolkitSanitizerEnv(MakeTempDir("supp")));
  Display* d = x_.display();
  const Window w = ViewerWindow(d);
  ASSERT_NE(w, 0u);
  SendKey(d, w, XK_d);
  Window dialog = 0;
  ASSERT_TRUE(WaitFor([&] { return (dialog = FindNamed(d, DefaultRootWindow(d), "Property")) != 0; },
                      15000))
      << viewer->err();
  SendClose(d, dialog);
  // The dialog is modal in the viewer's loop: only once it has closed does
  // the viewer see its keys again.
  SendKey(d, w, XK_q);
  EXPECT_EQ(viewer->Wait(10000), 0) << viewer->err();
}
#endif

}  // namespace
}  // namespace orvane::test
