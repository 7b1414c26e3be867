/*
 * Reads a whole file into memory and splits it into 8-byte records of two signed 32-bit
 * little-endian integers. FileBlob::Load opens the path without blocking, accepts only a regular
 * file within a byte limit, and reads it completely. ParseConfigRecords walks the buffer in 8-byte
 * steps. LoadConfigFile chains the two and takes the caller's lock only to swap the new records
 * into place. Failures are recorded through NoteFileError for LastFileError.
 */
#include "storage/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "platform/atomic_file.h"
#include "platform/unique_fd.h"
#include "storage/file_util.h"

namespace orvane::storage {

const uint8_t* FileBlob::Load(const std::string& path, std::size_t maxBytes) {
  // Earlier contents are dropped first, so a failed load leaves the blob empty.
  Close();
  // Non-blocking, so that a FIFO or a device is refused instead of waited
  // for; only a regular file is read.
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) {
    NoteFileError(errno);
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    NoteFileError(errno);
    return nullptr;
  }
  if (S_ISDIR(st.st_mode)) {
    NoteFileError(EISDIR);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    NoteFileError(platform::kErrorNotRegularFile);
    return nullptr;
  }
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > maxBytes) {
    NoteFileError(EFBIG);
    return nullptr;
  }
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  // One spare byte keeps data() non-null for an empty file.
  data_.reserve(size + 1);
  data_.resize(size);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd.get(), data_.data() + done, size - done);
    // An interrupted read is retried. A read of 0 bytes before the size from fstat is reached
    // counts as EIO.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      NoteFileError(n < 0 ? errno : EIO);  // shrunk while being read
      Close();
      return nullptr;
    }
    done += static_cast<std::size_t>(n);
  }
  loaded_ = true;
  return data_.data();
}

void FileBlob::Close() {
  // Swapping with an empty vector releases the buffer's memory, which clear() would keep.
  std::vector<uint8_t>().swap(data_);
  loaded_ = false;
}

std::vector<ConfigRecord> ParseConfigRecords(const uint8_t* data, std::size_t size) {
  std::vector<ConfigRecord> records;
  records.reserve(size / 8);
  // Example: 20 bytes give records at offsets 0 and 8; the last 4 bytes make no record.
  for (std::size_t off = 0; off + 8 <= size; off += 8) {
    records.push_back({static_cast<int32_t>(GetLe32(data + off)), static_cast<int32_t>(GetLe32(data + off + 4))});
  }
  return records;
}

int LoadConfigFile(const std::string& path, std::vector<ConfigRecord>& list,
                   platform::CriticalSection& frameLock) {
  ClearFileError();
  FileBlob blob;
  if (blob.Load(path) == nullptr) return 0;
  std::vector<ConfigRecord> records = ParseConfigRecords(blob.begin(), blob.size());
  {
    std::lock_guard<platform::CriticalSection> lock(frameLock);
    // After the swap, records holds the old list, which is freed when the function returns,
    // outside the lock.
    list.swap(records);
  }
  return 1;
}

}  // namespace orvane::storage
