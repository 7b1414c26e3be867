/*
 * Exercises the mask file functions against four reference buffers held by the fixture: 8-bit and
 * 16-bit 320 x 256 images, one black and one white at each depth. SaveMaskFile writes a 40-byte
 * header, then the buffers in the order black8, white8, black16, white16. LoadMaskFile reads them
 * back and calls the rebuild callback once per reference. UpdateMaskData copies a frame into the
 * reference chosen by the frame's depth and an index. The tests check that every failure returns
 * an error code and leaves the buffers, the callback record and existing files as they were.
 */
#include "storage/mask_file.h"

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/test_env.h"
#include "test_image.h"

namespace orvane::storage {
namespace {

using test::Le32;
using test::ReadFile;
using test::WriteFile;

// The session's four references as at session start.
class MaskFileTest : public ::testing::Test {
 protected:
  // Buffers start all 0 or all 0xFF: 320 x 256 = 81920 bytes at 8 bits and 163840 at 16 bits; the
  // last view value, 320 or 640, is the row length in bytes.
  MaskFileTest()
      : black8_(81920, 0), white8_(81920, 0xFF), black16_(163840, 0), white16_(163840, 0xFF) {
    refs_.black8 = {black8_.data(), 320, 256, 320};
    refs_.white8 = {white8_.data(), 320, 256, 320};
    refs_.black16 = {black16_.data(), 320, 256, 640};
    refs_.white16 = {white16_.data(), 320, 256, 640};
  }
  // Joins the buffers in file order, so the result can be compared with a snapshot of all four.
  std::vector<uint8_t> All() const {
    std::vector<uint8_t> all(black8_);
    for (const auto* v : {&white8_, &black16_, &white16_}) all.insert(all.end(), v->begin(), v->end());
    return all;
  }
  // Records each MaskId the rebuild callback receives, in call order.
  RebuildDefectMap Recorder() {
    return [this](MaskId id) { rebuilt_.push_back(id); };
  }

  std::vector<uint8_t> black8_, white8_, black16_, white16_;
  MaskReferences refs_;
  std::vector<MaskId> rebuilt_;
  platform::CriticalSection frameLock_, maskLock_;
  std::string dir_ = orvane::test::MakeTempDir("mask");
};

TEST_F(MaskFileTest, SaveAtStartGivesTheFixedLayout) {
  const std::string path = dir_ + "/m.msk";
  ASSERT_EQ(SaveMaskFile(path, refs_, maskLock_), kMaskOk);
  const auto f = ReadFile(path);
  // 40 header bytes + 2 x 81920 + 2 x 163840 = 491560.
  ASSERT_EQ(f.size(), 491560u);
  // The magic string fills 15 bytes, and byte 15 is its terminating zero.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.data())), "KESTRO MASK1000");
  EXPECT_EQ(f[15], 0);
  // Width, height, then the byte size of each reference in file order.
  const uint32_t header[] = {320, 256, 81920, 81920, 163840, 163840};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Le32(f, 16 + 4 * i), header[i]) << i;
  // Black8 starts at 40, white8 at 81960, black16 at 163880 and white16 at 327720, running to the
  // end of the file.
  EXPECT_TRUE(std::all_of(f.begin() + 40, f.begin() + 81960, [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(std::all_of(f.begin() + 81960, f.begin() + 163880, [](uint8_t b) { return b == 255; }));
  EXPECT_TRUE(std::all_of(f.begin() + 327720, f.end(), [](uint8_t b) { return b == 255; }));
  // A successful save leaves no temporary sibling file behind.
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

TEST_F(MaskFileTest, LoadRoundTripsAndRebuildsAllMaps) {
  const std::string path = dir_ + "/m.msk";
  black8_[5] = 200;
  white8_[81919] = 3;
  black16_[1] = 0x12;
  white16_[163838] = 0x34;
  ASSERT_EQ(SaveMaskFile(path, refs_, maskLock_), kMaskOk);
  const auto saved = All();
  // Overwriting two buffers after the save proves that the load writes every reference back.
  std::fill(black8_.begin(), black8_.end(), 9);
  std::fill(white16_.begin(), white16_.end(), 9);
  ASSERT_EQ(LoadMaskFile(path, refs_, maskLock_, Recorder()), kMaskOk);
  EXPECT_EQ(All(), saved);
  EXPECT_EQ(rebuilt_, (std::vector<MaskId>{MaskId::Black8, MaskId::White8, MaskId::Black16, MaskId::White16}));
}

TEST_F(MaskFileTest, BadFilesFailWith14AndChangeNothing) {
  const std::string good = dir_ + "/good.msk";
  ASSERT_EQ(SaveMaskFile(good, refs_, maskLock_), kMaskOk);
  const auto bytes = ReadFile(good);
  struct Case {
    const char* name;
    std::size_t offset;  // byte to change, or npos to cut the file
    uint8_t value;
    std::size_t length;
  };
  // "size16" clears byte 37, inside the last size field (bytes 36 to 39), so white16's stored size
  // no longer matches; "short" drops the final byte; "header only" keeps just the 40 header bytes.
  const Case cases[] = {
      {"magic", 3, 'X', bytes.size()},
      {"width321", 16, 0x41, bytes.size()},  // 320 = 0x140 -> 0x141
      {"size16", 37, 0, bytes.size()},
      {"short", std::string::npos, 0, bytes.size() - 1},
      {"header only", std::string::npos, 0, 40},
  };
  black8_[0] = 77;  // references differ from the file: a load would show
  const auto before = All();
  for (const Case& c : cases) {
    std::vector<uint8_t> bad(bytes.begin(), bytes.begin() + c.length);
    if (c.offset != std::string::npos) bad[c.offset] = c.value;
    const std::string path = dir_ + "/bad.msk";
    WriteFile(path, bad);
    EXPECT_EQ(LoadMaskFile(path, refs_, maskLock_, Recorder()), kMaskErrorFile) << c.name;
  }
  // A missing file gives the same error.
  EXPECT_EQ(LoadMaskFile(dir_ + "/missing.msk", refs_, maskLock_, Recorder()), kMaskErrorFile);
  EXPECT_EQ(All(), before);
  EXPECT_TRUE(rebuilt_.empty());
}

TEST_F(MaskFileTest, FailedSaveReportsAndKeepsTheOldFile) {
  EXPECT_EQ(SaveMaskFile(dir_ + "/no/such/dir/m.msk", refs_, maskLock_), kMaskErrorFile);
  // A target that cannot be replaced (a directory) leaves it as it was.
  const std::string dirTarget = dir_ + "/taken";
  std::filesystem::create_directory(dirTarget);
  EXPECT_EQ(SaveMaskFile(dirTarget, refs_, maskLock_), kMaskErrorFile);
  EXPECT_TRUE(std::filesystem::is_directory(dirTarget));
  // Only the taken directory is left in dir_, so neither failed save left a temporary file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()), 1);
}

TEST_F(MaskFileTest, UpdateCopiesTheRawFrameIntoTheChosenReference) {
  test::TestImage raw8(320, 256, 8), raw16(320, 256, 16);
  // Index 0 with an 8-bit frame fills black8; index 1 with a 16-bit frame fills white16.
  ASSERT_EQ(UpdateMaskData(raw8.view, 0, refs_, frameLock_, maskLock_, Recorder()), kMaskOk);
  EXPECT_EQ(black8_, raw8.pixels);
  ASSERT_EQ(UpdateMaskData(raw16.view, 1, refs_, frameLock_, maskLock_, Recorder()), kMaskOk);
  EXPECT_EQ(white16_, raw16.pixels);
  EXPECT_EQ(rebuilt_, (std::vector<MaskId>{MaskId::Black8, MaskId::White16}));
}

TEST_F(MaskFileTest, UpdateRefusalsAndSubsampledFrames) {
  const auto before = All();
  test::TestImage full(320, 256, 8), half(160, 128, 16), strip(320, 128, 8);
  // With a full frame, indexes outside 0 and 1 are refused.
  EXPECT_EQ(UpdateMaskData(full.view, 2, refs_, frameLock_, maskLock_, Recorder()), kMaskErrorRefused);
  EXPECT_EQ(UpdateMaskData(full.view, -1, refs_, frameLock_, maskLock_, Recorder()), kMaskErrorRefused);
  // 320 wide but too few rows to fill a reference.
  EXPECT_EQ(UpdateMaskData(strip.view, 0, refs_, frameLock_, maskLock_, Recorder()), kMaskErrorRefused);
  EXPECT_TRUE(rebuilt_.empty());
  // Neither 320 wide nor 256 high: nothing copied, but the map is rebuilt.
  EXPECT_EQ(UpdateMaskData(half.view, 2, refs_, frameLock_, maskLock_, Recorder()), kMaskOk);
  EXPECT_EQ(All(), before);
  EXPECT_EQ(rebuilt_, (std::vector<MaskId>{MaskId::White16}));
}

}  // namespace
}  // namespace orvane::storage
