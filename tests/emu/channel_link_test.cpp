// One connection per process and device: handles share it, the camera
// passes between processes, cancels are bounded, and stale sockets are no
// cameras.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>

#include "channel_helpers.h"
#include "emu/camera_model.h"
#include "emu/virtual_camera.h"

#if defined(__SANITIZE_THREAD__)
// The cross-process tests of this binary fork a child that opens a device,
// which starts the link's reader thread: ThreadSanitizer must let a child of
// a threaded process start threads.
extern "C" const char* __tsan_default_options() { return "die_after_fork=0"; }
#endif

namespace orvane::emu::test {
namespace {

using platform::DeviceHandle;

class ChannelLinkTest : public ::testing::Test {
 protected:
  DeviceHost host;

  VirtualCamera& Attach(CameraConfig config = {}) {
    VirtualCamera* cam = host.Attach(config);
    EXPECT_NE(cam, nullptr);
    return *cam;
  }
  static std::unique_ptr<DeviceHandle> Open(const std::string& path, uint32_t* error = nullptr) {
    uint32_t e = 0;
    auto h = DeviceHandle::Open(path, true, error ? error : &e);
    return h;
  }
  // Runs `body` in a child process and returns its result (-1 when it
  // gave none). The result comes through a pipe, not the exit status, which
  // a sanitizer may take over.
  template <class Body>
  static int InChild(Body body) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
      close(fds[0]);
      const auto result = static_cast<uint8_t>(body());
      [[maybe_unused]] ssize_t n = write(fds[1], &result, 1);
      _exit(0);
    }
    close(fds[1]);
    uint8_t result = 0;
    const bool got = child > 0 && read(fds[0], &result, 1) == 1;
    close(fds[0]);
    int status = 0;
    if (child > 0) waitpid(child, &status, 0);
    return got ? result : -1;
  }
};

TEST_F(ChannelLinkTest, HandlesOfOneProcessShareOneConnection) {
  VirtualCamera& cam = Attach();
  std::vector<std::unique_ptr<DeviceHandle>> handles;
  for (int i = 0; i < 5; ++i) {
    handles.push_back(Open(cam.DevicePath()));
    ASSERT_NE(handles.back(), nullptr);
  }
  // The host reads a connection in order: once this answer is back, it has
  // seen every handle notice sent before.
  ASSERT_EQ(FpgaWrite(cam.DevicePath(), 0x07, 1), 0u);
  EXPECT_EQ(cam.OpenConnections(), 1u);
  // Every handle reaches the camera.
  uint8_t speed[4];
  uint32_t bytes = 0;
  for (auto& h : handles) EXPECT_EQ(h->IoControl(kSpeed, speed, 4, speed, 4, &bytes), 0u);
  handles.clear();
  // The last close is told without an answer: wait for the host to count it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (cam.OpenConnections() != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(cam.OpenConnections(), 0u);
}

TEST_F(ChannelLinkTest, CancellingOneHandleLeavesAnotherHandlesReadRunning) {
  VirtualCamera& cam = Attach();
  auto a = Open(cam.DevicePath());
  auto b = Open(cam.DevicePath());
  ASSERT_TRUE(a && b);
  PipeRead readA(*a, 64);
  PipeRead readB(*b, 64);
  a->CancelIo();
  uint32_t bytes = 0;
  EXPECT_EQ(a->GetOverlappedResult(&readA.ov, &bytes, false), platform::kErrorOperationAborted);
  EXPECT_EQ(b->GetOverlappedResult(&readB.ov, &bytes, false), platform::kErrorIoIncomplete);
  ASSERT_EQ(Control(cam.DevicePath(), 0x42, 0xC2, 0, 0).error, 0u);  // arm: the header comes
  ASSERT_TRUE(readB.ov.event().Wait(3000));
  ASSERT_EQ(b->GetOverlappedResult(&readB.ov, &bytes, false), 0u);
  EXPECT_EQ(bytes, 64u);
  EXPECT_EQ(Le32(readB.buffer.data()), 0x4D414346u);  // the frame header's magic
}

// Whichever thread happens to read the connection, each answer completes
// the request it belongs to; reads whose issuer waits on their event alone
// complete too, with other threads busy on the connection and without.
TEST_F(ChannelLinkTest, EveryAnswerReachesItsOwnRequestWhicheverThreadReadsIt) {
  VirtualCamera& cam = Attach();
  const std::string path = cam.DevicePath();
  auto stream = Open(path);
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(Control(path, 0x42, 0xC2, 0, 0).error, 0u);  // arm: frames come
  auto readTwice = [&] {
    PipeRead waitedOnEvent(*stream, 64);
    PipeRead saidItWouldWait(*stream, 64, 0x81, true);
    uint32_t a = 0, b = 0;
    const bool done = waitedOnEvent.ov.event().Wait(5000) && saidItWouldWait.ov.event().Wait(5000);
    return done && stream->GetOverlappedResult(&waitedOnEvent.ov, &a, false) == 0 &&
           stream->GetOverlappedResult(&saidItWouldWait.ov, &b, false) == 0 && a == 64 && b == 64;
  };

  constexpr int kThreads = 3;
  constexpr int kRounds = 200;
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      const auto address = static_cast<uint16_t>(0x3F00 + t);
      for (int i = 0; i < kRounds; ++i) {
        const auto value = static_cast<uint16_t>(t << 12 | i);
        Control(path, 0x40, 0x3E, 0, 0,
                {static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address),
                 static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
        const auto r = Control(path, 0xC0, 0x3F, address, 0);
        if (r.error != 0 || (r.data[0] | r.data[1] << 8) != value) ++wrong[t];
      }
    });
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(readTwice()) << "while busy, round " << i;
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
  EXPECT_TRUE(readTwice()) << "alone";
}

TEST_F(ChannelLinkTest, ACameraNoHandleUsesPassesToAnotherProcess) {
  VirtualCamera& cam = Attach();
  const std::string path = cam.DevicePath();
  // This process held the camera and keeps its connection, but no handle.
  ASSERT_EQ(FpgaWrite(path, 0x07, 1), 0u);
  const int child = InChild([&] {
    uint32_t error = 0;
    auto h = DeviceHandle::Open(path, false, &error);
    if (!h) return 10 + static_cast<int>(error % 100);
    uint8_t speed[4];
    uint32_t bytes = 0;
    return h->IoControl(kSpeed, speed, 4, speed, 4, &bytes) == 0 ? 0 : 2;
  });
  EXPECT_EQ(child, 0);
  // And back: the child has gone, so this process gets it again.
  EXPECT_EQ(FpgaWrite(path, 0x07, 0), 0u);
}

TEST_F(ChannelLinkTest, AProcessWithAHandleOpenKeepsTheCamera) {
  VirtualCamera& cam = Attach();
  const std::string path = cam.DevicePath();
  auto held = Open(path);
  ASSERT_NE(held, nullptr);
  const int child = InChild([&] {
    uint32_t error = 0;
    auto h = DeviceHandle::Open(path, false, &error);
    return h == nullptr && error == platform::kErrorSharingViolation ? 0 : 1;
  });
  EXPECT_EQ(child, 0);
  uint8_t speed[4];
  uint32_t bytes = 0;
  EXPECT_EQ(held->IoControl(kSpeed, speed, 4, speed, 4, &bytes), 0u);
}

TEST_F(ChannelLinkTest, RefusingOpensTakesTheCameraFromAnIdleHolder) {
  VirtualCamera& cam = Attach();
  ASSERT_EQ(FpgaWrite(cam.DevicePath(), 0x07, 1), 0u);  // held, no handle open
  cam.RefuseOpens(true);
  uint32_t error = 0;
  EXPECT_EQ(Open(cam.DevicePath(), &error), nullptr);
  EXPECT_EQ(error, platform::kErrorSharingViolation);
  cam.RefuseOpens(false);
  EXPECT_NE(Open(cam.DevicePath()), nullptr);
}

// A host that never hands a cancelled read back: the cancel, the overlapped
// block and the handle all come back anyway, with the read failed, and
// nothing the host sends for it later reaches the caller's buffer.
TEST_F(ChannelLinkTest, CancelOfAReadTheHostKeepsEndsAfterTheGracePeriod) {
  struct Case {
    const char* name;
    int how;  // 0 CancelIo, 1 destroying the overlapped block, 2 closing the handle
  };
  for (const Case c : {Case{"CancelIo", 0}, Case{"overlapped block", 1}, Case{"handle", 2}}) {
    SCOPED_TRACE(c.name);
    VirtualCamera& cam = Attach();
    const std::string path = cam.DevicePath();
    cam.IgnoreCancels(true);
    auto keeper = Open(path);  // keeps the process holding the camera
    auto h = Open(path);
    ASSERT_TRUE(keeper && h);
    std::vector<uint8_t> buffer(64, 0xEE);
    uint8_t header[38] = {};
    header[13] = 0x81;
    auto ov = std::make_unique<platform::Overlapped>();
    ASSERT_EQ(h->IoControlAsync(kDirect, header, 38, buffer.data(), 64, ov.get()),
              platform::kErrorIoPending);
    if (c.how == 0) {
      h->CancelIo();
      uint32_t bytes = 1;
      EXPECT_EQ(h->GetOverlappedResult(ov.get(), &bytes, false), platform::kErrorOperationAborted);
      EXPECT_EQ(bytes, 0u);
    } else if (c.how == 1) {
      ov.reset();
    } else {
      h.reset();
    }
    // The host still has the read queued: the next frame's header goes to
    // it, and the answer must be thrown away.
    cam.IgnoreCancels(false);
    ASSERT_EQ(Control(path, 0x42, 0xC2, 0, 0).error, 0u);
    PipeRead next(*keeper, 64);
    ASSERT_TRUE(next.ov.event().Wait(3000));
    uint32_t bytes = 0;
    ASSERT_EQ(keeper->GetOverlappedResult(&next.ov, &bytes, false), 0u);
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0xEE), 64);
    EXPECT_EQ(cam.FramesServed(), 0u);  // the header went to the abandoned read
    host.Detach(cam);
  }
}

// The thread waiting for a read may be the one reading the connection; a
// cancel the host ignores is completed here after the grace period, and
// that thread must come back then, not when its own wait runs out.
TEST_F(ChannelLinkTest, AThreadWaitingForACancelledReadComesBackAfterTheGracePeriod) {
  VirtualCamera& cam = Attach();
  cam.IgnoreCancels(true);
  auto h = Open(cam.DevicePath());
  ASSERT_NE(h, nullptr);
  PipeRead read(*h, 64, 0x81, true);
  ASSERT_EQ(read.started, platform::kErrorIoPending);
  std::promise<void> back;
  bool backInTime = false;
  const pid_t waiting = gettid();
  std::thread canceller([&] {
    // Once an answer has come, the waiting thread reads the connection
    // itself: it waits in poll() rather than on a lock.
    uint8_t speed[4];
    uint32_t bytes = 0;
    h->IoControl(kSpeed, speed, 4, speed, 4, &bytes);
    const std::string syscall = "/proc/self/task/" + std::to_string(waiting) + "/syscall";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      std::ifstream in(syscall);
      long number = -1;
      in >> number;
      if (number == SYS_poll || number == SYS_ppoll || std::chrono::steady_clock::now() > deadline)
        break;
      std::this_thread::yield();
    }
    h->CancelIo();  // completes the read here after the grace period
    backInTime = back.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  });
  uint32_t bytes = 0;
  const uint32_t error = h->GetOverlappedResult(&read.ov, &bytes, true);  // waits up to 30 s
  back.set_value();
  canceller.join();
  EXPECT_TRUE(backInTime);
  EXPECT_EQ(error, platform::kErrorOperationAborted);
}

TEST_F(ChannelLinkTest, OpenAfterUnplugFailsEvenWhileTheProcessHeldTheCamera) {
  VirtualCamera& cam = Attach();
  const std::string path = cam.DevicePath();
  auto h = Open(path);
  ASSERT_NE(h, nullptr);
  host.Detach(cam);
  uint32_t error = 0;
  EXPECT_EQ(Open(path, &error), nullptr);
  EXPECT_EQ(error, platform::kErrorFileNotFound);
  uint8_t speed[4];
  uint32_t bytes = 0;
  EXPECT_EQ(h->IoControl(kSpeed, speed, 4, speed, 4, &bytes), platform::kErrorDeviceNotConnected);
}

TEST_F(ChannelLinkTest, LargeFramesArriveWholeInPipeSizedPieces) {
  VirtualCamera& cam = Attach();
  const std::string path = cam.DevicePath();
  // 1600 x 1200 at 16 bits: 3.84 MB in 512 KiB reads.
  for (auto [reg, value] : std::vector<std::pair<uint8_t, uint8_t>>{
           {0x3C, 2}, {68, 1600 & 0xFF}, {69, 1600 >> 8}, {64, 1200 & 0xFF}, {65, 1200 >> 8}})
    ASSERT_EQ(FpgaWrite(path, reg, value), 0u);
  auto h = Open(path);
  ASSERT_EQ(Control(path, 0x42, 0xC2, 0, 0).error, 0u);
  PipeRead header(*h, 64);
  ASSERT_TRUE(header.ov.event().Wait(5000));
  const uint32_t length = Le32(&header.buffer[16]);
  ASSERT_EQ(length, 1600u * 1200u * 2u);
  std::vector<uint8_t> got;
  uint32_t bytes = 0;
  while (got.size() < length) {
    PipeRead piece(*h, 0x80000);
    ASSERT_TRUE(piece.ov.event().Wait(5000));
    ASSERT_EQ(h->GetOverlappedResult(&piece.ov, &bytes, false), 0u);
    ASSERT_GT(bytes, 0u);
    got.insert(got.end(), piece.buffer.begin(), piece.buffer.begin() + bytes);
  }
  EXPECT_EQ(got, RenderFrame(cam.CurrentScene(), Le32(&header.buffer[36])));
}

// What a killed host leaves behind: a socket file nobody listens on.
void LeaveStaleSocket(const std::string& dir, const std::string& name) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = dir + "/" + name;
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(fd);
}

TEST_F(ChannelLinkTest, AStaleSocketIsNoCameraAndItsPortIsTakenOver) {
  const std::string stale = platform::channel_wire::SocketName(kDefaultVendorId, 0x3170, 1,
                                                               kDefaultInterfaceClass);
  LeaveStaleSocket(host.directory(), stale);
  EXPECT_TRUE(platform::EnumerateDeviceInterfaces(kDefaultInterfaceClass).empty());
  uint32_t error = 0;
  EXPECT_EQ(Open("\\\\?\\" + stale, &error), nullptr);
  EXPECT_EQ(error, platform::kErrorFileNotFound);

  // A new camera takes the lowest port again, the stale one's.
  VirtualCamera& cam = Attach();
  EXPECT_EQ(cam.port(), 1);
  EXPECT_EQ(platform::EnumerateDeviceInterfaces(kDefaultInterfaceClass),
            std::vector<std::string>{cam.DevicePath()});
  EXPECT_EQ(FpgaWrite(cam.DevicePath(), 0x07, 1), 0u);
}

TEST_F(ChannelLinkTest, ALiveCameraKeepsItsPort) {
  VirtualCamera& first = Attach();
  CameraConfig same;
  same.port = first.port();
  EXPECT_EQ(host.Attach(same), nullptr);
  EXPECT_EQ(FpgaWrite(first.DevicePath(), 0x07, 1), 0u);
}

}  // namespace
}  // namespace orvane::emu::test
