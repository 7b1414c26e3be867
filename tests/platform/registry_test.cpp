#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace orvane::platform {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Every test starts from an empty store in this process's private directory.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::remove(RegistryFilePath()); }
};

TEST_F(RegistryTest, WritesReadableRegeditFileAndReadsItBack) {
  auto key = RegistryKey::Create("Software\\Kestro\\Test\\Camera_00");
  ASSERT_NE(key, nullptr);
  ASSERT_TRUE(key->SetDword("Size", 42));
  const std::vector<uint8_t> bytes{0x01, 0x02, 0xff};
  ASSERT_TRUE(key->SetBinary("ExposureEx", bytes));

  const std::string text = ReadFile(RegistryFilePath());
  EXPECT_EQ(text.rfind("REGEDIT4\n", 0), 0u);
  EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Software\\Kestro\\Test\\Camera_00]\n"
                      "\"Size\"=dword:0000002a\n\"ExposureEx\"=hex:01,02,ff\n"),
            std::string::npos)
      << text;

  auto again = RegistryKey::Open("Software\\Kestro\\Test\\Camera_00");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->QueryDword("Size"), 42u);
  EXPECT_EQ(again->QueryBinary("ExposureEx"), bytes);
  // Wrong type or missing name: nothing.
  EXPECT_FALSE(again->QueryBinary("Size").has_value());
  EXPECT_FALSE(again->QueryDword("ExposureEx").has_value());
  EXPECT_FALSE(again->QueryDword("Missing").has_value());
}

TEST_F(RegistryTest, BatchWritesAllValuesOrNone) {
  auto key = RegistryKey::Create("Software\\Kestro\\Test\\Gain");
  ASSERT_NE(key, nullptr);
  const RegistryKey::Change group[] = {
      {"Global", 64u}, {"ColorR", 3u}, {"ExposureEx", std::vector<uint8_t>{0xaa, 0xbb}}};
  ASSERT_TRUE(key->SetValues(group));
  auto again = RegistryKey::Open("Software\\Kestro\\Test\\Gain");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->QueryDword("Global"), 64u);
  EXPECT_EQ(again->QueryDword("ColorR"), 3u);
  EXPECT_EQ(again->QueryBinary("ExposureEx"), (std::vector<uint8_t>{0xaa, 0xbb}));

  // A name the file cannot hold refuses the whole batch.
  const RegistryKey::Change bad[] = {{"Global", 1u}, {"Bad\nName", 2u}};
  EXPECT_FALSE(key->SetValues(bad));
  EXPECT_EQ(RegistryKey::Open("Software\\Kestro\\Test\\Gain")->QueryDword("Global"), 64u);
}

TEST_F(RegistryTest, OpenFailsForMissingKeyAndCreateMakesParents) {
  EXPECT_EQ(RegistryKey::Open("Software\\Kestro"), nullptr);
  ASSERT_NE(RegistryKey::Create("Software\\Kestro\\A\\B"), nullptr);
  for (const char* path : {"Software", "Software\\Kestro", "Software\\Kestro\\A"}) {
    EXPECT_NE(RegistryKey::Open(path), nullptr) << path;
  }
  EXPECT_EQ(RegistryKey::Open("Software\\Kestro\\B"), nullptr);
  EXPECT_EQ(RegistryKey::Open("Software\\Kes"), nullptr);  // a prefix is not a parent
  // Stray backslashes name the same key; an empty path names none.
  auto same = RegistryKey::Open("\\Software\\\\Kestro\\A\\");
  ASSERT_NE(same, nullptr);
  EXPECT_EQ(same->path(), "Software\\Kestro\\A");
  EXPECT_EQ(RegistryKey::Open(""), nullptr);
  EXPECT_EQ(RegistryKey::Create("\\"), nullptr);
}

TEST_F(RegistryTest, NamesIgnoreCaseButKeepTheirWrittenCase) {
  auto key = RegistryKey::Create("Software\\Kestro\\OrvaneVK7A3T2Sdk");
  ASSERT_TRUE(key->SetDword("WaitTime", 1));
  ASSERT_TRUE(key->SetDword("WAITTIME", 7));  // replaces, does not add

  auto other = RegistryKey::Open("software\\KESTRO\\orvanevk7a3t2sdk");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->path(), "Software\\Kestro\\OrvaneVK7A3T2Sdk");
  EXPECT_EQ(other->QueryDword("waittime"), 7u);
  const std::string text = ReadFile(RegistryFilePath());
  EXPECT_NE(text.find("\"WaitTime\"=dword:00000007"), std::string::npos) << text;
  EXPECT_EQ(text.find("WAITTIME"), std::string::npos) << text;
}

TEST_F(RegistryTest, QuotesAndBackslashesInNamesSurviveTheFile) {
  const std::string name = "odd \"name\" with \\ and ]";
  ASSERT_TRUE(RegistryKey::Create("Software\\T")->SetDword(name, 5));
  ASSERT_TRUE(RegistryKey::Create("Software\\T")->SetDword("after", 6));
  auto key = RegistryKey::Open("Software\\T");
  EXPECT_EQ(key->QueryDword(name), 5u);
  EXPECT_EQ(key->QueryDword("after"), 6u);
  EXPECT_FALSE(key->SetDword("line\nbreak", 1));  // cannot be stored
}

TEST_F(RegistryTest, OpenKeySeesItsSnapshotAndNewOpensSeeOtherWriters) {
  auto first = RegistryKey::Create("Software\\S");
  auto second = RegistryKey::Open("Software\\S");
  ASSERT_TRUE(first->SetDword("V", 1));
  EXPECT_FALSE(second->QueryDword("V").has_value());
  EXPECT_EQ(RegistryKey::Open("Software\\S")->QueryDword("V"), 1u);
  // A write from the second key keeps the first key's value in the file.
  ASSERT_TRUE(second->SetDword("W", 2));
  auto fresh = RegistryKey::Open("Software\\S");
  EXPECT_EQ(fresh->QueryDword("V"), 1u);
  EXPECT_EQ(fresh->QueryDword("W"), 2u);
}

// Hand-edited and damaged files: readable values stay, the rest is skipped.
TEST_F(RegistryTest, DamagedFileKeepsEveryReadableValue) {
  WriteFile(RegistryFilePath(),
            "REGEDIT4\r\n"
            "\r\n"
            "[HKEY_CURRENT_USER\\Software\\D]\r\n"
            "\"Good\"=dword:00000010\r\n"
            "\"BadDigits\"=dword:zz\r\n"
            "\"TooLong\"=dword:123456789\r\n"
            "\"Unterminated=dword:00000001\r\n"
            "\"BadHex\"=hex:01,0g\r\n"
            "\"Text\"=\"kept as written\"\r\n"
            "garbage line without quotes\r\n"
            "\"Wrapped\"=hex:01,02,\\\r\n"
            "  03,04\r\n"
            "; a comment\r\n"
            "[HKEY_LOCAL_MACHINE\\Software\\D]\r\n"
            "\"Foreign\"=dword:00000001\r\n"
            "[HKEY_CURRENT_USER\\Software\\Broken\r\n"
            "\"Orphan\"=dword:00000002\r\n"
            "[hkey_current_user\\software\\d]\r\n"
            "\"Later\"=dword:0000ffff\r\n" +
                std::string("\x00\xff\xfe binary junk\n", 17));
  auto key = RegistryKey::Open("Software\\D");
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->QueryDword("Good"), 0x10u);
  EXPECT_EQ(key->QueryDword("Later"), 0xffffu);
  EXPECT_EQ(key->QueryBinary("Wrapped"), (std::vector<uint8_t>{1, 2, 3, 4}));
  for (const char* skipped : {"BadDigits", "TooLong", "Unterminated", "Foreign", "Orphan"}) {
    EXPECT_FALSE(key->QueryDword(skipped).has_value()) << skipped;
  }
  EXPECT_FALSE(key->QueryBinary("BadHex").has_value());
  EXPECT_EQ(RegistryKey::Open("Software\\Broken"), nullptr);

  // Rewriting the file keeps what could be read, including value types this
  // store does not interpret.
  ASSERT_TRUE(key->SetDword("New", 3));
  auto reread = RegistryKey::Open("Software\\D");
  EXPECT_EQ(reread->QueryDword("Good"), 0x10u);
  EXPECT_EQ(reread->QueryDword("New"), 3u);
  EXPECT_EQ(reread->QueryBinary("Wrapped"), (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_NE(ReadFile(RegistryFilePath()).find("\"Text\"=\"kept as written\""), std::string::npos);
}

TEST_F(RegistryTest, EmptyOrBinaryFileIsAnEmptyStore) {
  for (const std::string& content : {std::string(), std::string("\x7f" "ELF\x00\x01", 6)}) {
    WriteFile(RegistryFilePath(), content);
    EXPECT_EQ(RegistryKey::Open("Software"), nullptr);
    auto key = RegistryKey::Create("Software\\X");
    ASSERT_NE(key, nullptr);
    EXPECT_TRUE(key->SetDword("V", 1));
    EXPECT_EQ(RegistryKey::Open("Software\\X")->QueryDword("V"), 1u);
  }
}

TEST_F(RegistryTest, UnwritableLocationMakesSetFail) {
  auto key = RegistryKey::Create("Software\\W");
  ASSERT_NE(key, nullptr);
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  const std::string savedValue = saved != nullptr ? saved : "";
  // A regular file where the directory should be: nothing can be created.
  const std::string blocker = savedValue + "/not-a-dir";
  WriteFile(blocker, "x");
  setenv("XDG_CONFIG_HOME", blocker.c_str(), 1);
  EXPECT_FALSE(key->SetDword("V", 1));
  EXPECT_EQ(RegistryKey::Create("Software\\Other"), nullptr);
  setenv("XDG_CONFIG_HOME", savedValue.c_str(), 1);
  EXPECT_FALSE(key->QueryDword("V").has_value());  // a failed write is not cached
}

// Two processes writing different values at the same moment lose nothing.
TEST_F(RegistryTest, ConcurrentWritersInTwoProcessesLoseNoWrite) {
  constexpr int kPerProcess = 60;
  ASSERT_NE(RegistryKey::Create("Software\\Race"), nullptr);
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failures = 0;
      auto key = RegistryKey::Open("Software\\Race");
      for (int i = 0; i < kPerProcess; ++i) {
        if (!key || !key->SetDword("P" + std::to_string(p) + "_" + std::to_string(i),
                                   static_cast<uint32_t>(p * 1000 + i))) {
          ++failures;
        }
      }
      _exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto key = RegistryKey::Open("Software\\Race");
  ASSERT_NE(key, nullptr);
  for (int p = 0; p < 2; ++p) {
    for (int i = 0; i < kPerProcess; ++i) {
      EXPECT_EQ(key->QueryDword("P" + std::to_string(p) + "_" + std::to_string(i)),
                static_cast<uint32_t>(p * 1000 + i));
    }
  }
}

TEST(RegistryPathTest, FollowsXdgConfigHome) {
  const std::string dir = std::getenv("XDG_CONFIG_HOME");
  EXPECT_EQ(RegistryFilePath(), dir + "/orvane/registry.reg");
}

}  // namespace
}  // namespace orvane::platform
