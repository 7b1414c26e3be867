// The control socket: one thread polls the listening socket and every
// session; commands run on that thread one at a time.
#include "emu/control_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/device_channel.h"

namespace orvane::emu {

namespace wire = platform::channel_wire;

namespace {

// A connection beyond this limit gets the busy error and is closed at once.
constexpr size_t kMaxSessions = 64;
// A client that stops reading its replies is dropped after this.
constexpr int kSendTimeoutSeconds = 5;

// The destructor closes the socket, so erasing a Session from the list ends its connection.
struct Session {
  int fd = -1;
  LineSplitter lines;
  ~Session() {
    if (fd >= 0) ::close(fd);
  }
};

// For example, "ctl" gives "." and "ctl", "/ctl" gives "/" and "ctl", and "dir/" gives an empty
// name, which Start rejects.
void SplitPath(const std::string& path, std::string* dir, std::string* name) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    *dir = ".";
    *name = path;
  } else {
    *dir = slash == 0 ? "/" : path.substr(0, slash);
    *name = path.substr(slash + 1);
  }
}

}  // namespace

void LineSplitter::Feed(const char* data, size_t size) { buffer_.append(data, size); }

// Hands out complete lines without their '\n'; a trailing '\r' stays and Execute strips it. A line
// longer than kMaxLine is reported once, as an empty line with *overlong set.
bool LineSplitter::Next(std::string* line, bool* overlong) {
  for (;;) {
    const size_t nl = buffer_.find('\n');
    // While skipping, everything up to and including the next newline is thrown away; with no
    // newline in sight the whole buffer is dropped.
    if (skipping_) {
      if (nl == std::string::npos) {
        buffer_.clear();
        return false;
      }
      buffer_.erase(0, nl + 1);
      skipping_ = false;
      continue;
    }
    if (nl != std::string::npos && nl <= kMaxLine) {
      line->assign(buffer_, 0, nl);
      buffer_.erase(0, nl + 1);
      *overlong = false;
      return true;
    }
    // A partial line within the limit waits for more data.
    if (nl == std::string::npos && buffer_.size() <= kMaxLine) return false;
    // Too long: reported once, then dropped up to its end, so the buffer
    // stays bounded whatever a client sends.
    skipping_ = true;
    line->clear();
    *overlong = true;
    return true;
  }
}

// Shared by the owner and the polling thread; the owner wakes the thread through the wakeFd
// eventfd.
struct ControlServer::Impl {
  CommandSet& commands;
  std::string path;
  int listenFd = -1;
  int wakeFd = -1;
  std::thread thread;

  Impl(CommandSet& c, std::string p) : commands(c), path(std::move(p)) {}
  // The eventfd write makes poll return so Loop ends, and the join happens before any descriptor
  // is closed, so the thread never polls a closed one.
  ~Impl() {
    if (thread.joinable()) {
      const uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
      thread.join();
    }
    if (listenFd >= 0) {
      ::close(listenFd);
      ::unlink(path.c_str());
    }
    if (wakeFd >= 0) ::close(wakeFd);
  }

  // Runs the session's complete lines; false when it is to be closed.
  bool Serve(Session& s) {
    char buf[4096];
    ssize_t n;
    do {
      n = ::recv(s.fd, buf, sizeof buf, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    s.lines.Feed(buf, static_cast<size_t>(n));
    std::string line;
    bool overlong = false;
    while (s.lines.Next(&line, &overlong)) {
      bool quit = false;
      const std::string reply = overlong ? "error: line longer than " +
                                               std::to_string(LineSplitter::kMaxLine) + " bytes\n"
                                         : commands.Execute(line, &quit);
      if (!reply.empty() && !wire::SendAll(s.fd, reply.data(), reply.size())) return false;
      // After "quit" its reply has been sent; any lines still buffered are dropped with the
      // session.
      if (quit) return false;
    }
    return true;
  }

  // The send timeout is set before anything is sent, so a refused client cannot hold the thread
  // longer than that with the busy message. When the list is full, `s` goes out of scope and
  // closes the connection.
  void Accept(std::vector<std::unique_ptr<Session>>& sessions) {
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    auto s = std::make_unique<Session>();
    s->fd = fd;
    timeval tv{kSendTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (sessions.size() >= kMaxSessions) {
      static constexpr char kBusy[] = "error: too many control sessions\n";
      wire::SendAll(fd, kBusy, sizeof kBusy - 1);
      return;
    }
    sessions.push_back(std::move(s));
  }

  // The poll list is rebuilt on every pass: slot 0 is the listener, slot 1 the wake eventfd, and
  // sessions start at slot 2. Any revents, including hang-up, calls Serve, which then sees recv
  // fail or return 0.
  void Loop() {
    std::vector<std::unique_ptr<Session>> sessions;
    std::vector<pollfd> fds;
    for (;;) {
      fds.assign({{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}});
      for (const auto& s : sessions) fds.push_back({s->fd, POLLIN, 0});
      const int rc = ::poll(fds.data(), fds.size(), -1);
      if (rc < 0 && errno == EINTR) continue;
      if (rc < 0 || (fds[1].revents & POLLIN)) return;
      // Sessions first: indexes in fds follow the list as it was polled.
      for (size_t i = sessions.size(); i-- > 0;)
        if (fds[i + 2].revents && !Serve(*sessions[i])) sessions.erase(sessions.begin() + i);
      // Accept runs last, so a new session is never matched against the slots of the poll that
      // just ended.
      if (fds[0].revents & POLLIN) Accept(sessions);
    }
  }
};

// Refuses when the path exists and is not a socket, and when a listener answers there; a socket
// with no listener is unlinked and reused.
std::unique_ptr<ControlServer> ControlServer::Start(CommandSet& commands, const std::string& path,
                                                    std::string* error) {
  std::string dir, name;
  SplitPath(path, &dir, &name);
  if (name.empty()) {
    *error = "no socket name in " + path;
    return nullptr;
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      *error = path + " exists and is not a socket";
      return nullptr;
    }
    // A socket nobody listens on is left over by a host that died.
    const int probe = wire::ConnectSocket(dir, name);
    if (probe >= 0) {
      ::close(probe);
      *error = "another host listens at " + path;
      return nullptr;
    }
    ::unlink(path.c_str());
  }
  // Impl is created before the listen call, so its destructor closes the listener and unlinks the
  // path on every later failure, with no thread to join.
  auto impl = std::make_unique<Impl>(commands, path);
  impl->listenFd = wire::ListenSocket(dir, name);
  if (impl->listenFd < 0) {
    *error = "cannot listen at " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  impl->wakeFd = ::eventfd(0, EFD_CLOEXEC);
  if (impl->wakeFd < 0) {
    *error = std::string("eventfd: ") + std::strerror(errno);
    return nullptr;
  }
  // The thread gets a raw pointer; this is valid because ControlServer owns the Impl and its
  // destructor joins the thread before the Impl goes away.
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->Loop(); });
  return std::unique_ptr<ControlServer>(new ControlServer(std::move(impl)));
}

ControlServer::ControlServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ControlServer::~ControlServer() = default;

const std::string& ControlServer::path() const { return impl_->path; }

}  // namespace orvane::emu
