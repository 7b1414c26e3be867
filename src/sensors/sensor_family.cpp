/*
 * Holds one row of fixed facts per sensor driver class: sizes, offsets, gain, exposure-count and
 * exposure-time ranges, scale and format flags. It copies a row into a SensorParameters record on
 * request. Rows are found by exact class-name comparison, so the name given must match a row's
 * spelling, case included. ApplySensorModel sets the sizes and window, builds each range with its
 * current value equal to its default, and fills real-exposure seconds only for flagged rows.
 * SensorModels and FindSensorModel give read-only access to the same static array.
 */
#include "sensors/sensor_family.h"

namespace orvane::sensors {

namespace {

// clang-format off
constexpr SensorModelRow kModels[] = {
//  class              max           effective     readout      offset  adj   gain min,max,def  counts min,max,def          time min,max,def    scale  bpp lay  BL AG RE  TD HW  BLmax AGmax AGdef
  {"CSensorICX274",   1600, 1200,   1600, 1200,   1920, 1252,   0, 0,   0, 0,   0, 1023, 256,   1, 1252, 1,                 1, 1252, 1,         60000,  0, 0,   0, 0, 0,  1, 1,  0,    0, 0},
  {"CSensorIMX159",   4800, 3520,   4672, 3504,   5172, 3704,  72, 18,  0, 0,   0, 4095, 1920,  0, 4095, 1,                 0, 4095, 1,         36000,  0, 0,   0, 0, 0,  1, 1,  0,    0, 0},
  {"CSensorIMX174",   1920, 1200,   1920, 1200,   2160, 1254,   0, 0,   1, 1,   0, 480, 90,     0, 4095, 960,               1, 30000, 200,      74250,  0, 0,   0, 0, 0,  1, 1,  0,    0, 0},
  {"CSensorIMX178",   3072, 2048,   3072, 2048,   3400, 2138,   0, 0,   0, 0,   0, 511, 100,    1, 65535, 2141,             1, 30000, 200,     364000,  0, 0,   0, 0, 0,  1, 1,  0,    0, 0},
  {"CSensorIMX183",   5520, 3680,   5520, 3680,   6020, 3880,   0, 0,   0, 0,   0, 8101, 256,   10, 4444, 10,               1, 666, 333,        72000,  0, 0,   0, 0, 0,  1, 1,  0,    0, 0},
  {"CSensorIMX226",   4168, 3062,   4160, 3056,   2368, 1582,   0, 0,   1, 1,   0, 1957, 0,     4, 0xc06fff8, 3075,         1, 20000, 281,      72000,  0, 4,   0, 0, 0,  1, 0,  0,    0, 0},
  {"CSensorIMX250",   2448, 2048,   2448, 2048,    582, 2094,   0, 0,   1, 1,   0, 480, 0,      1, 0xfffff, 1582,           1, 7000, 200,       54000,  8, 4,   0, 0, 0,  1, 1,  0,    0, 0},
  {"CSensorIMX252",   2048, 1536,   2048, 1536,   2256, 1576,   0, 0,   1, 1,   0, 480, 64,     1, 0xfffff, 10,             1, 10000, 170,      54545,  0, 4,   0, 0, 0,  1, 1,  0,    0, 0},
  {"CSensorIMX264",   2448, 2048,   2448, 2048,   2656, 2094,   0, 0,   1, 1,   0, 480, 0,      0, 65535, 1582,             1, 7000, 200,       74250,  0, 4,   0, 0, 0,  1, 1,  0,    0, 0},
  {"CSensorIMX265",   2048, 1536,   2048, 1536,   2256, 1576,   0, 0,   1, 1,   0, 480, 64,     1, 0xfffff, 10,             1, 10000, 170,      54545,  0, 4,   0, 0, 0,  1, 1,  0,    0, 0},
  {"CSensorIMX273",   1440, 1080,   1440, 1080,   2112, 1130,   0, 0,   1, 1,   0, 480, 0,      1, 0xffff1, 1116,           1, 20000, 42,       54545,  0, 4,   0, 0, 1,  1, 1,  0,    0, 0},
  {"CSensorIMX487",   2848, 2848,   2848, 2848,   2856, 2912,   0, 0,   1, 1,   0, 480, 0,      1, 0xffffe3, 1064,          1, 20000, 260,      54545,  0, 4,   1, 0, 1,  1, 1,  4095, 0, 0},
  {"CSensorIMX536",   2848, 2848,   2848, 2848,   2856, 2912,   0, 0,   1, 1,   0, 480, 0,      1, 0xffffe3, 1064,          1, 20000, 262,      54545,  0, 4,   0, 0, 1,  1, 1,  0,    0, 0},
  {"CSensorIMX990",   1280, 1024,   1280, 1024,   1376, 1048,   0, 0,   0, 1,   0, 420, 0,      15, 0xfffffe, 1064,         1, 20000, 138,      54545,  8, 4,   0, 0, 1,  1, 1,  0,    0, 0},
  {"CSensorIMX991",    640, 512,     640, 512,     736, 536,    0, 0,   0, 1,   0, 420, 0,      15, 0xfffffe, 539,          1, 20000, 70,       54545,  8, 4,   0, 0, 1,  1, 1,  0,    0, 0},
  {"CSensorMT9F001",  4608, 3288,   4608, 3288,   4920, 3431,   0, 0,   1, 1,   0, 127, 64,     1, 32767, 3288,             1, 20000, 1754,     96000, 12, 0,   0, 0, 0,  0, 0,  0,    0, 0},
  {"CSensorMT9F002",  4608, 3288,   4608, 3288,   4920, 3431,   0, 0,   1, 1,   0, 127, 64,     1, 32767, 3288,             1, 20000, 1754,     96000, 12, 0,   0, 0, 0,  0, 0,  0,    0, 0},
  {"CSensorMT9J001",  3856, 2764,   3840, 2752,   4436, 2988,   8, 8,   1, 1,   0, 127, 64,     1, 32767, 1300,             1, 20000, 1300,     80000, 12, 0,   0, 0, 0,  0, 0,  0,    0, 0},
  {"CSensorMT9P001",  2592, 1944,   2592, 1944,      0, 0,      0, 0,   1, 1,   0, 63, 16,      1, 32767, 1920,             1, 20000, 666,      96000, 12, 0,   0, 0, 0,  1, 1,  0,    0, 0},
  {"CSensorVK7A",      320, 256,     320, 256,     320, 256,    0, 0,   0, 0,   0, 255, 64,     0, 0xffffff, 62499,         1, 10000, 100,       6250,  0, 0,   0, 0, 0,  0, 0,  0,    0, 0},
  {"CSensorVK7B",      640, 512,     640, 512,     640, 512,    0, 0,   0, 0,   0, 255, 64,     0, 0xffffff, 62499,         1, 10000, 100,       6250,  0, 0,   0, 0, 1,  0, 0,  0,    0, 0},
  {"CSensorVK7C",      640, 512,     640, 512,     640, 512,    0, 0,   0, 0,   0, 0, 0,        1, 0xffffff, 510,           1, 1230273, 37,      9000,  0, 4,   0, 0, 0,  0, 0,  0,    0, 0},
  {"CSensorVK7D",     1280, 1024,   1280, 1024,      0, 0,      0, 0,   0, 0,   0, 255, 128,    1, 0xf4240, 10000,          1, 10000, 100,      72000,  0, 2,   0, 0, 0,  0, 0,  0,    0, 0},
  {"CSensorVK8A",     1280, 1024,   1280, 1024,   1280, 1024,   0, 0,   0, 0,   0, 11, 0,       1, 1372, 1240,              1, 30000, 200,      37125,  0, 0,   0, 0, 0,  1, 1,  0,    0, 0},
  {"CSensorVK8B",     2048, 2048,   2048, 2048,   2048, 2048,   0, 0,   0, 1,   0, 255, 64,     5, 0x7ffffff, 1240,         1, 10000, 100,      50000,  0, 0,   0, 0, 1,  0, 0,  0,    0, 0},
  {"CSensorVK8C",     4096, 4096,   2048, 2048,   2048, 2048,   0, 0,   0, 1,   0, 0, 0,        1, 0xffffffff, 1240,        1, 10000000, 100,   25000,  0, 0,   1, 1, 1,  1, 1,  4095, 7, 4},
  {"CSensorVK9A",     1936, 1096,   1936, 1096,   2016, 1134,   0, 0,   1, 1,   0, 223, 0,      0, 16383, 0,                1, 10000, 166,      48000,  0, 4,   0, 0, 1,  1, 1,  0,    0, 0},
  {"CSensorVK9B",     1280, 1024,   1280, 1024,   1344, 1054,   0, 0,   0, 1,   2, 62, 2,       1, 1080, 1080,              1, 20000, 401,      37037,  8, 3,   1, 0, 1,  1, 1,  4095, 0, 0},
  {"CSensorVL2A",      256, 32768,   256, 256,     256, 256,    0, 0,   1, 1,   0, 255, 64,     89, 5039, 3000,             89, 5039, 3000,      5000,  0, 0,   0, 0, 0,  0, 0,  0,    0, 0},
  {"CSensorVL2B",      512, 32768,   512, 512,     512, 512,    0, 0,   1, 1,   0, 255, 64,     89, 5039, 3000,             89, 5039, 3000,      5000,  0, 0,   0, 0, 0,  0, 0,  0,    0, 0},
  {"CSensorVL2C",     1024, 32768,  1024, 1024,   1024, 1024,   0, 0,   1, 1,   0, 255, 64,     136, 5039, 1500,            136, 5039, 1500,     5000,  0, 0,   0, 0, 0,  0, 0,  0,    0, 0},
  {"CSensorVL2D",     2048, 32768,  2048, 2048,   2048, 2048,   0, 0,   1, 1,   0, 255, 64,     89, 5039, 1500,             89, 5039, 1500,      5000,  0, 0,   0, 0, 0,  0, 0,  0,    0, 0},
  {"CSensorVL3A",      320, 256,     320, 256,     320, 256,    0, 0,   0, 0,   0, 255, 64,     0, 0x199999, 5039,          500, 1000000, 500,   6250,  0, 2,   0, 0, 0,  1, 1,  0,    0, 0},
  {"CSensorVM3A",     2336, 1752,   2336, 1752,   2836, 1952,   0, 0,   0, 0,   15, 1023, 350,  1, 901, 1,                  1, 8191, 774,       60000,  0, 4,   0, 0, 0,  1, 1,  0,    0, 0},
  {"CSensorVM3B",     4896, 3264,   4896, 3264,   5396, 3464,   0, 0,   0, 0,   15, 1023, 15,   1, 1711, 1,                 1, 8191, 774,       40000,  0, 0,   0, 0, 0,  1, 1,  0,    0, 0},
  {"CSensorVM3C",     6576, 4384,   6576, 4384,   7076, 4584,   0, 0,   0, 0,   0, 1023, 100,   1, 2227, 1,                 1, 2233, 2233,      40000,  0, 0,   1, 0, 0,  1, 1,  1023, 0, 0},
  {"CSensorVX1A",     1920, 1080,   1920, 1080,   2200, 1125,   0, 0,   0, 0,   0, 0, 0,        0, 0, 0,                    0, 0, 0,            74250,  0, 0,   0, 0, 0,  0, 0,  0,    0, 0},
};
// clang-format on

SensorRange MakeRange(int64_t min, int64_t max, int64_t defaultValue, int32_t step) {
  // Ranges up to 0xFFFFFFFF are carried in the record's 32-bit words as
  // their bit pattern, as the camera registers take them.
  return SensorRange{static_cast<int32_t>(min), static_cast<int32_t>(max),
                     static_cast<int32_t>(defaultValue), static_cast<int32_t>(defaultValue), step};
}

}  // namespace

// The span views the static array directly, so nothing is copied and the view stays valid for the
// whole program.
std::span<const SensorModelRow> SensorModels() { return kModels; }

// Compares the view with each row's C string by full, case-sensitive string equality; the first
// matching row is returned.
const SensorModelRow* FindSensorModel(std::string_view className) {
  for (const SensorModelRow& row : kModels) {
    if (className == row.className) return &row;
  }
  // Any name without a row gives null, and ApplySensorModel then reports false.
  return nullptr;
}

// The record is only written after the lookup succeeds, so an unknown class leaves every field as
// it was.
bool ApplySensorModel(std::string_view className, SensorParameters& p) {
  const SensorModelRow* row = FindSensorModel(className);
  if (row == nullptr) return false;
  // Sizes copy straight over; MT9J001, for example, gives max 3856 x 2764, effective 3840 x 2752
  // and an active offset of 8, 8.
  p.maxWidth = row->maxWidth;
  p.maxHeight = row->maxHeight;
  p.activeOffsetX = row->activeOffsetX;
  p.activeOffsetY = row->activeOffsetY;
  p.effectiveWidth = row->effectiveWidth;
  p.effectiveHeight = row->effectiveHeight;
  // The adjustable flags are copied as 0 or 1 from the row, per axis.
  p.widthAdjustable = row->widthAdjustable;
  p.heightAdjustable = row->heightAdjustable;
  // The window starts as the whole effective area at the active offset; for MT9J001 that is x 8, y
  // 8, 3840 x 2752.
  p.windowX = row->activeOffsetX;
  p.windowY = row->activeOffsetY;
  p.windowWidth = row->effectiveWidth;
  p.windowHeight = row->effectiveHeight;
  // Some rows have a readout size of 0 (MT9P001, VK7D), and it is copied as is.
  p.readoutWidth = row->readoutWidth;
  p.readoutHeight = row->readoutHeight;
  // Any readout mode left from an earlier fill or change is reset to 0.
  p.readoutMode = 0;
  // Gain and exposure counts get step 1; IMX159, for example, gets gain 0..4095 with current and
  // default both 1920.
  p.gain = MakeRange(row->gainMin, row->gainMax, row->gainDefault, 1);
  // Counts are 64-bit in the row because some maxima use all 32 bits unsigned. MakeRange keeps the
  // low 32 bits, so VK8C's 0xffffffff lands as -1 in the int32 word, while 0xffffff stays
  // 16777215.
  p.exposureCounts = MakeRange(row->countsMin, row->countsMax, row->countsDefault, 1);
  // Exposure time gets step 0, unlike the gain and count ranges above it.
  p.exposureTime = MakeRange(row->timeMin, row->timeMax, row->timeDefault, 0);
  // Black level spans 0 to the row's blackLevelMax, with 0 in both middle positions and the row's
  // support flag last; IMX487, for example, gets 0..4095 with the flag set.
  p.blackLevel = SensorSupportedRange{0, row->blackLevelMax, 0, 0, row->blackLevelSupported};
  // Analog gain puts its default in both middle positions; VK8C yields 0..7 with 4, and rows
  // without analog gain get all zeros.
  p.analogGain = SensorSupportedRange{0, row->analogGainMax, row->analogGainDefault,
                                      row->analogGainDefault, row->analogGainSupported};
  // Without the flag, the real-exposure fields keep whatever values the record already held.
  if (row->realExposureSupported != 0) {
    // One exposure-time unit is 100 microseconds.
    p.realExposureMin = row->timeMin / 10000.0;
    // Divides by 10000 because 10000 units of 100 microseconds make one second; IMX487's 1..20000
    // with default 260 becomes 0.0001 to 2.0 seconds, default 0.026.
    p.realExposureMax = row->timeMax / 10000.0;
    // Current and default start equal, as they do for every other range here.
    p.realExposureCurrent = row->timeDefault / 10000.0;
    p.realExposureDefault = row->timeDefault / 10000.0;
    // Set to 1 only here; a record filled from an unflagged row keeps its previous value.
    p.realExposureSupported = 1;
  }
  // The orientation, mirroring and format fields copy over unchanged, zeros included.
  p.frameTopDown = row->frameTopDown;
  p.mirrorHInHardware = row->mirrorHInHardware;
  p.bitsPerPixel = row->bitsPerPixel;
  // The VK7 drivers use exposureScale to convert between time units and counts or line times; for
  // example it is 9000 for VK7C and 6250 for VK7A.
  p.exposureScale = row->exposureScale;
  p.frameLayout = row->frameLayout;
  // True means every field listed above now reflects the row; fields not listed here are
  // untouched.
  return true;
}

}  // namespace orvane::sensors
