/*
 * Keeps a camera slot's settings in registry keys below kSettingsRootKey: the camera values sit in
 * the slot's key, size presets in numbered subkeys, and the Gain, Filter and Gray groups in their
 * own subkeys. Each group is described by a table pairing value names with pointers to int32_t
 * members, so one template reads every value into a struct and another turns a struct into a
 * change list that a single SetValues call writes. Loads open the chain root, slot, group and keep
 * defaults for anything missing, while saves create the same chain. Preset lists stay numbered
 * without gaps: a delete reloads all presets, shifts the selected index and rewrites the whole
 * list.
 */
#include "storage/settings_store.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/registry.h"

namespace orvane::storage {
namespace {

using platform::RegistryKey;

// Preset subkeys run from Size_00 to Size_99; every scan, save and index check stops at this
// bound.
constexpr int kMaxPresets = 100;

std::string SlotPath(int deviceNumber, const char* sub) {
  std::string path = CameraKeyPath(deviceNumber);
  if (sub != nullptr) {
    path += '\\';
    path += sub;
  }
  return path;
}

// Index 7 gives the subkey "Size_07" below the slot; the 16-byte buffer holds any index below 100.
std::string PresetPath(int deviceNumber, int index) {
  char name[16];
  std::snprintf(name, sizeof name, "Size_%02d", index);
  return SlotPath(deviceNumber, name);
}

// Opens root, slot and group key for reading, in that order, as the layout
// nests them: a missing parent means a missing group.
std::unique_ptr<RegistryKey> OpenChain(int deviceNumber, const char* group) {
  if (!RegistryKey::Open(kSettingsRootKey)) return nullptr;
  auto slot = RegistryKey::Open(CameraKeyPath(deviceNumber));
  if (!slot || group == nullptr) return slot;
  return RegistryKey::Open(SlotPath(deviceNumber, group));
}

// Mirrors OpenChain but creates each missing key, so a save into a fresh store builds root, slot
// and group in nesting order.
std::unique_ptr<RegistryKey> CreateChain(int deviceNumber, const char* group) {
  if (!RegistryKey::Create(kSettingsRootKey)) return nullptr;
  auto slot = RegistryKey::Create(CameraKeyPath(deviceNumber));
  if (!slot || group == nullptr) return slot;
  return RegistryKey::Create(SlotPath(deviceNumber, group));
}

// Leaves `field` unchanged when the value is missing or unreadable, which is how every caller
// keeps its defaults; the stored unsigned DWORD is reinterpreted as signed.
void ReadInto(const RegistryKey& key, const char* name, int32_t& field) {
  if (auto v = key.QueryDword(name)) field = static_cast<int32_t>(*v);
}

// Pairs a registry value name with a pointer to the int32_t member it fills, so one table serves
// both reading and writing of a group.
template <typename T>
struct Field {
  const char* name;
  int32_t T::*member;
};

constexpr Field<SizePreset> kPresetFields[] = {
    {"TH", &SizePreset::TH},   {"TV", &SizePreset::TV},   {"EH", &SizePreset::EH}, {"EV", &SizePreset::EV},
    {"EHS", &SizePreset::EHS}, {"EVS", &SizePreset::EVS}, {"Buf", &SizePreset::Buf},
};

constexpr Field<AnalogGroup> kAnalogFields[] = {
    {"Global", &AnalogGroup::globalGain},        {"ColorG1", &AnalogGroup::colorGainGreen1},
    {"ColorR", &AnalogGroup::colorGainRed},      {"ColorB", &AnalogGroup::colorGainBlue},
    {"ColorG2", &AnalogGroup::colorGainGreen2},  {"Exposure", &AnalogGroup::exposure},
    {"V_Mirror", &AnalogGroup::mirrorV},         {"H_Mirror", &AnalogGroup::mirrorH},
    {"AutoIris", &AnalogGroup::autoIrisMode},    {"GainMode", &AnalogGroup::gainMode},
    {"BlackLevel", &AnalogGroup::blackLevel},
};

constexpr Field<FilterGroup> kFilterFields[] = {
    {"Brightness", &FilterGroup::brightness}, {"Contrast", &FilterGroup::contrast},
    {"Hue", &FilterGroup::hue},               {"Saturation", &FilterGroup::saturation},
    {"Sharpness", &FilterGroup::sharpness},   {"R_Gain", &FilterGroup::bayerGainR},
    {"G_Gain", &FilterGroup::bayerGainG},     {"B_Gain", &FilterGroup::bayerGainB},
    {"Gamma", &FilterGroup::gamma},           {"BayerMode", &FilterGroup::bayerMode},
};

constexpr Field<GrayGroup> kGrayFields[] = {
    {"Mode", &GrayGroup::mode},         {"GainR1", &GrayGroup::gainR1},     {"GainG1", &GrayGroup::gainG1},
    {"GainG2", &GrayGroup::gainG2},     {"GainB1", &GrayGroup::gainB1},     {"OffsetR1", &GrayGroup::offsetR1},
    {"OffsetG1", &GrayGroup::offsetG1}, {"OffsetG2", &GrayGroup::offsetG2}, {"OffsetB1", &GrayGroup::offsetB1},
};

template <typename T, std::size_t N>
void ReadFields(const RegistryKey& key, const Field<T> (&fields)[N], T& out) {
  for (const auto& f : fields) ReadInto(key, f.name, out.*f.member);
}

template <typename T, std::size_t N>
std::vector<RegistryKey::Change> FieldChanges(const Field<T> (&fields)[N], const T& in) {
  std::vector<RegistryKey::Change> changes;
  // One spare place for the "ExposureEx" binary value that SaveAnalogGroup appends.
  changes.reserve(N + 1);
  for (const auto& f : fields) changes.push_back({f.name, static_cast<uint32_t>(in.*f.member)});
  return changes;
}

// A group is written with one replacement of the settings file.
template <typename T, std::size_t N>
bool WriteFields(RegistryKey& key, const Field<T> (&fields)[N], const T& in) {
  return key.SetValues(FieldChanges(fields, in));
}

// Creates "Size_00" before the slot key, and attempts both writes even when the preset write
// fails; true only when both succeed.
bool WriteDefaultLayout(int deviceNumber) {
  auto preset = RegistryKey::Create(PresetPath(deviceNumber, 0));
  auto slot = RegistryKey::Create(CameraKeyPath(deviceNumber));
  if (!preset || !slot) return false;
  const bool ok = WriteFields(*preset, kPresetFields, SizePreset{});
  const RegistryKey::Change slotValues[] = {
      {"Size", 0u}, {"Color", 1u}, {"SubSample", 0u}, {"WaitTime", 1u}, {"Clock", 0u}};
  return slot->SetValues(slotValues) && ok;
}

SizePreset ReadPreset(const RegistryKey& key) {
  SizePreset preset;
  ReadFields(key, kPresetFields, preset);
  return preset;
}

}  // namespace

// All four colour gains share one default, and auto iris and gain mode always start at 0.
// realExposure falls back to the caller's value when the camera has no default for it.
AnalogGroup AnalogDefaultsOf(const AnalogDefaults& defaults, double realExposure) {
  AnalogGroup group;
  group.globalGain = defaults.gain;
  group.colorGainGreen1 = group.colorGainRed = group.colorGainBlue = group.colorGainGreen2 =
      defaults.colorGain;
  group.exposure = defaults.exposure;
  group.mirrorV = defaults.mirrorV;
  group.mirrorH = defaults.mirrorH;
  group.autoIrisMode = 0;
  group.gainMode = 0;
  group.blackLevel = defaults.blackLevel;
  group.realExposure = defaults.realExposure.value_or(realExposure);
  return group;
}

// Device 3 gives kSettingsRootKey followed by "\Camera_03"; the leading backslash is part of the
// formatted name.
std::string CameraKeyPath(int deviceNumber) {
  char name[32];
  std::snprintf(name, sizeof name, "\\Camera_%02d", deviceNumber);
  return std::string(kSettingsRootKey) + name;
}

bool LoadCameraValues(int deviceNumber, CameraValues& values) {
  auto slot = OpenChain(deviceNumber, nullptr);
  if (!slot) return false;
  // A missing or unreadable value takes its default.
  values = CameraValues{};
  // "Size" is not read here; the preset selection goes through PrepareSizePreset and
  // LoadSelectedSizeIndex.
  ReadInto(*slot, "Color", values.colorMode);
  // The 24-bit mode is not offered; a stored 24-bit choice runs as 16 bits.
  if (values.colorMode == 2) values.colorMode = 1;
  ReadInto(*slot, "SubSample", values.subSample);
  ReadInto(*slot, "WaitTime", values.waitTime);
  ReadInto(*slot, "Clock", values.clock);
  return true;
}

bool SaveCameraValues(int deviceNumber, const CameraValues& values) {
  auto slot = CreateChain(deviceNumber, nullptr);
  if (!slot) return false;
  const RegistryKey::Change changes[] = {
      {"Color", static_cast<uint32_t>(values.colorMode)},
      {"SubSample", static_cast<uint32_t>(values.subSample)},
      {"WaitTime", static_cast<uint32_t>(values.waitTime)},
      {"Clock", static_cast<uint32_t>(values.clock)}};
  return slot->SetValues(changes);
}

bool PrepareSizePreset(int deviceNumber, SizePreset& geometry) {
  if (!RegistryKey::Open(kSettingsRootKey)) {
    // Returns false whether or not the default layout could be written, so `geometry` is never
    // taken from a freshly created preset.
    WriteDefaultLayout(deviceNumber);
    return false;
  }
  auto slot = RegistryKey::Open(CameraKeyPath(deviceNumber));
  if (!slot) return false;
  const auto index = slot->QueryDword("Size");
  // A stored index of 100 or more is refused rather than opening a subkey that no save creates.
  if (!index || *index >= static_cast<uint32_t>(kMaxPresets)) return false;
  auto preset = RegistryKey::Open(PresetPath(deviceNumber, static_cast<int>(*index)));
  if (!preset) return false;
  // Fields whose value is missing keep what `geometry` held on entry, not the SizePreset defaults.
  ReadFields(*preset, kPresetFields, geometry);
  return true;
}

std::vector<SizePreset> LoadSizePresets(int deviceNumber) {
  std::vector<SizePreset> presets;
  for (int i = 0; i < kMaxPresets; ++i) {
    auto key = RegistryKey::Open(PresetPath(deviceNumber, i));
    // The list ends at the first missing subkey: with Size_00, Size_01 and Size_03 stored, only
    // two presets are returned.
    if (!key) break;
    presets.push_back(ReadPreset(*key));
  }
  return presets;
}

std::optional<int> LoadSelectedSizeIndex(int deviceNumber) {
  auto slot = OpenChain(deviceNumber, nullptr);
  if (!slot) return std::nullopt;
  const auto index = slot->QueryDword("Size");
  if (!index) return std::nullopt;
  // Not checked against the number of presets; DeleteSizePreset and the callers handle any stale
  // index.
  return static_cast<int>(*index);
}

bool SaveSizePresets(int deviceNumber, const std::vector<SizePreset>& presets, int selected) {
  auto slot = CreateChain(deviceNumber, nullptr);
  if (!slot) return false;
  bool ok = true;
  const int count = static_cast<int>(std::min<std::size_t>(presets.size(), kMaxPresets));
  for (int i = 0; i < count; ++i) {
    auto key = RegistryKey::Create(PresetPath(deviceNumber, i));
    // Returns at once, leaving the presets already rewritten in place and "Size" unchanged.
    if (!key) return false;
    ok = WriteFields(*key, kPresetFields, presets[static_cast<std::size_t>(i)]) && ok;
  }
  // Deletes leftovers after the new list until the first gap: five stored presets saved as three
  // removes Size_03 and Size_04 and stops at Size_05.
  for (int i = count; i < kMaxPresets; ++i) {
    if (!RegistryKey::Open(PresetPath(deviceNumber, i))) break;
    ok = RegistryKey::Delete(PresetPath(deviceNumber, i)) && ok;
  }
  // `selected` is stored as given, even when it is past the end of the list.
  return slot->SetDword("Size", static_cast<uint32_t>(selected)) && ok;
}

bool DeleteSizePreset(int deviceNumber, int index) {
  std::vector<SizePreset> presets = LoadSizePresets(deviceNumber);
  if (index < 0 || static_cast<std::size_t>(index) >= presets.size()) return false;
  presets.erase(presets.begin() + index);
  // A missing "Size" counts as 0. With presets 0..4 and selection 3, deleting 1 moves the
  // selection to 2; deleting 3 resets it to 0; deleting 4 leaves it at 3.
  int selected = LoadSelectedSizeIndex(deviceNumber).value_or(0);
  if (selected == index) {
    selected = 0;
  } else if (selected > index) {
    --selected;
  }
  return SaveSizePresets(deviceNumber, presets, selected);
}

std::optional<SizePreset> FindSizePreset(int deviceNumber, int width, int height) {
  // The presets this library writes live below the slot's key.
  if (!RegistryKey::Open(kSettingsRootKey)) return std::nullopt;
  for (const SizePreset& p : LoadSizePresets(deviceNumber)) {
    // Only the effective size EH and EV is compared; when several presets match, the
    // lowest-numbered one wins.
    if (p.EH == width && p.EV == height) return p;
  }
  return std::nullopt;
}

bool LoadAnalogGroup(int deviceNumber, AnalogGroup& group, const AnalogDefaults& defaults) {
  auto key = OpenChain(deviceNumber, "Gain");
  if (!key) {
    // With no Gain key the whole group, realExposure included, becomes the camera's defaults.
    group = AnalogDefaultsOf(defaults, group.realExposure);
    return false;
  }
  // Every value stands on its own: a missing or unreadable one takes its own
  // default, never the value read before it (a damaged "Global" must not
  // turn into gain 0 and black frames).
  const AnalogGroup fallback = AnalogDefaultsOf(defaults, group.realExposure);
  for (const auto& f : kAnalogFields) {
    const auto v = key->QueryDword(f.name);
    group.*f.member = v ? static_cast<int32_t>(*v) : fallback.*f.member;
  }
  // Set before the binary value is checked, so an absent, mis-sized or rejected "ExposureEx"
  // leaves the default and never a stale value.
  group.realExposure = fallback.realExposure;
  // Only a value of exactly eight bytes is taken as a double, in the byte order of this machine as
  // memcpy copies it.
  if (auto bytes = key->QueryBinary("ExposureEx"); bytes && bytes->size() == sizeof(double)) {
    double seconds = 0.0;
    std::memcpy(&seconds, bytes->data(), sizeof(double));
    // Only a time: not a NaN, an infinity or a negative number.
    if (std::isfinite(seconds) && seconds >= 0.0) group.realExposure = seconds;
  }
  return true;
}

bool SaveAnalogGroup(int deviceNumber, const AnalogGroup& group) {
  auto key = CreateChain(deviceNumber, "Gain");
  if (!key) return false;
  auto changes = FieldChanges(kAnalogFields, group);
  std::vector<uint8_t> bytes(sizeof(double));
  std::memcpy(bytes.data(), &group.realExposure, sizeof(double));
  // The exposure time is stored as the raw bytes of the double, matching what LoadAnalogGroup
  // copies back.
  changes.push_back({"ExposureEx", std::move(bytes)});
  return key->SetValues(changes);
}

namespace {

// A group whose every value is a field of its table: a missing key reads as
// the group's defaults.
template <typename T, std::size_t N>
bool LoadFieldGroup(int deviceNumber, const char* keyName, const Field<T> (&fields)[N], T& group) {
  auto key = OpenChain(deviceNumber, keyName);
  // A missing key, or a missing or unreadable value, gives the defaults.
  group = T{};
  if (!key) return false;
  ReadFields(*key, fields, group);
  return true;
}

template <typename T, std::size_t N>
bool SaveFieldGroup(int deviceNumber, const char* keyName, const Field<T> (&fields)[N], const T& group) {
  auto key = CreateChain(deviceNumber, keyName);
  // False when any key in the chain cannot be created, and then nothing is written.
  return key && WriteFields(*key, fields, group);
}

}  // namespace

bool LoadFilterGroup(int deviceNumber, FilterGroup& group) {
  return LoadFieldGroup(deviceNumber, "Filter", kFilterFields, group);
}

bool SaveFilterGroup(int deviceNumber, const FilterGroup& group) {
  return SaveFieldGroup(deviceNumber, "Filter", kFilterFields, group);
}

bool LoadGrayGroup(int deviceNumber, GrayGroup& group) {
  return LoadFieldGroup(deviceNumber, "Gray", kGrayFields, group);
}

bool SaveGrayGroup(int deviceNumber, const GrayGroup& group) {
  return SaveFieldGroup(deviceNumber, "Gray", kGrayFields, group);
}

}  // namespace orvane::storage
