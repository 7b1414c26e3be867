// Replacing a file only by a complete new one.
//
// Every writer of the library (images, recordings, masks, the settings
// store) writes through an AtomicFile: the new content goes to a temporary
// file in the target's own folder, is flushed and synced, and only then
// renamed over the target. A save that fails at any point (no space, file
// size limit, a crash) leaves the previous file exactly as it was, and
// nothing behind.
//
// The temporary file is unnamed (O_TMPFILE) where the file system allows,
// so a killed writer leaves nothing. Elsewhere (and for the moment between
// giving it a name and the rename) it is named ".<target>.tmp<pid>-<n>"
// (the target's name cut to 200 characters), and every open removes such
// files of processes that no longer exist.
//
// A symlink target is followed: the file it points to gets the new content
// and the link stays. A target that exists and is not a regular file (a
// directory, a device, a FIFO, a socket) is refused and never replaced.
#pragma once

#include <cerrno>
#include <cstdio>
#include <string>

namespace orvane::platform {

// errno value reported for a target that exists and is not a regular file.
inline constexpr int kErrorNotRegularFile = EINVAL;

class AtomicFile {
 public:
  AtomicFile() = default;
  ~AtomicFile();  // abandons an uncommitted file
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Resolves `path` and opens the temporary file. False (error() set) when
  // the target cannot be replaced. A new file gets `mode` (less the umask);
  // a replaced one keeps its own permissions.
  bool Open(const std::string& path, unsigned mode = 0666);

  // The temporary file as a binary stdio stream and its descriptor; valid
  // between Open and Commit/Abandon. The stream is positioned at 0.
  std::FILE* stream() const { return stream_; }
  int fd() const;

  // Flushes, syncs and renames the temporary file over the target. False
  // (error() set, target untouched, temporary removed) when any step fails.
  bool Commit();
  // Drops the temporary file; the target stays as it was.
  void Abandon();

  // Records a failure found by the caller (an encoder error), so error()
  // names it; does not abandon.
  void Fail(int error);

  // The errno value of the first failure, 0 when none.
  int error() const { return error_; }
  // The file that is replaced (the symlink's destination for a link).
  const std::string& target() const { return target_; }

 private:
  bool SetError(int error);
  bool Link();

  std::string target_;
  std::string directory_;
  std::string tempName_;  // named temporary in directory_, empty for an unnamed one
  std::FILE* stream_ = nullptr;
  int dirFd_ = -1;
  int error_ = 0;
};

// Resolves symlinks of `path` (relative links against the link's folder)
// down to the file they point to, which need not exist. Empty on a loop or
// an unreadable link (errno set).
std::string ResolveSymlinks(const std::string& path);

}  // namespace orvane::platform
