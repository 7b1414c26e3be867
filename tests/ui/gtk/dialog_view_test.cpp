// The GTK view of the settings dialogs on a private Xvfb server: each dialog
// is opened through the SDK call on a wrapped parent window, worked through
// its widgets' signals, and judged by the session's values and the virtual
// camera's request log. With ORVANE_SCREENSHOT_DIR set, each dialog is also
// saved there as a PNG.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <orvane/orvane.h>
#include <orvane/platform.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "core/camera_core.h"
#include "integration/fixture.h"
#include "sdk/sdk_chain.h"
#include "sdk/session.h"
#include "storage/settings_store.h"
#include "ui/toolkit_sanitizer.h"
#include "support/test_env.h"
#include "ui/dialog_analog.h"
#include "ui/dialog_format.h"
#include "ui/dialog_image.h"

// Last: Xlib defines macros (None, Status, ...) that other headers use as names.
#include <gtk/gtk.h>
// clang-format off
#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on

// The toolkit's own caches and races are not this project's.
extern "C" const char* __lsan_default_suppressions() {
  // The text is built on the first call and kept in a function-local static, so the pointer handed
  // back to the sanitizer stays valid for the rest of the process.
  static const std::string text = orvane::test::ToolkitSuppressions("leak");
  return text.c_str();
}
// Asked for while the sanitizer starts, before anything may be allocated:
// a constant.
extern "C" const char* __tsan_default_suppressions() {
  // Each line is one suppression of the form kind:library: the race entries cover the toolkit's
  // libraries, and the two deadlock entries cover GLib and fontconfig.
  return "race:libgtk-3.so\nrace:libgdk-3.so\nrace:libglib-2.0.so\nrace:libgobject-2.0.so\n"
         "race:libgio-2.0.so\nrace:libfontconfig.so\nrace:libpango\nrace:libcairo.so\n"
         "race:libX11.so\nrace:libgdk_pixbuf\nrace:libatk\nrace:libharfbuzz\nrace:libdbus\n"
         "race:libepoxy\nrace:libpixman\ndeadlock:libglib-2.0.so\ndeadlock:libfontconfig.so\n";
}

namespace orvane::ui {
namespace {

// An Xvfb server of this process, on a display number it picks itself.
class Xvfb : public ::testing::Environment {
 public:
  // Forks Xvfb with -displayfd pointing at a pipe's write end, reads the display number back from
  // the read end, then points DISPLAY and GTK at that server so that every later test in the
  // process draws there.
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      execl(ORVANE_XVFB, "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24",
            "-nolisten", "tcp", static_cast<char*>(nullptr));
      // Reached only when execl fails; _exit keeps the forked copy from running the parent's
      // atexit handlers and static destructors.
      _exit(127);
    }
    // The parent drops its copy of the write end, so read returns end of file if Xvfb exits
    // without writing, instead of blocking.
    close(fds[1]);
    // Xvfb writes its display number once it accepts connections.
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // Reads until a newline arrives, with each poll waiting up to 10 s; a timeout, an error or end
    // of file ends the loop without a newline, which the assertion below reports. For example, the
    // chunks "4" and then "2\n" give "42\n".
    while (number.find('\n') == std::string::npos && poll(&p, 1, 10000) > 0) {
      char buffer[16];
      const ssize_t n = read(fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      number.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    ASSERT_NE(number.find('\n'), std::string::npos) << "Xvfb did not start";
    // Keeps only the digits before the newline: "42\n" becomes DISPLAY ":42".
    setenv("DISPLAY", (":" + number.substr(0, number.find('\n'))).c_str(), 1);
    // Without WAYLAND_DISPLAY and with GDK_BACKEND=x11, GTK must use the X server, which the tests
    // need for XIDs and X properties.
    unsetenv("WAYLAND_DISPLAY");
    setenv("GDK_BACKEND", "x11", 1);
    setenv("GTK_A11Y", "none", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
  }
  // pid_ stays -1 when fork failed, so nothing is killed; waitpid reaps the server so that no
  // zombie remains.
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

// Registering during static initialisation makes gtest run SetUp before the first test and
// TearDown after the last; gtest owns the environment object.
const auto* const kXvfb = ::testing::AddGlobalTestEnvironment(new Xvfb);

// Depth-first search by widget name, returning the first match in preorder or nullptr;
// gtk_container_forall also visits a container's internal children.
GtkWidget* FindByName(GtkWidget* root, const std::string& name) {
  if (name == gtk_widget_get_name(root)) return root;
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  GtkWidget* found = nullptr;
  struct Search {
    const std::string* name;
    GtkWidget** found;
  } search{&name, &found};
  // A captureless lambda converts to the C callback, so the name and the result travel through the
  // Search struct; once one child has given a match, the rest of the siblings are skipped.
  gtk_container_forall(
      GTK_CONTAINER(root),
      [](GtkWidget* child, gpointer data) {
        auto* s = static_cast<Search*>(data);
        if (*s->found == nullptr) *s->found = FindByName(child, *s->name);
      },
      &search);
  return found;
}

// Returns the last toplevel named "orvane-dialog" that is mapped, or nullptr; a dialog that has
// been created but not yet shown does not count, so the driver waits until it is on screen.
GtkWidget* FindDialog() {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* dialog = nullptr;
  for (GList* w = windows; w != nullptr; w = w->next) {
    if (std::string("orvane-dialog") == gtk_widget_get_name(GTK_WIDGET(w->data)) &&
        gtk_widget_get_mapped(GTK_WIDGET(w->data)))
      dialog = GTK_WIDGET(w->data);
  }
  // Only the list is freed; gtk_window_list_toplevels does not add references to the windows in
  // it.
  g_list_free(windows);
  return dialog;
}

// E.g. Control(7, "-field") gives "control-7-field".
std::string Control(int id, const char* suffix = "") {
  return "control-" + std::to_string(id) + suffix;
}

// Works a dialog once it is on screen: a timer on the dialog's own loop
// waits (a bounded number of ticks) for the window, then runs `user`.
class Driver {
 public:
  // The timer starts at construction, so the Driver has to exist before the blocking SDK dialog
  // call, and its ticks then run inside that call's main loop.
  explicit Driver(std::function<void(GtkWidget*)> user) : user_(std::move(user)) {
    source_ = g_timeout_add(20, Tick, this);
  }
  // Removes a timer that is still pending, so no tick can reach a destroyed Driver.
  ~Driver() {
    if (source_ != 0) g_source_remove(source_);
  }
  bool ran() const { return ran_; }

 private:
  // Every 20 ms, looks for the dialog and keeps the timer going until it is found or 500 ticks
  // (about 10 s) have passed; the source ends either way, and user_ runs only when there is a
  // dialog.
  static gboolean Tick(gpointer self) {
    auto* d = static_cast<Driver*>(self);
    GtkWidget* dialog = FindDialog();
    if (dialog == nullptr && ++d->ticks_ < 500) return G_SOURCE_CONTINUE;
    // Cleared before returning G_SOURCE_REMOVE, which destroys the source, so that the destructor
    // does not remove it a second time.
    d->source_ = 0;
    if (dialog != nullptr) {
      d->ran_ = true;
      // user_ runs inside the dialog's loop; each test's lambda ends by clicking OK or Cancel so
      // that the SDK call can return.
      d->user_(dialog);
    }
    return G_SOURCE_REMOVE;
  }
  std::function<void(GtkWidget*)> user_;
  guint source_ = 0;
  int ticks_ = 0;
  bool ran_ = false;
};

// Saves the dialog's window as a PNG called name in ORVANE_SCREENSHOT_DIR, and does nothing when
// that variable is unset.
void Screenshot(GtkWidget* dialog, const char* name) {
  const char* dir = std::getenv("ORVANE_SCREENSHOT_DIR");
  if (dir == nullptr) return;
  // Wait until the dialog has drawn itself once more (bounded by a timer).
  bool drawn = false;
  // late is set by a 3 s timer, so a dialog that never redraws cannot hang the wait below.
  bool late = false;
  // Connected after the default handler, so the flag is set only once the dialog's own drawing has
  // run; returning FALSE lets any other handlers go on.
  const gulong handler = g_signal_connect_after(
      dialog, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return FALSE;
      }),
      &drawn);
  const guint timer = g_timeout_add(
      3000,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &late);
  // A queued redraw makes sure a draw signal arrives, even when the dialog had already drawn
  // before the handler was connected.
  gtk_widget_queue_draw(dialog);
  while (!drawn && !late) gtk_main_iteration_do(TRUE);
  g_signal_handler_disconnect(dialog, handler);
  // When the timer fired, it returned G_SOURCE_REMOVE and is already gone, so only a timer that is
  // still pending is removed.
  if (!late) g_source_remove(timer);
  // Handles up to 100 pending events without blocking, then syncs with the X server so that the
  // drawing has reached the window before it is read back.
  for (int i = 0; i < 100 && gtk_events_pending(); ++i) gtk_main_iteration_do(FALSE);
  gdk_display_sync(gtk_widget_get_display(dialog));
  // Fails when only the timer ended the wait; ASSERT returns from this helper only, not from the
  // test.
  ASSERT_TRUE(drawn) << name;
  GdkWindow* window = gtk_widget_get_window(dialog);
  // Captures the whole window, from (0,0) at its current width and height, into a new pixbuf that
  // this function owns and releases below.
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window),
                                               gdk_window_get_height(window));
  ASSERT_NE(shot, nullptr);
  const std::string path = std::string(dir) + "/" + name;
  EXPECT_TRUE(gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr)) << path;
  g_object_unref(shot);
}

// gtk_range_set_value clamps the value to the range and emits value-changed as a drag would, so
// the dialog's handlers run.
void SetScale(GtkWidget* dialog, int id, double value) {
  GtkWidget* scale = FindByName(dialog, Control(id));
  ASSERT_NE(scale, nullptr) << id;
  gtk_range_set_value(GTK_RANGE(scale), value);
}

// Emits toggled only when the state actually changes.
void SetCheck(GtkWidget* dialog, int id, bool on) {
  GtkWidget* box = FindByName(dialog, Control(id));
  ASSERT_NE(box, nullptr) << id;
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(box), on);
}

// Emits clicked just as a user's click would.
void Click(GtkWidget* dialog, const char* name) {
  GtkWidget* button = FindByName(dialog, name);
  ASSERT_NE(button, nullptr) << name;
  gtk_button_clicked(GTK_BUTTON(button));
}

// Returns "(missing)" when there is no such entry, so a wrong name shows up as a failed comparison
// rather than a crash.
std::string FieldText(GtkWidget* dialog, int id, const char* suffix = "-field") {
  GtkWidget* field = FindByName(dialog, Control(id, suffix));
  return field ? gtk_entry_get_text(GTK_ENTRY(field)) : "(missing)";
}

// True when any logged write set reg to value, at any point in the log.
bool Wrote(const emu::VirtualCamera* camera, uint8_t reg, uint8_t value) {
  for (const auto& [r, v] : camera->FpgaWrites())
    if (r == reg && v == value) return true;
  return false;
}

// The value of the last write to reg, or nullopt when there is none; it shows what the register
// was left at.
std::optional<uint8_t> LastWrite(const emu::VirtualCamera* camera, uint8_t reg) {
  std::optional<uint8_t> last;
  for (const auto& [r, v] : camera->FpgaWrites())
    if (r == reg) last = v;
  return last;
}

// A top-level GTK window of the application, wrapped for the SDK.
class ParentWindow {
 public:
  // The window is shown so that it has an X window; its XID is then wrapped as the SDK handle that
  // dialogs can be parented to.
  ParentWindow() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 400, 300);
    gtk_widget_show(window_);
    xid_ = gdk_x11_window_get_xid(gtk_widget_get_window(window_));
    hwnd_ = OrvanePlatform_WrapNativeWindow(xid_);
  }
  // The SDK wrapper is destroyed before the GTK window it refers to.
  ~ParentWindow() {
    OrvanePlatform_DestroyWindow(hwnd_);
    gtk_widget_destroy(window_);
  }
  OrvaneHwnd hwnd() const { return hwnd_; }
  unsigned long xid() const { return xid_; }

 private:
  GtkWidget* window_ = nullptr;
  unsigned long xid_ = 0;
  OrvaneHwnd hwnd_ = nullptr;
};

// Reads WM_TRANSIENT_FOR from the dialog's X window; parent stays 0 when the hint is absent.
unsigned long TransientFor(GtkWidget* dialog) {
  Display* display = gdk_x11_display_get_xdisplay(gtk_widget_get_display(dialog));
  Window parent = 0;
  XGetTransientForHint(display, gdk_x11_window_get_xid(gtk_widget_get_window(dialog)), &parent);
  return parent;
}

class DialogViewTest : public orvane::test::CameraTest {
 protected:
  void SetUp() override {
    CameraTest::SetUp();
    // GTK starts after the camera fixture, on the display that the Xvfb environment set.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
  // Selects the attached camera of another family product (the session
  // lists only its own model by itself).
  static int OpenFamilyCamera(OrvaneHandle h, uint16_t productId) {
    {
      // The inner scope ends this use of the looked-up session before SetDeviceNumber is called;
      // an unknown handle gives 0.
      auto session = sdk::CSdkChain::Instance().Lookup(h);
      if (!session) return 0;
      session->core->SetProductId(productId);
      session->core->EnumDevices(productId);
    }
    // Device 0 is the first one in the list just enumerated for productId.
    return Orvane_SetDeviceNumber(h, 0);
  }
};

TEST_F(DialogViewTest, AnalogueDialogThroughItsWidgets) {
  emu::VirtualCamera* camera = Attach(0x3170);
  orvane::test::Session h;
  ParentWindow parent;
  camera->ClearLog();
  // Values are captured inside the lambda and checked only after the dialog call returns, because
  // the lambda runs within the dialog's loop.
  unsigned long transientFor = 0;
  std::string exposureText;
  Driver driver([&](GtkWidget* dialog) {
    transientFor = TransientFor(dialog);
    Screenshot(dialog, "dialog-analog.png");
    SetScale(dialog, kAnalogGlobalGain, 100);
    SetCheck(dialog, kAnalogMirrorH, true);
    SetScale(dialog, kAnalogExposure, 200);
    exposureText = FieldText(dialog, kAnalogExposure);
    Click(dialog, "button-ok");
  });
  EXPECT_EQ(Orvane_SetAnalogDlg(h, parent.hwnd()), 1);
  // Without this check, a dialog that never appeared would be judged by the captured defaults.
  ASSERT_TRUE(driver.ran());
  // Shows that the dialog was made transient for the very X window that was passed in through the
  // wrapped handle.
  EXPECT_EQ(transientFor, parent.xid());
  EXPECT_EQ(exposureText, "200");
  EXPECT_TRUE(Wrote(camera, 0x92, 100));
  EXPECT_EQ(Orvane_GetMirrorH(h), 1);
  EXPECT_EQ(Orvane_GetFilterValue(h, ORVANE_FILTER_EXPOSURE_TIME, nullptr), 200);
}

// The log shows the raised gain was sent while the slider moved, and its last write to the
// register puts back the gain read before the dialog opened.
TEST_F(DialogViewTest, AnalogueCancelButtonPutsTheGainBack) {
  emu::VirtualCamera* camera = Attach(0x3170);
  orvane::test::Session h;
  const int gain = Orvane_GetFilterValue(h, ORVANE_FILTER_GLOBAL_GAIN, nullptr);
  camera->ClearLog();
  Driver driver([&](GtkWidget* dialog) {
    SetScale(dialog, kAnalogGlobalGain, gain + 30);
    Click(dialog, "button-cancel");
  });
  // A null parent still opens the dialog, just without a parent window.
  EXPECT_EQ(Orvane_SetAnalogDlg(h, nullptr), 1);
  ASSERT_TRUE(driver.ran());
  EXPECT_TRUE(Wrote(camera, 0x92, gain + 30));
  EXPECT_EQ(LastWrite(camera, 0x92), gain);
}

TEST_F(DialogViewTest, RealTimeExposureDialogShowsTheTimeField) {
  Attach(0x3150);
  orvane::test::Session h;
  ASSERT_EQ(OpenFamilyCamera(h, 0x3150), 1);
  // Starts as true, so the check fails if the driver never replaces it.
  bool lineTripleShown = true;
  std::string time;
  Driver driver([&](GtkWidget* dialog) {
    Screenshot(dialog, "dialog-analog-realtime.png");
    // gtk_widget_is_visible is false when the widget or any of its ancestors is hidden.
    lineTripleShown = gtk_widget_is_visible(FindByName(dialog, Control(kAnalogExposure)));
    GtkWidget* field = FindByName(dialog, Control(kAnalogExposureEx));
    ASSERT_NE(field, nullptr);
    gtk_combo_box_set_active(GTK_COMBO_BOX(FindByName(dialog, Control(kAnalogExposureUnit))), 1);
    gtk_entry_set_text(GTK_ENTRY(field), "30");
    time = gtk_entry_get_text(GTK_ENTRY(field));
    Click(dialog, "button-ok");
  });
  EXPECT_EQ(Orvane_SetAnalogDlg(h, nullptr), 1);
  ASSERT_TRUE(driver.ran());
  EXPECT_FALSE(lineTripleShown);
  EXPECT_EQ(time, "30");
  // 30 entered with unit index 1 of the combo reads back as 0.03.
  EXPECT_NEAR(Orvane_GetExposureTimeEx(h, nullptr), 0.03, 1e-9);
}

// The grey page's Default sets every grey value to 128, which overrides both the earlier 40 and
// the -30 offset, while the brightness set on the first page survives OK.
TEST_F(DialogViewTest, ImageDialogGreyPageAndDefault) {
  Attach(0x3170);
  orvane::test::Session h;
  ASSERT_EQ(Orvane_SetFilterValue(h, ORVANE_FILTER_GRAY_GAIN_R, 40), 1);
  std::string shownAfterDefault;
  Driver driver([&](GtkWidget* dialog) {
    Screenshot(dialog, "dialog-image.png");
    SetScale(dialog, kImageBrightness, 60);
    // button-third resets only the page that is shown, so the notebook is turned to the grey page
    // (page 1) before pressing it.
    gtk_notebook_set_current_page(GTK_NOTEBOOK(FindByName(dialog, "tabs")), 1);
    Screenshot(dialog, "dialog-image-gray.png");
    SetScale(dialog, kGrayOffsetG1, -30);
    Click(dialog, "button-third");  // Default of the grey page
    shownAfterDefault = FieldText(dialog, kGrayGainR);
    Click(dialog, "button-ok");
  });
  EXPECT_EQ(Orvane_SetImageDlg(h, nullptr), 1);
  ASSERT_TRUE(driver.ran());
  EXPECT_EQ(shownAfterDefault, "128");
  EXPECT_EQ(Orvane_GetBrightness(h, nullptr), 60);
  EXPECT_EQ(Orvane_GetFilterValue(h, ORVANE_FILTER_GRAY_GAIN_R, nullptr), 128);
  EXPECT_EQ(Orvane_GetFilterValue(h, ORVANE_FILTER_GRAY_OFFSET_G1, nullptr), 128);
}

TEST_F(DialogViewTest, StreamFormatCustomSizeWithApply) {
  Attach(0x32D0);  // a camera whose height may be chosen
  orvane::test::Session h;
  ASSERT_EQ(OpenFamilyCamera(h, 0x32D0), 1);
  // The stored presets come first in the size combo, so the entry at index before is the one just
  // after them.
  const size_t before = storage::LoadSizePresets(0).size();
  bool applyBefore = true;
  bool applyAfterEdit = false;
  bool applyAfterUse = true;
  bool widthFixed = false;
  bool heightFree = false;
  Driver driver([&](GtkWidget* dialog) {
    Screenshot(dialog, "dialog-format.png");
    GtkWidget* apply = FindByName(dialog, "button-third");
    applyBefore = gtk_widget_get_sensitive(apply);
    // This camera takes a free height but not a free width.
    widthFixed = !gtk_widget_get_sensitive(FindByName(dialog, Control(kFormatHEffective)));
    heightFree = gtk_widget_get_sensitive(FindByName(dialog, Control(kFormatVEffective)));
    GtkWidget* sizes = FindByName(dialog, Control(kFormatSize));
    gtk_combo_box_set_active(GTK_COMBO_BOX(sizes), static_cast<int>(before));  // "Custom"
    gtk_entry_set_text(GTK_ENTRY(FindByName(dialog, Control(kFormatWaitTime))), "4");
    // Apply starts out disabled, is enabled by an edit, and is disabled again once it has been
    // used.
    applyAfterEdit = gtk_widget_get_sensitive(apply);
    Click(dialog, "button-third");
    applyAfterUse = gtk_widget_get_sensitive(apply);
    Click(dialog, "button-ok");
  });
  EXPECT_EQ(Orvane_SetCameraDlg(h, nullptr), 1);
  ASSERT_TRUE(driver.ran());
  EXPECT_FALSE(applyBefore);
  EXPECT_TRUE(widthFixed);
  EXPECT_TRUE(heightFree);
  EXPECT_TRUE(applyAfterEdit);
  EXPECT_FALSE(applyAfterUse);
  // Apply made one preset; OK with "Custom" still chosen made another.
  EXPECT_EQ(storage::LoadSizePresets(0).size(), before + 2);
  EXPECT_EQ(Orvane_GetWaitTime(h), 4);
}

// LC_ALL is set before the call so that the dialog opens in Japanese, and both variables are put
// back right after it, before any assertion can return early.
TEST_F(DialogViewTest, JapaneseStreamFormatDialog) {
  Attach(0x3170);
  orvane::test::Session h;
  const char* lcAll = std::getenv("LC_ALL");
  const char* lang = std::getenv("LANG");
  const std::optional<std::string> savedAll =
      lcAll ? std::optional<std::string>(lcAll) : std::nullopt;
  const std::optional<std::string> savedLang =
      lang ? std::optional<std::string>(lang) : std::nullopt;
  setenv("LC_ALL", "ja_JP.UTF-8", 1);
  std::string title;
  Driver driver([&](GtkWidget* dialog) {
    Screenshot(dialog, "dialog-format-ja.png");
    title = gtk_window_get_title(GTK_WINDOW(dialog));
    Click(dialog, "button-cancel");
  });
  const int result = Orvane_SetCameraDlg(h, nullptr);
  if (savedAll) {
    setenv("LC_ALL", savedAll->c_str(), 1);
  } else {
    unsetenv("LC_ALL");
  }
  if (savedLang) setenv("LANG", savedLang->c_str(), 1);
  EXPECT_EQ(result, 1);
  ASSERT_TRUE(driver.ran());
  // The title the dialog shows under the Japanese locale.
  EXPECT_EQ(title, "ストリーム形式");
}

// The UTF-8 title of a window (_NET_WM_NAME, as GTK sets it), "" when none.
std::string TitleOf(Display* display, Window window) {
  // Reads at most 256 32-bit units (1024 bytes) without deleting the property; a property of any
  // other type or format leaves the title empty.
  const Atom property = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(display, window, property, 0, 256, False, utf8, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr) {
    // With format 8, count is the number of bytes.
    if (type == utf8 && format == 8) title.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  return title;
}

// A window of the X server whose title is `title`, or 0.
Window FindWindowNamed(Display* display, Window window, const std::string& title) {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  Window found = 0;
  // A failed XQueryTree, such as for a window that has gone away, gives 0.
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) return 0;
  for (unsigned int i = 0; i < count && found == 0; ++i) {
    if (TitleOf(display, children[i]) == title) found = children[i];
    if (found == 0) found = FindWindowNamed(display, children[i], title);
  }
  if (children != nullptr) XFree(children);
  return found;
}

// The tool's settings command opens the dialog in its own process; the
// window manager's close request (as a user closing the window) ends it
// like Cancel.
TEST(SettingsCommand, OpensTheDialogAndEndsWhenItIsClosed) {
  // The tool is a program of its own: it gets the toolkit's suppressions as
  // files.
  const auto sanitizerEnv = orvane::test::ToolkitSanitizerEnv(orvane::test::MakeTempDir("supp"));
  // The test's own connection to the Xvfb server, used to find the tool's window and to close it.
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const pid_t tool = fork();
  ASSERT_GE(tool, 0);
  if (tool == 0) {
    setenv("LC_ALL", "C", 1);  // the English title
    // The tool's process gets the toolkit suppressions through these environment variables.
    for (const auto& [name, value] : sanitizerEnv) setenv(name.c_str(), value.c_str(), 1);
    execl(ORVANE_TOOL, "orvane", "--virtual", "settings", "format", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Wait (up to 20 s) for the dialog to appear.
  Window dialog = 0;
  // 400 tries of 50 ms each make the 20 s limit.
  for (int i = 0; i < 400 && dialog == 0; ++i) {
    dialog = FindWindowNamed(display, DefaultRootWindow(display), "Stream Format");
    if (dialog == 0) {
      // poll with no descriptors works as a 50 ms sleep.
      pollfd none{-1, 0, 0};
      poll(&none, 0, 50);
    }
  }
  if (dialog != 0) {
    // A WM_PROTOCOLS client message carrying WM_DELETE_WINDOW is what a window manager sends when
    // the user closes a window; GTK turns it into delete-event.
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = dialog;
    close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    // With an empty event mask, the event goes to the client that created the window, which is the
    // tool.
    XSendEvent(display, dialog, False, NoEventMask, &close);
    // Flushed so the event is on its way before the wait loop begins.
    XFlush(display);
  }
  // The tool ends by itself once the dialog is closed; it is killed if it
  // has not after 20 s.
  int status = 0;
  pid_t done = 0;
  for (int i = 0; i < 400 && done == 0; ++i) {
    // WNOHANG returns 0 while the tool is still running, so the loop keeps checking for up to 20
    // s.
    done = waitpid(tool, &status, WNOHANG);
    if (done == 0) {
      pollfd none{-1, 0, 0};
      poll(&none, 0, 50);
    }
  }
  if (done == 0) {
    // Killed and reaped so that no process outlives the test; the status then shows the signal,
    // and the last check fails.
    kill(tool, SIGKILL);
    waitpid(tool, &status, 0);
  }
  XCloseDisplay(display);
  EXPECT_NE(dialog, 0u) << "no dialog appeared";
  EXPECT_NE(done, 0) << "the tool did not end when its dialog was closed";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace orvane::ui
