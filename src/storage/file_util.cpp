/*
 * Keeps a per-thread file error code and closes stdio handles. NoteFileError keeps only the first
 * error after ClearFileError and stores EIO for a 0 code.
 */
#include "storage/file_util.h"

#include <cerrno>

namespace orvane::storage {
namespace {
thread_local int lastFileError = 0;
}  // namespace

void FileCloser::operator()(std::FILE* f) const {
  if (f != nullptr) std::fclose(f);
}

bool WriteAll(std::FILE* f, const void* data, std::size_t size) {
  return size == 0 || std::fwrite(data, 1, size, f) == size;
}

int LastFileError() { return lastFileError; }
void ClearFileError() { lastFileError = 0; }
void NoteFileError(int error) {
  if (lastFileError == 0) lastFileError = error != 0 ? error : EIO;
}

}  // namespace orvane::storage
