// Every writer replaces its file only by a complete new one: failures (a
// full disk, a crash at any point) leave the previous file, symlinks keep
// their link, special files are never replaced, nothing is left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <random>

#include "platform/atomic_file.h"
#include "storage/file_util.h"
#include "storage/image_writer.h"
#include "storage/mask_file.h"
#include "support/test_env.h"
#include "test_image.h"

namespace orvane::storage {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TestImage;
using test::WriteFile;

// One writer under test: saves "content version v" to a path.
struct Writer {
  const char* name;
  const char* file;
  std::function<bool(const std::string& path, int version)> save;
};

// A 320 x 256 colour picture per version: well above the size limits used.
const TestImage& Picture(int version) {
  static const TestImage a(320, 256, 24), b = [] {
    TestImage t(320, 256, 24);
    for (auto& byte : t.pixels) byte = static_cast<uint8_t>(byte ^ 0x5A);
    return t;
  }();
  return version == 0 ? a : b;
}

struct Masks {
  std::vector<uint8_t> b8, w8, b16, w16;
  MaskReferences refs;
  explicit Masks(uint8_t v) : b8(81920, v), w8(81920, v), b16(163840, v), w16(163840, v) {
    refs = {{b8.data(), 320, 256, 320},
            {w8.data(), 320, 256, 320},
            {b16.data(), 320, 256, 640},
            {w16.data(), 320, 256, 640}};
  }
};

std::vector<Writer> Writers() {
  std::vector<Writer> writers;
  const struct {
    const char* name;
    const char* file;
    int format;
  } images[] = {{"bmp", "x.bmp", kFormatBmp},
                {"raw", "x.raw", kFormatRaw},
                {"jpeg", "x.jpg", kFormatJpeg100},
                {"png", "x.png", kFormatPng},
                {"tiff", "x.tif", kFormatTiff}};
  for (const auto& i : images) {
    const int format = i.format;
    writers.push_back({i.name, i.file, [format](const std::string& path, int v) {
                         return WriteImageFile(path, Picture(v).view, format) == 1;
                       }});
  }
  writers.push_back({"mask", "x.msk", [](const std::string& path, int v) {
                       static Masks m0(0x11), m1(0x22);
                       platform::CriticalSection lock;
                       return SaveMaskFile(path, (v == 0 ? m0 : m1).refs, lock) == kMaskOk;
                     }});
  return writers;
}

std::size_t Entries(const std::string& dir) {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator(dir), fs::directory_iterator{}));
}

// Runs `body` in a child process and returns its exit status (-1: killed).
int InChild(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(body());
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return -2;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class AtomicReplaceTest : public ::testing::Test {
 protected:
  std::string dir_ = orvane::test::MakeTempDir("atomic");
};

TEST_F(AtomicReplaceTest, AFullDiskLeavesThePreviousFileAndNothingElse) {
  for (const Writer& w : Writers()) {
    SCOPED_TRACE(w.name);
    const std::string dir = orvane::test::MakeTempDir(std::string("full-") + w.name);
    const std::string path = dir + "/" + w.file;
    ASSERT_TRUE(w.save(path, 0));
    const auto before = ReadFile(path);
    // A 1 KiB file size limit in a child stands in for a full file system.
    const int status = InChild([&] {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{1 << 10, 1 << 10};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      const bool saved = w.save(path, 1);
      return saved ? 1 : (LastFileError() == EFBIG ? 0 : 2);
    });
    EXPECT_EQ(status, 0) << "the save fails and names the cause";
    EXPECT_EQ(ReadFile(path), before);
    EXPECT_EQ(Entries(dir), 1u) << "no temporary file left";
  }
}

TEST_F(AtomicReplaceTest, SymlinksKeepTheirLinkAndTheirTargetGetsTheContent) {
  for (const Writer& w : Writers()) {
    SCOPED_TRACE(w.name);
    const std::string dir = orvane::test::MakeTempDir(std::string("link-") + w.name);
    fs::create_directory(dir + "/real");
    const std::string target = dir + "/real/" + w.file;
    ASSERT_TRUE(w.save(target, 0));
    // A relative link, resolved against the link's own folder.
    const std::string link = dir + "/link";
    fs::create_symlink(std::string("real/") + w.file, link);
    ASSERT_TRUE(w.save(link, 1));
    EXPECT_TRUE(fs::is_symlink(link));
    const std::string fresh = dir + "/fresh";
    ASSERT_TRUE(w.save(fresh, 1));
    EXPECT_EQ(ReadFile(target), ReadFile(fresh));
    EXPECT_NE(ReadFile(fresh), std::vector<uint8_t>());
    // A dangling link gets its file made.
    fs::create_symlink("real/new", dir + "/dangling");
    ASSERT_TRUE(w.save(dir + "/dangling", 1));
    EXPECT_TRUE(fs::is_symlink(dir + "/dangling"));
    EXPECT_EQ(ReadFile(dir + "/real/new"), ReadFile(fresh));
  }
}

TEST_F(AtomicReplaceTest, TargetsThatAreNotRegularFilesAreRefusedAndKept) {
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = dir_ + "/folder";
  fs::create_directory(folder);
  const struct {
    std::string path;
    int error;
    fs::file_type type;
  } cases[] = {{fifo, platform::kErrorNotRegularFile, fs::file_type::fifo},
               {folder, EISDIR, fs::file_type::directory},
               {folder + "/", EISDIR, fs::file_type::directory}};
  for (const Writer& w : Writers()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(w.name) + " " + c.path);
      EXPECT_FALSE(w.save(c.path, 0));
      EXPECT_EQ(LastFileError(), c.error);
      EXPECT_EQ(fs::symlink_status(c.path).type(), c.type);
    }
  }
  EXPECT_EQ(Entries(dir_), 2u);
}

TEST_F(AtomicReplaceTest, FileErrorsNameTheirCause) {
  const Writer png = Writers()[3];
  const struct {
    std::string path;
    int error;
  } cases[] = {{dir_ + "/missing/x.png", ENOENT},
               {dir_ + "/" + std::string(300, 'n') + ".png", ENAMETOOLONG},
               {"", ENOENT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.size());
    EXPECT_FALSE(png.save(c.path, 0));
    EXPECT_EQ(LastFileError(), c.error);
  }
  ASSERT_TRUE(png.save(dir_ + "/ok.png", 0));
  EXPECT_EQ(LastFileError(), 0);
  // The longest name the folder takes is still fine.
  const std::string longest = dir_ + "/" + std::string(251, 'l') + ".png";
  ASSERT_TRUE(png.save(longest, 0));
  EXPECT_TRUE(fs::exists(longest));
}

TEST_F(AtomicReplaceTest, AReplacedFileKeepsItsPermissions) {
  const std::string path = dir_ + "/p.raw";
  ASSERT_EQ(WriteImageFile(path, Picture(0).view, kFormatRaw), 1);
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ASSERT_EQ(WriteImageFile(path, Picture(1).view, kFormatRaw), 1);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(AtomicReplaceTest, NamedTemporariesOfEndedProcessesAreRemoved) {
  // A process that has ended: a child that has been waited for.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  const std::string stale = dir_ + "/.x.png.tmp" + std::to_string(gone) + "-0";
  const std::string live = dir_ + "/.x.png.tmp" + std::to_string(::getpid()) + "-77";
  const std::string other = dir_ + "/.y.png.tmp" + std::to_string(gone) + "-0";
  for (const auto& p : {stale, live, other}) WriteFile(p, {1, 2, 3});
  ASSERT_EQ(WriteImageFile(dir_ + "/x.png", Picture(0).view, kFormatPng), 1);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(live)) << "a running process's file stays";
  EXPECT_TRUE(fs::exists(other)) << "another target's file stays";
}

TEST_F(AtomicReplaceTest, AWriterKilledAtAnyPointLeavesTheOldOrTheNewFile) {
  const Writer mask = Writers()[5];
  const std::string path = dir_ + "/k.msk";
  ASSERT_TRUE(mask.save(path, 0));
  const auto old = ReadFile(path);
  ASSERT_TRUE(mask.save(dir_ + "/new.msk", 1));
  const auto fresh = ReadFile(dir_ + "/new.msk");
  fs::remove(dir_ + "/new.msk");
  std::mt19937 random(12345);
  // About a second of kills, at most 40 (a kill waits for a sync in
  // progress, which a busy disk can make slow).
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1200);
  int kills = 0;
  while (kills < 40 && (kills < 2 || std::chrono::steady_clock::now() < end)) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int v = 1;; v ^= 1) mask.save(path, v);
    }
    // A random point in the child's save loop.
    ::usleep(std::uniform_int_distribution<useconds_t>(0, 3000)(random));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ++kills;
    const auto now = ReadFile(path);
    ASSERT_TRUE(now == old || now == fresh)
        << "after kill " << kills << ": " << now.size() << " bytes";
  }
  // The next save clears whatever the killed writers left.
  ASSERT_TRUE(mask.save(path, 0));
  EXPECT_EQ(Entries(dir_), 1u);
}

}  // namespace
}  // namespace orvane::storage
