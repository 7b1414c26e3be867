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

// Largest configuration file read: far more records than any use needs,
// and a bound on the memory a wrong file name can take.
inline constexpr std::size_t kMaxConfigFileBytes = std::size_t{16} << 20;

// Whole-file loader: reads a named file into an owned buffer at once. Also
// the file holder of the mask code. Not copyable.
class FileBlob {
 public:
  FileBlob() = default;
  ~FileBlob() = default;
  FileBlob(const FileBlob&) = delete;
  FileBlob& operator=(const FileBlob&) = delete;

  // Reads the existing regular file `path` whole. Returns a pointer to the
  // first byte (a valid non-null pointer also for an empty file), or null
  // (LastFileError() set) when the file cannot be opened, is not a regular
  // file (a directory, a FIFO, a device: refused without blocking), is
  // larger than `maxBytes`, or cannot be read completely.
  const uint8_t* Load(const std::string& path, std::size_t maxBytes = kMaxConfigFileBytes);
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
