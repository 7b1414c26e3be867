/*
 * Writes a file by filling a temporary beside the target and renaming it over the target in
 * Commit, so the target name points at either the old file or the complete new one. Open follows
 * symlinks so that the real file is replaced, keeps an existing file's permissions, and creates an
 * unnamed O_TMPFILE file in the target's directory, falling back to a named ".<base>.tmp<pid>-<n>"
 * file. Commit flushes and fsyncs, names an unnamed file through Link, renames it onto the target
 * and fsyncs the directory. Any failure ends in Abandon, and error_ keeps the first error.
 */
#include "platform/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/unique_fd.h"

namespace orvane::platform {
namespace {

constexpr int kMaxLinkDepth = 40;
// Shared by all threads and combined with the pid, so two writers never try the same temporary
// name twice.
std::atomic<unsigned> tempCounter{0};

// Examples: "a/b" gives "a", "/b" gives "/", "b" gives ".".
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ".<base>.tmp": the prefix of every named temporary of one target. Long
// names are cut, so that the temporary's name fits wherever the target's
// does.
constexpr size_t kTempBaseChars = 200;
std::string TempPrefix(const std::string& base) { return "." + base.substr(0, kTempBaseChars) + ".tmp"; }

// Removes named temporaries of `base` left by processes that are gone.
void RemoveStaleTemporaries(int dirFd, const std::string& base) {
  const int scanFd = ::dup(dirFd);
  if (scanFd < 0) return;
  DIR* dir = ::fdopendir(scanFd);
  if (dir == nullptr) {
    ::close(scanFd);
    return;
  }
  const std::string prefix = TempPrefix(base);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    // Only names strictly longer than the prefix and starting with it can be temporaries of this
    // target.
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) continue;
    const std::string rest(name.substr(prefix.size()));
    char* end = nullptr;
    const long pid = std::strtol(rest.c_str(), &end, 10);
    // The digits after the prefix must be followed by '-': ".x.tmp123-4" gives pid 123, while
    // ".x.tmp-4" or ".x.tmp12" are skipped.
    if (end == rest.c_str() || *end != '-' || pid <= 0 || pid > INT_MAX) continue;
    // Signal 0 only probes; ESRCH means no such process, while EPERM means it exists and its file
    // is kept.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      ::unlinkat(dirFd, std::string(name).c_str(), 0);
    }
  }
  ::closedir(dir);
}

}  // namespace

std::string ResolveSymlinks(const std::string& path) {
  std::string current = path;
  for (int depth = 0; depth < kMaxLinkDepth; ++depth) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    // A link's st_size is its target's length; when it reads 0, PATH_MAX is used. The extra byte
    // lets a full buffer (n equal to its size) mean the target may have been cut.
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
    const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) >= target.size()) {
      errno = ENAMETOOLONG;
      return {};
    }
    target.resize(static_cast<size_t>(n));
    if (target.empty()) {
      errno = ENOENT;
      return {};
    }
    // A relative target is resolved against the directory of the link that holds it.
    current = target[0] == '/' ? target : DirectoryOf(current) + "/" + target;
  }
  errno = ELOOP;
  return {};
}

AtomicFile::~AtomicFile() { Abandon(); }

int AtomicFile::fd() const { return stream_ != nullptr ? ::fileno(stream_) : -1; }

bool AtomicFile::SetError(int error) {
  // A zero error becomes EIO, so error_ is nonzero after any failure.
  if (error_ == 0) error_ = error != 0 ? error : EIO;
  return false;
}

void AtomicFile::Fail(int error) { SetError(error); }

bool AtomicFile::Open(const std::string& path, unsigned newMode) {
  // An earlier temporary on this object is dropped before the object is reused.
  Abandon();
  error_ = 0;
  if (path.empty()) return SetError(ENOENT);
  target_ = ResolveSymlinks(path);
  if (target_.empty()) return SetError(errno);
  const std::string base = BaseOf(target_);
  // A path ending in '/' leaves an empty base.
  if (base.empty() || base == "." || base == "..") return SetError(EISDIR);
  if (base.size() > NAME_MAX) return SetError(ENAMETOOLONG);
  directory_ = DirectoryOf(target_);

  mode_t mode = static_cast<mode_t>(newMode & 07777);
  bool keepMode = false;
  struct stat st {};
  if (::stat(target_.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return SetError(EISDIR);
    if (!S_ISREG(st.st_mode)) return SetError(kErrorNotRegularFile);
    mode = st.st_mode & 07777;
    keepMode = true;
  } else if (errno != ENOENT) {
    return SetError(errno);
  }

  UniqueFd dir(::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return SetError(errno);
  RemoveStaleTemporaries(dir.get(), base);

  // The file has no name in the directory until Link gives it one, so an interrupted save leaves
  // nothing behind.
  UniqueFd file(::openat(dir.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
  if (file.get() < 0) {
    // No unnamed files here: a named one that a later save can clean up.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return SetError(errno);
    // O_EXCL makes a taken name fail with EEXIST; the next counter value is tried, at most 100
    // times.
    for (int attempt = 0; attempt < 100 && file.get() < 0; ++attempt) {
      const std::string name =
          TempPrefix(base) + std::to_string(::getpid()) + "-" + std::to_string(tempCounter++);
      file.reset(::openat(dir.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode));
      if (file.get() >= 0)
        tempName_ = name;
      else if (errno != EEXIST)
        return SetError(errno);
    }
    if (file.get() < 0) return SetError(EEXIST);
  }
  // The replacement keeps the permissions of the file it replaces.
  if (keepMode && ::fchmod(file.get(), mode) != 0) {
    if (!tempName_.empty()) ::unlinkat(dir.get(), tempName_.c_str(), 0);
    tempName_.clear();
    return SetError(errno);
  }
  stream_ = ::fdopen(file.get(), "w+b");
  if (stream_ == nullptr) {
    const int e = errno;
    if (!tempName_.empty()) ::unlinkat(dir.get(), tempName_.c_str(), 0);
    tempName_.clear();
    return SetError(e);
  }
  // The stream now owns the descriptor; releasing it keeps UniqueFd from closing it a second time.
  file.release();
  dirFd_ = dir.release();
  return true;
}

// Gives an unnamed temporary file a name beside the target.
bool AtomicFile::Link() {
  if (!tempName_.empty()) return true;
  const int file = fd();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = TempPrefix(BaseOf(target_)) + std::to_string(::getpid()) + "-" +
                             std::to_string(tempCounter++);
    // Without the privilege that linking an empty path needs, the /proc
    // form does the same.
    int rc = ::linkat(file, "", dirFd_, name.c_str(), AT_EMPTY_PATH);
    if (rc != 0 && errno != EEXIST) {
      const std::string self = "/proc/self/fd/" + std::to_string(file);
      rc = ::linkat(AT_FDCWD, self.c_str(), dirFd_, name.c_str(), AT_SYMLINK_FOLLOW);
    }
    if (rc == 0) {
      tempName_ = name;
      return true;
    }
    if (errno != EEXIST) return SetError(errno);
  }
  return SetError(EEXIST);
}

bool AtomicFile::Commit() {
  if (stream_ == nullptr) return SetError(EBADF);
  bool ok = error_ == 0;
  // Buffered data is flushed before the stream error check and fsync, so the synced content is
  // everything written.
  if (ok && std::fflush(stream_) != 0) ok = SetError(errno);
  if (ok && std::ferror(stream_) != 0) ok = SetError(EIO);
  if (ok && ::fsync(fd()) != 0) ok = SetError(errno);
  if (ok) ok = Link();
  // Both names are in the same directory, so the rename replaces the target in one step.
  if (ok && ::renameat(dirFd_, tempName_.c_str(), dirFd_, BaseOf(target_).c_str()) != 0) {
    ok = SetError(errno);
  }
  if (!ok) {
    Abandon();
    return false;
  }
  // The temporary name now belongs to the target, so Abandon must not unlink it.
  tempName_.clear();
  // Make the rename itself durable.
  ::fsync(dirFd_);
  const bool closed = std::fclose(stream_) == 0;
  stream_ = nullptr;
  ::close(dirFd_);
  dirFd_ = -1;
  // The content was synced before the rename; a late close error changes
  // nothing on disk.
  (void)closed;
  return true;
}

// Can run twice or after Commit: each part checks its state first and resets it.
void AtomicFile::Abandon() {
  if (stream_ != nullptr) {
    std::fclose(stream_);
    stream_ = nullptr;
  }
  if (!tempName_.empty() && dirFd_ >= 0) ::unlinkat(dirFd_, tempName_.c_str(), 0);
  tempName_.clear();
  if (dirFd_ >= 0) {
    ::close(dirFd_);
    dirFd_ = -1;
  }
}

}  // namespace orvane::platform
