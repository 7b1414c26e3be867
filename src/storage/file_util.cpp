#include "storage/file_util.h"

namespace orvane::storage {

void FileCloser::operator()(std::FILE* f) const {
  if (f != nullptr) std::fclose(f);
}

UniqueFile OpenForWrite(const std::string& path) { return UniqueFile(std::fopen(path.c_str(), "wb")); }

UniqueFile OpenForRead(const std::string& path) { return UniqueFile(std::fopen(path.c_str(), "rb")); }

bool WriteAll(std::FILE* f, const void* data, std::size_t size) {
  return size == 0 || std::fwrite(data, 1, size, f) == size;
}

bool CloseChecked(UniqueFile& f) {
  std::FILE* raw = f.release();
  if (raw == nullptr) return false;
  const bool flushed = std::fflush(raw) == 0;
  const bool closed = std::fclose(raw) == 0;
  return flushed && closed;
}

}  // namespace orvane::storage
