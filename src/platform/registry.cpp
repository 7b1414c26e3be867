#include "platform/registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <utility>

#include "platform/atomic_file.h"
#include "platform/debug.h"
#include "platform/unique_fd.h"

namespace orvane::platform {
namespace {

constexpr std::string_view kRootName = "HKEY_CURRENT_USER";

enum class ValueType { Dword, Binary, Other };

struct Value {
  std::string name;  // as written
  ValueType type = ValueType::Dword;
  uint32_t dword = 0;
  std::vector<uint8_t> bytes;
  std::string raw;  // the data text of a value type this store does not interpret
};

struct Key {
  std::string path;  // relative to HKEY_CURRENT_USER, as written, no outer backslashes
  std::vector<Value> values;
};

using Store = std::vector<Key>;

// ---------------------------------------------------------------- helpers

char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Key and value names compare without regard to ASCII case, like the desktop
// registry, while the case they were written with is kept.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && SameName(text.substr(0, prefix.size()), prefix);
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

bool HasLineBreak(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Drops empty segments, so "A\\B", "\\A\\B\\" and "A\\\\B" name one key.
// nullopt for a path that cannot be stored in the file.
std::optional<std::string> NormalisePath(std::string_view path) {
  if (HasLineBreak(path)) return std::nullopt;
  std::string out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(start, end - start);
    if (!segment.empty()) {
      if (!out.empty()) out += '\\';
      out.append(segment);
    }
    start = end + 1;
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = Lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// ---------------------------------------------------------------- parsing

// Reads a quoted name with \" and \\ escapes; `pos` ends after the quote.
std::optional<std::string> ParseQuoted(std::string_view line, size_t& pos) {
  if (pos >= line.size() || line[pos] != '"') return std::nullopt;
  std::string out;
  for (++pos; pos < line.size(); ++pos) {
    const char c = line[pos];
    if (c == '"') {
      ++pos;
      return out;
    }
    if (c == '\\') {
      if (++pos >= line.size()) return std::nullopt;
      out += line[pos];
    } else {
      out += c;
    }
  }
  return std::nullopt;  // no closing quote
}

std::optional<uint32_t> ParseDword(std::string_view data) {
  if (data.empty() || data.size() > 8) return std::nullopt;
  uint32_t value = 0;
  for (const char c : data) {
    const int d = HexDigit(c);
    if (d < 0) return std::nullopt;
    value = (value << 4) | static_cast<uint32_t>(d);
  }
  return value;
}

std::optional<std::vector<uint8_t>> ParseHex(std::string_view data) {
  std::vector<uint8_t> bytes;
  data = Trim(data);
  if (data.empty()) return bytes;
  size_t start = 0;
  while (start <= data.size()) {
    size_t end = data.find(',', start);
    if (end == std::string_view::npos) end = data.size();
    const std::string_view item = Trim(data.substr(start, end - start));
    // A list may end in a comma (a wrapped value whose last line is empty).
    if (item.empty() && end == data.size() && !bytes.empty()) break;
    if (item.size() != 2) return std::nullopt;
    const int hi = HexDigit(item[0]);
    const int lo = HexDigit(item[1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
    start = end + 1;
  }
  return bytes;
}

// One value line; nullopt when it cannot be read (it is then skipped).
std::optional<Value> ParseValue(std::string_view line) {
  Value value;
  size_t pos = 0;
  if (line[0] == '@') {
    pos = 1;  // the key's unnamed value
  } else {
    auto name = ParseQuoted(line, pos);
    if (!name) return std::nullopt;
    value.name = std::move(*name);
  }
  while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
  if (pos >= line.size() || line[pos] != '=') return std::nullopt;
  const std::string_view data = Trim(line.substr(pos + 1));
  if (StartsWithNoCase(data, "dword:")) {
    auto v = ParseDword(data.substr(6));
    if (!v) return std::nullopt;
    value.type = ValueType::Dword;
    value.dword = *v;
  } else if (StartsWithNoCase(data, "hex:")) {
    auto v = ParseHex(data.substr(4));
    if (!v) return std::nullopt;
    value.type = ValueType::Binary;
    value.bytes = std::move(*v);
  } else if (data.empty() || data == "-") {
    return std::nullopt;  // nothing, or an import file's "delete this value"
  } else {
    // Strings and other types written by hand: kept as they are so that a
    // rewrite of the file does not lose them.
    value.type = ValueType::Other;
    value.raw = std::string(data);
  }
  return value;
}

Key* FindExact(Store& store, std::string_view path) {
  for (Key& key : store) {
    if (SameName(key.path, path)) return &key;
  }
  return nullptr;
}

void PutValue(std::vector<Value>& values, Value value) {
  for (Value& v : values) {
    if (SameName(v.name, value.name)) {
      // Replacing keeps the case the name was first written with.
      value.name = v.name;
      v = std::move(value);
      return;
    }
  }
  values.push_back(std::move(value));
}

Store Parse(std::string_view text) {
  Store store;
  Key* current = nullptr;  // nullptr: inside a section that is not ours, or none yet
  std::string joined;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = Trim(text.substr(pos, end - pos));
    pos = end + 1;
    // Long binary values are wrapped as "xx,xx,\" with the rest on the next
    // lines.
    if (line.size() >= 2 && line.substr(line.size() - 2) == ",\\") {
      joined.assign(line.substr(0, line.size() - 1));
      while (pos < text.size()) {
        end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view next = Trim(text.substr(pos, end - pos));
        pos = end + 1;
        if (next.size() >= 2 && next.substr(next.size() - 2) == ",\\") {
          joined.append(next.substr(0, next.size() - 1));
        } else {
          joined.append(next);
          break;
        }
      }
      // A continuation that ends in a lone "\" line leaves the marker at
      // the end; it is not data.
      while (!joined.empty() && joined.back() == '\\') joined.pop_back();
      line = Trim(joined);
    }
    if (line.empty() || line[0] == ';' || line == "REGEDIT4") continue;
    if (line[0] == '[') {
      current = nullptr;
      if (line.back() != ']') continue;
      const std::string_view name = line.substr(1, line.size() - 2);
      std::string_view rest;
      if (SameName(name, kRootName)) {
        rest = {};
      } else if (StartsWithNoCase(name, kRootName) && name[kRootName.size()] == '\\') {
        rest = name.substr(kRootName.size() + 1);
      } else {
        continue;  // another hive, or an import file's key deletion
      }
      auto path = NormalisePath(rest);
      if (!path) continue;
      current = FindExact(store, *path);
      if (current == nullptr) {
        store.push_back(Key{std::move(*path), {}});
        current = &store.back();
      }
      continue;
    }
    if (current == nullptr) continue;
    if (line[0] != '"' && line[0] != '@') continue;
    auto value = ParseValue(line);
    if (value) PutValue(current->values, std::move(*value));
  }
  return store;
}

// ---------------------------------------------------------------- writing

std::string Quote(std::string_view name) {
  std::string out = "\"";
  for (const char c : name) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string Serialise(const Store& store) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "REGEDIT4\n";
  for (const Key& key : store) {
    out += "\n[";
    out += kRootName;
    if (!key.path.empty()) {
      out += '\\';
      out += key.path;
    }
    out += "]\n";
    for (const Value& v : key.values) {
      out += v.name.empty() ? std::string("@") : Quote(v.name);
      out += '=';
      switch (v.type) {
        case ValueType::Dword: {
          char buf[16];
          std::snprintf(buf, sizeof buf, "dword:%08x", v.dword);
          out += buf;
          break;
        }
        case ValueType::Binary:
          out += "hex:";
          for (size_t i = 0; i < v.bytes.size(); ++i) {
            if (i > 0) out += ',';
            out += kHex[v.bytes[i] >> 4];
            out += kHex[v.bytes[i] & 15];
          }
          break;
        case ValueType::Other: {
          // A trailing backslash would join the next line to this value on
          // the next read.
          std::string_view raw = v.raw;
          while (raw.size() >= 2 && raw.substr(raw.size() - 2) == ",\\") raw.remove_suffix(1);
          out += raw;
          break;
        }
      }
      out += '\n';
    }
  }
  return out;
}

// ---------------------------------------------------------------- file access

std::string Directory(const std::string& file) {
  const size_t slash = file.rfind('/');
  return slash == std::string::npos ? std::string(".") : file.substr(0, slash);
}

bool MakeDirectories(const std::string& dir) {
  if (dir.empty()) return false;
  size_t pos = 1;
  while (pos <= dir.size()) {
    size_t slash = dir.find('/', pos);
    if (slash == std::string::npos) slash = dir.size();
    const std::string part = dir.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    pos = slash + 1;
  }
  struct stat st{};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

enum class ReadResult { Ok, Missing, Failed };

ReadResult ReadWholeFile(const std::string& path, std::string& out) {
  out.clear();
  // Non-blocking and regular files only: a FIFO or device in the store's
  // place is an unreadable store, not something to wait for.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return ReadResult::Failed;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) return ReadResult::Ok;
    if (n < 0) {
      if (errno == EINTR) continue;
      return ReadResult::Failed;
    }
    out.append(buffer, static_cast<size_t>(n));
  }
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The store as it is on disk now; nullopt when the file exists but cannot be
// read (a writer must then not replace it with what little it knows).
std::optional<Store> Load() {
  const std::string file = RegistryFilePath();
  if (file.empty()) return std::nullopt;
  std::string text;
  switch (ReadWholeFile(file, text)) {
    case ReadResult::Ok:
      return Parse(text);
    case ReadResult::Missing:
      return Store{};
    case ReadResult::Failed:
      break;
  }
  DebugLog("platform", "registry file %s cannot be read", file.c_str());
  return std::nullopt;
}

// Read-modify-write of the whole file under an exclusive lock, so writers in
// any number of processes and threads each see the others' changes.
// `change` edits the store and returns false to abandon the write.
bool Modify(const std::function<bool(Store&)>& change) {
  const std::string file = RegistryFilePath();
  if (file.empty() || !MakeDirectories(Directory(file))) return false;
  // A separate lock file: the store file itself is replaced by every write,
  // so a lock on it would be lost with the old file.
  UniqueFd lockFd(::open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lockFd.get() < 0) return false;
  while (::flock(lockFd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return false;
  }
  auto store = Load();
  if (!store || !change(*store)) return false;

  // A complete new file replaces the old one (temporary file beside it,
  // synced, renamed); a symlinked store keeps its link and the file it
  // points to gets the content.
  const std::string text = Serialise(*store);
  AtomicFile out;
  if (!out.Open(file, 0600) || !WriteAll(out.fd(), text) || !out.Commit()) {
    DebugLog("platform", "registry file %s cannot be written", file.c_str());
    return false;
  }
  return true;
  // lockFd's destructor releases the lock.
}

// The key as stored: its exact section, or, for a key that only exists as
// the parent of a written section, the matching prefix of that section.
std::optional<Key> FindKey(const Store& store, const std::string& path) {
  for (const Key& key : store) {
    if (SameName(key.path, path)) return key;
  }
  for (const Key& key : store) {
    if (key.path.size() > path.size() && key.path[path.size()] == '\\' &&
        (path.empty() || StartsWithNoCase(key.path, path))) {
      return Key{key.path.substr(0, path.size()), {}};
    }
  }
  return std::nullopt;
}

bool ValidName(std::string_view name) { return !HasLineBreak(name); }

}  // namespace

// ---------------------------------------------------------------- RegistryKey

// A key object may be shared between threads: its cached values are guarded
// by `mutex`, and file writes are serialised by the file lock.
struct RegistryKey::State {
  std::string path;
  mutable std::mutex mutex;
  std::vector<Value> values;  // guarded by mutex

  const Value* Find(std::string_view name) const {
    for (const Value& v : values) {
      if (SameName(v.name, name)) return &v;
    }
    return nullptr;
  }
};

RegistryKey::RegistryKey(std::unique_ptr<State> state) : state_(std::move(state)) {}
RegistryKey::~RegistryKey() = default;

std::unique_ptr<RegistryKey> RegistryKey::Open(std::string_view path) {
  try {
    auto normal = NormalisePath(path);
    if (!normal || normal->empty()) return nullptr;
    auto store = Load();
    if (!store) return nullptr;
    auto key = FindKey(*store, *normal);
    if (!key) return nullptr;
    auto state = std::make_unique<State>();
    state->path = std::move(key->path);
    state->values = std::move(key->values);
    return std::unique_ptr<RegistryKey>(new RegistryKey(std::move(state)));
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::unique_ptr<RegistryKey> RegistryKey::Create(std::string_view path) {
  try {
    auto normal = NormalisePath(path);
    if (!normal || normal->empty()) return nullptr;
    if (auto existing = Open(*normal)) return existing;
    std::optional<Key> found;
    const bool ok = Modify([&](Store& store) {
      // Another process may have made it since the look above.
      found = FindKey(store, *normal);
      if (found) return false;
      // Every missing ancestor gets its own section, as the desktop's
      // exports list them.
      size_t pos = 0;
      while (pos != std::string::npos) {
        pos = normal->find('\\', pos + 1);
        const std::string prefix = normal->substr(0, pos);
        if (!FindKey(store, prefix)) store.push_back(Key{prefix, {}});
      }
      return true;
    });
    if (!ok && !found) return nullptr;
    auto state = std::make_unique<State>();
    if (found) {
      state->path = std::move(found->path);
      state->values = std::move(found->values);
    } else {
      state->path = *normal;
    }
    return std::unique_ptr<RegistryKey>(new RegistryKey(std::move(state)));
  } catch (const std::exception&) {
    return nullptr;
  }
}

bool RegistryKey::Delete(std::string_view path) {
  try {
    auto normal = NormalisePath(path);
    if (!normal || normal->empty()) return false;
    bool present = false;
    const auto below = [&](const Key& key) {
      return SameName(key.path, *normal) ||
             (key.path.size() > normal->size() && key.path[normal->size()] == '\\' &&
              StartsWithNoCase(key.path, *normal));
    };
    const bool written = Modify([&](Store& store) {
      const auto before = store.size();
      std::erase_if(store, below);
      present = store.size() != before;
      return present;  // nothing to remove: no write
    });
    return written || !present;
  } catch (const std::exception&) {
    return false;
  }
}

const std::string& RegistryKey::path() const { return state_->path; }

std::optional<uint32_t> RegistryKey::QueryDword(std::string_view name) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  const Value* v = state_->Find(name);
  if (v == nullptr || v->type != ValueType::Dword) return std::nullopt;
  return v->dword;
}

std::optional<std::vector<uint8_t>> RegistryKey::QueryBinary(std::string_view name) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  const Value* v = state_->Find(name);
  if (v == nullptr || v->type != ValueType::Binary) return std::nullopt;
  return v->bytes;
}

namespace {

bool WriteValues(const std::string& keyPath, const std::vector<Value>& values) {
  return Modify([&](Store& store) {
    Key* key = FindExact(store, keyPath);
    if (key == nullptr) {
      // The key was removed by hand while open: write it back, with any
      // missing parents, rather than losing the value.
      size_t pos = 0;
      while (pos != std::string::npos) {
        pos = keyPath.find('\\', pos + 1);
        const std::string prefix = keyPath.substr(0, pos);
        if (!FindKey(store, prefix)) store.push_back(Key{prefix, {}});
      }
      key = FindExact(store, keyPath);
      if (key == nullptr) {
        store.push_back(Key{keyPath, {}});
        key = &store.back();
      }
    }
    for (const Value& value : values) PutValue(key->values, value);
    return true;
  });
}

}  // namespace

// A single value is a change set of one: the same checks, one file write.
bool RegistryKey::SetDword(std::string_view name, uint32_t value) {
  try {
    const Change change{std::string(name), value};
    return SetValues({&change, 1});
  } catch (const std::exception&) {
    return false;
  }
}

bool RegistryKey::SetBinary(std::string_view name, std::span<const uint8_t> data) {
  try {
    const Change change{std::string(name), std::vector<uint8_t>(data.begin(), data.end())};
    return SetValues({&change, 1});
  } catch (const std::exception&) {
    return false;
  }
}

bool RegistryKey::SetValues(std::span<const Change> changes) {
  try {
    std::vector<Value> values;
    values.reserve(changes.size());
    for (const Change& change : changes) {
      if (!ValidName(change.name)) return false;
      Value v;
      v.name = change.name;
      if (const auto* dword = std::get_if<uint32_t>(&change.value)) {
        v.type = ValueType::Dword;
        v.dword = *dword;
      } else {
        v.type = ValueType::Binary;
        v.bytes = std::get<std::vector<uint8_t>>(change.value);
      }
      values.push_back(std::move(v));
    }
    if (!WriteValues(state_->path, values)) return false;
    std::lock_guard<std::mutex> lock(state_->mutex);
    for (Value& v : values) PutValue(state_->values, std::move(v));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::string RegistryFilePath() {
  std::string base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // Relative values are to be ignored, as the base-directory rules say.
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
      base = home;
    } else {
      passwd pw{};
      passwd* found = nullptr;
      char buffer[4096];
      if (getpwuid_r(getuid(), &pw, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
          found->pw_dir != nullptr) {
        base = found->pw_dir;
      }
    }
    if (base.empty()) return {};
    base += "/.config";
  }
  return base + "/orvane/registry.reg";
}

}  // namespace orvane::platform
