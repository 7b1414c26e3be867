// Choice of the sensor driver by USB product identifier: one table from
// product id to the driver class, its bus address and its variant code.
#pragma once

#include <cstdint>
#include <memory>

#include "sensors/sensor_base.h"

namespace orvane::transport {
class CControllerBase;
}

namespace orvane::sensors {

// One row of the product table.
struct SensorFactoryRow {
  uint16_t productId;
  const char* className;  // driver created for this id
  uint8_t busAddress;     // constructor argument
  int32_t variant;        // passed to SetVariant after construction; 0 = none
};

// The row for `productId`, or the row used for ids outside the table
// (CSensorMT9F001) when it is not listed. Never null.
const SensorFactoryRow* FindSensorFactoryRow(uint16_t productId);

// Creates the driver for `productId` with the core's controller (borrowed;
// it must outlive the driver) and, for variant rows, calls SetVariant.
// Ids outside the table get CSensorMT9F001. For 0x3020 the chip is asked
// for its identifier over the controller's I2C bus first (write 0x00 0x00 to
// 0x20, read two bytes from 0x21): CSensorMT9F002 exactly when it answers
// 0x2E, 0x01, else CSensorMT9F001.
// Returns null only when that identifier cannot be read (the open must then
// fail and the caller's current driver stays in place). Never throws.
std::unique_ptr<CSensorBase> CreateSensorDriver(uint16_t productId,
                                                transport::CControllerBase* controller);

}  // namespace orvane::sensors
