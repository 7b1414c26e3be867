/*
 * Checks how session settings are written to and restored from the registry file behind
 * platform::RegistryKey. It covers the keys written on first run, groups that survive a release, a
 * Gain group left alone by a session without a camera, stored values that are missing or out of
 * range, and the choice of a capture window preset. Each test starts from a removed registry file
 * and a fresh device host.
 */
#include <gtest/gtest.h>

#include <orvane/orvane.h>

#include <string>

#include "fixture.h"
#include "platform/registry.h"

namespace orvane::test {
namespace {

using RegistryTest = CameraTest;

const std::string kSlot = std::string(kRoot) + "\\Camera_00";

// Matching is by substring, so one line checks both the name and the value as the .reg text writes
// them.
bool Has(const std::string& section, const std::string& line) {
  return section.find(line) != std::string::npos;
}

TEST_F(RegistryTest, FirstRunWritesTheLayoutAndReadsItBack) {
  ASSERT_NE(Attach(), nullptr);
  Session s;
  ASSERT_NE(s.get(), 0u);
  const std::string slot = RegistrySection(kSlot);
  // Dwords are written as eight hex digits; 0x140 is 320 and 0x100 is 256.
  for (const char* line : {"\"Size\"=dword:00000000", "\"Color\"=dword:00000001",
                           "\"SubSample\"=dword:00000000", "\"WaitTime\"=dword:00000001",
                           "\"Clock\"=dword:00000000"}) {
    EXPECT_TRUE(Has(slot, line)) << line << "\n" << slot;
  }
  const std::string preset = RegistrySection(kSlot + "\\Size_00");
  for (const char* line : {"\"TH\"=dword:00000140", "\"TV\"=dword:00000100",
                           "\"EH\"=dword:00000140", "\"EV\"=dword:00000100",
                           "\"EHS\"=dword:00000000", "\"EVS\"=dword:00000000",
                           "\"Buf\"=dword:00000004"}) {
    EXPECT_TRUE(Has(preset, line)) << line << "\n" << preset;
  }
  // A stored Color of 1 reads back as 16-bit mode.
  EXPECT_EQ(Orvane_GetColorMode(s), 16);
  EXPECT_EQ(Orvane_GetWaitTime(s), 1);
}

TEST_F(RegistryTest, GroupsSurviveReleaseAndANewSession) {
  ASSERT_NE(Attach(), nullptr);
  {
    Session s;
    EXPECT_EQ(Orvane_SetGamma(s, 150), 1);
    EXPECT_EQ(Orvane_SetGrayOffsetB(s, -7), 1);
    EXPECT_EQ(Orvane_SetExposureTime(s, 250), 1);
    EXPECT_EQ(s.Release(), 1);
  }
  // 150 is 0x96 and 250 is 0xfa; -7 is stored as its 32-bit two's complement 0xfffffff9, so
  // reading it back must restore the sign.
  EXPECT_TRUE(Has(RegistrySection(kSlot + "\\Filter"), "\"Gamma\"=dword:00000096"));
  EXPECT_TRUE(Has(RegistrySection(kSlot + "\\Gray"), "\"OffsetB1\"=dword:fffffff9"));
  EXPECT_TRUE(Has(RegistrySection(kSlot + "\\Gain"), "\"Exposure\"=dword:000000fa"));
  Session again;
  EXPECT_EQ(Orvane_GetGamma(again, nullptr), 150);
  EXPECT_EQ(Orvane_GetGrayOffsetB(again, nullptr), -7);
  // The loaded exposure was sent to the camera when it was selected.
  EXPECT_EQ(Orvane_GetExposureTime(again, nullptr), 250);
}

TEST_F(RegistryTest, SessionWithoutCameraLeavesTheStoredAnalogGroupAlone) {
  {
    Session none;  // first run without a camera: nothing camera-made to store
  }
  // A session with no camera writes no Gain section at all.
  EXPECT_EQ(RegistrySection(kSlot + "\\Gain"), "");
  emu::VirtualCamera* camera = Attach();
  ASSERT_NE(camera, nullptr);
  {
    Session s;
    EXPECT_EQ(Orvane_SetGlobalGain(s, 40), 1);
    EXPECT_EQ(Orvane_SetExposureTime(s, 250), 1);
  }
  host_->Detach(*camera);
  {
    Session none;
  }
  // The cameraless session must leave the stored Gain values in place: 40 is 0x28 and 250 is 0xfa.
  const std::string gain = RegistrySection(kSlot + "\\Gain");
  EXPECT_TRUE(Has(gain, "\"Global\"=dword:00000028")) << gain;
  EXPECT_TRUE(Has(gain, "\"Exposure\"=dword:000000fa")) << gain;
  ASSERT_NE(Attach(), nullptr);
  Session again;
  EXPECT_EQ(Orvane_GetGlobalGain(again, nullptr), 40);
  EXPECT_EQ(Orvane_GetExposureTime(again, nullptr), 250);
}

TEST_F(RegistryTest, StoredColorTwoReadsAsSixteenBits) {
  {
    Session first;  // lays out the keys
  }
  // Open succeeds only because the first session created the slot key.
  auto key = platform::RegistryKey::Open(kSlot);
  ASSERT_NE(key, nullptr);
  ASSERT_TRUE(key->SetDword("Color", 2));
  Session s;
  EXPECT_EQ(Orvane_GetColorMode(s), 16);
}

// A missing value takes its own default, not the value read before it, and
// a value the camera's setter would refuse takes its default too.
TEST_F(RegistryTest, GainKeyValuesMissingOrOutOfRangeTakeTheCameraDefaults) {
  ASSERT_NE(Attach(), nullptr);
  {
    Session first;  // no "Gain" key: the camera's defaults are saved
  }
  const std::string defaults = RegistrySection(kSlot + "\\Gain");
  const auto line = [](const std::string& section, const std::string& name) {
    // Gives the whole line from the quoted name to the newline, or to the end of the text for the
    // last line, and an empty string when the name is absent.
    const auto at = section.find("\"" + name + "\"=");
    return at == std::string::npos ? std::string()
                                   : section.substr(at, section.find('\n', at) - at);
  };
  ASSERT_FALSE(line(defaults, "ColorR").empty()) << defaults;
  // The group is rebuilt with only Global valid: ColorG1 and ColorB are out of range, and ColorR,
  // ColorG2 and Exposure are missing.
  platform::RegistryKey::Delete(kSlot + "\\Gain");
  {
    auto gain = platform::RegistryKey::Create(kSlot + "\\Gain");
    ASSERT_NE(gain, nullptr);
    ASSERT_TRUE(gain->SetDword("Global", 40));
    ASSERT_TRUE(gain->SetDword("ColorG1", 0x7fffffff));  // beyond any colour gain
    ASSERT_TRUE(gain->SetDword("ColorB", 0x80000000));
  }
  {
    Session s;
    // The loaded global gain reached the camera.
    EXPECT_EQ(Orvane_GetGlobalGain(s, nullptr), 40);
  }  // teardown saves the group as loaded
  const std::string gain = RegistrySection(kSlot + "\\Gain");
  for (const char* name : {"ColorG1", "ColorR", "ColorB", "ColorG2", "Exposure"}) {
    // Each of the five must be saved exactly as in the defaults.
    EXPECT_EQ(line(gain, name), line(defaults, name)) << name << "\n" << gain;
  }
}

TEST_F(RegistryTest, CaptureWindowPresetChoice) {
  ASSERT_NE(Attach(), nullptr);
  Session s;
  {
    // The presets are written after the session opened, so SetCaptureWindow is expected to read
    // them when called. Size_01 is 320 x 128 starting 64 rows down; Size_02 starts a 200-wide
    // window at column 200, ending at 400, past the 320-column width.
    auto preset = platform::RegistryKey::Create(kSlot + "\\Size_01");
    ASSERT_NE(preset, nullptr);
    for (auto [name, value] : {std::pair{"TH", 320}, {"TV", 256}, {"EH", 320}, {"EV", 128},
                               {"EHS", 0}, {"EVS", 64}, {"Buf", 2}}) {
      ASSERT_TRUE(preset->SetDword(name, static_cast<uint32_t>(value)));
    }
    auto bad = platform::RegistryKey::Create(kSlot + "\\Size_02");
    for (auto [name, value] : {std::pair{"TH", 320}, {"TV", 256}, {"EH", 200}, {"EV", 100},
                               {"EHS", 200}, {"EVS", 0}, {"Buf", 2}}) {
      ASSERT_TRUE(bad->SetDword(name, static_cast<uint32_t>(value)));
    }
  }
  while (Orvane_GetLastError(s) != 0) {
  }
  // No preset has this size, so the call fails with error 4.
  EXPECT_EQ(Orvane_SetCaptureWindow(s, 123, 45), 0);
  EXPECT_EQ(Orvane_GetLastError(s), 4);
  // 320 x 128 matches the EH and EV of Size_01, whose EVS of 64 becomes the vertical start.
  EXPECT_EQ(Orvane_SetCaptureWindow(s, 320, 128), 1);
  EXPECT_EQ(Orvane_Height(s), 128);
  int evs = -1;
  EXPECT_EQ(Orvane_GetCaptureWindowEx(s, nullptr, nullptr, nullptr, nullptr, &evs, nullptr), 1);
  EXPECT_EQ(evs, 64);
  // A preset off the sensor is reported and the full window is restored.
  EXPECT_EQ(Orvane_SetCaptureWindow(s, 200, 100), 1);
  EXPECT_EQ(Orvane_GetLastError(s), 7);
  EXPECT_EQ(Orvane_Width(s), 320);
  EXPECT_EQ(Orvane_Height(s), 256);
}

}  // namespace
}  // namespace orvane::test
