/*
 * Tests the stream-format dialog model against a FakeSession loaded with two size presets. The
 * dialog pauses acquisition when it is built and resumes the same mode when it ends. OK saves the
 * settings, applies them and resumes; Cancel only resumes; and the Apply button appends the custom
 * size as a new preset. Other checks cover the texts in both languages and which size fields the
 * camera's adjustable width and height enable.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/ui/fake_session.h"
#include "ui/dialog_format.h"

namespace orvane::ui {
namespace {

using test::FakeSession;
using Calls = std::vector<std::string>;
using Strings = std::vector<std::string>;

FakeSession WithPresets() {
  FakeSession s;
  // Preset fields run H total, V total, H effective, V effective, H start, V start, then one last
  // value. The size list names each preset by its effective width and height.
  s.format.presets = {{320, 256, 320, 256, 0, 0, 4}, {320, 256, 160, 128, 8, 4, 4}};
  // Preset 1, colour mode 1 and wait time 15 are preselected, so the fields open on the 160 x 128
  // preset.
  s.format.selected = 1;
  s.format.colorMode = 1;
  s.format.waitTime = 15;
  return s;
}

struct LanguageCase {
  Language language;
  const char* title;
  Strings colours;
  const char* custom;
  Strings clocks;
};

TEST(FormatDialog, ListsInBothLanguages) {
  const LanguageCase cases[] = {
      {Language::English,
       "Stream Format",
       {"Monochrome 8bit", "Monochrome 16bit *"},
       "Custom",
       {"Nomal(24MHz)", "Half(12MHz)", "High(25MHz)"}},
      {Language::Japanese,
       "ストリーム形式",
       {"白黒 8bit", "白黒 16bit ※"},
       "カスタム",
       {"標準(24MHz)", "ハーフ(12MHz)", "高速(25MHz)"}},
  };
  for (const LanguageCase& c : cases) {
    FakeSession s = WithPresets();
    FormatDialog d(s, c.language);
    EXPECT_EQ(d.Pages()[0].caption, c.title);
    EXPECT_EQ(d.Get(kFormatColor).items, c.colours);
    EXPECT_EQ(d.Get(kFormatColor).selection, 1);
    // After the presets, the size list ends with the language's Custom entry.
    EXPECT_EQ(d.Get(kFormatSize).items, (Strings{"320 x 256", "160 x 128", c.custom}));
    EXPECT_EQ(d.Get(kFormatSize).selection, 1);
    // Sub sample has a single 1/1 entry and, like the clock, cannot be changed; the clock sits on
    // its third entry.
    EXPECT_EQ(d.Get(kFormatSubSample).items, Strings{"1/1"});
    EXPECT_FALSE(d.Get(kFormatSubSample).enabled);
    EXPECT_EQ(d.Get(kFormatClock).items, c.clocks);
    EXPECT_EQ(d.Get(kFormatClock).selection, 2);
    EXPECT_FALSE(d.Get(kFormatClock).enabled);
    EXPECT_EQ(d.ButtonText(kButtonThird), "Apply(&A)");
  }
}

TEST(FormatDialog, LabelsFieldsAndNote) {
  FakeSession s = WithPresets();
  FormatDialog d(s, Language::English);
  const std::pair<int, const char*> labels[] = {
      {kFormatColor, "Color / Compression(&C):"},
      {kFormatSize, "Size(&S):"},
      {kFormatSubSample, "Sub Sample(&B):"},
      {kFormatSizeGroup, "Camera Size"},
      {kFormatHTotal, "H Total"},
      {kFormatVTotal, "V Total"},
      {kFormatHEffective, "H Effective"},
      {kFormatVEffective, "V Effective"},
      {kFormatHStart, "H Start"},
      {kFormatVStart, "V Start"},
      {kFormatRateGroup, "Frame Rate"},
      {kFormatWaitTime, "Wait Time(&T):"},
      {kFormatClock, "Clock(&C):"},
  };
  for (const auto& [id, label] : labels) EXPECT_EQ(d.Get(id).label, label) << id;
  EXPECT_EQ(d.Get(kFormatNote).text,
            "* In the WORD forwarding mode, please set the clock to the half.");
  const std::pair<int, const char*> fields[] = {
      {kFormatHTotal, "320"},     {kFormatVTotal, "256"}, {kFormatHEffective, "160"},
      {kFormatVEffective, "128"}, {kFormatHStart, "8"},   {kFormatVStart, "4"},
      {kFormatWaitTime, "15"},
  };
  // The fields come from preset 1, the selected one, plus the wait time.
  for (const auto& [id, text] : fields) EXPECT_EQ(d.Get(id).text, text) << id;
}

struct AdjustCase {
  bool width, height;
};

TEST(FormatDialog, SizeFieldsFollowTheCamerasFreeSizes) {
  const AdjustCase cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (const AdjustCase& c : cases) {
    // The trace value, 0 to 3, encodes width and height as two bits.
    SCOPED_TRACE(c.width * 2 + c.height);
    FakeSession s = WithPresets();
    s.widthAdjustable = c.width;
    s.heightAdjustable = c.height;
    FormatDialog d(s, Language::English);
    for (int id : {kFormatHTotal, kFormatHEffective, kFormatHStart})
      EXPECT_EQ(d.Get(id).enabled, c.width);
    for (int id : {kFormatVTotal, kFormatVEffective, kFormatVStart})
      EXPECT_EQ(d.Get(id).enabled, c.height);
    // The size list can be used when either dimension is adjustable.
    EXPECT_EQ(d.Get(kFormatSize).enabled, c.width || c.height);
  }
}

TEST(FormatDialog, CustomAndApplyTwiceAppendsTwoPresets) {
  FakeSession s = WithPresets();
  s.widthAdjustable = s.heightAdjustable = true;
  FormatDialog d(s, Language::English);
  // Apply is enabled only while Custom is selected.
  EXPECT_FALSE(d.ThirdEnabled());
  d.Select(kFormatSize, 2);  // "Custom"
  EXPECT_TRUE(d.ThirdEnabled());
  d.EditNumber(kFormatHEffective, "200");
  d.EditNumber(kFormatVEffective, "100");
  // Each Apply press records one save. The second one uses the fields as edited by then, so the
  // width 240 joins the height 100 kept from before.
  d.PressButton(kButtonThird);
  EXPECT_FALSE(d.ThirdEnabled());
  d.EditNumber(kFormatHEffective, "240");
  d.PressButton(kButtonThird);

  ASSERT_EQ(s.saved.size(), 2u);
  const FormatSettings& f = s.saved.back();
  ASSERT_EQ(f.presets.size(), 4u);
  // New presets copy the totals and starts that were shown when Custom was chosen: 320, 256, 8 and
  // 4 from preset 1.
  EXPECT_EQ(f.presets[2], (SizePresetValues{320, 256, 200, 100, 8, 4, 4}));
  EXPECT_EQ(f.presets[3], (SizePresetValues{320, 256, 240, 100, 8, 4, 4}));
  // The stored selection is the last preset appended, while the list itself stays on Custom, now
  // at index 4.
  EXPECT_EQ(f.selected, 3);
  EXPECT_EQ(d.Get(kFormatSize).items,
            (Strings{"320 x 256", "160 x 128", "200 x 100", "240 x 100", "Custom"}));
  EXPECT_EQ(d.Get(kFormatSize).selection, 4);
  EXPECT_EQ(d.Result(), kOpen);
}

TEST(FormatDialog, OkOverwritesTheChosenPresetAndResumes) {
  FakeSession s = WithPresets();
  s.widthAdjustable = true;
  s.mode = 1;
  FormatDialog d(s, Language::English);
  // Building the dialog pauses acquisition at once, before any button is pressed.
  EXPECT_EQ(s.Take(), Calls{"PauseAcquisition 1"});
  d.Select(kFormatSize, 0);
  // Choosing a preset fills the fields from that preset.
  EXPECT_EQ(d.Get(kFormatHEffective).text, "320");
  d.EditNumber(kFormatHEffective, "256");
  d.Select(kFormatColor, 0);
  d.EditNumber(kFormatWaitTime, "30");
  d.PressButton(kButtonOk);
  EXPECT_EQ(d.Result(), kResultOk);
  // OK saves, then applies, then resumes the mode the pause returned, in that order.
  EXPECT_EQ(s.Take(), (Calls{"SaveFormat", "ApplyFormat", "ResumeAcquisition 1"}));
  ASSERT_EQ(s.saved.size(), 1u);
  const FormatSettings& f = s.saved[0];
  ASSERT_EQ(f.presets.size(), 2u);
  // OK overwrites the chosen preset in place instead of appending. The list keeps two entries, and
  // its label changes to 256 x 256.
  EXPECT_EQ(f.presets[0], (SizePresetValues{320, 256, 256, 256, 0, 0, 4}));
  EXPECT_EQ(f.selected, 0);
  EXPECT_EQ(f.colorMode, 0);
  EXPECT_EQ(f.waitTime, 30);
  EXPECT_EQ(d.Get(kFormatSize).items[0], "256 x 256");
}

TEST(FormatDialog, CancelSavesNothingAndResumes) {
  // Every mode, 0 included, is handed back unchanged.
  for (int mode : {0, 1, 2, 3}) {
    FakeSession s = WithPresets();
    s.mode = mode;
    {
      FormatDialog d(s, Language::English);
      d.EditNumber(kFormatWaitTime, "99");
      d.PressButton(kButtonCancel);
      EXPECT_EQ(d.Result(), kResultCancel);
    }
    // The edited wait time is dropped by Cancel.
    EXPECT_TRUE(s.saved.empty());
    const std::string m = std::to_string(mode);
    EXPECT_EQ(s.Take(), (Calls{"PauseAcquisition " + m, "ResumeAcquisition " + m}));
  }
}

TEST(FormatDialog, AModeIsResumedAlsoWhenTheDialogNeverClosed) {
  FakeSession s = WithPresets();
  s.mode = 3;
  { FormatDialog d(s, Language::English); }
  EXPECT_EQ(s.Take(), (Calls{"PauseAcquisition 3", "ResumeAcquisition 3"}));
}

}  // namespace
}  // namespace orvane::ui
