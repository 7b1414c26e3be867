#include "storage/config_file.h"

#include <cstdio>
#include <mutex>

#include "storage/file_util.h"

namespace orvane::storage {

const uint8_t* FileBlob::Load(const std::string& path) {
  Close();
  UniqueFile file = OpenForRead(path);
  if (!file) return nullptr;
  if (std::fseek(file.get(), 0, SEEK_END) != 0) return nullptr;
  const long size = std::ftell(file.get());
  if (size < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) return nullptr;
  // One spare byte keeps data() non-null for an empty file.
  data_.reserve(static_cast<std::size_t>(size) + 1);
  data_.resize(static_cast<std::size_t>(size));
  if (size > 0 && std::fread(data_.data(), 1, data_.size(), file.get()) != data_.size()) {
    Close();
    return nullptr;
  }
  loaded_ = true;
  return data_.data();
}

void FileBlob::Close() {
  std::vector<uint8_t>().swap(data_);
  loaded_ = false;
}

std::vector<ConfigRecord> ParseConfigRecords(const uint8_t* data, std::size_t size) {
  std::vector<ConfigRecord> records;
  records.reserve(size / 8);
  for (std::size_t off = 0; off + 8 <= size; off += 8) {
    records.push_back({static_cast<int32_t>(GetLe32(data + off)), static_cast<int32_t>(GetLe32(data + off + 4))});
  }
  return records;
}

int LoadConfigFile(const std::string& path, std::vector<ConfigRecord>& list,
                   platform::CriticalSection& frameLock) {
  FileBlob blob;
  if (blob.Load(path) == nullptr) return 0;
  std::vector<ConfigRecord> records = ParseConfigRecords(blob.begin(), blob.size());
  {
    std::lock_guard<platform::CriticalSection> lock(frameLock);
    list.swap(records);
  }
  return 1;
}

}  // namespace orvane::storage
