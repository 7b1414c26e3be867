// The configuration file below Orvane_LoadConfigFileA/W: a plain sequence of
// 8-byte records (two 32-bit signed little-endian integers), no header;
// trailing bytes that do not make a whole record are ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/sync.h"

namespace orvane::storage {

struct ConfigRecord {
  int32_t first = 0;
  int32_t second = 0;
  bool operator==(const ConfigRecord&) const = default;
};

// Whole-file loader: reads a named file into an owned buffer at once. Also
// the file holder of the mask and BMP code. Not copyable.
class FileBlob {
 public:
  FileBlob() = default;
  ~FileBlob() = default;
  FileBlob(const FileBlob&) = delete;
  FileBlob& operator=(const FileBlob&) = delete;

  // Reads the existing file `path` whole. Returns a pointer to the first
  // byte (a valid non-null pointer also for an empty file), or null when the
  // file cannot be opened or read completely.
  const uint8_t* Load(const std::string& path);
  void Close();

  const uint8_t* begin() const { return data_.data(); }
  const uint8_t* end() const { return data_.data() + data_.size(); }
  std::size_t size() const { return data_.size(); }

 private:
  std::vector<uint8_t> data_;
  bool loaded_ = false;
};

// Parses whole records from a file image.
std::vector<ConfigRecord> ParseConfigRecords(const uint8_t* data, std::size_t size);

// LoadConfigFile: reads `path` and, under `frameLock`, replaces `list` with
// its records. Returns 1 when the file was read (also when it holds no whole
// record), 0 when it cannot be opened or read; `list` is then unchanged.
// Safe on any thread; the lock is taken only for the swap.
int LoadConfigFile(const std::string& path, std::vector<ConfigRecord>& list,
                   platform::CriticalSection& frameLock);

}  // namespace orvane::storage
