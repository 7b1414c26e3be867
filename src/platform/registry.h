// The per-user registry store (HKEY_CURRENT_USER) with keys, REG_DWORD and
// REG_BINARY values, kept as one REGEDIT4 text file
// $XDG_CONFIG_HOME/orvane/registry.reg (default ~/.config/orvane/).
//
// Every open re-reads the file, so two processes see each other's settings.
// Every write re-reads the file under an exclusive flock, applies the one
// change and replaces the file atomically (temporary file, fsync, rename), so
// concurrent writers lose nothing. A damaged or hand-edited file never
// crashes the store: unreadable lines are skipped and the values that can
// still be read are kept.
//
// Key and value names compare without regard to ASCII case but keep the case
// they were first written with. All functions may be called from any thread;
// one key object may be shared between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvane::platform {

class RegistryKey {
 public:
  // `path` is relative to HKEY_CURRENT_USER with backslashes, for example
  // "Software\\Kestro\\OrvaneVK7A3T2Sdk\\Camera_00".
  // Open fails (nullptr) when the key does not exist; Create makes the key
  // and its parents when needed. Closing a key is destroying the object.
  static std::unique_ptr<RegistryKey> Open(std::string_view path);
  static std::unique_ptr<RegistryKey> Create(std::string_view path);

  // Removes the key, its values and every key below it with one
  // replacement of the file. True when the key is gone afterwards (also
  // when it did not exist); false when the file cannot be written.
  static bool Delete(std::string_view path);

  ~RegistryKey();
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  const std::string& path() const;

  // Values as read when the key was opened, plus this key's own writes.
  // A value of another type, or a missing one, yields nullopt.
  std::optional<uint32_t> QueryDword(std::string_view name) const;
  std::optional<std::vector<uint8_t>> QueryBinary(std::string_view name) const;

  // Writes through to the file at once; false when the file cannot be written.
  bool SetDword(std::string_view name, uint32_t value);
  bool SetBinary(std::string_view name, std::span<const uint8_t> data);

  // One value of a batch: a REG_DWORD or a REG_BINARY.
  struct Change {
    std::string name;
    std::variant<uint32_t, std::vector<uint8_t>> value;
  };
  // Writes several values with a single replacement of the file (one lock,
  // one fsync), so that saving a settings group costs one write instead of
  // one per value. All or nothing: false leaves the file as it was.
  bool SetValues(std::span<const Change> changes);

 private:
  struct State;
  explicit RegistryKey(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The file the store lives in (for tests and diagnostics).
std::string RegistryFilePath();

}  // namespace orvane::platform
