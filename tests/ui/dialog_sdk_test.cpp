// The three dialog calls of the SDK against virtual cameras. A headless
// runner stands in for the view and works the model as a user would; the
// camera's request log and the SDK's getters show what arrived.
#include <gtest/gtest.h>
#include <orvane/orvane.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/camera_core.h"
#include "integration/fixture.h"
#include "sdk/sdk_chain.h"
#include "sdk/session.h"
#include "storage/settings_store.h"
#include "ui/dialog_analog.h"
#include "ui/dialog_format.h"
#include "ui/dialog_image.h"
#include "ui/dialog_runner.h"

namespace orvane::ui {
namespace {

using FpgaWrites = std::vector<std::pair<uint8_t, uint8_t>>;

// Adds to the camera fixture a way to script the headless dialog runner, plus helpers that read
// session state through CSdkChain.
class DialogCallTest : public orvane::test::CameraTest {
 protected:
  void TearDown() override {
    // Clears the runner so that a later test does not call a lambda holding this test's
    // references.
    SetDialogRunner({});
    CameraTest::TearDown();
  }
  // Every dialog the SDK opens is worked by `user`, then ended with
  // `button` unless the user closed it.
  void Run(std::function<void(DialogModel&)> user, ButtonId button = kButtonOk) {
    // The runner holds copies of the user steps and the button, and ignores its unsigned long
    // argument. After the steps, PressButton ends the dialog; if the user already closed it, the
    // first result stands.
    SetDialogRunner([user, button](DialogModel& model, unsigned long) {
      user(model);
      model.PressButton(button);
      return model.Result();
    });
  }
  static int LastError(OrvaneHandle h) {
    // The first read is the error that gets returned. Reading on until 0 empties the rest, so a
    // later LastError sees only new errors.
    const int newest = Orvane_GetLastError(h);
    while (Orvane_GetLastError(h) != 0) {
    }
    return newest;
  }
  static int Mode(OrvaneHandle h) {
    auto session = sdk::CSdkChain::Instance().Lookup(h);
    // -1 marks a handle with no session.
    return session ? session->mode.load() : -1;
  }
  // Opens the first attached camera of another family product: the session
  // lists only its own model, so the test points its core at `productId`
  // before selecting device 0.
  static int OpenFamilyCamera(OrvaneHandle h, uint16_t productId) {
    {
      // The looked-up session lives only in this inner scope, so it is released before
      // Orvane_SetDeviceNumber runs; an unknown handle gives 0.
      auto session = sdk::CSdkChain::Instance().Lookup(h);
      if (!session) return 0;
      session->core->SetProductId(productId);
      session->core->EnumDevices(productId);
    }
    return Orvane_SetDeviceNumber(h, 0);
  }
  static int RunFlag(OrvaneHandle h) {
    auto session = sdk::CSdkChain::Instance().Lookup(h);
    // The worker's run flag, or -1 for a handle with no session.
    return session ? session->worker.runFlag.load() : -1;
  }
};

// An FPGA write of the camera's log since the last ClearLog.
bool Wrote(const emu::VirtualCamera* camera, uint8_t reg, uint8_t value) {
  // True if any FPGA write matches both the register and the value.
  for (const auto& [r, v] : camera->FpgaWrites())
    if (r == reg && v == value) return true;
  return false;
}
std::optional<uint8_t> LastWrite(const emu::VirtualCamera* camera, uint8_t reg) {
  std::optional<uint8_t> last;
  // Keeps the last value written to the register; stays empty if the register was never written.
  for (const auto& [r, v] : camera->FpgaWrites())
    if (r == reg) last = v;
  return last;
}

TEST(DialogCall, WithoutACameraCoreRecordsOne) {
  for (DialogKind kind : {DialogKind::Analog, DialogKind::Image, DialogKind::Format}) {
    // Across the three kinds, a default-constructed COrvane fails every dialog call with 0 and
    // records error 1.
    sdk::COrvane session;  // never initialised: no core
    EXPECT_EQ(session.OpenDialog(kind, nullptr), 0);
    EXPECT_EQ(session.GetLastError(), 1);
  }
}

TEST_F(DialogCallTest, WithoutADisplayRecordsFour) {
  // The value is copied before unsetenv, and DISPLAY is put back only if it was set.
  const char* saved = std::getenv("DISPLAY");
  const std::string display = saved ? saved : "";
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  Attach();
  test::Session h;
  // With neither display variable set, the analogue dialog returns 0 and records error 4.
  EXPECT_EQ(Orvane_SetAnalogDlg(h, nullptr), 0);
  EXPECT_EQ(LastError(h), 4);
  if (saved) setenv("DISPLAY", display.c_str(), 1);
}

TEST_F(DialogCallTest, AnalogueChangesReachTheCameraAtOnce) {
  emu::VirtualCamera* camera = Attach(0x3170);
  test::Session h;
  camera->ClearLog();
  bool sawLines = false;
  Run([&](DialogModel& m) {
    ASSERT_EQ(m.Kind(), DialogKind::Analog);
    // Records that this model shows line exposure but not the time field, black level or gain
    // mode.
    sawLines = m.Get(kAnalogExposure).visible && !m.Get(kAnalogExposureEx).visible &&
               !m.Get(kAnalogBlackLevel).visible && !m.Get(kAnalogGainMode).visible;
    EXPECT_EQ(m.Get(kAnalogGlobalGain).maximum, 255);
    m.MoveTrackBar(kAnalogGlobalGain, 100);
    // The camera has it before the dialog closes.
    EXPECT_TRUE(Wrote(camera, 0x92, 100));
    m.MoveTrackBar(kAnalogExposure, 200);  // 20 ms: 125000 counts
  });
  EXPECT_EQ(Orvane_SetAnalogDlg(h, nullptr), 1);
  EXPECT_TRUE(sawLines);
  EXPECT_TRUE(Wrote(camera, 0x92, 100));
  // The count 125000 is 0x01E848, written low byte first: 0x48 to 0xE2, 0xE8 to 0xE3 and 0x01 to
  // 0xE4.
  EXPECT_EQ(LastWrite(camera, 0xE2), 0x48);
  EXPECT_EQ(LastWrite(camera, 0xE3), 0xE8);
  EXPECT_EQ(LastWrite(camera, 0xE4), 0x01);
  // Afterwards the SDK getters report the dialog's values: gain 100 and exposure 200.
  EXPECT_EQ(Orvane_GetFilterValue(h, ORVANE_FILTER_GLOBAL_GAIN, nullptr), 100);
  EXPECT_EQ(Orvane_GetFilterValue(h, ORVANE_FILTER_EXPOSURE_TIME, nullptr), 200);
}

TEST_F(DialogCallTest, AnalogueCancelPutsGainExposureAndMirrorsBack) {
  emu::VirtualCamera* camera = Attach(0x3170);
  test::Session h;
  // The starting values are read through the SDK, so the test assumes nothing about the camera's
  // defaults.
  const int gain = Orvane_GetFilterValue(h, ORVANE_FILTER_GLOBAL_GAIN, nullptr);
  const int exposure = Orvane_GetFilterValue(h, ORVANE_FILTER_EXPOSURE_TIME, nullptr);
  const int mirrorH = Orvane_GetMirrorH(h);
  camera->ClearLog();
  Run(
      [&](DialogModel& m) {
        m.MoveTrackBar(kAnalogGlobalGain, gain + 20);
        m.MoveTrackBar(kAnalogExposure, exposure + 50);
        m.Toggle(kAnalogMirrorH, !mirrorH);
      },
      kButtonCancel);
  EXPECT_EQ(Orvane_SetAnalogDlg(h, nullptr), 1);
  // The moved gain reached the camera while the dialog was open; Cancel then wrote the starting
  // gain last.
  EXPECT_TRUE(Wrote(camera, 0x92, gain + 20));
  EXPECT_EQ(LastWrite(camera, 0x92), gain);
  EXPECT_EQ(Orvane_GetFilterValue(h, ORVANE_FILTER_EXPOSURE_TIME, nullptr), exposure);
  EXPECT_EQ(Orvane_GetMirrorH(h), mirrorH);
}

// Family products on the virtual camera (the session lists only its own
// model; the test points it at another). 0x3150 sets its exposure as a time;
// 0x32D0 adds black level and gain modes. No cooled product is emulated in
// this build; the model tests cover the Peltier box.
TEST_F(DialogCallTest, AnalogueExposureTimeReachesTheCamera) {
  emu::VirtualCamera* camera = Attach(0x3150);
  test::Session h;
  ASSERT_EQ(OpenFamilyCamera(h, 0x3150), 1);
  camera->ClearLog();
  Run([&](DialogModel& m) {
    EXPECT_FALSE(m.Get(kAnalogExposure).visible);
    EXPECT_FALSE(m.Get(kAnalogExposureMs).visible);
    EXPECT_TRUE(m.Get(kAnalogExposureEx).visible);
    EXPECT_EQ(m.Get(kAnalogExposureUnit).items, (std::vector<std::string>{"\u03bcs", "ms"}));
    EXPECT_EQ(m.Get(kAnalogExposureRange).text, "range: 100\u03bcs - 1000ms");
    EXPECT_EQ(m.Get(kAnalogExposureEx).text, "10");  // the default, 10 ms
    // Selects ms at index 1 before typing, so the 20 counts as milliseconds.
    m.Select(kAnalogExposureUnit, 1);
    // 20 ms: this camera programs 20 x 6250 - 6.25 counts, 124993 = 0x01E841.
    m.EditNumber(kAnalogExposureEx, "20");
  });
  EXPECT_EQ(Orvane_SetAnalogDlg(h, nullptr), 1);
  // 124993 = 0x01E841 goes out low byte first, the same way as the line exposure.
  EXPECT_EQ(LastWrite(camera, 0xE2), 0x41);
  EXPECT_EQ(LastWrite(camera, 0xE3), 0xE8);
  EXPECT_EQ(LastWrite(camera, 0xE4), 0x01);
  EXPECT_NEAR(Orvane_GetExposureTimeEx(h, nullptr), 0.02, 1e-9);
  // The line-exposure filter reads 200 for 20 ms, the scale the line-exposure test also used.
  EXPECT_EQ(Orvane_GetFilterValue(h, ORVANE_FILTER_EXPOSURE_TIME, nullptr), 200);
}

TEST_F(DialogCallTest, AnalogueGainModeOnACameraThatHasIt) {
  // VK8C has analogue gain steps but no real-time exposure or black level:
  // the dialog shows only what the camera can do.
  emu::VirtualCamera* camera = Attach(0x32D0);
  test::Session h;
  ASSERT_EQ(OpenFamilyCamera(h, 0x32D0), 1);
  camera->ClearLog();
  Run([&](DialogModel& m) {
    EXPECT_FALSE(m.Get(kAnalogExposureEx).visible);
    EXPECT_FALSE(m.Get(kAnalogBlackLevel).visible);
    EXPECT_TRUE(m.Get(kAnalogGainMode).visible);
    EXPECT_EQ(m.Get(kAnalogGainMode).selection, 0);
    EXPECT_FALSE(m.Get(kAnalogPeltier).visible);
    EXPECT_FALSE(m.Get(kAnalogShortExposure).visible);
    m.Select(kAnalogGainMode, 1);
    // The camera already sees register 0x80 set to 1 while the dialog is still open.
    EXPECT_TRUE(Wrote(camera, 0x80, 1));
  });
  EXPECT_EQ(Orvane_SetAnalogDlg(h, nullptr), 1);
  // Afterwards the SDK's gain-mode filter reads back 1.
  EXPECT_EQ(Orvane_GetFilterValue(h, ORVANE_FILTER_GAIN_MODE, nullptr), 1);
}

TEST_F(DialogCallTest, AnalogueBlackLevelOnACameraThatHasIt) {
  Attach(0x30C0);  // VM3C
  test::Session h;
  ASSERT_EQ(OpenFamilyCamera(h, 0x30C0), 1);
  Run([&](DialogModel& m) {
    EXPECT_TRUE(m.Get(kAnalogBlackLevel).visible);
    EXPECT_TRUE(m.Get(kAnalogBlackLevel).enabled);
    EXPECT_FALSE(m.Get(kAnalogGainMode).visible);
  });
  EXPECT_EQ(Orvane_SetAnalogDlg(h, nullptr), 1);
}

TEST_F(DialogCallTest, OneDialogOfEachKindAtATime) {
  Attach();
  test::Session h;
  int nested = -1;
  int nestedError = -1;
  int other = -1;
  // The runner opens dialogs from inside an open analogue dialog. A second analogue dialog fails
  // with error 4, while the image dialog opens, reaches this same runner with its own kind and
  // just closes with OK.
  SetDialogRunner([&](DialogModel& m, unsigned long) {
    if (m.Kind() == DialogKind::Analog) {
      nested = Orvane_SetAnalogDlg(h, nullptr);
      nestedError = LastError(h);
      other = Orvane_SetImageDlg(h, nullptr);
    }
    m.PressButton(kButtonOk);
    return m.Result();
  });
  // The outer call still succeeds once the nested calls have returned.
  EXPECT_EQ(Orvane_SetAnalogDlg(h, nullptr), 1);
  EXPECT_EQ(nested, 0);
  EXPECT_EQ(nestedError, 4);
  EXPECT_EQ(other, 1);
  // Closed: the next one opens.
  EXPECT_EQ(Orvane_SetAnalogDlg(h, nullptr), 1);
}

TEST_F(DialogCallTest, ImageFilterChangesAndCancel) {
  Attach();
  test::Session h;
  ASSERT_EQ(Orvane_SetFilterValue(h, ORVANE_FILTER_BRIGHTNESS, 12), 1);
  int during = 0;
  Run(
      [&](DialogModel& m) {
        // The brightness getter sees -80 while the dialog is open, and Cancel puts 12 back.
        m.MoveTrackBar(kImageBrightness, -80);
        during = Orvane_GetBrightness(h, nullptr);
      },
      kButtonCancel);
  EXPECT_EQ(Orvane_SetImageDlg(h, nullptr), 1);
  EXPECT_EQ(during, -80);
  EXPECT_EQ(Orvane_GetBrightness(h, nullptr), 12);

  Run([&](DialogModel& m) {
    // The grey gains and offsets sit on the second tab.
    m.ChooseTab(1);
    m.MoveTrackBar(kGrayGainR, 300);
    m.MoveTrackBar(kGrayOffsetB, -40);
  });
  EXPECT_EQ(Orvane_SetImageDlg(h, nullptr), 1);
  // The 300 moved onto the gain reads back as 255, while the -40 offset is kept.
  EXPECT_EQ(Orvane_GetFilterValue(h, ORVANE_FILTER_GRAY_GAIN_R, nullptr), 255);
  EXPECT_EQ(Orvane_GetFilterValue(h, ORVANE_FILTER_GRAY_OFFSET_B, nullptr), -40);
}

TEST_F(DialogCallTest, StreamFormatStopsPreviewAndStartsItAgain) {
  Attach();
  test::Session h;
  // With preview running the mode is 1. The format dialog drops it to 0 while open and restores 1
  // after OK.
  ASSERT_EQ(Orvane_StartPreview(h), 1);
  ASSERT_EQ(Mode(h), 1);
  int modeDuring = -1;
  bool sizesFixed = false;
  Run([&](DialogModel& m) {
    modeDuring = Mode(h);
    // This camera's size is fixed: no preset can be chosen or made.
    sizesFixed = !m.Get(kFormatSize).enabled && !m.Get(kFormatHEffective).enabled &&
                 !m.Get(kFormatVEffective).enabled;
    // The wait time typed in the dialog is what Orvane_GetWaitTime returns afterwards.
    m.EditNumber(kFormatWaitTime, "6");
  });
  EXPECT_EQ(Orvane_SetCameraDlg(h, nullptr), 1);
  EXPECT_EQ(modeDuring, 0);
  EXPECT_TRUE(sizesFixed);
  EXPECT_EQ(Mode(h), 1);
  EXPECT_EQ(Orvane_GetWaitTime(h), 6);
  EXPECT_EQ(Orvane_StopPreview(h), 1);
}

TEST_F(DialogCallTest, StreamFormatCustomSizeAndApplyTwiceStoresTwoPresets) {
  // Unlike the default camera of the previous test, this product lets the size list be used.
  Attach(0x32D0);
  test::Session h;
  ASSERT_EQ(OpenFamilyCamera(h, 0x32D0), 1);
  const std::vector<storage::SizePreset> before = storage::LoadSizePresets(0);
  Run(
      [&](DialogModel& m) {
        EXPECT_TRUE(m.Get(kFormatSize).enabled);
        // Custom is the last entry of the size list.
        const int custom = static_cast<int>(m.Get(kFormatSize).items.size()) - 1;
        m.Select(kFormatSize, custom);
        m.EditNumber(kFormatVEffective, "128");
        // Each Apply stores a preset at once, so the Cancel that follows still leaves both presets
        // in the settings store.
        m.PressButton(kButtonThird);
        m.EditNumber(kFormatVEffective, "64");
        m.PressButton(kButtonThird);
      },
      kButtonCancel);
  EXPECT_EQ(Orvane_SetCameraDlg(h, nullptr), 1);
  const std::vector<storage::SizePreset> after = storage::LoadSizePresets(0);
  ASSERT_EQ(after.size(), before.size() + 2);
  EXPECT_EQ(after[before.size()].EV, 128);
  EXPECT_EQ(after[before.size() + 1].EV, 64);
  // The stored selection points at the newer preset, at index before.size() + 1.
  EXPECT_EQ(storage::LoadSelectedSizeIndex(0), static_cast<int>(before.size()) + 1);
}

TEST_F(DialogCallTest, StreamFormatPausesTriggerMode) {
  Attach();
  test::Session h;
  test::Window window(OrvanePlatform_CreateMessageWindow());
  ASSERT_EQ(test::NoPreviewWindow(h), 1);
  // Trigger mode runs with a message window and no preview window. The run flag reads 2 while the
  // format dialog is open and 1 after Cancel.
  ASSERT_EQ(Orvane_Trigger(h, window.get(), nullptr, 0, 0), 1);
  int flagDuring = -1;
  Run([&](DialogModel&) { flagDuring = RunFlag(h); }, kButtonCancel);
  EXPECT_EQ(Orvane_SetCameraDlg(h, nullptr), 1);
  EXPECT_EQ(flagDuring, 2);
  EXPECT_EQ(RunFlag(h), 1);
  EXPECT_EQ(Orvane_StopPreview(h), 1);
}

TEST_F(DialogCallTest, JapaneseLocaleGivesTheJapaneseTexts) {
  Attach();
  test::Session h;
  const char* oldLang = std::getenv("LANG");
  const std::string lang = oldLang ? oldLang : "";
  // LC_ALL and LC_MESSAGES are cleared so that LANG decides. Unlike LANG, they are not put back.
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  setenv("LANG", "ja_JP.UTF-8", 1);
  std::string caption;
  std::vector<std::string> colours;
  Run([&](DialogModel& m) {
    caption = m.Pages()[0].caption;
    colours = m.Get(kFormatColor).items;
  });
  EXPECT_EQ(Orvane_SetCameraDlg(h, nullptr), 1);
  if (oldLang) {
    setenv("LANG", lang.c_str(), 1);
  } else {
    unsetenv("LANG");
  }
  // LANG is restored before these checks, so a failing expectation still leaves the locale as it
  // was.
  EXPECT_EQ(caption, "ストリーム形式");
  EXPECT_EQ(colours, (std::vector<std::string>{"白黒 8bit", "白黒 16bit ※"}));
}

}  // namespace
}  // namespace orvane::ui
