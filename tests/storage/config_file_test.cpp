#include "storage/config_file.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(LoadConfigFile(dir + "/missing", list, lock), 0);
  EXPECT_EQ(list, (std::vector<ConfigRecord>{{5, 6}}));
}

}  // namespace
}  // namespace orvane::storage
