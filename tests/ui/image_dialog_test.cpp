/*
 * Checks the image dialog's model against a FakeSession, with no window involved. Each test
 * presets the session's colour mode and filter values, builds an ImageDialog over it, and works
 * its controls through calls such as MoveTrackBar, EditNumber, Select, Press, Toggle and
 * PressButton. It then compares the calls the session recorded, which Take returns and clears, and
 * the state the controls show. The expected tables are written out independently, so they check
 * the dialog's own table.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/ui/fake_session.h"
#include "ui/dialog_image.h"

namespace orvane::ui {
namespace {

using test::FakeSession;
using Calls = std::vector<std::string>;

// One slider-and-field control: its label, range, tick step, default value, the filter id it
// writes, and whether it stays enabled in the monochrome modes.
struct TripleCase {
  int id;
  const char* label;
  int minimum, maximum, tick, defaultValue;
  int filterId;
  bool monochrome;  // enabled in the 8- and 16-bit modes
};

// Written out from the dialog's own table, independently of the code.
const TripleCase kFilterCases[] = {
    {kImageBrightness, "&Brightness", -255, 255, 64, 0, 1, true},
    {kImageContrast, "&Contrast", -127, 127, 32, 0, 2, true},
    {kImageHue, "&Hue", -360, 360, 90, 0, 3, false},
    {kImageSaturation, "&Saturation", -255, 255, 64, 0, 4, false},
    {kImageSharpness, "Shar&pness", 0, 30, 4, 0, 5, true},
    {kImageGainR, "&R Gain", 0, 400, 32, 100, 7, false},
    {kImageGainG, "&G Gain", 0, 400, 32, 100, 8, false},
    {kImageGainB, "&B Gain", 0, 400, 32, 100, 9, false},
    {kImageGamma, "&Gamma", 0, 200, 32, 100, 11, true},
};

// The grey page's controls, all enabled and all with the default 128.
const TripleCase kGrayCases[] = {
    {kGrayGainR, "Red", 0, 400, 32, 128, 20, true},
    {kGrayGainG1, "Green1", 0, 400, 32, 128, 21, true},
    {kGrayGainG2, "Green2", 0, 400, 32, 128, 22, true},
    {kGrayGainB, "Blue", 0, 400, 32, 128, 23, true},
    {kGrayOffsetR, "Red", -255, 255, 32, 128, 24, true},
    {kGrayOffsetG1, "Green1", -255, 255, 32, 128, 25, true},
    {kGrayOffsetG2, "Green2", -255, 255, 32, 128, 26, true},
    {kGrayOffsetB, "Blue", -255, 255, 32, 128, 27, true},
};

struct ModeCase {
  int colorMode;
  bool monochrome;
};
// Colour modes 0 and 1 are monochrome; 2, 3 and 5 are colour.
const ModeCase kModes[] = {{0, true}, {1, true}, {2, false}, {3, false}, {5, false}};

TEST(ImageDialog, RangesTicksAndEnableStatesFollowTheColourMode) {
  for (const ModeCase& m : kModes) {
    SCOPED_TRACE(m.colorMode);
    FakeSession s;
    s.colorMode = m.colorMode;
    // Contrast (filter 2) is preset to -20 so that the control's text is seen to come from the
    // session.
    s.filters[2] = -20;
    ImageDialog d(s, Language::English);
    for (const TripleCase& c : kFilterCases) {
      const Control& t = d.Get(c.id);
      EXPECT_EQ(t.label, c.label);
      EXPECT_EQ(t.minimum, c.minimum) << c.label;
      EXPECT_EQ(t.maximum, c.maximum) << c.label;
      EXPECT_EQ(t.tick, c.tick) << c.label;
      // Enabled unless the mode is monochrome and the control is not one of the monochrome ones:
      // in mode 0, Hue is disabled while Brightness stays enabled.
      EXPECT_EQ(t.enabled, !m.monochrome || c.monochrome) << c.label;
    }
    EXPECT_EQ(d.Get(kImageContrast).text, "-20");
    for (int id : {kImageBayerMode, kImageWhiteBalanceOnce, kImageWhiteBalanceAll})
      EXPECT_EQ(d.Get(id).enabled, !m.monochrome) << id;
    // The grey page exists in the monochrome modes only, hidden until chosen.
    ASSERT_EQ(d.Pages().size(), m.monochrome ? 2u : 1u);
    EXPECT_EQ(d.Pages()[0].caption, "Image Filter");
    EXPECT_EQ(d.Has(kGrayGainR), m.monochrome);
    if (m.monochrome) {
      EXPECT_EQ(d.Pages()[1].caption, "Gray Filter");
      // The grey page starts hidden, and choosing tab 1 swaps which of the two pages is visible.
      EXPECT_FALSE(d.Pages()[1].visible);
      d.ChooseTab(1);
      EXPECT_TRUE(d.Pages()[1].visible);
      EXPECT_FALSE(d.Pages()[0].visible);
      for (const TripleCase& c : kGrayCases) {
        const Control& t = d.Get(c.id);
        EXPECT_EQ(t.label, c.label);
        EXPECT_EQ(t.minimum, c.minimum) << c.id;
        EXPECT_EQ(t.maximum, c.maximum) << c.id;
        EXPECT_EQ(t.tick, c.tick) << c.id;
        EXPECT_TRUE(t.enabled);
      }
      EXPECT_EQ(d.Get(kGrayFilterMode).items,
                (std::vector<std::string>{"Bayer", "Bayer convert", "Grayscale"}));
      EXPECT_EQ(d.Get(kGrayBayerMode).items.size(), 4u);
    }
    // Building and reading the dialog, and choosing a tab, make no session calls.
    EXPECT_EQ(s.Take(), Calls{});
  }
}

TEST(ImageDialog, ChangesGoStraightIntoTheFilterValues) {
  // The default session is in a monochrome mode, so the grey page exists and Hue is disabled.
  FakeSession s;
  ImageDialog d(s, Language::English);
  d.MoveTrackBar(kImageBrightness, 40);
  d.EditNumber(kImageGamma, "150");
  d.ChooseTab(1);
  d.Select(kGrayFilterMode, 1);
  d.Select(kGrayBayerMode, 3);
  d.Press(kGrayAutoGainOnce);
  d.Toggle(kGrayAutoGainAll, true);
  // The grey page's Bayer mode writes filter 12, the same one as the image page's, and the grey
  // filter mode writes 19; pressing once gives SetGrayAutoGain 1 and the toggle turned on gives 2.
  EXPECT_EQ(s.Take(), (Calls{"SetFilter 1 40", "SetFilter 11 150", "SetFilter 19 1",
                             "SetFilter 12 3", "SetGrayAutoGain 1", "SetGrayAutoGain 2"}));
  // Both pages show the one Bayer mode.
  EXPECT_EQ(d.Get(kImageBayerMode).selection, 3);
  // Disabled controls of the monochrome modes take no input.
  d.MoveTrackBar(kImageHue, 90);
  EXPECT_EQ(s.Take(), Calls{});
}

TEST(ImageDialog, ColourModesTakeBayerModeAndWhiteBalance) {
  FakeSession s;
  s.colorMode = 2;
  ImageDialog d(s, Language::English);
  d.Select(kImageBayerMode, 2);
  d.MoveTrackBar(kImageHue, 90);
  d.Press(kImageWhiteBalanceOnce);
  d.Toggle(kImageWhiteBalanceAll, true);
  d.Toggle(kImageWhiteBalanceAll, false);
  // Pressing once gives 1, the toggle turned on gives 2, and turned off gives 0.
  EXPECT_EQ(s.Take(), (Calls{"SetFilter 12 2", "SetFilter 3 90", "SetAutoWhiteBalance 1",
                             "SetAutoWhiteBalance 2", "SetAutoWhiteBalance 0"}));
  EXPECT_EQ(d.Get(kImageBayerMode).selection, 2);
}

// Grey gains from 256 to 400 on the slider are written and shown as 255, while 255 itself passes
// unchanged.
TEST(ImageDialog, GreyGainsAboveTheCorrectionsLimitAreStoredAsItsLimit) {
  FakeSession s;
  ImageDialog d(s, Language::English);
  d.ChooseTab(1);
  d.MoveTrackBar(kGrayGainG2, 400);
  d.MoveTrackBar(kGrayGainR, 255);
  d.MoveTrackBar(kGrayGainB, 256);
  EXPECT_EQ(s.Take(), (Calls{"SetFilter 22 255", "SetFilter 20 255", "SetFilter 23 255"}));
  EXPECT_EQ(d.Get(kGrayGainG2).text, "255");
  // Both the field's text and the slider's position are pulled back to 255.
  EXPECT_EQ(d.Get(kGrayGainG2).position, 255);
}

TEST(ImageDialog, DefaultResetsTheShownPage) {
  FakeSession s;
  s.colorMode = 2;
  ImageDialog colour(s, Language::English);
  // Default resets only the page that is shown: in colour mode 2 that is ten filters, including
  // Bayer mode 12.
  colour.PressButton(kButtonThird);
  EXPECT_EQ(s.Take(), (Calls{"SetFilter 1 0", "SetFilter 2 0", "SetFilter 3 0", "SetFilter 4 0",
                             "SetFilter 5 0", "SetFilter 7 100", "SetFilter 8 100",
                             "SetFilter 9 100", "SetFilter 11 100", "SetFilter 12 0"}));
  EXPECT_EQ(colour.Get(kImageGainR).text, "100");

  FakeSession g;
  ImageDialog mono(g, Language::English);
  // In a monochrome mode only the four enabled controls of the first page are reset.
  mono.PressButton(kButtonThird);
  EXPECT_EQ(g.Take(),
            (Calls{"SetFilter 1 0", "SetFilter 2 0", "SetFilter 5 0", "SetFilter 11 100"}));
  mono.ChooseTab(1);
  mono.PressButton(kButtonThird);
  EXPECT_EQ(g.Take(), (Calls{"SetFilter 20 128", "SetFilter 21 128", "SetFilter 22 128",
                             "SetFilter 23 128", "SetFilter 24 128", "SetFilter 25 128",
                             "SetFilter 26 128", "SetFilter 27 128"}));
  EXPECT_EQ(mono.Get(kGrayOffsetB).text, "128");
}

// After edits on both pages, a grey filter mode choice and a Default, Cancel has to restore every
// filter exactly, and the map equality also shows that no value is left changed or added.
TEST(ImageDialog, CancelPutsEveryFilterValueBack) {
  FakeSession s;
  const std::map<int, int> before = {{1, 5},    {2, 6},   {3, 7},    {4, 8},    {5, 9},
                                     {7, 110},  {8, 120}, {9, 130},  {10, 0},   {11, 140},
                                     {12, 2},   {19, 1},  {20, 100}, {21, 101}, {22, 102},
                                     {23, 103}, {24, -1}, {25, -2},  {26, -3},  {27, -4}};
  s.filters = before;
  ImageDialog d(s, Language::English);
  d.MoveTrackBar(kImageBrightness, -100);
  d.ChooseTab(1);
  d.MoveTrackBar(kGrayOffsetG1, 50);
  d.Select(kGrayFilterMode, 2);
  d.PressButton(kButtonThird);
  d.PressButton(kButtonCancel);
  EXPECT_EQ(d.Result(), kResultCancel);
  std::map<int, int> after = s.filters;
  EXPECT_EQ(after, before);
}

// Refresh reads the session's current values back into the controls without writing anything.
TEST(ImageDialog, RefreshShowsValuesTheFramesChanged) {
  FakeSession s;
  ImageDialog d(s, Language::English);
  s.filters[20] = 90;  // automatic grey gains of a frame
  s.filters[23] = 170;
  d.Refresh();
  EXPECT_EQ(d.Get(kGrayGainR).text, "90");
  EXPECT_EQ(d.Get(kGrayGainB).text, "170");
  EXPECT_EQ(s.Take(), Calls{});
}

}  // namespace
}  // namespace orvane::ui
