// The standalone host: its options, and the program itself run as a child
// process with a private device directory.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <functional>

#include "channel_helpers.h"
#include "emu/control_server.h"
#include "emu/vcamd_options.h"
#include "support/test_env.h"

// Passed to posix_spawn so the child runs with this process's environment.
extern char** environ;

namespace orvane::emu::test {
namespace {

// Upper bound, in milliseconds, for each wait on a child's output or a socket.
constexpr int kTimeoutMs = 10000;

// ---- options -------------------------------------------------------------

TEST(HostOptionsTest, ParsesArgumentListsOrNamesTheFault) {
  // An empty error means the arguments must parse and check then inspects the result. Otherwise
  // parsing must fail with a message that starts with error, and check is null.
  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: parses; else the start of the message
    std::function<void(const HostOptions&)> check;
  };
  const Case cases[] = {
      {{},
       "",
       [](const HostOptions& o) {
         EXPECT_EQ(o.count, 1u);
         EXPECT_EQ(o.camera.productId, 0x3170);
         EXPECT_EQ(o.camera.vendorId, kDefaultVendorId);
         EXPECT_TRUE(o.control);
         EXPECT_TRUE(o.controlPath.empty());
         EXPECT_FALSE(o.commandsFromStdin);
         EXPECT_FALSE(o.help);
       }},
      {{"-n", "3", "-p", "0x3042", "-v", "4660", "-t", "20", "-d", "/x/y"},
       "",
       [](const HostOptions& o) {
         EXPECT_EQ(o.count, 3u);
         EXPECT_EQ(o.camera.productId, 0x3042);
         EXPECT_EQ(o.camera.vendorId, 4660);
         EXPECT_EQ(o.triggerPeriodMs, 20u);
         EXPECT_EQ(o.directory, "/x/y");
       }},
      {{"--count", "0", "--ready-delay", "300", "--fps", "12.5", "--timed"},
       "",
       [](const HostOptions& o) {
         EXPECT_EQ(o.count, 0u);
         EXPECT_EQ(o.camera.readyDelayMs, 300u);
         EXPECT_EQ(o.camera.frameRateCap, 12.5);
         EXPECT_FALSE(o.camera.fast);
       }},
      {{"--control", "/run/c.sock", "--stdin"},
       "",
       [](const HostOptions& o) {
         EXPECT_EQ(o.controlPath, "/run/c.sock");
         EXPECT_TRUE(o.control);
         EXPECT_TRUE(o.commandsFromStdin);
       }},
      {{"--no-control", "-h"},
       "",
       [](const HostOptions& o) {
         EXPECT_FALSE(o.control);
         EXPECT_TRUE(o.help);
       }},
      {{"--firmware", "0x1300", "--fpga", "0x8105", "--rom-id", "8", "--bus-speed", "3"},
       "",
       [](const HostOptions& o) {
         EXPECT_EQ(o.camera.firmwareVersion, 0x1300);
         EXPECT_EQ(o.camera.fpgaVersion, 0x8105);
         EXPECT_EQ(o.camera.romId, 8);
         EXPECT_EQ(o.camera.busSpeed, 3u);
       }},
      {{"--rom-id", "256"}, "bad value for --rom-id", nullptr},
      {{"--fpga", "0x10000"}, "bad value for --fpga", nullptr},
      {{"-n"}, "missing value after -n", nullptr},
      {{"--control"}, "missing value after --control", nullptr},
      {{"-n", "33"}, "bad value for -n", nullptr},
      {{"-n", "1x"}, "bad value for -n", nullptr},
      {{"-n", "-1"}, "bad value for -n", nullptr},
      {{"-p", "0x10000"}, "bad value for -p", nullptr},
      {{"-t", "0x"}, "bad value for -t", nullptr},
      {{"--fps", ""}, "bad frame rate", nullptr},
      {{"--fps", "nan"}, "bad frame rate", nullptr},
      {{"--fps", "-1"}, "bad frame rate", nullptr},
      {{"--control", ""}, "bad control socket path", nullptr},
      {{"--control", "/tmp/"}, "bad control socket path", nullptr},
      {{"--bogus"}, "unknown option: --bogus", nullptr},
      {{"3"}, "unknown option: 3", nullptr},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    // argv points into the strings of storage, so storage must stay unchanged until the parse is
    // done. The leading program name and the closing nullptr mirror a real command line.
    std::vector<std::string> storage{"orvane-vcamd"};
    storage.insert(storage.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (auto& a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    HostOptions options;
    std::string error;
    const bool ok =
        ParseHostOptions(static_cast<int>(storage.size()), argv.data(), 1, &options, &error);
    if (c.error.empty()) {
      ASSERT_TRUE(ok) << error;
      c.check(options);
    } else {
      EXPECT_FALSE(ok);
      // rfind at position 0 tests only whether the message starts with the expected text.
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
  }
}

// ---- the program ---------------------------------------------------------

struct Fd {
  // Owns one descriptor. A move leaves -1 behind in the source, so each descriptor is closed by
  // exactly one owner.
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  Fd& operator=(Fd&& o) noexcept {
    reset(o.fd);
    o.fd = -1;
    return *this;
  }
  ~Fd() { reset(); }
  // Closes the held descriptor, if any, before taking the new one; negative values are never
  // closed.
  void reset(int f = -1) {
    if (fd >= 0) ::close(fd);
    fd = f;
  }
};

// Reads lines from a descriptor, each wait bounded.
class LineReader {
 public:
  // The reader does not own fd; closing it is left to whoever opened it.
  explicit LineReader(int fd) : fd_(fd) {}
  // The next line; nothing at the end of the input or after the time-out.
  std::optional<std::string> Next(int timeoutMs = kTimeoutMs) {
    // One deadline covers the whole call, however many reads it takes to complete a line.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      // Lines already buffered are returned first. A partial line stays in the buffer for the next
      // call.
      if (const size_t nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      // A time-out or a failed poll returns nothing but keeps any partial text.
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
        return std::nullopt;
      char buf[4096];
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      // A read of 0 bytes means the writer closed its end.
      if (n <= 0) return std::nullopt;
      buffer_.append(buf, static_cast<size_t>(n));
    }
  }
  // Waits for the end of the input (the writer closed it or exited).
  bool ReachesEnd() {
    // Drains the complete lines, then requires a readable descriptor whose next read returns 0,
    // which is end of input.
    while (Next()) {
    }
    pollfd p{fd_, POLLIN, 0};
    char c;
    return ::poll(&p, 1, kTimeoutMs) == 1 && ::read(fd_, &c, 1) == 0;
  }

 private:
  int fd_;
  std::string buffer_;
};

// orvane-vcamd as a child process with its standard streams on pipes.
class Child {
 public:
  // All pipes are close-on-exec, so the child keeps only the dup2 copies on 0, 1 and 2. The parent
  // holds the stdin write end and the stdout and stderr read ends. The child's ends close when the
  // constructor returns, so the parent sees end of input once the child exits.
  explicit Child(std::vector<std::string> args) {
    int in[2], out[2], err[2];
    // If a pipe can't be made, pid_ stays -1 and running() reports false.
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) return;
    stdin_.reset(in[1]);
    stdout_.reset(out[0]);
    stderr_.reset(err[0]);
    Fd childIn(in[0]), childOut(out[1]), childErr(err[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, childIn.fd, 0);
    posix_spawn_file_actions_adddup2(&actions, childOut.fd, 1);
    posix_spawn_file_actions_adddup2(&actions, childErr.fd, 2);
    args.insert(args.begin(), ORVANE_VCAMD_PATH);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // A spawn failure leaves pid_ at -1, so the destructor sends no signal.
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The readers are bound only now, after the descriptors have been set.
    outReader_ = LineReader(stdout_.fd);
    errReader_ = LineReader(stderr_.fd);
  }
  // A child that Wait already collected has pid_ -1 and is left alone; any other child is killed
  // and reaped.
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool running() const { return pid_ > 0; }
  int in() const { return stdin_.fd; }
  void CloseIn() { stdin_.reset(); }
  LineReader& out() { return outReader_; }
  LineReader& err() { return errReader_; }
  void Signal(int sig) { ::kill(pid_, sig); }
  // Exit status once the child has closed its output (it exits then).
  int Wait() {
    // Both streams are drained to their end first, so the child never blocks on a full pipe. The
    // result is -1 on a time-out or if the child did not exit normally.
    if (!errReader_.ReachesEnd() || !outReader_.ReachesEnd()) return -1;
    int status = 0;
    const pid_t pid = std::exchange(pid_, -1);
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

 private:
  Fd stdin_, stdout_, stderr_;
  LineReader outReader_{-1}, errReader_{-1};
  pid_t pid_ = -1;
};

// Lists the names in dir other than "." and "..". A directory that can't be opened yields an empty
// list.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
        names.push_back(e->d_name);
    ::closedir(d);
  }
  return names;
}

// Writes to a socket or a pipe.
void Send(int fd, const std::string& text) {
  // A partial write fails the test, since a command split across writes would not be checked.
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

TEST(VcamdTest, ServesTheControlSocketToSeveralClientsAndCleansUpOnSigterm) {
  // This test process's own device directory, so the enumerator sees it.
  const std::string dir = platform::DeviceDirectory();
  // Using this process's own device directory lets EnumerateDeviceInterfaces see the two cameras
  // the child attaches.
  Child child({"--dir", dir, "-n", "2"});
  ASSERT_TRUE(child.running());
  const std::string control = dir + "/" + kControlSocketName;
  std::optional<std::string> line;
  // Skips stderr lines until the socket announcement. It ends early only if a wait times out or
  // output ends.
  while ((line = child.err().Next()) && *line != "control socket: " + control) {
  }
  ASSERT_TRUE(line.has_value()) << "no control socket announced";
  // The control socket is not a camera.
  EXPECT_EQ(platform::EnumerateDeviceInterfaces(kDefaultInterfaceClass).size(), 2u);

  Fd a(platform::channel_wire::ConnectSocket(dir, kControlSocketName));
  Fd b(platform::channel_wire::ConnectSocket(dir, kControlSocketName));
  ASSERT_GE(a.fd, 0);
  ASSERT_GE(b.fd, 0);
  LineReader ra(a.fd), rb(b.fd);
  Send(b.fd, "attach\n");
  // In source form "\\\\?\\" is the text \\?\. The new camera is number 2 and uses the default
  // product 0x3170.
  EXPECT_EQ(rb.Next().value_or("").rfind("ok 2 \\\\?\\usb#vid_2e1a&pid_3170#", 0), 0u);
  Send(a.fd, "list\n");
  // Client a lists the camera attached through client b, so all sessions share one host.
  EXPECT_EQ(ra.Next(), "ok 3");
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(ra.Next().value_or("").rfind(std::to_string(i) + " ", 0), 0u);
  EXPECT_EQ(ra.Next(), "end");
  EXPECT_EQ(platform::EnumerateDeviceInterfaces(kDefaultInterfaceClass).size(), 3u);

  // A request from this process shows in the log another client reads.
  const auto paths = platform::EnumerateDeviceInterfaces(kDefaultInterfaceClass);
  ASSERT_EQ(FpgaWrite(paths[1], 0x07, 0x5A), 0u);
  // Two commands in one write are answered in order. The request made through FpgaWrite shows as
  // req=0x30 in the one log entry, and the unknown command gets an error line after "end".
  Send(b.fd, "log 1\nbogus\n");
  EXPECT_EQ(rb.Next(), "ok 1 of 1");
  EXPECT_NE(rb.Next().value_or("").find(" req=0x30 "), std::string::npos);
  EXPECT_EQ(rb.Next(), "end");
  EXPECT_EQ(rb.Next().value_or("").rfind("error: unknown command", 0), 0u);

  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(), 0);
  // After SIGTERM the child exits with 0, having removed its cameras and the control socket from
  // the directory, and client b's session ends.
  EXPECT_EQ(Entries(dir), std::vector<std::string>{});
  EXPECT_FALSE(rb.Next(1000).has_value());  // the session was closed
}

TEST(VcamdTest, RunsAScriptFromStandardInputAndStopsAtItsEnd) {
  const std::string dir = orvane::test::MakeTempDir("vcamd-stdin");
  Child child({"--dir", dir, "-n", "0", "--no-control", "--stdin"});
  ASSERT_TRUE(child.running());
  // The 4 in the attach command shows up as vport04 in the returned path. The fpga command with a
  // value writes register 0x24, and the same command without one reads 0x02 back.
  Send(child.in(), "attach 0x3170 4\nfpga 0 0x24 2\nfpga 0 0x24\nfrob\n");
  EXPECT_EQ(child.out().Next(),
            "ok 0 \\\\?\\usb#vid_2e1a&pid_3170#vport04#"
            "{6d3a1f20-4c8b-4e71-9a52-0b7c3e914d68}");
  EXPECT_EQ(child.out().Next(), "ok");
  EXPECT_EQ(child.out().Next(), "ok 0x02");
  EXPECT_EQ(child.out().Next().value_or("").rfind("error: unknown command: frob", 0), 0u);
  EXPECT_EQ(Entries(dir).size(), 1u);  // the camera; no control socket
  // Closing stdin ends the script, and the child exits with 0 and leaves the directory empty.
  child.CloseIn();
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(Entries(dir), std::vector<std::string>{});
}

}  // namespace
}  // namespace orvane::emu::test
