// record: an AVI recording with a live progress line and a clean finish on
// Ctrl-C.
//
// The session runs in callback mode towards a message window of the tool, so
// every converted frame arrives as a frame notice; Orvane_Record adds the
// recorder to that stream. The tool counts the notices for its progress line
// and stops once the SDK has finished the file (or on Ctrl-C, where stopping
// the preview finishes it early).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

#include "commands.h"

namespace orvane::cli {

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Turns SIGINT and SIGTERM into a readable pipe for the poll loop while it
// lives, and restores the previous handlers afterwards. One at a time.
class InterruptPipe {
 public:
  InterruptPipe() {
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) fds_[0] = fds_[1] = -1;
    writeFd_.store(fds_[1]);
    struct sigaction sa {};
    sa.sa_handler = [](int) {
      const int fd = writeFd_.load();
      const char byte = 1;
      // A full pipe already holds a wake-up; nothing else to do on failure.
      if (fd >= 0 && ::write(fd, &byte, 1) < 0) return;
    };
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, &oldInt_);
    ::sigaction(SIGTERM, &sa, &oldTerm_);
  }
  ~InterruptPipe() {
    ::sigaction(SIGINT, &oldInt_, nullptr);
    ::sigaction(SIGTERM, &oldTerm_, nullptr);
    writeFd_.store(-1);
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  InterruptPipe(const InterruptPipe&) = delete;
  InterruptPipe& operator=(const InterruptPipe&) = delete;

  int fd() const { return fds_[0]; }

 private:
  static inline std::atomic<int> writeFd_{-1};
  int fds_[2] = {-1, -1};
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
};

// The header fields of an AVI file that tell whether the recorder finished
// it and what it holds.
struct AviSummary {
  bool finished = false;  // the RIFF size has been patched in
  uint32_t frames = 0;
  uint32_t width = 0, height = 0;
  double fps = 0;
};

std::optional<AviSummary> ReadAviSummary(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::array<unsigned char, 144> h{};
  if (!in.read(reinterpret_cast<char*>(h.data()), h.size())) return std::nullopt;
  const auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(h[at]) | static_cast<uint32_t>(h[at + 1]) << 8 |
           static_cast<uint32_t>(h[at + 2]) << 16 | static_cast<uint32_t>(h[at + 3]) << 24;
  };
  if (u32(0) != 0x46464952u) return std::nullopt;  // "RIFF"
  AviSummary s;
  s.finished = u32(4) != 0;
  // The stream length counts every frame; the main header's count only
  // those of the first RIFF segment of a long recording.
  s.frames = u32(140);
  s.width = u32(64);
  s.height = u32(68);
  if (const uint32_t usPerFrame = u32(32); usPerFrame != 0) s.fps = 1e6 / usPerFrame;
  return s;
}

// Device and inode of a file; nullopt when there is none.
std::optional<std::pair<dev_t, ino_t>> FileIdentity(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::pair{st.st_dev, st.st_ino};
}

// The live line: elapsed time, frames and the rate over the last second. On
// a terminal it redraws one line; otherwise it prints a line per second.
class Progress {
 public:
  explicit Progress(bool enabled) : enabled_(enabled), tty_(::isatty(STDERR_FILENO) == 1) {}

  // `start` is the first frame's arrival (or the start, before one came).
  void Update(Clock::time_point now, Clock::time_point start, uint64_t frames, bool final) {
    if (!enabled_) return;
    const double elapsed = Seconds(now - start);
    const double sinceRate = Seconds(now - rateTime_);
    if (elapsed < 1.0) {
      // The first second has no full window yet: the rate since the first
      // frame (frames - 1 intervals) instead of 0.
      fps_ = frames >= 2 && elapsed > 0 ? static_cast<double>(frames - 1) / elapsed : 0.0;
      rateTime_ = now;
      rateFrames_ = frames;
    } else if (sinceRate >= 1.0) {
      if (sinceRate > 0) fps_ = static_cast<double>(frames - rateFrames_) / sinceRate;
      rateTime_ = now;
      rateFrames_ = frames;
    }
    const bool due = final || Seconds(now - printed_) >= (tty_ ? 0.1 : 1.0);
    if (!due) return;
    printed_ = now;
    Print(elapsed, frames, fps_, final);
  }

  // The last line: the counts of the finished file, so that it agrees with
  // the summary that follows.
  void Finish(double seconds, uint64_t frames, double fps) {
    if (enabled_) Print(seconds, frames, fps, true);
  }

 private:
  void Print(double seconds, uint64_t frames, double fps, bool final) {
    // One frame gives no rate yet: "--" rather than a 0 that is not true.
    char rate[16] = "   --";
    if (frames >= 2 || final) std::snprintf(rate, sizeof rate, "%5.1f", fps);
    std::fprintf(stderr, "%selapsed %6.1f s  frames %6llu  %s fps%s", tty_ ? "\r" : "", seconds,
                 static_cast<unsigned long long>(frames), rate, tty_ && !final ? "" : "\n");
    std::fflush(stderr);
  }

  bool enabled_;
  bool tty_;
  Clock::time_point printed_{};
  Clock::time_point rateTime_{};
  uint64_t rateFrames_ = 0;
  double fps_ = 0;
};

// How long the tool waits for the first frame, and for the SDK to finish
// the file after the duration has passed, before it stops by itself.
constexpr auto kFirstFrameLimit = std::chrono::seconds(10);
constexpr auto kFinishGrace = std::chrono::seconds(3);
// Recording "until Ctrl-C": one day keeps the recorder's millisecond
// arithmetic far from wrapping.
constexpr int kUntilInterrupted = 24 * 3600 * 1000;

}  // namespace

int CmdRecord(const GlobalOptions& globals, const Args& args) {
  const std::string& file = args.operands[0];
  const auto seconds = ParseReal(args.Get("duration", "5"), 0.0, 24 * 3600.0);
  if (!seconds) return UsageError("--duration takes seconds, e.g. 2.5");
  const bool untilInterrupted = *seconds == 0.0;
  const int durationMs = untilInterrupted ? kUntilInterrupted : static_cast<int>(*seconds * 1000.0);

  int rc = kExitOk;
  const auto session = Session::Open(globals, true, &rc);
  if (!session) return rc;
  if ((rc = ApplyCaptureOptions(*session, args)) != kExitOk) return rc;
  const OrvaneHandle h = session->handle();

  Window frames(OrvanePlatform_CreateMessageWindow());
  if (!frames) return Failure("OrvanePlatform_CreateMessageWindow failed");
  InterruptPipe interrupt;

  // Recording needs no window: the tool also runs without a display.
  if (!Orvane_SetPreviewWindow(h, nullptr, 0, 0, 0, 0))
    return session->Report("Orvane_SetPreviewWindow");
  if (!Orvane_CallBackPreview(h, frames.get(), nullptr, 0, 0))
    return session->Report("Orvane_CallBackPreview");
  // The SDK renames the finished recording over the file; an older file of
  // that name is not this recording.
  const auto previous = FileIdentity(file);
  errno = 0;
  if (!Orvane_Record(h, file.c_str(), durationMs, 0)) {
    // The SDK leaves the cause of a file failure in errno.
    const auto failure = FileFailure(file, errno);
    rc = failure ? Failure(*failure) : session->Report("Orvane_Record");
    Orvane_Close(h);
    return rc;
  }
  if (untilInterrupted)
    std::fprintf(stderr, "recording to %s until Ctrl-C\n", file.c_str());
  else
    std::fprintf(stderr, "recording to %s for %g s; Ctrl-C finishes early\n", file.c_str(), *seconds);

  Progress progress(!args.Has("quiet"));
  const auto started = Clock::now();
  std::optional<Clock::time_point> firstFrame;
  uint64_t delivered = 0;
  uint64_t failed = 0;  // frames the camera began but never completed
  bool interrupted = false;
  int lostCode = 0;
  const auto duration = std::chrono::milliseconds(durationMs);
  for (;;) {
    std::array<pollfd, 2> fds{{{OrvanePlatform_GetEventFd(frames.get()), POLLIN, 0},
                               {interrupt.fd(), POLLIN, 0}}};
    ::poll(fds.data(), fds.size(), 100);
    if (fds[1].revents & POLLIN) interrupted = true;
    OrvaneMessage msg{};
    while (OrvanePlatform_PeekMessage(frames.get(), &msg, 1)) {
      if (msg.message != ORVANE_WM_FRAME) continue;
      if (msg.wParam != 0) {
        ++delivered;
        if (!firstFrame) firstFrame = Clock::now();
      } else if (msg.lParam == ORVANE_ERROR_STREAM_LOST) {
        lostCode = static_cast<int>(msg.lParam);
      } else if (msg.lParam == ORVANE_ERROR_NO_FRAME) {
        ++failed;
      }
    }
    const auto now = Clock::now();
    progress.Update(now, firstFrame.value_or(started), delivered, false);
    if (interrupted || lostCode != 0) break;
    if (!firstFrame) {
      if (now - started > kFirstFrameLimit) break;
      continue;
    }
    if (!untilInterrupted && now - *firstFrame >= duration) {
      const auto summary = FileIdentity(file) != previous ? ReadAviSummary(file) : std::nullopt;
      if ((summary && summary->finished) || now - *firstFrame >= duration + kFinishGrace) break;
    }
  }
  const auto stopped = Clock::now();
  // Stopping the preview also ends the recorder, which finishes the file.
  if (!Orvane_StopPreview(h)) return session->Report("Orvane_StopPreview");
  const auto finished = ReadAviSummary(file);
  const double recordedFor = Seconds(stopped - firstFrame.value_or(started));
  if (finished && finished->finished)
    progress.Finish(recordedFor, finished->frames, finished->fps);
  else
    progress.Update(stopped, firstFrame.value_or(started), delivered, true);

  if (lostCode != 0 || failed != 0) {
    const auto summary = ReadAviSummary(file);
    std::fprintf(stderr, "recorded %u of %llu frames expected (%llu failed)\n",
                 summary ? summary->frames : 0u,
                 static_cast<unsigned long long>(delivered + failed),
                 static_cast<unsigned long long>(failed));
  }
  if (lostCode != 0)
    return Failure("frame stream lost while recording: error " + std::to_string(lostCode) + " (" +
                   ErrorMeaning(lostCode) + ")");
  if (!firstFrame)
    return Failure(interrupted ? "interrupted before the first frame; nothing recorded"
                               : "no frame arrived within 10 s; nothing recorded");
  const auto summary = ReadAviSummary(file);
  if (!summary || !summary->finished) return Failure("the recording in " + file + " was not finished");
  std::printf("recorded %u frames (%u x %u, %.1f fps) to %s%s\n", summary->frames, summary->width,
              summary->height, summary->fps, file.c_str(), interrupted ? " (interrupted)" : "");
  return kExitOk;
}

}  // namespace orvane::cli
