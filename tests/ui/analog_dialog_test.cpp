/*
 * Exercises the analogue-gain dialog model against FakeSession, which answers from plain fields
 * and records every setter call as a line of text. Each test builds a fresh session, constructs
 * AnalogDialog from it, and drives controls through MoveTrackBar, EditNumber, Toggle, Select,
 * StepUpDown and PressButton. It then compares the call list drained by Take with what the camera
 * would have received. The checks cover which controls a feature set shows, their labels and
 * ranges, that each change is applied at once, time-unit formatting, and what Cancel, Default and
 * OK send.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/ui/fake_session.h"
#include "ui/dialog_analog.h"

namespace orvane::ui {
namespace {

using test::FakeSession;
using Calls = std::vector<std::string>;

// The ids shown for a camera with the given features.
std::set<int> VisibleIds(const AnalogDialog& d) {
  // Collects only the ids whose visible flag is set; whether a control is enabled is checked
  // separately.
  std::set<int> ids;
  for (const Control& c : d.Controls())
    if (c.visible) ids.insert(c.id);
  return ids;
}

// One row of the visibility table: a trace name, the feature flags handed to the session, and the
// ids expected to be hidden.
struct CameraKind {
  const char* name;
  AnalogFeatures features;
  std::set<int> hidden;  // everything else is shown
};

// The feature initialisers give their flags in the order the row names list them: real-time
// exposure, black level, cooling, short exposure, gain mode. An empty initialiser leaves every
// flag false.
const CameraKind kKinds[] = {
    // VK7A: exposure in lines only, none of the extras.
    {"plain",
     {},
     {kAnalogBlackLevel, kAnalogPeltier, kAnalogShortExposure, kAnalogGainMode, kAnalogExposureEx,
      kAnalogExposureUnit, kAnalogExposureRange}},
    {"real-time exposure, black level, cooling, gain mode",
     {true, true, true, false, true},
     {kAnalogExposure, kAnalogExposureMs, kAnalogShortExposure}},
    {"short exposure only",
     {false, false, false, true, false},
     {kAnalogBlackLevel, kAnalogPeltier, kAnalogGainMode, kAnalogExposureEx, kAnalogExposureUnit,
      kAnalogExposureRange}},
};

TEST(AnalogDialog, ShowsTheControlsOfTheCameraKind) {
  // Every analogue control id; each row's expected set is this list minus that row's hidden ids.
  const std::set<int> all = {kAnalogGlobalGain,    kAnalogExposure,     kAnalogExposureMs,
                             kAnalogAutoIrisGroup, kAnalogAutoIrisGain, kAnalogAutoIrisExposure,
                             kAnalogMirrorV,       kAnalogMirrorH,      kAnalogPeltier,
                             kAnalogShortExposure, kAnalogBlackLevel,   kAnalogGainMode,
                             kAnalogExposureEx,    kAnalogExposureUnit, kAnalogExposureRange};
  for (const CameraKind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    FakeSession s;
    s.features = kind.features;
    AnalogDialog d(s, Language::English);
    std::set<int> expected;
    for (int id : all)
      if (!kind.hidden.count(id)) expected.insert(id);
    EXPECT_EQ(VisibleIds(d), expected);
    // Global gain and line exposure stay enabled for every kind, even where line exposure is
    // hidden. Black level is enabled exactly when its feature flag is on.
    EXPECT_TRUE(d.Get(kAnalogGlobalGain).enabled);
    EXPECT_TRUE(d.Get(kAnalogExposure).enabled);
    EXPECT_EQ(d.Get(kAnalogBlackLevel).enabled, kind.features.blackLevel);
    // Filling the page sends nothing to the camera.
    EXPECT_EQ(s.Take(), Calls{});
  }
}

TEST(AnalogDialog, LabelsAndButtonsAreTheDialogsOwn) {
  FakeSession s;
  AnalogDialog d(s, Language::English);
  EXPECT_EQ(d.Title(), "Property");
  ASSERT_EQ(d.Pages().size(), 1u);
  EXPECT_EQ(d.Pages()[0].caption, "Analog Gain");
  EXPECT_EQ(d.ButtonText(kButtonOk), "OK");
  EXPECT_EQ(d.ButtonText(kButtonCancel), "Cancel");
  EXPECT_EQ(d.ButtonText(kButtonThird), "Default(&D)");
  const std::pair<int, const char*> labels[] = {
      {kAnalogGlobalGain, "&Global Gain"},
      {kAnalogExposure, "&Exposure"},
      {kAnalogAutoIrisGroup, "Auto Iris"},
      {kAnalogAutoIrisGain, "Gain"},
      {kAnalogAutoIrisExposure, "Exposure"},
      {kAnalogMirrorV, "Mirror V"},
      {kAnalogMirrorH, "Mirror H"},
      {kAnalogPeltier, "Peltier"},
      {kAnalogShortExposure, "Short exposure mode"},
      {kAnalogBlackLevel, "&Black Level"},
      {kAnalogExposureEx, "ExposureEx"},
  };
  for (const auto& [id, label] : labels) EXPECT_EQ(d.Get(id).label, label) << id;
  EXPECT_EQ(d.Get(kAnalogGainMode).items, (std::vector<std::string>{"High Gain", "Low Gain"}));
}

TEST(AnalogDialog, TriplesTakeTheCamerasRangesWithEightTickIntervals) {
  FakeSession s;
  s.features.blackLevel = true;
  // With these ranges, tick is (maximum - minimum) / 8 in integer division: gain 255 / 8 = 31,
  // exposure 9999 / 8 = 1249, black level 4095 / 8 = 511.
  s.gain = {0, 255};
  s.exposure = {1, 10000};
  s.blackLevel = {0, 4095};
  s.record.globalGain = 64;
  s.record.exposure = 100;
  s.record.blackLevel = 12;
  AnalogDialog d(s, Language::English);
  struct Case {
    int id, minimum, maximum, tick, position;
    const char* text;
  };
  const Case cases[] = {
      {kAnalogGlobalGain, 0, 255, 31, 64, "64"},
      {kAnalogExposure, 1, 10000, 1249, 100, "100"},
      {kAnalogBlackLevel, 0, 4095, 511, 12, "12"},
  };
  for (const Case& c : cases) {
    const Control& t = d.Get(c.id);
    EXPECT_EQ(t.minimum, c.minimum) << c.id;
    EXPECT_EQ(t.maximum, c.maximum) << c.id;
    EXPECT_EQ(t.tick, c.tick) << c.id;
    EXPECT_EQ(t.position, c.position) << c.id;
    EXPECT_EQ(t.text, c.text) << c.id;
  }
  // Exposure 100 reads as 10.00 ms, so the millisecond label is the exposure value divided by ten,
  // shown with two decimals.
  EXPECT_EQ(d.Get(kAnalogExposureMs).text, "=10.00ms");
}

TEST(AnalogDialog, TrackBarFillsTheFieldAndAppliesAtOnce) {
  FakeSession s;
  AnalogDialog d(s, Language::English);
  // A track-bar move both rewrites the number field and sends the setter; exposure 250 becomes
  // "=25.00ms".
  d.MoveTrackBar(kAnalogGlobalGain, 200);
  EXPECT_EQ(d.Get(kAnalogGlobalGain).text, "200");
  d.MoveTrackBar(kAnalogExposure, 250);
  EXPECT_EQ(d.Get(kAnalogExposureMs).text, "=25.00ms");
  // One up-down step adds 1 to the current exposure, taking 250 to 251, and sends it just like a
  // track-bar move.
  d.StepUpDown(kAnalogExposure, 1);
  EXPECT_EQ(s.Take(), (Calls{"SetGlobalGain 200", "SetExposure 250", "SetExposure 251"}));
  // The dialog's own record follows every value it sent.
  EXPECT_EQ(d.Record().globalGain, 200);
  EXPECT_EQ(d.Record().exposure, 251);
}

TEST(AnalogDialog, TypedValuesOutsideTheRangeGoToTheCameraAsTyped) {
  FakeSession s;
  AnalogDialog d(s, Language::English);
  // Typed numbers go out unclamped: 300 is above the 0 to 255 gain range and -5 is below it. Text
  // that ParseSignedInt rejects sends nothing.
  d.EditNumber(kAnalogGlobalGain, "300");
  d.EditNumber(kAnalogGlobalGain, "-5");
  d.EditNumber(kAnalogGlobalGain, "3x");  // not a number: nothing sent
  EXPECT_EQ(s.Take(), (Calls{"SetGlobalGain 300", "SetGlobalGain -5"}));
  // The track bar stays at its opening position 0 rather than following the out-of-range numbers.
  EXPECT_EQ(d.Get(kAnalogGlobalGain).position, 0);  // the track bar stays in its range
}

TEST(AnalogDialog, AutoIrisBoxesExcludeEachOther) {
  FakeSession s;
  AnalogDialog d(s, Language::English);
  // Checking Gain sends mode 2. Checking Exposure then clears Gain and sends 1, and clearing
  // Exposure sends 0.
  d.Toggle(kAnalogAutoIrisGain, true);
  d.Toggle(kAnalogAutoIrisExposure, true);
  EXPECT_FALSE(d.Get(kAnalogAutoIrisGain).checked);
  EXPECT_TRUE(d.Get(kAnalogAutoIrisExposure).checked);
  d.Toggle(kAnalogAutoIrisExposure, false);
  EXPECT_EQ(s.Take(), (Calls{"SetAutoIris 2", "SetAutoIris 1", "SetAutoIris 0"}));
}

struct TimeCase {
  double seconds;
  TimeUnit unit;
  const char* text;  // the time scaled into its unit
};

TEST(AnalogDialog, TimesAreShownInTheirUnit) {
  // Each time picks its unit with UnitOf, is scaled by UnitsPerSecond and is then formatted.
  // Exactly 1 s still reads as 1000 ms, while 2.5 s reads in seconds.
  const TimeCase cases[] = {
      {2.5, kSeconds, "2.500"},
      {1.0, kMilliseconds, "1000"},
      {0.02, kMilliseconds, "20"},
      {0.0125, kMilliseconds, "12.500"},
      {0.001, kMilliseconds, "1"},
      {0.0005, kMicroseconds, "500"},
      {0.0000015, kMicroseconds, "1.500"},
      {0.0000005, kNanoseconds, "500"},
  };
  for (const TimeCase& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(UnitOf(c.seconds), c.unit);
    const double scaled = c.seconds * UnitsPerSecond(c.unit);
    EXPECT_EQ(FormatScaledTime(scaled), c.text);
  }
  // Whole values print with no fraction and others with three places. A value that needs more
  // places keeps up to six, rounded: 1.0000026 gives "1.000003".
  EXPECT_EQ(FormatScaledTime(1.0000026), "1.000003");
}

TEST(AnalogDialog, RealTimeExposureShowsUnitsRangeAndTime) {
  FakeSession s;
  s.features.realExposure = true;
  s.exposureTimeMin = 0.00001;  // 10 us
  s.exposureTimeMax = 1000.0;   // 1000 s
  s.record.exposureTime = 0.02;
  AnalogDialog d(s, Language::English);
  // With a 10 µs minimum and a 1000 s maximum, the unit list runs from µs to sec. The recorded
  // 0.02 s selects ms and shows as 20.
  EXPECT_EQ(d.Get(kAnalogExposureUnit).items, (std::vector<std::string>{"\u03bcs", "ms", "sec"}));
  EXPECT_EQ(d.Get(kAnalogExposureUnit).selection, 1);
  EXPECT_EQ(d.Get(kAnalogExposureEx).text, "20");
  EXPECT_EQ(d.Get(kAnalogExposureRange).text, "range: 10\u03bcs - 1000sec");

  // A typed time counts in the chosen unit and comes back as lines.
  d.EditNumber(kAnalogExposureEx, "35");
  d.Select(kAnalogExposureUnit, 0);  // the same number, now microseconds
  EXPECT_EQ(s.Take(), (Calls{"SetExposureTime 0.035000", "SetExposureTime 0.000035"}));
  // The record takes the line count that SetExposureTime returns. The fake gives 0.000035 × 10000
  // + 0.5 truncated, which is 0.
  EXPECT_EQ(d.Record().exposure, 0);
  EXPECT_DOUBLE_EQ(d.Record().exposureTime, 0.000035);
}

TEST(AnalogDialog, CancelRestoresGainsExposureAndMirrorsOnly) {
  for (bool real : {false, true}) {
    SCOPED_TRACE(real);
    FakeSession s;
    // All extras are on, and real-time exposure only in the second pass. Cancel is therefore
    // checked once restoring the line exposure and once restoring the exposure time.
    s.features = {real, true, true, true, true};
    s.record.globalGain = 10;
    s.record.colorGain[0] = 11;
    s.record.colorGain[1] = 12;
    s.record.colorGain[2] = 13;
    s.record.colorGain[3] = 14;
    s.record.exposure = 50;
    s.record.exposureTime = 0.005;
    s.record.mirrorV = 1;
    AnalogDialog d(s, Language::English);
    // Every control moved.
    d.MoveTrackBar(kAnalogGlobalGain, 99);
    if (real) {
      d.EditNumber(kAnalogExposureEx, "7");
    } else {
      d.MoveTrackBar(kAnalogExposure, 77);
    }
    d.Toggle(kAnalogMirrorV, false);
    d.Toggle(kAnalogMirrorH, true);
    d.Toggle(kAnalogAutoIrisGain, true);
    d.Toggle(kAnalogPeltier, false);
    d.Toggle(kAnalogShortExposure, true);
    d.MoveTrackBar(kAnalogBlackLevel, 40);
    d.Select(kAnalogGainMode, 1);
    // Drains the calls the edits made, so only Cancel's calls are compared.
    s.Take();

    d.PressButton(kButtonCancel);
    EXPECT_EQ(d.Result(), kResultCancel);
    // Cancel resends the opening gain, the four colour gains, one form of exposure and both
    // mirrors. Mirror H goes back to 0 because the record left it at its default.
    const Calls expected = {
        "SetGlobalGain 10",  "SetColorGain 0 11",
        "SetColorGain 1 12", "SetColorGain 2 13",
        "SetColorGain 3 14", real ? "SetExposureTime 0.005000" : "SetExposure 50",
        "SetMirrorV 1",      "SetMirrorH 0"};
    EXPECT_EQ(s.Take(), expected);
    EXPECT_EQ(d.Record().globalGain, 10);
    // Black level and gain mode keep the values set while the dialog was open.
    EXPECT_EQ(d.Record().blackLevel, 40);  // not put back
    EXPECT_EQ(d.Record().gainMode, 1);
  }
}

TEST(AnalogDialog, DefaultSetsTheCamerasDefaults) {
  FakeSession s;
  s.features = {false, true, true, true, true};
  // Here the defaults give gain 64, colour gains 32, exposure 100 and black level 7. The 0.02 s
  // exposure time is not sent, since real-time exposure is off.
  s.defaults = {64, 32, 100, 0.02, 7};
  AnalogDialog d(s, Language::English);
  d.PressButton(kButtonThird);
  EXPECT_EQ(d.Result(), kOpen);
  // Peltier on, short exposure off and gain mode 0 are not part of the defaults record, yet
  // Default sends them too. The dialog stays open after Default.
  EXPECT_EQ(s.Take(),
            (Calls{"SetGlobalGain 64", "SetColorGain 0 32", "SetColorGain 1 32",
                   "SetColorGain 2 32", "SetColorGain 3 32", "SetExposure 100", "SetBlackLevel 7",
                   "SetPeltier 1", "SetShortExposure 0", "SetGainMode 0"}));
  EXPECT_EQ(d.Get(kAnalogGlobalGain).text, "64");
  EXPECT_EQ(d.Get(kAnalogExposureMs).text, "=10.00ms");
  EXPECT_TRUE(d.Get(kAnalogPeltier).checked);
}

TEST(AnalogDialog, OkKeepsWhatWasSet) {
  FakeSession s;
  AnalogDialog d(s, Language::English);
  d.MoveTrackBar(kAnalogGlobalGain, 5);
  s.Take();
  // OK sends nothing more, since each value already went out when it changed.
  d.PressButton(kButtonOk);
  EXPECT_EQ(d.Result(), kResultOk);
  EXPECT_EQ(s.Take(), Calls{});
  // A closed dialog takes no more events.
  d.PressButton(kButtonCancel);
  EXPECT_EQ(d.Result(), kResultOk);
}

}  // namespace
}  // namespace orvane::ui
