/*
 * Checks loading of config files, read as little-endian pairs of 32-bit signed values, 8 bytes a
 * record, with any trailing partial record ignored. A successful load returns 1 and replaces the
 * list, even with an empty one. A failed load returns 0 and leaves the list untouched. Both the
 * config and mask loaders must refuse special, oversized and missing files with matching errno
 * values.
 */
#include "storage/config_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "storage/file_util.h"
#include "storage/mask_file.h"
#include "support/test_env.h"
#include "test_image.h"

namespace orvane::storage {
namespace {

using test::WriteFile;

TEST(ConfigFile, ReadsWholeRecordsOnly) {
  const std::string dir = orvane::test::MakeTempDir("config");
  struct Case {
    std::vector<uint8_t> bytes;
    std::vector<ConfigRecord> expected;
  };
  const Case cases[] = {
      {{}, {}},
      {{1, 2, 3, 4, 5, 6, 7}, {}},
      // 20 bytes: two records (one negative), the last 4 bytes ignored.
      {{1, 0, 0, 0, 2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x01, 0x00, 0x80, 9, 9, 9, 9},
       {{1, 2}, {-1, static_cast<int32_t>(0x80000100u)}}},
  };
  platform::CriticalSection lock;
  for (const Case& c : cases) {
    const std::string path = dir + "/c.bin";
    WriteFile(path, c.bytes);
    std::vector<ConfigRecord> list = {{7, 7}};
    // The 7-byte case still returns 1 and clears the preset {7, 7}, since no whole record fits.
    EXPECT_EQ(LoadConfigFile(path, list, lock), 1) << c.bytes.size();
    EXPECT_EQ(list, c.expected) << c.bytes.size();
  }
}

TEST(ConfigFile, SecondLoadReplacesAndMissingFileKeepsTheList) {
  const std::string dir = orvane::test::MakeTempDir("config2");
  platform::CriticalSection lock;
  std::vector<ConfigRecord> list;
  WriteFile(dir + "/a", {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0});
  WriteFile(dir + "/b", {5, 0, 0, 0, 6, 0, 0, 0});
  ASSERT_EQ(LoadConfigFile(dir + "/a", list, lock), 1);
  ASSERT_EQ(list.size(), 2u);
  ASSERT_EQ(LoadConfigFile(dir + "/b", list, lock), 1);
  EXPECT_EQ(list, (std::vector<ConfigRecord>{{5, 6}}));
  // A missing file returns 0 without clearing what the previous load gave.
  EXPECT_EQ(LoadConfigFile(dir + "/missing", list, lock), 0);
  EXPECT_EQ(list, (std::vector<ConfigRecord>{{5, 6}}));
}

// Loads refuse anything that is not a regular file of a plausible size,
// without blocking on it and without reading it.
TEST(FileLoads, SpecialAndHugeFilesAreRefusedAtOnce) {
  const std::string dir = orvane::test::MakeTempDir("loads");
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string huge = dir + "/huge";
  {
    // Sparse: two gigabytes that take no space.
    const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // Sets the size with ftruncate, so the 2 GiB file is sparse and costs no disk space.
    ASSERT_EQ(::ftruncate(fd, off_t{2} << 30), 0);
    ::close(fd);
  }
  const struct {
    std::string path;
    int error;
  } cases[] = {
      {fifo, EINVAL}, {dir, EISDIR}, {huge, EFBIG}, {"/dev/zero", EINVAL}, {dir + "/none", ENOENT}};
  std::vector<uint8_t> b8(81920), w8(81920), b16(163840), w16(163840);
  MaskReferences refs{{b8.data(), 320, 256, 320},
                      {w8.data(), 320, 256, 320},
                      {b16.data(), 320, 256, 640},
                      {w16.data(), 320, 256, 640}};
  platform::CriticalSection lock;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<ConfigRecord> list{{1, 2}};
    EXPECT_EQ(LoadConfigFile(c.path, list, lock), 0);
    EXPECT_EQ(LastFileError(), c.error);
    EXPECT_EQ(list, (std::vector<ConfigRecord>{{1, 2}}));
    EXPECT_EQ(LoadMaskFile(c.path, refs, lock, {}), kMaskErrorFile);
    EXPECT_EQ(LastFileError(), c.error);
  }
}

}  // namespace
}  // namespace orvane::storage
