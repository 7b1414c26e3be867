/*
 * Tests the settings store, which keeps per-camera-slot values as DWORDs under registry-style
 * keys, saved as REGEDIT4 text at platform::RegistryFilePath(). PrepareSizePreset writes the
 * default layout on first run and reads the selected size preset on later runs. The Load and Save
 * functions for camera values, the analog, filter and gray groups and size presets work on subkeys
 * of CameraKeyPath(slot). Missing or unreadable values fall back to per-field defaults, and the
 * stored preset list stays numbered without gaps.
 */
#include "storage/settings_store.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/registry.h"

namespace orvane::storage {
namespace {

using platform::RegistryKey;

// Every test starts from an empty store (first run).
class SettingsStoreTest : public ::testing::Test {
 protected:
  // Deleting the file empties the store, so each test starts as a first run.
  void SetUp() override { std::filesystem::remove(platform::RegistryFilePath()); }

  // Returns 0xDEADBEEF as a marker when the key or value is absent, so a missing value cannot pass
  // for a stored 0.
  static uint32_t Dword(const std::string& path, const char* name) {
    auto key = RegistryKey::Open(path);
    if (!key) return 0xDEADBEEF;
    return key->QueryDword(name).value_or(0xDEADBEEF);
  }
  static void Set(const std::string& path, const char* name, uint32_t value) {
    // Creates the key if needed; the assertion fails the test if the write fails.
    ASSERT_TRUE(RegistryKey::Create(path)->SetDword(name, value));
  }
};

TEST_F(SettingsStoreTest, FirstRunWritesTheLayoutAndReadsItBack) {
  SizePreset geometry{1, 2, 3, 4, 5, 6, 7};
  // On first run there is no root yet, so the call returns false and does not touch the geometry.
  EXPECT_FALSE(PrepareSizePreset(0, geometry));
  EXPECT_EQ(geometry, (SizePreset{1, 2, 3, 4, 5, 6, 7}));  // left as constructed

  const std::string slot = "Software\\Kestro\\OrvaneVK7A3T2Sdk\\Camera_00";
  EXPECT_EQ(CameraKeyPath(0), slot);
  // Camera defaults that the first run writes into the slot key.
  const std::pair<const char*, uint32_t> camera[] = {{"Size", 0}, {"Color", 1}, {"SubSample", 0}, {"WaitTime", 1}, {"Clock", 0}};
  for (const auto& [name, value] : camera) EXPECT_EQ(Dword(slot, name), value) << name;
  const std::pair<const char*, uint32_t> preset[] = {{"TH", 320}, {"TV", 256}, {"EH", 320}, {"EV", 256},
                                                     {"EHS", 0},  {"EVS", 0},  {"Buf", 4}};
  for (const auto& [name, value] : preset) EXPECT_EQ(Dword(slot + "\\Size_00", name), value) << name;

  // The file itself is the REGEDIT4 text a person can read.
  std::ifstream in(platform::RegistryFilePath());
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("[HKEY_CURRENT_USER\\Software\\Kestro\\OrvaneVK7A3T2Sdk\\Camera_00\\Size_00]"),
            std::string::npos);

  CameraValues values;
  // LoadCameraValues reads back the values the first run wrote.
  ASSERT_TRUE(LoadCameraValues(0, values));
  EXPECT_EQ(values.colorMode, 1);
  EXPECT_EQ(values.waitTime, 1);

  // Second start: the root exists, the preset is read into the geometry.
  EXPECT_TRUE(PrepareSizePreset(0, geometry));
  // The stored default preset equals a default-constructed SizePreset.
  EXPECT_EQ(geometry, SizePreset{});
}

TEST_F(SettingsStoreTest, CameraValuesReadColorTwoAsOne) {
  const std::string slot = CameraKeyPath(3);
  // A stored Color of 2 reads as 1; every other value passes through unchanged.
  const std::pair<uint32_t, int32_t> cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 3}, {5, 5}};
  for (const auto& [stored, expected] : cases) {
    Set(slot, "Color", stored);
    CameraValues values;
    ASSERT_TRUE(LoadCameraValues(3, values));
    EXPECT_EQ(values.colorMode, expected) << stored;
  }
  CameraValues untouched{4, 9, 9, 9};
  // Slot 7 has no key, so the call returns false and leaves the struct as it was.
  EXPECT_FALSE(LoadCameraValues(7, untouched));
  EXPECT_EQ(untouched.colorMode, 4);
}

TEST_F(SettingsStoreTest, GroupsSurviveAReload) {
  AnalogGroup analog{11, 12, 13, 14, 15, 1234, 1, 0, 2, 1, 64, 0.0123};
  FilterGroup filter{1, 2, 3, 4, 5, 90, 110, 120, 150, 2, 0};
  GrayGroup gray{1, 20, 21, 22, 23, 24, 25, 26, 27};
  ASSERT_TRUE(SaveAnalogGroup(2, analog));
  ASSERT_TRUE(SaveFilterGroup(2, filter));
  ASSERT_TRUE(SaveGrayGroup(2, gray));
  EXPECT_EQ(Dword(CameraKeyPath(2) + "\\Filter", "Gamma"), 150u);

  AnalogGroup a;
  FilterGroup f;
  GrayGroup g;
  // Every value exists here, so the AnalogDefaults are not used.
  ASSERT_TRUE(LoadAnalogGroup(2, a, AnalogDefaults{}));
  ASSERT_TRUE(LoadFilterGroup(2, f));
  ASSERT_TRUE(LoadGrayGroup(2, g));
  EXPECT_TRUE(a == analog);
  EXPECT_TRUE(f == filter);
  EXPECT_TRUE(g == gray);
}

TEST_F(SettingsStoreTest, MissingGroupKeysApplyTheirDefaults) {
  AnalogGroup a{9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9.0};
  AnalogDefaults d{40, 50, 100, 1, 0, 7, std::nullopt};
  // With no Gain key, the call returns false and every field takes its default.
  EXPECT_FALSE(LoadAnalogGroup(0, a, d));
  EXPECT_EQ(a.globalGain, 40);
  EXPECT_EQ(a.colorGainRed, 50);
  EXPECT_EQ(a.colorGainGreen2, 50);
  EXPECT_EQ(a.exposure, 100);
  EXPECT_EQ(a.mirrorV, 1);
  EXPECT_EQ(a.autoIrisMode, 0);
  EXPECT_EQ(a.gainMode, 0);
  EXPECT_EQ(a.blackLevel, 7);
  // With a nullopt default, realExposure keeps its old value; a set default replaces it.
  EXPECT_EQ(a.realExposure, 9.0);  // the camera has no real-time exposure
  d.realExposure = 0.5;
  EXPECT_FALSE(LoadAnalogGroup(0, a, d));
  EXPECT_EQ(a.realExposure, 0.5);

  FilterGroup f{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  EXPECT_FALSE(LoadFilterGroup(0, f));
  EXPECT_EQ(f.brightness, 0);
  EXPECT_EQ(f.bayerGainR, 100);
  EXPECT_EQ(f.gamma, 100);
  EXPECT_EQ(f.bayerAutoGain, 0);
  GrayGroup g{5, 5, 5, 5, 5, 5, 5, 5, 5};
  EXPECT_FALSE(LoadGrayGroup(0, g));
  EXPECT_EQ(g.mode, 0);
  EXPECT_EQ(g.gainR1, 128);
  EXPECT_EQ(g.offsetB1, 128);
}

// A missing or unreadable value takes its own default, never the value read
// before it: a damaged "Global" must not become gain 0 (black frames).
TEST_F(SettingsStoreTest, AnalogValuesMissingOrUnreadableTakeTheirOwnDefaults) {
  const std::string key = CameraKeyPath(0) + "\\Gain";
  Set(key, "ColorG1", 77);
  Set(key, "Exposure", 500);
  // Unreadable: a damaged hex number, and an "ExposureEx" that is no time.
  std::ofstream(platform::RegistryFilePath(), std::ios::app)
      << "\n[HKEY_CURRENT_USER\\" << key
      << "]\n\"Global\"=dword:zz\n\"ExposureEx\"=hex:00,00,00,00,00,00,f8,7f\n";
  AnalogGroup a;
  a.realExposure = 0.25;
  ASSERT_TRUE(LoadAnalogGroup(0, a, AnalogDefaults{1, 2, 3, 4, 5, 6, 0.9}));
  // The damaged Global falls back to its default 1; ColorG1 keeps its stored 77, while ColorR and
  // ColorG2 take the default 2 rather than 77.
  EXPECT_EQ(a.globalGain, 1);
  EXPECT_EQ(a.colorGainGreen1, 77);
  EXPECT_EQ(a.colorGainRed, 2);
  EXPECT_EQ(a.colorGainGreen2, 2);
  EXPECT_EQ(a.exposure, 500);
  EXPECT_EQ(a.mirrorV, 4);
  EXPECT_EQ(a.blackLevel, 6);
  // The unreadable ExposureEx takes the camera default 0.9.
  EXPECT_EQ(a.realExposure, 0.9);
  // Without a camera default for the real exposure, the field stays.
  a.realExposure = 0.25;
  ASSERT_TRUE(LoadAnalogGroup(0, a, AnalogDefaults{1, 2, 3, 4, 5, 6, std::nullopt}));
  EXPECT_EQ(a.realExposure, 0.25);
}

TEST_F(SettingsStoreTest, FilterAndGrayValuesMissingTakeTheTableDefaults) {
  Set(CameraKeyPath(0) + "\\Filter", "Gamma", 150);
  Set(CameraKeyPath(0) + "\\Gray", "GainG2", 3);
  FilterGroup f;
  f.contrast = 42;
  GrayGroup g;
  g.offsetG1 = 17;
  ASSERT_TRUE(LoadFilterGroup(0, f));
  ASSERT_TRUE(LoadGrayGroup(0, g));
  EXPECT_EQ(f.gamma, 150);
  // Values missing from an existing key take the table defaults (contrast 0, offsets 128),
  // overwriting what the struct held.
  EXPECT_EQ(f.contrast, 0);
  EXPECT_EQ(g.gainG2, 3);
  EXPECT_EQ(g.offsetG1, 128);
}

TEST_F(SettingsStoreTest, PresetsCanBeDeletedAndStayNumberedWithoutGaps) {
  const std::vector<SizePreset> presets = {{},
                                           {320, 256, 160, 128, 80, 64, 4},
                                           {320, 256, 160, 128, 0, 0, 2},
                                           {320, 256, 64, 64, 0, 0, 3}};
  // Four presets are saved, with index 2 selected.
  ASSERT_TRUE(SaveSizePresets(0, presets, 2));
  ASSERT_TRUE(DeleteSizePreset(0, 1));
  // Deleting index 1 shifts the later presets down, so the stored keys run Size_00 to Size_02 with
  // no gap.
  EXPECT_EQ(LoadSizePresets(0), (std::vector<SizePreset>{presets[0], presets[2], presets[3]}));
  // The selection follows its preset from index 2 to index 1.
  EXPECT_EQ(LoadSelectedSizeIndex(0), 1) << "still the same preset";
  ASSERT_TRUE(DeleteSizePreset(0, 1));  // the selected one
  // Deleting the selected preset resets the selection to 0.
  EXPECT_EQ(LoadSelectedSizeIndex(0), 0);
  EXPECT_FALSE(DeleteSizePreset(0, 5));
  // After two deletes only Size_00 and Size_01 remain.
  EXPECT_EQ(platform::RegistryKey::Open(CameraKeyPath(0) + "\\Size_02"), nullptr);
  // Saving a shorter list removes the stored presets beyond it.
  ASSERT_TRUE(SaveSizePresets(0, {presets[3]}, 0));
  EXPECT_EQ(LoadSizePresets(0), (std::vector<SizePreset>{presets[3]}));
}

TEST_F(SettingsStoreTest, CaptureWindowFindsTheSlotsPresets) {
  EXPECT_FALSE(FindSizePreset(0, 320, 256));  // no key at all
  const std::vector<SizePreset> presets = {
      {}, {320, 256, 160, 128, 80, 64, 4}, {320, 256, 160, 128, 0, 0, 2}};
  ASSERT_TRUE(SaveSizePresets(1, presets, 1));
  EXPECT_EQ(LoadSizePresets(1), presets);
  EXPECT_EQ(LoadSelectedSizeIndex(1), 1);
  EXPECT_EQ(LoadSelectedSizeIndex(4), std::nullopt);
  // Matching uses the third and fourth fields; presets 1 and 2 both hold 160 x 128, and the lower
  // index is returned.
  EXPECT_EQ(FindSizePreset(1, 160, 128), presets[1]);  // the first match wins
  // The default-constructed preset matches 320 x 256.
  EXPECT_EQ(FindSizePreset(1, 320, 256), presets[0]);
  EXPECT_FALSE(FindSizePreset(1, 100, 100));
  EXPECT_FALSE(FindSizePreset(0, 160, 128));  // another slot's presets are not used

  SizePreset geometry;
  EXPECT_TRUE(PrepareSizePreset(1, geometry));
  // On a slot that already exists, PrepareSizePreset loads the selected preset, index 1.
  EXPECT_EQ(geometry, presets[1]);
}

}  // namespace
}  // namespace orvane::storage
