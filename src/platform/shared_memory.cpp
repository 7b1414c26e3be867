#include "platform/shared_memory.h"
#include "platform/unique_fd.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/debug.h"

namespace orvane::platform {
namespace {

bool FlockRetry(int fd, int op) {
  while (::flock(fd, op) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Same rule as the device channel's directory; only used to tell worlds of
// cameras apart, never opened here.
std::string DeviceScope() {
  if (const char* dir = std::getenv("ORVANE_USB_DIR"); dir != nullptr && dir[0] != '\0') {
    return dir;
  }
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run != nullptr && run[0] == '/') {
    return std::string(run) + "/orvane-usb";
  }
  return "/tmp/orvane-usb-" + std::to_string(::getuid());
}

uint64_t Fnv1a(std::string_view text) {
  uint64_t h = 14695981039346656037ull;
  for (const char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}

// "<uid>-<scope hash>-<name>" with every character outside a safe set
// replaced, usable both as a file name and as a POSIX shared-memory name.
std::string ScopedName(std::string_view name) {
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "orvane-%u-%016llx-", static_cast<unsigned>(::getuid()),
                static_cast<unsigned long long>(Fnv1a(DeviceScope())));
  std::string out = prefix;
  for (const char c : name.substr(0, 160)) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    out += safe ? c : '_';
  }
  return out;
}

// A private directory for lock files: $XDG_RUNTIME_DIR/orvane, else
// /tmp/orvane-<uid>. The /tmp one is checked to be ours and not a link, so
// another user cannot plant lock files for us.
std::string LockDirectory() {
  std::string dir;
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run != nullptr && run[0] == '/') {
    dir = std::string(run) + "/orvane";
  } else {
    dir = "/tmp/orvane-" + std::to_string(::getuid());
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
    DebugLog("platform", "lock directory %s is not usable", dir.c_str());
    return {};
  }
  return dir;
}

int OpenLockFile(const std::string& path) {
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

}  // namespace

// Lifetime protocol. Every holder keeps a shared flock on the segment's
// holder file for as long as it lives; the kernel drops it when the process
// ends in any way. An opener that can take the holder lock exclusively knows
// that nobody holds the segment, so whatever is left under the name is stale
// and is replaced by a fresh zero-filled segment. Opening and the last close
// run under a second (guard) lock so that "is anyone left?" and the creation
// or removal that follows are one step.
struct SharedMemory::State {
  std::string shmName;
  std::string guardPath;
  int holderFd = -1;
  void* data = nullptr;
  size_t size = 0;
};

SharedMemory::SharedMemory(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<SharedMemory> SharedMemory::Open(std::string_view name, size_t size, bool create,
                                                 bool* created) {
  if (created != nullptr) *created = false;
  if (size == 0) return nullptr;
  const std::string dir = LockDirectory();
  if (dir.empty()) return nullptr;
  auto state = std::make_unique<State>();
  const std::string scoped = ScopedName(name);
  state->shmName = "/" + scoped;
  state->guardPath = dir + "/" + scoped + ".guard";
  state->size = size;

  UniqueFd guard(OpenLockFile(state->guardPath));
  if (guard.get() < 0 || !FlockRetry(guard.get(), LOCK_EX)) return nullptr;
  UniqueFd holder(OpenLockFile(dir + "/" + scoped + ".holders"));
  if (holder.get() < 0) return nullptr;

  UniqueFd segment;
  bool fresh = false;
  if (::flock(holder.get(), LOCK_EX | LOCK_NB) == 0) {
    // Nobody holds the segment: what may be left under the name belongs to
    // holders that are gone.
    ::shm_unlink(state->shmName.c_str());
    if (!create) return nullptr;
    segment.reset(::shm_open(state->shmName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600));
    if (segment.get() < 0) return nullptr;
    if (::ftruncate(segment.get(), static_cast<off_t>(size)) != 0) {
      ::shm_unlink(state->shmName.c_str());
      return nullptr;
    }
    fresh = true;
    // Become a holder. The guard keeps other openers out while the
    // exclusive lock turns into a shared one.
    if (!FlockRetry(holder.get(), LOCK_SH)) {
      ::shm_unlink(state->shmName.c_str());
      return nullptr;
    }
  } else {
    if (errno != EWOULDBLOCK || !FlockRetry(holder.get(), LOCK_SH | LOCK_NB)) return nullptr;
    segment.reset(::shm_open(state->shmName.c_str(), O_RDWR, 0600));
    if (segment.get() < 0) return nullptr;
    struct stat st{};
    // A segment made smaller than asked for cannot be mapped safely.
    if (::fstat(segment.get(), &st) != 0 || static_cast<size_t>(st.st_size) < size) {
      DebugLog("platform", "shared memory %s is smaller than %zu bytes", scoped.c_str(), size);
      return nullptr;
    }
  }
  void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, segment.get(), 0);
  if (data == MAP_FAILED) {
    if (fresh) ::shm_unlink(state->shmName.c_str());
    return nullptr;
  }
  state->data = data;
  state->holderFd = holder.release();
  if (created != nullptr) *created = fresh;
  return std::unique_ptr<SharedMemory>(new SharedMemory(std::move(state)));
}

std::unique_ptr<SharedMemory> SharedMemory::OpenExisting(std::string_view name, size_t size) {
  return Open(name, size, false, nullptr);
}

std::unique_ptr<SharedMemory> SharedMemory::OpenOrCreate(std::string_view name, size_t size,
                                                         bool* created) {
  return Open(name, size, true, created);
}

SharedMemory::~SharedMemory() {
  if (state_->data != nullptr) ::munmap(state_->data, state_->size);
  UniqueFd holder(state_->holderFd);
  UniqueFd guard(OpenLockFile(state_->guardPath));
  // Under the guard, no opener is between its check and its shared lock, so
  // getting the holder lock exclusively means this was the last holder: the
  // segment goes away with it. Without the guard the segment is left for the
  // next opener, which discards it as stale.
  if (guard.get() >= 0 && FlockRetry(guard.get(), LOCK_EX) &&
      ::flock(holder.get(), LOCK_EX | LOCK_NB) == 0) {
    ::shm_unlink(state_->shmName.c_str());
  }
}

void* SharedMemory::data() const { return state_->data; }
size_t SharedMemory::size() const { return state_->size; }

NamedLock::NamedLock(std::string_view name) {
  const std::string dir = LockDirectory();
  if (dir.empty()) return;
  fd_ = OpenLockFile(dir + "/" + ScopedName(name) + ".lock");
}

NamedLock::~NamedLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool NamedLock::valid() const { return fd_ >= 0; }

void NamedLock::lock() {
  threads_.lock();
  if (fd_ >= 0 && !FlockRetry(fd_, LOCK_EX)) {
    DebugLog("platform", "named lock failed: errno %d", errno);
  }
}

bool NamedLock::try_lock() {
  if (!threads_.try_lock()) return false;
  if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    threads_.unlock();
    return false;
  }
  return true;
}

void NamedLock::unlock() {
  if (fd_ >= 0) FlockRetry(fd_, LOCK_UN);
  threads_.unlock();
}

}  // namespace orvane::platform
