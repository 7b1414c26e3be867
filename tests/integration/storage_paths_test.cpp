// The session's file and settings paths against a virtual camera: damaged
// stored values, size presets the camera cannot take, saved images read
// back by an independent decoder, and the file cause of a failed save.
#include <gtest/gtest.h>
#include <orvane/orvane.h>
#include <png.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <vector>

#include "delivery_support.h"
#include "fixture.h"

namespace orvane::test {
namespace {

using namespace delivery;

const std::string kSlot = std::string(kRoot) + "\\Camera_00";

// Appends raw .reg text to the settings file; the tests append sections for keys a first session
// already wrote and expect the appended values to be the ones read.
void AppendToStore(const std::string& text) {
  std::ofstream(platform::RegistryFilePath(), std::ios::app) << text;
}

using StoragePathsTest = CameraTest;

TEST_F(StoragePathsTest, DamagedOrOutOfRangeStoredValuesTakeTheirDefaults) {
  ASSERT_NE(Attach(), nullptr);
  int defaultGain = 0;
  {
    Session first;  // writes the first-run layout and the groups
    ASSERT_NE(first.get(), 0u);
    defaultGain = Orvane_GetGlobalGain(first, nullptr);
  }
  ASSERT_GT(defaultGain, 0);
  // The damaged values follow a valid first-run layout, so only the appended lines explain the
  // results. 0xffffffff is -1, 0x80000000 is -2^31, 0x7fffffff is 2^31-1 and 0x3e7 is 999; zz is
  // not hex.
  AppendToStore("\n[HKEY_CURRENT_USER\\" + kSlot +
                "]\n\"Color\"=dword:00000007\n\"WaitTime\"=dword:ffffffff\n"
                "[HKEY_CURRENT_USER\\" +
                kSlot +
                "\\Gain]\n\"Global\"=dword:zz\n"
                "[HKEY_CURRENT_USER\\" +
                kSlot +
                "\\Filter]\n\"Brightness\"=dword:80000000\n"
                "\"Contrast\"=dword:7fffffff\n\"Gamma\"=dword:7fffffff\n\"Hue\"=dword:00000010\n"
                "[HKEY_CURRENT_USER\\" +
                kSlot + "\\Gray]\n\"GainR1\"=dword:000003e7\n");
  Session s;
  ASSERT_NE(s.get(), 0u);
  // The getters run in the array's initializer, in order, before any comparison.
  const struct {
    const char* name;
    int got, want;
  } cases[] = {
      {"Color 7 -> 8 bits", Orvane_GetColorMode(s), 8},
      {"WaitTime -1 -> 10 ms", Orvane_GetWaitTime(s), 10},
      {"unreadable Global -> camera default", Orvane_GetGlobalGain(s, nullptr), defaultGain},
      {"Brightness -2^31 -> 0", Orvane_GetBrightness(s, nullptr), 0},
      {"Contrast 2^31-1 -> 0", Orvane_GetContrast(s, nullptr), 0},
      {"Gamma 2^31-1 -> 100", Orvane_GetGamma(s, nullptr), 100},
      {"Hue 16 kept", Orvane_GetHue(s, nullptr), 16},
      {"GainR1 999 -> 128", Orvane_GetGrayGainR(s, nullptr), 128},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
  // The session runs: a snapshot works and is not black.
  std::vector<uint8_t> buffer(static_cast<size_t>(ImageBytes(8)));
  ASSERT_EQ(Orvane_SnapShot(s, buffer.data(), static_cast<int>(buffer.size()), 1), 1);
  EXPECT_GT(*std::max_element(buffer.begin(), buffer.end()), 0);
}

TEST_F(StoragePathsTest, PresetsTheCameraCannotTakeAreRefusedWithError7) {
  ASSERT_NE(Attach(), nullptr);
  { Session first; }
  // Size_01 asks for 317 x 255 (0x13d x 0xff) and Size_02 for 1 x 1, inside the 320 x 256 total.
  AppendToStore("\n[HKEY_CURRENT_USER\\" + kSlot +
                "\\Size_01]\n\"TH\"=dword:00000140\n\"TV\"=dword:00000100\n"
                "\"EH\"=dword:0000013d\n\"EV\"=dword:000000ff\n\"EHS\"=dword:00000000\n\"EVS\"="
                "dword:00000000\n"
                "\"Buf\"=dword:00000004\n"
                "[HKEY_CURRENT_USER\\" +
                kSlot +
                "\\Size_02]\n\"TH\"=dword:00000140\n\"TV\"=dword:00000100\n"
                "\"EH\"=dword:00000001\n\"EV\"=dword:00000001\n\"EHS\"=dword:00000000\n\"EVS\"="
                "dword:00000000\n"
                "\"Buf\"=dword:00000004\n");
  Session s;
  ASSERT_EQ(Orvane_SetColorMode(s, 8), 1);
  s.Errors();
  for (const auto& [w, h] : {std::pair{317, 255}, std::pair{1, 1}}) {
    SCOPED_TRACE(w);
    // The call still returns 1 but records exactly error 7 and restores the full 320 x 256 window,
    // so a full-frame snapshot succeeds.
    EXPECT_EQ(Orvane_SetCaptureWindow(s, w, h), 1);  // the window is reset and sent
    EXPECT_EQ(s.Errors(), std::vector<int>{7});
    int th = 0, ehs = 0, eh = 0, tv = 0, evs = 0, ev = 0;
    Orvane_GetCaptureWindowEx(s, &th, &ehs, &eh, &tv, &evs, &ev);
    EXPECT_EQ(eh, 320);
    EXPECT_EQ(ev, 256);
    std::vector<uint8_t> buffer(static_cast<size_t>(ImageBytes(8)));
    EXPECT_EQ(Orvane_SnapShot(s, buffer.data(), static_cast<int>(buffer.size()), 1), 1);
  }
}

// Samples of a PNG, rows top first, 16-bit samples as numbers.
struct Png {
  // sigBits stays 0 when the file has no sBIT chunk.
  int depth = 0, sigBits = 0;
  std::vector<std::vector<int>> rows;
};

Png ReadPng(const std::string& path) {
  Png out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  // An unopenable file gives an empty Png, which the caller's row count check catches.
  if (f == nullptr) return out;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports a read error by jumping back here with a nonzero value, which skips the copy
  // and leaves rows empty.
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, f);
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    out.depth = png_get_bit_depth(png, info);
    png_color_8p sig = nullptr;
    if (png_get_sBIT(png, info, &sig) != 0) out.sigBits = sig->gray;
    const int w = static_cast<int>(png_get_image_width(png, info));
    png_bytepp rows = png_get_rows(png, info);
    for (int y = 0; y < static_cast<int>(png_get_image_height(png, info)); ++y) {
      std::vector<int> row(static_cast<size_t>(w));
      for (int x = 0; x < w; ++x)
        row[x] = out.depth == 16 ? (rows[y][2 * x] << 8 | rows[y][2 * x + 1]) : rows[y][x];
      out.rows.push_back(row);
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return out;
}

TEST_F(StoragePathsTest, SavedImagesDecodeToTheBufferTheSdkReturned) {
  ASSERT_NE(Attach(), nullptr);
  Session s;
  const std::string dir = MakeTempDir("saved");
  for (int bits : {8, 16}) {
    SCOPED_TRACE(bits);
    ASSERT_EQ(Orvane_SetColorMode(s, bits), 1);
    std::vector<uint8_t> buffer(static_cast<size_t>(ImageBytes(bits)));
    ASSERT_EQ(Orvane_SnapShot(s, buffer.data(), static_cast<int>(buffer.size()), 1), 1);
    const auto sample = [&](int x, int y) {
      // The SDK buffer holds 16-bit samples low byte first, so bytes 0x58 0x02 give 600; matching
      // the PNG proves the saver swapped byte order.
      const uint8_t* p = buffer.data() + static_cast<size_t>(y) * Stride(bits) + x * bits / 8;
      return bits == 8 ? p[0] : p[0] | p[1] << 8;
    };
    const std::string png = dir + "/s" + std::to_string(bits) + ".png";
    ASSERT_EQ(Orvane_SaveImage(s, png.c_str(), ORVANE_FORMAT_PNG), 1);
    const Png decoded = ReadPng(png);
    ASSERT_EQ(decoded.rows.size(), static_cast<size_t>(kHeight));
    EXPECT_EQ(decoded.depth, bits);
    // A 16-bit PNG carries an sBIT of 10; an 8-bit one carries none.
    EXPECT_EQ(decoded.sigBits, bits == 16 ? 10 : 0);
    // An 8-bit grey BMP either way; 16-bit samples show their 10 bits.
    const std::string bmp = dir + "/s" + std::to_string(bits) + ".bmp";
    ASSERT_EQ(Orvane_SaveImage(s, bmp.c_str(), ORVANE_FORMAT_BMP), 1);
    std::ifstream in(bmp, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    // 1078 is the 14-byte file header, the 40-byte info header and a 256-entry, 4-byte palette;
    // 320-byte rows need no padding to a multiple of 4.
    ASSERT_EQ(file.size(), 1078u + 320 * 256);
    // Offset 28 is the bits-per-pixel field of the info header.
    EXPECT_EQ(file[28], 8);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        ASSERT_EQ(decoded.rows[y][x], sample(x, y)) << x << "," << y;
        const int want = bits == 8 ? sample(x, y) : std::min(sample(x, y) >> 2, 255);
        // BMP rows run bottom up, hence kHeight-1-y; a 16-bit sample is shifted right by 2 and
        // capped at 255, so 600 becomes 150.
        ASSERT_EQ(file[1078 + (kHeight - 1 - y) * 320 + x], want) << x << "," << y;
      }
    }
  }
}

TEST_F(StoragePathsTest, AFailedSaveLeavesTheFileCauseInErrno) {
  ASSERT_NE(Attach(), nullptr);
  Session s;
  // A snapshot with no caller buffer still returns 1, and the save calls below then have something
  // to write.
  ASSERT_EQ(Orvane_SnapShot(s, nullptr, 0, 0), 1);
  const std::string dir = MakeTempDir("cause");
  errno = 0;
  EXPECT_EQ(Orvane_SaveImage(s, (dir + "/none/x.png").c_str(), ORVANE_FORMAT_PNG), 0);
  // The directory none does not exist, so the file cannot be created and errno holds ENOENT after
  // the SDK returns.
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(Orvane_Record(s, (dir + "/none/x.avi").c_str(), 1000, 0), 0);
  EXPECT_EQ(errno, ENOENT);
  // Both failures together leave a single recorded error, 12.
  EXPECT_EQ(s.Errors(), std::vector<int>{12});
}

}  // namespace
}  // namespace orvane::test
