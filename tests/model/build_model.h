// The camera model this build of the SDK is made for, and facts of the
// family the model tests need, written out here rather than taken from the
// tables of the library or the virtual camera.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>

namespace orvane::test {

// Products whose sensor sends its rows top down; the frames of the others
// arrive bottom up and the conversion turns them.
inline constexpr uint16_t kTopDownProducts[] = {
    0x3030, 0x3050, 0x3090, 0x30B0, 0x30C0, 0x30F0, 0x3100, 0x3110, 0x3120,
    0x3140, 0x31B0, 0x31B4, 0x31C0, 0x31C4, 0x31F0, 0x3220, 0x3260, 0x3270,
    0x3280, 0x3290, 0x32A0, 0x32B0, 0x32C0, 0x32D0, 0x32E0, 0x32F0, 0x3300};

// Colour products and the mosaic their sensor sends, in the SDK's Bayer
// modes counted from the first row and column the camera sends: mode 0 rows
// begin green, blue; the next rows red, green.
struct MosaicLayout {
  uint16_t productId;
  int bayerMode;
};
inline constexpr MosaicLayout kColourProducts[] = {
    {0x3020, 0}, {0x3030, 0}, {0x3040, 0}, {0x3042, 0}};

// Products that send three samples per pixel, blue, green and red in that
// order (the converter box), instead of one sample of the sensor.
inline constexpr uint16_t kThreeSampleProducts[] = {0x3130};

struct BuildModel {
  uint16_t productId;
  const char* name;
  int width, height;
  bool rowsTopDown;
  int bayerMode;  // -1 for a monochrome sensor
  bool threeSamples;
};

constexpr BuildModel MakeBuildModel(uint16_t productId, const char* name, int width, int height) {
  int bayer = -1;
  for (const MosaicLayout& m : kColourProducts)
    if (m.productId == productId) bayer = m.bayerMode;
  const bool topDown = std::find(std::begin(kTopDownProducts), std::end(kTopDownProducts),
                                 productId) != std::end(kTopDownProducts);
  const bool three = std::find(std::begin(kThreeSampleProducts), std::end(kThreeSampleProducts),
                               productId) != std::end(kThreeSampleProducts);
  return {productId, name, width, height, topDown, bayer, three};
}

inline constexpr BuildModel kBuildModel =
    MakeBuildModel(ORVANE_TEST_MODEL_PRODUCT_ID, ORVANE_TEST_MODEL_NAME, ORVANE_TEST_MODEL_WIDTH,
                   ORVANE_TEST_MODEL_HEIGHT);

// The registry key of the build's settings.
inline std::string BuildRoot() {
  return std::string("Software\\Kestro\\Orvane") + kBuildModel.name + "3T2Sdk";
}

}  // namespace orvane::test
