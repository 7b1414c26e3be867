// The family table: the static facts of every sensor driver, one row per
// driver class, from which each constructor fills its parameter record.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "sensors/sensor_base.h"

namespace orvane::sensors {

struct SensorModelRow {
  const char* className;
  int32_t maxWidth, maxHeight;
  int32_t effectiveWidth, effectiveHeight;
  int32_t readoutWidth, readoutHeight;
  int32_t activeOffsetX, activeOffsetY;
  int32_t widthAdjustable, heightAdjustable;
  int32_t gainMin, gainMax, gainDefault;
  int64_t countsMin, countsMax, countsDefault;  // up to 32 bits unsigned
  int32_t timeMin, timeMax, timeDefault;        // units of 100 microseconds
  int32_t exposureScale;
  int32_t bitsPerPixel;
  int32_t frameLayout;
  int32_t blackLevelSupported, analogGainSupported, realExposureSupported;
  int32_t frameTopDown, mirrorHInHardware;
  int32_t blackLevelMax;                        // range 0..max where supported
  int32_t analogGainMax, analogGainDefault;     // steps 0..max where supported
};

// Every row, in table order.
std::span<const SensorModelRow> SensorModels();

// The row of a driver class, or null.
const SensorModelRow* FindSensorModel(std::string_view className);

// Fills `params` from the row of `className`: sizes, the window at the
// active offset with the effective size, every range with its current value
// at the default, the flags; a real-exposure range (seconds) follows the
// exposure-time range. False, leaving `params` alone, for an unknown class.
bool ApplySensorModel(std::string_view className, SensorParameters& params);

}  // namespace orvane::sensors
