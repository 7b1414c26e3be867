// Per-slot settings in the per-user registry store, under
// HKEY_CURRENT_USER\Software\Kestro\OrvaneVK7A3T2Sdk\Camera_%02d:
//   camera values "Size", "Color", "SubSample", "WaitTime", "Clock";
//   size presets "Size_00".."Size_99" (TH, TV, EH, EV, EHS, EVS, Buf);
//   groups "Gain" (analogue), "Filter" (image filters), "Gray" (grey correction).
// The structs mirror the session's fields; the session copies them in and out.
//
// Registry failures never stop the caller: loads keep defaults or previous
// values and report false; saves report false and write nothing when a key
// cannot be created. Safe on any thread (every call opens its own keys).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane::storage {

// The model name of the build (ORVANE_MODEL_NAME, set with the model's
// product id in CMake) names the key.
#ifndef ORVANE_MODEL_NAME
#define ORVANE_MODEL_NAME "VK7A"
#endif
inline constexpr char kSettingsRootKey[] = "Software\\Kestro\\Orvane" ORVANE_MODEL_NAME "3T2Sdk";

// The sensor size of the build's model (ORVANE_MODEL_WIDTH and _HEIGHT come
// with its name), which the first size preset shows.
#ifdef ORVANE_MODEL_WIDTH
inline constexpr int32_t kModelSensorWidth = ORVANE_MODEL_WIDTH;
inline constexpr int32_t kModelSensorHeight = ORVANE_MODEL_HEIGHT;
#else
inline constexpr int32_t kModelSensorWidth = 320;
inline constexpr int32_t kModelSensorHeight = 256;
#endif

// "Software\Kestro\OrvaneVK7A3T2Sdk\Camera_%02d" of a slot.
std::string CameraKeyPath(int deviceNumber);

struct CameraValues {
  int32_t colorMode = 0;   // 0..5
  int32_t subSample = 0;
  int32_t waitTime = 10;   // milliseconds
  int32_t clock = 0;
  bool operator==(const CameraValues&) const = default;
};

struct SizePreset {
  int32_t TH = kModelSensorWidth;
  int32_t TV = kModelSensorHeight;
  int32_t EH = kModelSensorWidth;
  int32_t EV = kModelSensorHeight;
  int32_t EHS = 0;
  int32_t EVS = 0;
  int32_t Buf = 4;
  bool operator==(const SizePreset&) const = default;
};

struct AnalogGroup {
  int32_t globalGain = 0;
  int32_t colorGainGreen1 = 0;
  int32_t colorGainRed = 0;
  int32_t colorGainBlue = 0;
  int32_t colorGainGreen2 = 0;
  int32_t exposure = 0;  // 100-microsecond units
  int32_t mirrorV = 0;
  int32_t mirrorH = 0;
  int32_t autoIrisMode = 0;
  int32_t gainMode = 0;
  int32_t blackLevel = 0;
  double realExposure = 0.0;  // seconds
  bool operator==(const AnalogGroup&) const = default;
};

// The camera's defaults for a slot without a "Gain" key (the core's default
// getters). realExposure empty: the camera has none, the field is kept.
struct AnalogDefaults {
  int32_t gain = 0;
  int32_t colorGain = 0;
  int32_t exposure = 0;
  int32_t mirrorV = 0;
  int32_t mirrorH = 0;
  int32_t blackLevel = 0;
  std::optional<double> realExposure;
};

struct FilterGroup {
  int32_t brightness = 0;   // filter 1
  int32_t contrast = 0;     // 2
  int32_t hue = 0;          // 3
  int32_t saturation = 0;   // 4
  int32_t sharpness = 0;    // 5
  int32_t bayerGainR = 100; // 7
  int32_t bayerGainG = 100; // 8
  int32_t bayerGainB = 100; // 9
  int32_t gamma = 100;      // 11
  int32_t bayerMode = 0;    // 12
  // Bayer automatic-gain switch (10): not stored; cleared with the defaults
  // when the "Filter" key is missing (the session then clears its working
  // state too).
  int32_t bayerAutoGain = 0;
  bool operator==(const FilterGroup&) const = default;
};

struct GrayGroup {
  int32_t mode = 0;        // 19
  int32_t gainR1 = 128;    // 20
  int32_t gainG1 = 128;    // 21
  int32_t gainG2 = 128;    // 22
  int32_t gainB1 = 128;    // 23
  int32_t offsetR1 = 128;  // 24
  int32_t offsetG1 = 128;  // 25
  int32_t offsetG2 = 128;  // 26
  int32_t offsetB1 = 128;  // 27
  bool operator==(const GrayGroup&) const = default;
};

// Camera values of the slot: "Color" (a stored 2 reads as 1), "SubSample",
// "WaitTime", "Clock"; a missing or unreadable value takes its default (the
// CameraValues defaults). False (nothing changed) when the slot's key is
// missing. The caller checks the values against its setters' ranges.
bool LoadCameraValues(int deviceNumber, CameraValues& values);
// Writes "Color", "SubSample", "WaitTime", "Clock" (camera dialog).
bool SaveCameraValues(int deviceNumber, const CameraValues& values);

// When the root key is missing: creates the root, the slot, "Size_00" with
// the default preset and the camera values Size 0, Color 1, SubSample 0,
// WaitTime 1, Clock 0; `geometry` is left as it is. Otherwise reads "Size"
// of the slot and copies that preset into `geometry` (missing values keep
// their fields). Returns true when `geometry` was read from a preset.
bool PrepareSizePreset(int deviceNumber, SizePreset& geometry);

// Presets "Size_00", "Size_01", ... of the slot, up to the first missing one
// (at most 100); missing values take the default preset's.
std::vector<SizePreset> LoadSizePresets(int deviceNumber);
// "Size" of the slot: the selected preset's index (camera dialog); nullopt
// when the slot or the value is missing.
std::optional<int> LoadSelectedSizeIndex(int deviceNumber);
// Writes the presets as "Size_00"... and "Size" = selected (camera dialog).
// Stored presets beyond the list are deleted, so the list is exactly what
// the slot holds afterwards.
bool SaveSizePresets(int deviceNumber, const std::vector<SizePreset>& presets, int selected);
// Deletes preset `index` of the slot; the later ones move down one place
// (the presets stay numbered without gaps) and "Size" keeps pointing at the
// same preset (at 0 when the selected one was deleted). False when there is
// no such preset or the store cannot be written.
bool DeleteSizePreset(int deviceNumber, int index);

// Orvane_SetCaptureWindow's look-up: the first preset of the slot whose EH
// and EV equal width and height. nullopt when the key or such a preset is
// missing (the session records error 4).
std::optional<SizePreset> FindSizePreset(int deviceNumber, int width, int height);

// The "Gain" group of a slot without one: the camera's defaults;
// realExposure is kept when the camera has no default for it.
AnalogGroup AnalogDefaultsOf(const AnalogDefaults& defaults, double realExposure);

// Group loads: true when the group's key exists and was read. A missing key
// applies the group's defaults and returns false. A missing or unreadable
// value takes its own default (the camera's for "Gain", the table's for
// "Filter" and "Gray"); an "ExposureEx" that is not a time (NaN, infinite,
// negative) is unreadable. Range checks against the setters are the
// caller's, which knows the camera.
bool LoadAnalogGroup(int deviceNumber, AnalogGroup& group, const AnalogDefaults& defaults);
bool LoadFilterGroup(int deviceNumber, FilterGroup& group);
bool LoadGrayGroup(int deviceNumber, GrayGroup& group);

// Group saves: create the keys as needed and write every value.
bool SaveAnalogGroup(int deviceNumber, const AnalogGroup& group);
bool SaveFilterGroup(int deviceNumber, const FilterGroup& group);
bool SaveGrayGroup(int deviceNumber, const GrayGroup& group);

}  // namespace orvane::storage
