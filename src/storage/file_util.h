// Small file helpers shared by the writers: an owning stdio handle, the
// cause of the last failed file operation, and little-endian field packing.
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

// Writes all `size` bytes; false on a short write.
bool WriteAll(std::FILE* f, const void* data, std::size_t size);

// The errno value of the last file failure of a storage call on this
// thread, 0 when the call's files were fine. Every writer and loader clears
// it on entry, so the caller can name the cause ("No space left on device")
// after a 0 result.
int LastFileError();
void ClearFileError();
void NoteFileError(int error);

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
inline void PutLe64(uint8_t* p, uint64_t v) {
  PutLe32(p, static_cast<uint32_t>(v));
  PutLe32(p + 4, static_cast<uint32_t>(v >> 32));
}
inline uint32_t GetLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace orvane::storage
