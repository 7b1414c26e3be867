// Small file helpers shared by the writers: an owning stdio handle and
// little-endian field packing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace orvane::storage {

struct FileCloser {
  void operator()(std::FILE* f) const;
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// Opens `path` for binary writing, truncating or creating it.
UniqueFile OpenForWrite(const std::string& path);
// Opens an existing file for binary reading.
UniqueFile OpenForRead(const std::string& path);

// Writes all `size` bytes; false on a short write.
bool WriteAll(std::FILE* f, const void* data, std::size_t size);
// Flushes and closes; false when either fails (the handle is released in any case).
bool CloseChecked(UniqueFile& f);

inline void PutLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
inline uint32_t GetLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace orvane::storage
