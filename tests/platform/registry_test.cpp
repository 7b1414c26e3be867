/*
 * Tests RegistryKey, a file-backed store laid out like a REGEDIT4 export with HKEY_CURRENT_USER
 * sections, kept at RegistryFilePath. Keys are created, opened and deleted by backslash paths.
 * Each key holds named dword or binary values that can be set one at a time or in all-or-nothing
 * batches. The tests cover the written format, case-insensitive names, per-key snapshots,
 * tolerance of damaged or hand-edited files, stable rewrites, symlinks and two processes writing
 * at once. Each fixture test begins by deleting the store file.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

namespace orvane::platform {
namespace {

// Reads in binary mode so that CRLF endings and NUL bytes come back exactly as stored.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  // Creates the parent directories, so a test can plant a file before the store has ever written
  // one.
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
  // rfind from position 0 succeeds only when the text begins with the header.
  EXPECT_EQ(text.rfind("REGEDIT4\n", 0), 0u);
  // A dword is written as eight lowercase hex digits (42 becomes 0000002a). Binary is written as
  // comma-separated byte pairs. Values appear in the order they were set.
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
  // Each Change pairs a name with either a uint32_t or a byte vector; the 64u literal selects the
  // dword form.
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
  // The batch is checked before anything is written, so its valid "Global" of 1 never replaces the
  // stored 64.
  EXPECT_FALSE(key->SetValues(bad));
  EXPECT_EQ(RegistryKey::Open("Software\\Kestro\\Test\\Gain")->QueryDword("Global"), 64u);
}

TEST_F(RegistryTest, OpenFailsForMissingKeyAndCreateMakesParents) {
  // Open never creates anything: an empty store has no "Software\Kestro".
  EXPECT_EQ(RegistryKey::Open("Software\\Kestro"), nullptr);
  // Create makes every missing ancestor, which is why the loop below can open each one.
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
  // A path made only of separators normalizes to nothing and names no key.
  EXPECT_EQ(RegistryKey::Create("\\"), nullptr);
}

TEST_F(RegistryTest, NamesIgnoreCaseButKeepTheirWrittenCase) {
  auto key = RegistryKey::Create("Software\\Kestro\\OrvaneVK7A3T2Sdk");
  ASSERT_TRUE(key->SetDword("WaitTime", 1));
  ASSERT_TRUE(key->SetDword("WAITTIME", 7));  // replaces, does not add

  // The lookup ignores case, but path() keeps the spelling that was written first.
  auto other = RegistryKey::Open("software\\KESTRO\\orvanevk7a3t2sdk");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->path(), "Software\\Kestro\\OrvaneVK7A3T2Sdk");
  EXPECT_EQ(other->QueryDword("waittime"), 7u);
  const std::string text = ReadFile(RegistryFilePath());
  EXPECT_NE(text.find("\"WaitTime\"=dword:00000007"), std::string::npos) << text;
  EXPECT_EQ(text.find("WAITTIME"), std::string::npos) << text;
}

TEST_F(RegistryTest, QuotesAndBackslashesInNamesSurviveTheFile) {
  // The quote, backslash and "]" must be escaped in the file. The following "after" value shows
  // that the escaping did not swallow the next entry.
  const std::string name = "odd \"name\" with \\ and ]";
  ASSERT_TRUE(RegistryKey::Create("Software\\T")->SetDword(name, 5));
  ASSERT_TRUE(RegistryKey::Create("Software\\T")->SetDword("after", 6));
  auto key = RegistryKey::Open("Software\\T");
  EXPECT_EQ(key->QueryDword(name), 5u);
  EXPECT_EQ(key->QueryDword("after"), 6u);
  EXPECT_FALSE(key->SetDword("line\nbreak", 1));  // cannot be stored
}

TEST_F(RegistryTest, OpenKeySeesItsSnapshotAndNewOpensSeeOtherWriters) {
  // A key opened before a write keeps the values it read at open time. Only a fresh Open sees
  // writes made through another key.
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
  // The damage covers CRLF endings, bad or nine-digit dwords, an unterminated name, bad hex, a
  // string value, a stray line, a continued hex line, a comment, another hive, an unclosed section
  // header, a lowercase repeat of the section and trailing binary bytes. The junk is built with an
  // explicit length of 17 so that its NUL byte is kept.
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
  // The lowercase section header names the same key, so "Later" joins "Good" under Software\D.
  EXPECT_EQ(key->QueryDword("Later"), 0xffffu);
  EXPECT_EQ(key->QueryBinary("Wrapped"), (std::vector<uint8_t>{1, 2, 3, 4}));
  // "Foreign" sits under HKEY_LOCAL_MACHINE, and "Orphan" follows a header with no closing
  // bracket, so neither belongs to Software\D.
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
  // The quoted string value is not readable through QueryDword or QueryBinary, yet the rewrite
  // keeps its line verbatim.
  EXPECT_NE(ReadFile(RegistryFilePath()).find("\"Text\"=\"kept as written\""), std::string::npos);
}

TEST_F(RegistryTest, EmptyOrBinaryFileIsAnEmptyStore) {
  // An empty file and one that starts with executable-header bytes both read as a store with no
  // keys, and the first write replaces them.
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
  // XDG_CONFIG_HOME now points at a regular file, so the store's directory cannot be made. Both
  // writing and creating a key must then fail.
  setenv("XDG_CONFIG_HOME", blocker.c_str(), 1);
  EXPECT_FALSE(key->SetDword("V", 1));
  EXPECT_EQ(RegistryKey::Create("Software\\Other"), nullptr);
  // The location is restored before the query, so the check reads the real store.
  setenv("XDG_CONFIG_HOME", savedValue.c_str(), 1);
  EXPECT_FALSE(key->QueryDword("V").has_value());  // a failed write is not cached
}

TEST_F(RegistryTest, AWrappedValueEndingInALoneBackslashLineAbsorbsNothing) {
  // A line that ends in ",\" continues onto the next. A line holding only "\" continues again. The
  // wrapped values must end there and must not absorb the "next" entry.
  WriteFile(RegistryFilePath(),
            "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\E]\n"
            "\"s\"=hex(7):41,00,\\\n"
            "\\\n"
            "\"b\"=hex:01,02,\\\n"
            "\\\n"
            "\"next\"=dword:00000005\n");
  // Each round reopens the file that the previous round rewrote, so the rewritten form must parse
  // the same way as the hand-written one.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto key = RegistryKey::Open("Software\\E");
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->QueryDword("next"), 5u);
    EXPECT_EQ(key->QueryBinary("b"), (std::vector<uint8_t>{1, 2}));
    // Each save rewrites the file; no line of it may continue onto the next.
    ASSERT_TRUE(key->SetDword("round", static_cast<uint32_t>(round)));
    const std::string text = ReadFile(RegistryFilePath());
    // No rewritten line continues onto the next, because values are written on one line.
    EXPECT_EQ(text.find(",\\\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"s\"=hex(7):41,00"), std::string::npos) << text;
  }
}

// Writing then reading a store never changes or loses a value: generated
// stores of awkward names and values, and generated hand-edited files, read
// the same before and after the store rewrites them.
TEST_F(RegistryTest, RewritingAStoreKeepsEveryValue) {
  // The fixed seed makes the generated stores the same on every run.
  std::mt19937 random(2024);
  // The name characters include quote, backslash, brackets, "=", ";", "@" and ",", all of which
  // clash with the file syntax unless they are escaped.
  const std::string nameChars = "aZ09 _-=[]\"\\;@,.:";
  const auto name = [&](bool allowEmpty) {
    std::string n;
    // The length runs from 0 to 8, so empty names are produced when allowEmpty is set.
    const int length = std::uniform_int_distribution<int>(allowEmpty ? 0 : 1, 8)(random);
    for (int i = 0; i < length; ++i) n += nameChars[random() % nameChars.size()];
    return n;
  };
  using Expect = std::map<std::pair<std::string, std::string>, RegistryKey::Change>;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    std::filesystem::remove(RegistryFilePath());
    Expect expected;
    for (int k = 0; k < 3; ++k) {
      std::string path = "Software\\P" + std::to_string(k);
      std::vector<RegistryKey::Change> changes;
      for (int v = 0; v < 4; ++v) {
        std::string n = name(true);
        // Names differ in more than case within one key.
        bool clash = false;
        for (const auto& c : changes) {
          std::string a = c.name, b = n;
          for (auto* t : {&a, &b})
            for (char& ch : *t)
              ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
          clash |= a == b;
        }
        if (clash) continue;
        if (random() % 2 == 0) {
          changes.push_back({n, static_cast<uint32_t>(random())});
        } else {
          // The value is 0 to 39 random bytes, so empty binary values are tested too.
          std::vector<uint8_t> bytes(random() % 40);
          for (auto& b : bytes) b = static_cast<uint8_t>(random());
          changes.push_back({n, bytes});
        }
        expected[{path, n}] = changes.back();
      }
      auto key = RegistryKey::Create(path);
      ASSERT_NE(key, nullptr);
      ASSERT_TRUE(key->SetValues(changes));
    }
    const auto check = [&] {
      for (const auto& [where, change] : expected) {
        auto key = RegistryKey::Open(where.first);
        ASSERT_NE(key, nullptr);
        if (const auto* dword = std::get_if<uint32_t>(&change.value)) {
          EXPECT_EQ(key->QueryDword(where.second), *dword) << where.second;
        } else {
          EXPECT_EQ(key->QueryBinary(where.second), std::get<std::vector<uint8_t>>(change.value))
              << where.second;
        }
      }
    };
    check();
    // A write to an unrelated key rewrites the whole file. The second check proves that the
    // rewrite preserved every generated value.
    ASSERT_TRUE(RegistryKey::Create("Software\\Other")->SetDword("x", 1));
    check();
  }
  // Hand-edited files: values wrapped over lines in every way, then one
  // rewrite; what was readable before reads the same after.
  const std::vector<std::string> pieces = {"\"a\"=hex:01,\\\n  02\n",
                                           "\"b\"=hex:0a,\\\n\\\n",
                                           "\"c\"=dword:0000abcd\n",
                                           "\"d\"=hex(2):41,00,\\\n",
                                           "\\\n",
                                           "\"e\"=\"text,\\\n",
                                           "  ff\n",
                                           "\"f\"=hex:\n"};
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    std::string text = "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\H]\n";
    // Six random pieces give dangling continuations at the end of the file, continuations inside a
    // quoted string, empty hex values and lines that hold only "\".
    for (int i = 0; i < 6; ++i) text += pieces[random() % pieces.size()];
    WriteFile(RegistryFilePath(), text);
    // Each snapshot records both the dword view and the binary view of names a to f, and gives
    // nullopt for both when the key is missing.
    const auto snapshot = [] {
      std::vector<std::pair<std::optional<uint32_t>, std::optional<std::vector<uint8_t>>>> values;
      auto key = RegistryKey::Open("Software\\H");
      for (const char* n : {"a", "b", "c", "d", "e", "f"}) {
        values.emplace_back(key ? key->QueryDword(n) : std::nullopt,
                            key ? key->QueryBinary(n) : std::nullopt);
      }
      return values;
    };
    const auto before = snapshot();
    // This immediately invoked lambda performs the first rewrite and captures the resulting text.
    const std::string firstRewrite = [&] {
      RegistryKey::Create("Software\\Z")->SetDword("z", 1);
      return ReadFile(RegistryFilePath());
    }();
    EXPECT_EQ(snapshot(), before) << text;
    // A second rewrite changes nothing more: the written form is stable.
    RegistryKey::Create("Software\\Z")->SetDword("z", 1);
    // A second identical write must produce byte-identical text, so the written form is a fixed
    // point.
    EXPECT_EQ(ReadFile(RegistryFilePath()), firstRewrite);
  }
}

TEST_F(RegistryTest, ASymlinkedStoreKeepsItsLink) {
  const std::string file = RegistryFilePath();
  const std::string real = file + ".real";
  WriteFile(real, "REGEDIT4\n");
  // The store path becomes a symlink to the real file.
  std::filesystem::create_symlink(real, file);
  ASSERT_TRUE(RegistryKey::Create("Software\\L")->SetDword("v", 7));
  // A save must write through the link and must not replace the link with a regular file.
  EXPECT_TRUE(std::filesystem::is_symlink(file));
  EXPECT_NE(ReadFile(real).find("\"v\"=dword:00000007"), std::string::npos);
  EXPECT_EQ(RegistryKey::Open("Software\\L")->QueryDword("v"), 7u);
  std::filesystem::remove(file);
  std::filesystem::remove(real);
}

TEST_F(RegistryTest, DeleteRemovesAKeyAndEverythingBelowIt) {
  for (const char* path : {"Software\\A\\B", "Software\\A\\B\\C", "Software\\A\\BB"}) {
    ASSERT_TRUE(RegistryKey::Create(path)->SetDword("v", 1));
  }
  // Delete ignores case and removes B and B\C. BB survives because sharing a prefix does not make
  // one key the parent of another.
  EXPECT_TRUE(RegistryKey::Delete("software\\a\\b"));
  EXPECT_EQ(RegistryKey::Open("Software\\A\\B"), nullptr);
  EXPECT_EQ(RegistryKey::Open("Software\\A\\B\\C"), nullptr);
  ASSERT_NE(RegistryKey::Open("Software\\A\\BB"), nullptr);
  EXPECT_EQ(RegistryKey::Open("Software\\A\\BB")->QueryDword("v"), 1u);
  // Deleting a key that does not exist counts as success, while an empty path is refused.
  EXPECT_TRUE(RegistryKey::Delete("Software\\A\\Missing"));
  EXPECT_FALSE(RegistryKey::Delete(""));
}

// Two processes writing different values at the same moment lose nothing.
TEST_F(RegistryTest, ConcurrentWritersInTwoProcessesLoseNoWrite) {
  constexpr int kPerProcess = 60;
  // The key exists before the fork, so each child's Open can find it.
  ASSERT_NE(RegistryKey::Create("Software\\Race"), nullptr);
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    // Each child writes its own 60 names, P0_* or P1_*, at the same time as its sibling.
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
      // _exit skips the child's copy of test-framework teardown, and its status reports whether
      // any write failed.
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
      // All 120 values must be present, so every save has to merge with the other process's saves
      // instead of overwriting them.
      EXPECT_EQ(key->QueryDword("P" + std::to_string(p) + "_" + std::to_string(i)),
                static_cast<uint32_t>(p * 1000 + i));
    }
  }
}

TEST(RegistryPathTest, FollowsXdgConfigHome) {
  const std::string dir = std::getenv("XDG_CONFIG_HOME");
  // The store file sits at $XDG_CONFIG_HOME/orvane/registry.reg.
  EXPECT_EQ(RegistryFilePath(), dir + "/orvane/registry.reg");
}

}  // namespace
}  // namespace orvane::platform
