/*
 * Chooses and builds the sensor driver for a USB product id. A fixed table pairs each id with a
 * factory row (driver class name, bus address, variant code) and a creator function, and
 * FindProduct scans it, falling back to a single catch-all row. CreateSensorDriver takes the row's
 * creator and bus address and, for the one id whose chip must be asked over I2C, may swap in the
 * MT9F002 driver. It then builds the driver and applies the variant code when it is non-zero.
 * FindSensorFactoryRow gives the same lookup without building anything.
 */
#include "sensors/sensor_factory.h"

#include <new>

#include "sensors/bus_sensors.h"
#include "sensors/controller_sensors.h"
#include "sensors/fpga_sensors.h"
#include "sensors/mt9_sensors.h"
#include "sensors/register32_sensors.h"
#include "sensors/sensor_vk7a.h"
#include "sensors/sensor_vk7c.h"
#include "sensors/sensor_vk7d.h"
#include "transport/controller_base.h"

namespace orvane::sensors {

namespace {

using Creator = std::unique_ptr<CSensorBase> (*)(transport::CControllerBase*, uint8_t);

// One instantiation per driver class gives each table row a plain function pointer; every T must
// be constructible from the controller and a bus address.
template <typename T>
std::unique_ptr<CSensorBase> Make(transport::CControllerBase* controller, uint8_t busAddress) {
  // The nothrow form makes a failed allocation yield an empty pointer instead of an exception, and
  // CreateSensorDriver passes that on as null.
  return std::unique_ptr<CSensorBase>(new (std::nothrow) T(controller, busAddress));
}

// Keeps the public row beside its creator, so one lookup yields both the facts and the
// constructor.
struct ProductRow {
  SensorFactoryRow row;
  Creator create;
};

// Must equal the id of the table row whose driver may be replaced after the chip query; only this
// id triggers the I2C exchange.
constexpr uint16_t kChipTestProduct = 0x3020;

// clang-format off
const ProductRow kProducts[] = {
  {{0x3020, "CSensorMT9F001", 0x20, 0},   Make<CSensorMT9F001>},  // or MT9F002, by chip test
  {{0x3030, "CSensorMT9P001", 0x90, 0},   Make<CSensorMT9P001>},
  {{0x3040, "CSensorMT9J001", 0x20, 0},   Make<CSensorMT9J001>},
  {{0x3042, "CSensorMT9J001", 0x20, 0},   Make<CSensorMT9J001>},
  {{0x3050, "CSensorICX274",  0x00, 0},   Make<CSensorICX274>},
  {{0x3090, "CSensorVM3A",    0x00, 0},   Make<CSensorVM3A>},
  {{0x30B0, "CSensorVM3B",    0x00, 0},   Make<CSensorVM3B>},
  {{0x30C0, "CSensorVM3C",    0x00, 0},   Make<CSensorVM3C>},
  {{0x30F0, "CSensorIMX178",  0x48, 0},   Make<CSensorIMX178>},
  {{0x3100, "CSensorIMX174",  0x48, 0},   Make<CSensorIMX174>},
  {{0x3110, "CSensorIMX183",  0x48, 0},   Make<CSensorIMX183>},
  {{0x3120, "CSensorIMX159",  0x48, 0},   Make<CSensorIMX159>},
  {{0x3130, "CSensorVX1A",    0x42, 0},   Make<CSensorVX1A>},
  {{0x3140, "CSensorVK8A",    0x6C, 0},   Make<CSensorVK8A>},
  {{0x3150, "CSensorVK7B",    0x6C, 0},   Make<CSensorVK7B>},
  {{0x3170, "CSensorVK7A",    0x6C, 0},   Make<CSensorVK7A>},
  {{0x3180, "CSensorVK7D",    0x48, 0},   Make<CSensorVK7D>},
  {{0x3190, "CSensorVL2B",    0x20, 0},   Make<CSensorVL2B>},
  {{0x31A0, "CSensorVL2A",    0x20, 0},   Make<CSensorVL2A>},
  {{0x31B0, "CSensorIMX250",  0x48, 59},  Make<CSensorIMX250>},
  {{0x31B4, "CSensorIMX264",  0x48, 0},   Make<CSensorIMX264>},
  {{0x31C0, "CSensorIMX252",  0x48, 0},   Make<CSensorIMX252>},
  {{0x31C4, "CSensorIMX265",  0x48, 0},   Make<CSensorIMX265>},
  {{0x31D0, "CSensorVL2C",    0x20, 0},   Make<CSensorVL2C>},
  {{0x31E0, "CSensorVK8B",    0x6C, 0},   Make<CSensorVK8B>},
  {{0x31F0, "CSensorIMX226",  0x48, 0},   Make<CSensorIMX226>},
  {{0x3200, "CSensorVK7C",    0x48, 0},   Make<CSensorVK7C>},
  {{0x3210, "CSensorVL2D",    0x20, 0},   Make<CSensorVL2D>},
  {{0x3220, "CSensorVL3A",    0x6C, 105}, Make<CSensorVL3A>},
  {{0x3260, "CSensorIMX990",  0x48, 109}, Make<CSensorIMX990>},
  {{0x3270, "CSensorIMX990",  0x48, 110}, Make<CSensorIMX990>},
  {{0x3280, "CSensorIMX991",  0x48, 111}, Make<CSensorIMX991>},
  {{0x3290, "CSensorIMX991",  0x48, 112}, Make<CSensorIMX991>},
  {{0x32A0, "CSensorIMX250",  0x48, 113}, Make<CSensorIMX250>},
  {{0x32B0, "CSensorVK9A",    0x48, 61},  Make<CSensorVK9A>},
  {{0x32C0, "CSensorVK9B",    0x48, 114}, Make<CSensorVK9B>},
  {{0x32D0, "CSensorVK8C",    0x6C, 0},   Make<CSensorVK8C>},
  {{0x32E0, "CSensorIMX536",  0x48, 0},   Make<CSensorIMX536>},
  {{0x32F0, "CSensorIMX487",  0x48, 0},   Make<CSensorIMX487>},
  {{0x3300, "CSensorIMX273",  0x48, 0},   Make<CSensorIMX273>},
};
// Every id outside the table.
const ProductRow kOtherProduct = {{0x0000, "CSensorMT9F001", 0x20, 0}, Make<CSensorMT9F001>};
// clang-format on

const ProductRow& FindProduct(uint16_t productId) {
  // Linear scan in table order; the first row with the id wins, and each id appears once in the
  // table.
  for (const ProductRow& product : kProducts) {
    if (product.row.productId == productId) return product;
  }
  // The fallback row carries id 0x0000, so a caller reading productId from the result sees 0, not
  // the id it asked for.
  return kOtherProduct;
}

// Asks the sensor of the 0x3020 camera for its identifier. -1 when the
// identifier cannot be read, else 1 when the chip is the MT9F002 (it
// answers 0x2E, 0x01, i.e. 0x012E little-endian) and 0 otherwise.
int IsMt9f002(transport::CControllerBase* controller) {
  // A null controller is treated like an unreadable identifier, so CreateSensorDriver returns
  // null.
  if (controller == nullptr) return -1;
  const uint8_t address[2] = {0x00, 0x00};
  uint8_t answer[2] = {0, 0};
  // Sends the two address bytes to bus address 0x20 before reading from 0x21; only the read's
  // result decides whether the identifier was obtained.
  controller->I2cWrite(0x20, address, 2, transport::kRegisterTimeoutMs);
  if (controller->I2cRead(0x21, answer, 2, transport::kRegisterTimeoutMs) == 0) return -1;
  // Both bytes must match in this order; for example 0x2E, 0x00 gives 0 and the MT9F001 driver
  // stays.
  return answer[0] == 0x2E && answer[1] == 0x01 ? 1 : 0;
}

}  // namespace

const SensorFactoryRow* FindSensorFactoryRow(uint16_t productId) {
  // Returns the address of a static row, valid for the life of the program; unknown ids get the
  // fallback row, never null.
  return &FindProduct(productId).row;
}

std::unique_ptr<CSensorBase> CreateSensorDriver(uint16_t productId,
                                                transport::CControllerBase* controller) {
  // Example: id 0x31B0 finds the IMX250 row with bus address 0x48 and variant 59.
  const ProductRow& product = FindProduct(productId);
  Creator create = product.create;
  // The query runs before any driver exists, so a read failure returns null without constructing
  // anything.
  if (productId == kChipTestProduct) {
    const int chip = IsMt9f002(controller);
    if (chip < 0) return nullptr;
    // The MT9F002 driver still receives the 0x3020 row's bus address and variant.
    if (chip == 1) create = Make<CSensorMT9F002>;
  }
  std::unique_ptr<CSensorBase> sensor = create(controller, product.row.busAddress);
  // Variant 0 means none, so SetVariant is skipped; for 0x31B0 the new driver gets SetVariant(59).
  // A null from a failed allocation skips this too.
  if (sensor != nullptr && product.row.variant != 0) sensor->SetVariant(product.row.variant);
  return sensor;
}

}  // namespace orvane::sensors
